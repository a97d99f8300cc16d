package com.quenwick.dkw;

/** Thrown by the natives of {@link C}; the message names the native and the cause. */
public class DKincompatibleValueException extends DKexception {
    public DKincompatibleValueException(String message) { super(message); }
}
