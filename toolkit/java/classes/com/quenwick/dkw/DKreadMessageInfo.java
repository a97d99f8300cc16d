package com.quenwick.dkw;

/** What nativeDK_Read_Message read. */
public final class DKreadMessageInfo {
    public String serviceName;
    public short command;
    public int msgID;
    public short transferSyntax;
}
