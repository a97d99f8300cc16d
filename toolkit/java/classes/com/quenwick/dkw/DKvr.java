package com.quenwick.dkw;

/** A value representation: the toolkit's VR code and its two letters. */
public final class DKvr {
    public final short code;
    public final String name;
    public DKvr(short code, String name) { this.code = code; this.name = name; }
    @Override public String toString() { return name; }
}
