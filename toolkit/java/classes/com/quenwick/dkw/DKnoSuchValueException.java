package com.quenwick.dkw;

/** Thrown by the natives of {@link C}; the message names the native and the cause. */
public class DKnoSuchValueException extends DKexception {
    public DKnoSuchValueException(String message) { super(message); }
}
