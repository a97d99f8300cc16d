package com.quenwick.dkw;

/** Thrown by the natives of {@link C}; the message names the native and the cause. */
public class DKalreadyRegisteredException extends DKexception {
    public DKalreadyRegisteredException(String message) { super(message); }
}
