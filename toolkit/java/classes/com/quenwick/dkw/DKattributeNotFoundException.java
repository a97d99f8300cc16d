package com.quenwick.dkw;

/** Thrown by the natives of {@link C}; the message names the native and the cause. */
public class DKattributeNotFoundException extends DKexception {
    public DKattributeNotFoundException(String message) { super(message); }
}
