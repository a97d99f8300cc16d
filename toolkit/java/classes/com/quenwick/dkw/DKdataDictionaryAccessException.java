package com.quenwick.dkw;

/** Thrown by the natives of {@link C}; the message names the native and the cause. */
public class DKdataDictionaryAccessException extends DKexception {
    public DKdataDictionaryAccessException(String message) { super(message); }
}
