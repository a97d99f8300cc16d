package com.quenwick.dkw;

/** Thrown by the natives of {@link C}; the message names the native and the cause. */
public class DKinvalidTransferSyntaxCodeException extends DKexception {
    public DKinvalidTransferSyntaxCodeException(String message) { super(message); }
}
