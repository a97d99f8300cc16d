package com.quenwick.dkw;

/** One negotiated service of an association. */
public final class DKresultContext {
    public byte[] negotiationInfo;
    public byte role;
    public String serviceName;
    public DKtransferSyntax transferSyntax;
    public byte presentationContextID, resultCode;
}
