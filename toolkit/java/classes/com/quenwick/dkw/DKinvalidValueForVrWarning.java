package com.quenwick.dkw;

/** Thrown by the natives of {@link C}; the message names the native and the cause. */
public class DKinvalidValueForVrWarning extends DKexception {
    public DKinvalidValueForVrWarning(String message) { super(message); }
}
