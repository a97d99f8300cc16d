package com.quenwick.dkw;

/** Provides or receives the value of a registered attribute. */
public interface DKattributeContainer {
    DKdata provideData(DKattributeSet set, DKtag tag, boolean isFirst);
    int provideDataLength(DKattributeSet set, DKtag tag);
    void receiveData(DKattributeSet set, DKtag tag, DKdata data, boolean isFirst);
    void receiveDataLength(DKattributeSet set, DKtag tag, int length);
    void receiveMediaDataLength(DKattributeSet set, DKtag tag, int length, int offset);
    void receiveOffsetTable(DKattributeSet set, DKtag tag, DKdata data, boolean isFirst);
}
