package com.quenwick.dkw;

/** One validation finding. */
public final class DKvalidationError {
    public DKtag tag;
    public DKattributeSet dataset;
    public int c_id;
    public boolean isItem;
    public int valueNumber;
    public String errorDescription;
    public short errorNumber;
}
