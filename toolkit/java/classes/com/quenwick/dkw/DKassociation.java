package com.quenwick.dkw;

/** An association as the natives fill it. */
public final class DKassociation {
    public short jni_transferSyntaxID;
    public String localImplementationClassUID, localImplementationVersion;
    public long localMaxPDUlength, remoteMaxPDUlength;
    public short maxOperationsInvoked, maxOperationsPerformed;
    public String localPCA;
    public int remotePortNumber, jni_numberOfProposedServices, jni_numberOfAcceptableServices;
    public String localAeTitle, remoteAeTitle, remoteHostName;
    public java.net.Socket socket;
    public String remotePCA, remoteImplementationClassUID, remoteImplementationVersion;
    public int jni_Listen_socket = -1, jni_Tcp_socket = -1, c_id;
    public String c_exceptionMsg, c_serviceListName, c_applicAE;
    public int c_applicID;
    public DKassocSecurityLibrary secLib;
}
