package com.quenwick.dkw;

/** Thrown by the natives of {@link C}; the message names the native and the cause. */
public class DKinvalidDirEntityIdException extends DKexception {
    public DKinvalidDirEntityIdException(String message) { super(message); }
}
