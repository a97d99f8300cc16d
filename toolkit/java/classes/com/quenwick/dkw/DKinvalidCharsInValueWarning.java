package com.quenwick.dkw;

/** Thrown by the natives of {@link C}; the message names the native and the cause. */
public class DKinvalidCharsInValueWarning extends DKexception {
    public DKinvalidCharsInValueWarning(String message) { super(message); }
}
