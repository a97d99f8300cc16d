package com.quenwick.dkw;

/** Called by the natives of {@link C}. */
public interface DKgetValueCallback {
    void receiveData(DKattributeSet set, DKtag tag, DKdata data, boolean isFirst);
}
