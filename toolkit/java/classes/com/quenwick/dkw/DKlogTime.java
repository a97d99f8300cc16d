package com.quenwick.dkw;

/** The time of a log line. */
public final class DKlogTime {
    public int hour, min, sec, hun, day, mon, year;
    public DKlogTime() {}
}
