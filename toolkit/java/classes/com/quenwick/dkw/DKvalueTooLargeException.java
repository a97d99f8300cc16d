package com.quenwick.dkw;

/** Thrown by the natives of {@link C}; the message names the native and the cause. */
public class DKvalueTooLargeException extends DKexception {
    public DKvalueTooLargeException(String message) { super(message); }
}
