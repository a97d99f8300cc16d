package com.quenwick.dkw;

/** Thrown by the natives of {@link C}; the message names the native and the cause. */
public class DKcallbackDataSizeUnevenException extends DKexception {
    public DKcallbackDataSizeUnevenException(String message) { super(message); }
}
