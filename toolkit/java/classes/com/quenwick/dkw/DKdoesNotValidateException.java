package com.quenwick.dkw;

/** A validation failure; the code is the toolkit status behind it. */
public class DKdoesNotValidateException extends DKexception {
    public final int code;
    public DKdoesNotValidateException(int code) {
        super("Does not validate: " + code);
        this.code = code;
    }
}
