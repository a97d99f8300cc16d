package com.quenwick.dkw;

/** Thrown by the natives of {@link C}; the message names the native and the cause. */
public class DKinvalidTransferSyntaxException extends DKexception {
    public DKinvalidTransferSyntaxException(String message) { super(message); }
}
