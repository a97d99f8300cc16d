package com.quenwick.dkw;

/** Thrown by the natives of {@link C}; the message names the native and the cause. */
public class DKtooManyPrivateBlocksException extends DKexception {
    public DKtooManyPrivateBlocksException(String message) { super(message); }
}
