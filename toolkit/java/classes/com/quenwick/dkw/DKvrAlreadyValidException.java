package com.quenwick.dkw;

/** Thrown by the natives of {@link C}; the message names the native and the cause. */
public class DKvrAlreadyValidException extends DKexception {
    public DKvrAlreadyValidException(String message) { super(message); }
}
