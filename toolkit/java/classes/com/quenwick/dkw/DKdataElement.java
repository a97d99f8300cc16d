package com.quenwick.dkw;

/** A dictionary description of an attribute. */
public final class DKdataElement {
    public String name;
    public DKtag tag;
    public short vmLow, vmHigh;
    public DKvr vr;
    public boolean standardElement;
}
