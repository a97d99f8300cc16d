package com.quenwick.dkw;

/** Thrown by the natives of {@link C}; the message names the native and the cause. */
public class DKnotFoundException extends DKexception {
    public DKnotFoundException(String message) { super(message); }
}
