package com.quenwick.dkw;

/** Thrown by the natives of {@link C}; the message names the native and the cause. */
public class DKillegalArgumentException extends DKexception {
    public DKillegalArgumentException(String message) { super(message); }
}
