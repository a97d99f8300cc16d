package com.quenwick.dkw;

/** A service (SOP) class of the toolkit's service table. */
public final class DKsopClass {
    public int[] c_metaList;
    public String serviceName;
    public char type;
    public String uid;
    public int number;
}
