package com.quenwick.dkw;

/** Thrown by the natives of {@link C}; the message names the native and the cause. */
public class DKstreamOutOfOrderException extends DKexception {
    public DKstreamOutOfOrderException(String message) { super(message); }
}
