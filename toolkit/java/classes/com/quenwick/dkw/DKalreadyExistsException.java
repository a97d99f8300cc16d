package com.quenwick.dkw;

/** Thrown by the natives of {@link C}; the message names the native and the cause. */
public class DKalreadyExistsException extends DKexception {
    public DKalreadyExistsException(String message) { super(message); }
}
