package com.quenwick.dkw;

/** Thrown by the natives of {@link C}; the message names the native and the cause. */
public class DKincompatibleVrException extends DKexception {
    public DKincompatibleVrException(String message) { super(message); }
}
