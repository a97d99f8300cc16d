package com.quenwick.dkw;

/** Thrown by the natives of {@link C}; the message names the native and the cause. */
public class DKrequiredAttributeMissingException extends DKexception {
    public DKrequiredAttributeMissingException(String message) { super(message); }
}
