package com.quenwick.dkw;

/** Thrown by the natives of {@link C}; the message names the native and the cause. */
public class DKnoAttributesException extends DKexception {
    public DKnoAttributesException(String message) { super(message); }
}
