package com.quenwick.dkw;

/** An attribute of a set: its description and number of values. */
public final class DKattribute {
    public int numValues;
    public DKdataElement element;
}
