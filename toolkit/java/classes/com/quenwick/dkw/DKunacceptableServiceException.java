package com.quenwick.dkw;

/** Thrown by the natives of {@link C}; the message names the native and the cause. */
public class DKunacceptableServiceException extends DKexception {
    public DKunacceptableServiceException(String message) { super(message); }
}
