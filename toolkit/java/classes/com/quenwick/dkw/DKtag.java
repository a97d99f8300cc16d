package com.quenwick.dkw;

/** A tag: group in the high and element in the low 16 bits; privateCode for private attributes. */
public final class DKtag {
    public int number;
    public String privateCode;
    public DKtag(int number) { this.number = number; }
    public DKtag(String privateCode, short group, byte element) {
        this.privateCode = privateCode;
        this.number = ((group & 0xFFFF) << 16) | (element & 0xFF);
    }
    @Override public String toString() { return String.format("(%04X,%04X)", number >>> 16, number & 0xFFFF); }
}
