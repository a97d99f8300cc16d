package com.quenwick.dkw;

/** Thrown by the natives of {@link C}; the message names the native and the cause. */
public class DKinvalidTagDetectedException extends DKexception {
    public DKinvalidTagDetectedException(String message) { super(message); }
}
