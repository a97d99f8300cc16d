package com.quenwick.dkw;

/** A transfer syntax as the toolkit knows it. */
public final class DKtransferSyntax {
    public short id;
    public String uid, name;
    public boolean explicitVR, bigEndian, encapsulated;
}
