package com.quenwick.dkw;

/** Thrown by the natives of {@link C}; the message names the native and the cause. */
public class DKstateViolationException extends DKexception {
    public DKstateViolationException(String message) { super(message); }
}
