package com.quenwick.dkw;

/** Called by the natives of {@link C}. */
public interface DKstreamOutCallback {
    void receiveData(DKattributeSet set, DKdata data, boolean isFirst);
}
