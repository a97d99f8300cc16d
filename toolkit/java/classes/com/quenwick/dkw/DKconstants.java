package com.quenwick.dkw;

/** The VR objects in the order of the toolkit's VR codes, and the codes the binding writes. */
public final class DKconstants {
    public static DKvr vrAE = new DKvr((short) 0, "AE");
    public static DKvr vrAS = new DKvr((short) 1, "AS");
    public static DKvr vrCS = new DKvr((short) 2, "CS");
    public static DKvr vrDA = new DKvr((short) 3, "DA");
    public static DKvr vrDS = new DKvr((short) 4, "DS");
    public static DKvr vrDT = new DKvr((short) 5, "DT");
    public static DKvr vrIS = new DKvr((short) 6, "IS");
    public static DKvr vrLO = new DKvr((short) 7, "LO");
    public static DKvr vrLT = new DKvr((short) 8, "LT");
    public static DKvr vrPN = new DKvr((short) 9, "PN");
    public static DKvr vrSH = new DKvr((short) 10, "SH");
    public static DKvr vrST = new DKvr((short) 11, "ST");
    public static DKvr vrTM = new DKvr((short) 12, "TM");
    public static DKvr vrUT = new DKvr((short) 13, "UT");
    public static DKvr vrUI = new DKvr((short) 14, "UI");
    public static DKvr vrSS = new DKvr((short) 15, "SS");
    public static DKvr vrUS = new DKvr((short) 16, "US");
    public static DKvr vrAT = new DKvr((short) 17, "AT");
    public static DKvr vrSL = new DKvr((short) 18, "SL");
    public static DKvr vrUL = new DKvr((short) 19, "UL");
    public static DKvr vrFL = new DKvr((short) 20, "FL");
    public static DKvr vrFD = new DKvr((short) 21, "FD");
    public static DKvr vrUN = new DKvr((short) 22, "UN");
    public static DKvr vrOB = new DKvr((short) 23, "OB");
    public static DKvr vrOW = new DKvr((short) 24, "OW");
    public static DKvr vrOL = new DKvr((short) 25, "OL");
    public static DKvr vrOF = new DKvr((short) 26, "OF");
    public static DKvr vrSQ = new DKvr((short) 27, "SQ");
    public static int NO_CONDITION_FUNCTION;
    public static int UNABLE_TO_CHECK_CONDITION;
    public static int NOT_ONE_OF_DEFINED_TERMS;
    public static int NON_SERVICE_ATTRIBUTE;
    public static int REQUIRED_VALUE_MISSING;
    public static int VALUE_MAY_NOT_BE_NULL;
    public static int VALUE_NOT_ALLOWED;
    public static int TOO_FEW_VALUES;
    public static int TOO_MANY_VALUES;
    public static int INVALID_ITEM_ID;
    public static int NOT_ONE_OF_ENUMERATED_VALUES;
    public static int INVALID_VR_CODE;
    public static int REQUIRED_ATTRIBUTE_MISSING;
    public static int INVALID_VALUE_FOR_VR;
    public static int INVALID_CHARS_IN_VALUE;
    private DKconstants() {}
}
