package com.quenwick.dkw;

/** A message, item or file of the toolkit, named by its id; also carries value results back. */
public class DKattributeSet {
    public final int id;
    public int value_type_returned;
    public byte[] byte_array;
    public float float_value;
    public double double_value;
    public int int_value;
    public short vr_code;
    /** Item ids handed back by the range delete before their sequence goes. */
    public final java.util.List<Integer> releasedItems = new java.util.ArrayList<>();

    public DKattributeSet(int id) { this.id = id; }
    public void releaseItemUse(int itemId) { releasedItems.add(itemId); }
}
