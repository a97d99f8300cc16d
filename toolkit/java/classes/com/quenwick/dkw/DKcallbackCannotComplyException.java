package com.quenwick.dkw;

/** Thrown by the natives of {@link C}; the message names the native and the cause. */
public class DKcallbackCannotComplyException extends DKexception {
    public DKcallbackCannotComplyException(String message) { super(message); }
}
