package com.quenwick.dkw;

/** Thrown by the natives of {@link C}; the message names the native and the cause. */
public class DKcallbackRegisteredException extends DKexception {
    public DKcallbackRegisteredException(String message) { super(message); }
}
