package com.quenwick.dkw;

/** A failure of the toolkit's set-up, thrown by the natives of {@link C}. */
public class DKnotInitializedError extends Error {
    public DKnotInitializedError(String message) { super(message); }
}
