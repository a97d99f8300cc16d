package com.quenwick.dkw;

/** Thrown by the natives of {@link C}; the message names the native and the cause. */
public class DKassociationAbortedException extends DKexception {
    public DKassociationAbortedException(String message) { super(message); }
}
