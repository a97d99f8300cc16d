package com.quenwick.dkw;

/** Thrown by the natives of {@link C}; the message names the native and the cause. */
public class DKunexpectedEodException extends DKexception {
    public DKunexpectedEodException(String message) { super(message); }
}
