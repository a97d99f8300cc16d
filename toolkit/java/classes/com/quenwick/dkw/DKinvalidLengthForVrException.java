package com.quenwick.dkw;

/** Thrown by the natives of {@link C}; the message names the native and the cause. */
public class DKinvalidLengthForVrException extends DKexception {
    public DKinvalidLengthForVrException(String message) { super(message); }
}
