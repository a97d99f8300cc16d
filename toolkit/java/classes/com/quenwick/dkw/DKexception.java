package com.quenwick.dkw;

/** Base of the binding's exceptions: unchecked, so that every native may throw them. */
public class DKexception extends RuntimeException {
    public DKexception(String message) { super(message); }
}
