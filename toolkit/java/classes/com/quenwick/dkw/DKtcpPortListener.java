package com.quenwick.dkw;

/** A listening socket and the connection accepted on it. */
public final class DKtcpPortListener {
    public int jni_Listen_socket = -1;
    public int jni_Tcp_socket = -1;
}
