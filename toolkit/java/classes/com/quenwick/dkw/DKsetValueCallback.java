package com.quenwick.dkw;

/** Called by the natives of {@link C}. */
public interface DKsetValueCallback {
    DKdata provideData(DKattributeSet set, DKtag tag, boolean isFirst);
}
