package com.quenwick.dkw;

/** Thrown by the natives of {@link C}; the message names the native and the cause. */
public class DKvalueOutOfRangeException extends DKexception {
    public DKvalueOutOfRangeException(String message) { super(message); }
}
