package com.quenwick.dkw;

/** Thrown by the natives of {@link C}; the message names the native and the cause. */
public class DKalreadyInitializedException extends DKexception {
    public DKalreadyInitializedException(String message) { super(message); }
}
