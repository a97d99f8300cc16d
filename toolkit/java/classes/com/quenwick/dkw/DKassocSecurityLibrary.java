package com.quenwick.dkw;

/** Native session callbacks of a secure transport and their context. */
public final class DKassocSecurityLibrary {
    public long SesStartCB, SesReadCB, SesWriteCB, SesShutdownCB;
    public String context;
}
