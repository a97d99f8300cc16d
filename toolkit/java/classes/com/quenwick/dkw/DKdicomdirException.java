package com.quenwick.dkw;

/** Thrown by the natives of {@link C}; the message names the native and the cause. */
public class DKdicomdirException extends DKexception {
    public DKdicomdirException(String message) { super(message); }
}
