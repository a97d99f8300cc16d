package com.quenwick.dkw;

/** One service of a service list. */
public final class JNIcontextInfo {
    public int sopNumber;
    public String tsyntaxListName;
    public short[] tsyntaxArray;
    public byte scuRole, scpRole;
    public JNIcontextInfo() {}
}
