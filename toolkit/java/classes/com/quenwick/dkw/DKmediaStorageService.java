package com.quenwick.dkw;

/** A DICOMDIR walk position. */
public final class DKmediaStorageService {
    public String jni_itemName;
    public int jni_isLast, jni_entityId, jni_itemId, jni_rootEntityId;
}
