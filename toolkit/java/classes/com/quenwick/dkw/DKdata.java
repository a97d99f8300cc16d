package com.quenwick.dkw;

/** A block of value or stream data between Java and the toolkit. */
public final class DKdata {
    public byte[] data;
    public int size;
    public boolean isLast;
    public DKdata() {}
    public DKdata(byte[] data, int size, boolean isLast) { this.data = data; this.size = size; this.isLast = isLast; }
}
