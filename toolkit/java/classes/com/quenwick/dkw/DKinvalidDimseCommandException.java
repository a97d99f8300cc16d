package com.quenwick.dkw;

/** Thrown by the natives of {@link C}; the message names the native and the cause. */
public class DKinvalidDimseCommandException extends DKexception {
    public DKinvalidDimseCommandException(String message) { super(message); }
}
