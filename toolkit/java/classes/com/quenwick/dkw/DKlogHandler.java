package com.quenwick.dkw;

/** Called by the natives of {@link C}. */
public interface DKlogHandler {
    void receiveLogMessage(DKlogInfo info);
}
