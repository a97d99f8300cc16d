package com.quenwick.dkw;

/** Called by the natives of {@link C}. */
public interface DKwriteFileCallback {
    void receiveData(java.io.File file, DKdata data, boolean isFirst);
}
