package com.quenwick.dkw;

/** A failure of the toolkit's set-up, thrown by the natives of {@link C}. */
public class DKconfigurationError extends Error {
    public DKconfigurationError(String message) { super(message); }
}
