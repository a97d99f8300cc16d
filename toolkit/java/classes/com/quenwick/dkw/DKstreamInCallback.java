package com.quenwick.dkw;

/** Called by the natives of {@link C}. */
public interface DKstreamInCallback {
    DKdata provideData(DKattributeSet set, boolean isFirst);
}
