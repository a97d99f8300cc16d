package com.quenwick.dkw;

/** Thrown by the natives of {@link C}; the message names the native and the cause. */
public class DKinvalidDirRecordTypeException extends DKexception {
    public DKinvalidDirRecordTypeException(String message) { super(message); }
}
