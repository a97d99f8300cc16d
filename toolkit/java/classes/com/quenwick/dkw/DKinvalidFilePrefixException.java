package com.quenwick.dkw;

/** Thrown by the natives of {@link C}; the message names the native and the cause. */
public class DKinvalidFilePrefixException extends DKexception {
    public DKinvalidFilePrefixException(String message) { super(message); }
}
