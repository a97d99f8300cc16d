package com.quenwick.dkw;

/** Called by the natives of {@link C}. */
public interface DKreadFileCallback {
    DKdata provideData(java.io.File file, boolean isFirst);
}
