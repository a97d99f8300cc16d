package com.quenwick.dkw;

/** Thrown by the natives of {@link C}; the message names the native and the cause. */
public class DKnoSuchServiceException extends DKexception {
    public DKnoSuchServiceException(String message) { super(message); }
}
