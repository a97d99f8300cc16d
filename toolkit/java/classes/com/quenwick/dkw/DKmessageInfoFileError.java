package com.quenwick.dkw;

/** A failure of the toolkit's set-up, thrown by the natives of {@link C}. */
public class DKmessageInfoFileError extends Error {
    public DKmessageInfoFileError(String message) { super(message); }
}
