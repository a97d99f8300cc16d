package com.quenwick.dkw;

/** One toolkit log line as a record. */
public final class DKlogInfo {
    public static int DK_ERROR_MESSAGE;
    public static int DK_WARNING_MESSAGE;
    public static int DK_INFO_MESSAGE;
    public static int DK_T1_MESSAGE;
    public static int DK_T2_MESSAGE;
    public static int DK_T3_MESSAGE;
    public static int DK_T4_MESSAGE;
    public static int DK_T5_MESSAGE;
    public static int DK_T6_MESSAGE;
    public static int DK_T7_MESSAGE;
    public static int DK_T8_MESSAGE;
    public static int DK_T9_MESSAGE;
    public static int DK_OTHER_MESSAGE;
    public DKlogTime logTime;
    public int typeCode;
    public String type, prefix, processID, timeStamp, method, message;
    public DKlogInfo() {}
}
