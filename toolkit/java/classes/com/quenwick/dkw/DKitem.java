package com.quenwick.dkw;

/** A sequence item. */
public class DKitem extends DKattributeSet {
    public DKitem(int id) { super(id); }
}
