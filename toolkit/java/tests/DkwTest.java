import com.quenwick.dkw.*;

import java.io.ByteArrayOutputStream;
import java.io.File;
import java.io.IOException;
import java.net.ServerSocket;
import java.net.Socket;
import java.nio.charset.StandardCharsets;
import java.nio.file.Files;
import java.nio.file.Path;
import java.util.ArrayList;
import java.util.List;
import java.util.concurrent.TimeUnit;

/**
 * The Java binding driven from Java: the guard before the start, the early log, configuration by
 * key, reading, changing and writing a dcmtk-made file (checked with dcmdump), values per VR and
 * their errors, and an echo to storescp.
 * Arguments: the toolkit's data folder and a scratch folder. Exit 0 passed, 1 failed, 77 skipped.
 */
public final class DkwTest {
    private static int failures = 0;
    private static Path scratch;

    private static void check(boolean ok, String what) {
        if (!ok) {
            failures++;
            System.err.println("FAILED: " + what);
        }
    }

    private interface Body {
        void run() throws Exception;
    }

    // The exception a body throws, or null.
    private static Throwable thrown(Body body) {
        try {
            body.run();
            return null;
        } catch (Throwable t) {
            return t;
        }
    }

    private static void expectThrows(Class<?> kind, String text, Body body, String what) {
        Throwable t = thrown(body);
        boolean ok = t != null && kind.isInstance(t) && (text == null || String.valueOf(t.getMessage()).contains(text));
        check(ok, what + ": expected " + kind.getSimpleName() + " \"" + text + "\", got " + t);
    }

    private static String run(String... command) throws Exception {
        Process p = new ProcessBuilder(command).redirectErrorStream(true).start();
        byte[] out = p.getInputStream().readAllBytes();
        if (!p.waitFor(60, TimeUnit.SECONDS)) p.destroyForcibly();
        return new String(out, StandardCharsets.ISO_8859_1);
    }

    private static boolean have(String tool) { return new File("/usr/bin/" + tool).canExecute(); }

    // A configuration in the scratch folder whose data paths point at the toolkit's data folder.
    private static Path configure(Path data, int storePort) throws IOException {
        String pro = Files.readString(data.resolve("dicora.pro"))
                .replace("./dicora3.dct", data.resolve("dicora3.dct").toString())
                .replace("./dicora3.msg", data.resolve("dicora3.msg").toString())
                .replace("TEMP_FILE_DIRECTORY = ./", "TEMP_FILE_DIRECTORY = " + scratch + "/");
        Files.writeString(scratch.resolve("dicora.pro"), pro);
        Files.writeString(scratch.resolve("dicora.app"),
                "[STORESCP]\nPORT_NUMBER = " + storePort + "\nHOST_NAME = 127.0.0.1\nSERVICE_LIST = Echo_List\n\n"
                        + "[Echo_List]\nSERVICES_SUPPORTED = 2\nSERVICE_1 = STANDARD_SEC_CAPTURE\nSYNTAX_LIST_1 = Basic\n"
                        + "SERVICE_2 = STANDARD_ECHO\n\n[Basic]\nSYNTAXES_SUPPORTED = 2\nSYNTAX_1 = EXPLICIT_LITTLE_ENDIAN\n"
                        + "SYNTAX_2 = IMPLICIT_LITTLE_ENDIAN\n");
        String ini = Files.readString(data.resolve("quenwick.ini"))
                .replace("./dicora.pro", scratch.resolve("dicora.pro").toString())
                .replace("./dicora.srv", data.resolve("dicora.srv").toString())
                .replace("./dicora.app", scratch.resolve("dicora.app").toString())
                .replace("./quenwick.log", scratch.resolve("quenwick.log").toString());
        Path path = scratch.resolve("quenwick.ini");
        Files.writeString(path, ini);
        return path;
    }

    private static int freePort() throws IOException {
        try (ServerSocket s = new ServerSocket(0)) {
            return s.getLocalPort();
        }
    }

    private static String value(int msg, int tag) {
        DKattributeSet set = new DKattributeSet(msg);
        return C.nativeGetValue(set, 1, msg, tag, null, (short) 0, (byte) 0);
    }

    // Replaces the values of a standard attribute with one text.
    private static void setText(int msg, int tag, String text) {
        C.nativeDK_Set_Value_To_Empty(msg, new DKtag(tag));
        C.nativeDK_Set_Next_Value(msg, new DKtag(tag), 2, 0, text, 0, 0);
    }

    public static void main(String[] args) throws Exception {
        if (!have("dump2dcm") || !have("dcmdump") || !have("storescp") || !have("echoscu")) {
            System.out.println("dcmtk is not installed");
            System.exit(77);
        }
        Path data = Path.of(args[0]);
        scratch = Files.createTempDirectory(Files.createDirectories(Path.of(args[1])), "dkw");
        final List<DKlogInfo> log = new ArrayList<>();

        // ---- before the start: refused natives, buffered log texts, the handler ----
        expectThrows(DKnotInitializedError.class, "nativeDK_Open_Empty_Message: C library not initialized.",
                C::nativeDK_Open_Empty_Message, "a native before the start");
        for (int i = 0; i <= 400; i++) C.nativeDKlog(512, "early " + i);
        C.nativeDK_Register_Enhanced_MemoryLog_Function(info -> {
            synchronized (log) {
                log.add(info);
            }
        });
        int storePort = freePort();
        C.nativeDK_Set_QuenwickINI(configure(data, storePort).toString());
        check(!C.nativeDK_Library_Initialization(), "the library starts");
        check(C.T9_DESTINATIONS == 11 && C.INFO_DESTINATIONS == 2, "destination indices written");
        expectThrows(DKalreadyInitializedException.class, "C library already initialized",
                C::nativeDK_Library_Initialization, "a second start");
        expectThrows(DKalreadyInitializedException.class, null, () -> C.nativeDK_Set_QuenwickINI("/x"), "ini after the start");
        C.nativeDKlog(512, "first after the start");
        synchronized (log) {
            List<String> texts = new ArrayList<>();
            for (DKlogInfo info : log) texts.add(info.message);
            int lookup = texts.indexOf("nativeInitDKW() successfully completed.");
            check(lookup >= 0, "the lookup result is logged: " + texts.subList(0, Math.min(3, texts.size())));
            check(texts.indexOf("-->early 0") > lookup, "early texts follow the lookup line");
            check(texts.contains("-->early 399") && !texts.contains("-->early 400"), "the 401st early text is lost");
            check(texts.indexOf("first after the start") > texts.indexOf("-->early 399"), "then the new text");
            DKlogInfo last = log.get(log.size() - 1);
            check("J".equals(last.method) && last.typeCode == DKlogInfo.DK_INFO_MESSAGE && last.logTime != null,
                    "log record fields: " + last.method + " " + last.typeCode);
        }
        C.nativeGetValCodes();
        check(C.DK_INVALID_VALUE_FOR_VR == 4045 && DKconstants.TOO_MANY_VALUES == 4084, "validation codes");
        check("JAVA".equals(C.nativeDKI_LogPrefix("  JAVA", true)), "log prefix");

        // ---- configuration by key ----
        expectThrows(DKincompatibleValueException.class, "Incompatible value: true",
                () -> C.nativeSetConfigValue("SEND_SOP_CLASS_UID", "true", 2), "boolean in lower case");
        C.nativeSetConfigValue("SEND_SOP_CLASS_UID", "False", 2);
        check(!C.nativeGetConfigBooleanValue("SEND_SOP_CLASS_UID"), "boolean set");
        C.nativeSetConfigValue("SEND_SOP_CLASS_UID", "True", 2);
        check(C.nativeGetConfigBooleanValue("SEND_SOP_CLASS_UID"), "boolean set back");
        expectThrows(DKincompatibleValueException.class, "Incompatible value: 12x",
                () -> C.nativeSetConfigValue("ARTIM_TIMEOUT", "12x", 3), "int with letters");
        C.nativeSetConfigValue("ARTIM_TIMEOUT", "45", 3);
        check(C.nativeGetConfigIntValue("ARTIM_TIMEOUT") == 45, "int set");
        expectThrows(DKnotFoundException.class, "No such parameter: IMPLEMENTATION_VERSION",
                () -> C.nativeSetConfigValue("IMPLEMENTATION_VERSION", "7", 3), "int for a text parameter");
        expectThrows(DKnotFoundException.class, "No such parameter: NO_SUCH_KEY",
                () -> C.nativeSetConfigValue("NO_SUCH_KEY", "7", 3), "unknown key");
        expectThrows(NullPointerException.class, "Null Pointer", () -> C.nativeSetConfigValue(null, "7", 3), "null key");
        expectThrows(DKnotFoundException.class, "Invalid int type parameter: IMPLEMENTATION_VERSION",
                () -> C.nativeGetConfigIntValue("IMPLEMENTATION_VERSION"), "int getter of a text");
        check("KORVIA_DK_380".equals(C.nativeGetConfigStringValue("IMPLEMENTATION_VERSION")), "text getter");

        // ---- transfer syntaxes and services ----
        DKtransferSyntax ts = new DKtransferSyntax();
        C.nativeGetTransferSyntaxInfoFromId(ts, (short) 101);
        check("1.2.840.10008.1.2.1".equals(ts.uid) && ts.explicitVR && !ts.bigEndian && !ts.encapsulated, "syntax 101");
        C.nativeGetTransferSyntaxInfoFromId(ts, (short) 129);
        check("".equals(ts.uid), "a private syntax without a UID: " + ts.uid);
        expectThrows(DKillegalArgumentException.class, "id argument is invalid",
                () -> C.nativeGetTransferSyntaxInfoFromId(new DKtransferSyntax(), (short) 300), "syntax 300");
        C.nativeGetTransferSyntaxInfoFromUid(ts, "1.2.840.10008.1.2.2");
        check(ts.id == 102 && ts.bigEndian, "syntax from its UID");
        expectThrows(DKillegalArgumentException.class, "uid argument is invalid",
                () -> C.nativeGetTransferSyntaxInfoFromUid(new DKtransferSyntax(), "1.2.3"), "unknown syntax UID");
        DKsopClass sop = new DKsopClass();
        C.nativeDKI_GetSOPEntryByName(sop, "STANDARD_ECHO");
        check("1.2.840.10008.1.1".equals(sop.uid) && sop.type == 'B', "the echo service");
        expectThrows(DKnoSuchServiceException.class, "NOPE is not configured",
                () -> C.nativeDKI_GetSOPEntryByName(new DKsopClass(), "NOPE"), "unknown service");
        DKdataElement element = new DKdataElement();
        check(C.nativeDKI_Get_Dictionary_Info(element, 0x00100010, null) && element.vr == DKconstants.vrPN
                && "Patient's Name".equals(element.name), "dictionary entry: " + element.name);
        check(!C.nativeDKI_Get_Dictionary_Info(new DKdataElement(), 0x00090010 + 0x7700, null), "no dictionary entry");

        // ---- a dcmtk-made file: read, change, write ----
        Path dump = scratch.resolve("in.txt");
        Files.writeString(dump, "(0008,0016) UI [1.2.840.10008.5.1.4.1.1.7]\n(0008,0018) UI [1.2.826.0.1.3680043.10.9.1]\n"
                + "(0008,0060) CS [OT]\n(0010,0010) PN [Doe^Jane]\n(0010,0020) LO [P1]\n(0010,1010) AS []\n"
                + "(0020,000d) UI [1.2.826.0.1.3680043.10.9]\n(0020,0013) IS [5]\n(0028,0010) US 2\n"
                + "(0028,0011) US 2\n(0028,1050) DS [40.5]\n(7fe0,0010) OB 01\\02\\03\\04\n");
        Path in = scratch.resolve("in.dcm"), out = scratch.resolve("out.dcm");
        run("/usr/bin/dump2dcm", "--quiet", dump.toString(), in.toString());
        int app = C.nativeDK_Register_Application("JAVA_SCU");
        int file = C.nativeDK_Create_Empty_File(in.toString());
        C.nativeDK_Open_File(app, file, null, null);
        check("Doe^Jane".equals(value(file, 0x00100010)), "PN read: " + value(file, 0x00100010));
        // a file that is not there: its name and the system's reason, not the bare status
        String missing = scratch.resolve("missing.dcm").toString();
        int absent = C.nativeDK_Create_Empty_File(missing);
        expectThrows(DKcallbackCannotComplyException.class, missing + ": No such file or directory",
                () -> C.nativeDK_Open_File(app, absent, null, null), "a missing file");
        C.nativeDK_Free_File(absent);
        // a file cut short: the status's exception, told what is wrong with the file
        Path cut = scratch.resolve("cut.dcm");
        byte[] whole = Files.readAllBytes(in);
        Files.write(cut, java.util.Arrays.copyOf(whole, whole.length - 3));
        int shortened = C.nativeDK_Create_Empty_File(cut.toString());
        expectThrows(DKunexpectedEodException.class, "Callback quit too soon: the file is cut short: it ends at byte "
                + (whole.length - 3) + ", inside the value of (7FE0,0010)",
                () -> C.nativeDK_Open_File(app, shortened, null, null), "a file cut short");
        C.nativeDK_Free_File(shortened);
        DKattributeSet set = new DKattributeSet(file);
        C.nativeGetValue(set, 0x81, file, 0x00100010, null, (short) 0, (byte) 0);
        check(set.value_type_returned == 6 && "Doe^Jane".equals(new String(set.byte_array, StandardCharsets.US_ASCII)),
                "PN as bytes");
        C.nativeGetValue(set, 1, file, 0x00280010, null, (short) 0, (byte) 0);
        check(set.value_type_returned == 2 && set.int_value == 2 && set.vr_code == 16, "US read");
        C.nativeGetValue(set, 1, file, 0x00281050, null, (short) 0, (byte) 0);
        expectThrows(DKincompatibleVrException.class, "Not available for VRs OB, OW, OL, OF",
                () -> C.nativeGetValue(new DKattributeSet(file), 1, file, 0x7FE00010, null, (short) 0, (byte) 0), "OB");
        expectThrows(DKincompatibleVrException.class, "toBYTEARRAY avail only",
                () -> C.nativeGetValue(new DKattributeSet(file), 0x81, file, 0x00080060, null, (short) 0, (byte) 0),
                "byte mode on CS");
        check(C.nativeGetNumValues(file, 0x00101010, null, (short) 0, (byte) 0) == 1, "an empty value counts as one");
        expectThrows(DKattributeNotFoundException.class, "Attribute not found for 100030",
                () -> C.nativeGetValue(new DKattributeSet(file), 1, file, 0x00100030, null, (short) 0, (byte) 0),
                "a missing attribute");
        DKtag first = new DKtag(0);
        DKattribute attribute = new DKattribute();
        C.nativeDK_Get_First_Attribute(file, first, new DKdataElement(), attribute);
        C.nativeDK_Get_Last_Attribute(file, new DKtag(0), new DKdataElement(), new DKattribute());
        check(first.number == 0x00020000 && attribute.element.vr == DKconstants.vrUL && attribute.numValues == 1,
                "first attribute " + first);

        // changes: a new name, IS from a double, a refused byte array
        setText(file, 0x00100010, "Roe^Richard");
        expectThrows(DKinvalidValueForVrWarning.class, "Warning: invalid value for VR IS",
                () -> C.nativeDK_Set_Next_Value(file, new DKtag(0x00200013), 3, 0, null, 2.5, 0), "IS 2.5");
        C.nativeDK_Set_Value_To_Empty(file, new DKtag(0x00200013));
        C.nativeDK_Set_Next_Value(file, new DKtag(0x00200013), 3, 0, null, 2.0, 0);
        check("2".equals(value(file, 0x00200013)), "IS 2.0 stored as " + value(file, 0x00200013));
        expectThrows(DKincompatibleVrException.class, "Byte array may not be used with attribute's VR CS",
                () -> C.nativeDK_Set_Next_Value(file, new DKtag(0x00080060), 4, 0, new byte[] {65}, 0, 0), "bytes on CS");
        expectThrows(DKincompatibleVrException.class, "DKdate may not be used",
                () -> C.nativeDK_Set_Next_Value(file, new DKtag(0x00080060), 6, 0, "20240101", 0, 0), "date on CS");
        expectThrows(NullPointerException.class, "Null Pointer",
                () -> C.nativeDK_Set_Next_Value(file, null, 2, 0, "x", 0, 0), "null tag");

        // written through a Java callback; dcmdump reads the change
        try (java.io.FileOutputStream sink = new java.io.FileOutputStream(out.toFile())) {
            C.nativeDK_Reset_Filename(file, out.toString());
            C.nativeDK_Write_File(app, file, (f, block, isFirst) -> {
                try {
                    sink.write(block.data, 0, block.size);
                } catch (IOException e) {
                    throw new RuntimeException(e);
                }
            }, out.toFile());
        }
        String dumped = run("/usr/bin/dcmdump", "--quiet", out.toString());
        check(dumped.contains("[Roe^Richard]") && dumped.contains("(0020,0013) IS [2]"), "dcmdump of the written file:\n" + dumped);
        C.nativeDK_Free_File(file);

        // a read callback that throws: the caller gets that exception, nothing of the native's
        int again = C.nativeDK_Create_Empty_File(out.toString());
        Throwable t = thrown(() -> C.nativeDK_Open_File(app, again, (f, isFirst) -> {
            throw new IllegalArgumentException("reader broke");
        }, out.toFile()));
        check(t instanceof IllegalArgumentException && "reader broke".equals(t.getMessage()), "the Java exception goes on: " + t);
        // and one that feeds the file from Java; while it runs, start and release are refused as busy
        byte[] bytes = Files.readAllBytes(out);
        C.nativeDK_Empty_File(again);
        final boolean[] busy = new boolean[2];
        C.nativeDK_Open_File(app, again, (f, isFirst) -> {
            busy[0] = C.nativeDK_Library_Initialization();
            busy[1] = C.nativeDK_Library_Release() == 1;
            return new DKdata(bytes, bytes.length, true);
        }, out.toFile());
        check(busy[0] && busy[1], "start and release refused while a native runs");
        check("Roe^Richard".equals(value(again, 0x00100010)), "read through a Java callback");
        C.nativeDK_Free_File(again);

        // a container registered for the pixel data receives the value while the file is read
        final ByteArrayOutputStream pixels = new ByteArrayOutputStream();
        final int[] announced = {-1};
        DKattributeContainer container = new DKattributeContainer() {
            public DKdata provideData(DKattributeSet s, DKtag tag, boolean isFirst) { return null; }
            public int provideDataLength(DKattributeSet s, DKtag tag) { return 0; }
            public void receiveData(DKattributeSet s, DKtag tag, DKdata d, boolean isFirst) { pixels.write(d.data, 0, d.size); }
            public void receiveDataLength(DKattributeSet s, DKtag tag, int length) { announced[0] = length; }
            public void receiveMediaDataLength(DKattributeSet s, DKtag tag, int length, int offset) {}
            public void receiveOffsetTable(DKattributeSet s, DKtag tag, DKdata d, boolean isFirst) {}
        };
        C.nativeDK_Register_Callback_Function(app, null, (short) 0x7FE0, (short) 0x0010, null, container);
        int third = C.nativeDK_Create_Empty_File(out.toString());
        C.nativeDK_Open_File(app, third, null, null);
        byte[] got = pixels.toByteArray();
        check(announced[0] == 4 && got.length == 4 && got[0] == 1 && got[3] == 4, "pixel data to the container: " + got.length);
        C.nativeDK_Free_File(third);
        C.nativeDK_Release_Callback_Function(app, (short) 0x7FE0, (short) 0x0010, null);
        expectThrows(DKnotFoundException.class, "callback not currently registered for tag",
                () -> C.nativeDK_Release_Callback_Function(app, (short) 0x7FE0, (short) 0x0010, null), "released twice");

        // a sequence's items are handed back before the range goes
        int msg = C.nativeDK_Open_Empty_Message();
        C.nativeDK_Add_Standard_Attribute(msg, 0x00081140);
        int item1 = C.nativeDK_Open_Item(null), item2 = C.nativeDK_Open_Item(null);
        C.nativeDK_Set_Next_Value(msg, new DKtag(0x00081140), 1, item1, null, 0, 0);
        C.nativeDK_Set_Next_Value(msg, new DKtag(0x00081140), 1, item2, null, 0, 0);
        C.nativeDK_Add_Standard_Attribute(msg, 0x00100020);
        DKattributeSet owner = new DKattributeSet(msg);
        C.nativeDK_Delete_Range(msg, owner, 0x00080000, 0x0008FFFF);
        check(owner.releasedItems.equals(List.of(item1, item2)), "items released: " + owner.releasedItems);
        check(C.nativeGetNumValues(msg, 0x00100020, null, (short) 0, (byte) 0) == 0, "others stay, without values");
        expectThrows(java.util.NoSuchElementException.class, "No more attributes in set", () -> {
            C.nativeDK_Get_First_Attribute(msg, new DKtag(0), new DKdataElement(), new DKattribute());
            C.nativeDK_Get_Next_Attribute(msg, new DKtag(0), new DKdataElement(), new DKattribute());
        }, "the end of the set");
        C.nativeDK_Free_Message(msg);
        expectThrows(IllegalStateException.class, "(4037)",
                () -> C.nativeGetValue(new DKattributeSet(msg), 1, msg, 0x00100020, null, (short) 0, (byte) 0),
                "a freed message");

        // a value provided in blocks by Java and handed back to Java
        int doc = C.nativeDK_Open_Empty_Message();
        C.nativeDK_Add_Standard_Attribute(doc, 0x00420011);
        final byte[][] blocks = {"ABCD".getBytes(StandardCharsets.US_ASCII), "EF".getBytes(StandardCharsets.US_ASCII)};
        final int[] asked = {0};
        C.nativeSetValueFromMethod((s, tag, isFirst) -> {
            byte[] b = blocks[asked[0]++];
            return new DKdata(b, b.length, asked[0] == blocks.length);
        }, new DKattributeSet(doc), doc, 0x00420011, (short) 0, (byte) 0, null, new DKtag(0x00420011));
        final ByteArrayOutputStream back = new ByteArrayOutputStream();
        C.nativeGetValueToMethod((s, tag, d, isFirst) -> back.write(d.data, 0, d.size), new DKattributeSet(doc), doc,
                0x00420011, (short) 0, (byte) 0, null, new DKtag(0x00420011));
        check("ABCDEF".equals(back.toString(StandardCharsets.US_ASCII)), "value through Java blocks: " + back);
        C.nativeDK_Free_Message(doc);

        // ---- network: echo to storescp, refusals ----
        check(C.nativeServiceListExists("Echo_List") && !C.nativeServiceListExists("Nope_List"), "service lists");
        short[] syntaxes = C.nativeGetSyntaxList("Basic");
        check(syntaxes != null && syntaxes.length == 2 && syntaxes[0] == 101, "syntax list");
        DKtcpPortListener listener = new DKtcpPortListener();
        check(C.nativeWaitForConnection(listener, 0, freePort()) == 1 && listener.jni_Listen_socket >= 0, "poll: no peer");
        C.nativeTL_Stop_Transport_Listener(listener.jni_Listen_socket);
        DKassociation far = new DKassociation();
        check(C.nativeDK_Open_Association(far, app, "STORESCP", storePort, "h".repeat(40), "Echo_List") == 18
                && "Remote Host Name not 1-39 bytes long".equals(far.c_exceptionMsg), "a 40-character host: " + far.c_exceptionMsg);
        expectThrows(DKnotFoundException.class, "Service List Not Found Indication",
                () -> C.nativeDK_Open_Association(new DKassociation(), app, "STORESCP", storePort, "127.0.0.1", "Nope"),
                "unknown service list");

        Process scp = new ProcessBuilder("/usr/bin/storescp", "-aet", "STORESCP", "--output-directory",
                scratch.toString(), String.valueOf(storePort)).redirectErrorStream(true)
                .redirectOutput(scratch.resolve("storescp.log").toFile()).start();
        try {
            DKassociation a = new DKassociation();
            int assoc = 0;
            for (int i = 0; i < 100; i++) {  // until storescp listens
                assoc = C.nativeDK_Open_Association(a, app, "STORESCP", storePort, "127.0.0.1", "Echo_List");
                if (assoc != 19) break;
                try (Socket probe = new Socket()) {
                    probe.connect(new java.net.InetSocketAddress("127.0.0.1", storePort), 100);
                } catch (IOException e) {
                    Thread.sleep(50);
                }
            }
            check(assoc >= 10000, "the association opens: " + assoc + " " + a.c_exceptionMsg);
            check("STORESCP".equals(a.remoteAeTitle.trim()) && a.jni_numberOfAcceptableServices >= 1, "association filled");
            DKresultContext context = new DKresultContext();
            boolean foundEcho = false;
            for (boolean more = C.nativeDK_Get_First_Acceptable_Service(a, assoc, context); more;
                    more = C.nativeDK_Get_Next_Acceptable_Service(a, assoc, context))
                foundEcho |= "STANDARD_ECHO".equals(context.serviceName);
            check(foundEcho, "echo negotiated");
            int echo = C.nativeDK_Open_Message("STANDARD_ECHO", (short) 0x0030);
            C.nativeDK_Send_Request_Message(assoc, echo, null);
            C.nativeDK_Free_Message(echo);
            DKreadMessageInfo read = new DKreadMessageInfo();
            check(C.nativeDK_Read_Message(read, assoc, 10) == 0, "the echo answer is read");
            check(read.command == (short) 0x8030 && "STANDARD_ECHO".equals(read.serviceName), "C-ECHO-RSP " + read.command);
            DKattributeSet response = new DKattributeSet(read.msgID);
            C.nativeGetValue(response, 1, read.msgID, 0x00000900, null, (short) 0, (byte) 0);
            check(response.value_type_returned == 2 && response.int_value == 0, "status success");
            C.nativeDK_Free_Message(read.msgID);
            check(C.nativeDK_Read_Message(read, assoc, 0) == 1, "a read with nothing waiting times out");
            expectThrows(IllegalStateException.class, "(4038)",
                    () -> C.nativeDK_Send_Request_Message(a.c_id, 99999, null), "sending a message that is none");
            C.nativeDK_Close_Association(assoc);
            C.nativeDK_Close_Association(assoc);  // gone already: quiet
        } finally {
            scp.destroy();
            scp.waitFor(10, TimeUnit.SECONDS);
        }

        // ---- accepting: echoscu rejected as transient congestion, then answered ----
        int scpApp = C.nativeDK_Register_Application("JAVA_SCP");
        int listenPort = freePort();
        DKtcpPortListener accepting = new DKtcpPortListener();
        check(C.nativeWaitForConnection(accepting, 0, listenPort) == 1, "nothing waiting yet");
        Process rejected = new ProcessBuilder("/usr/bin/echoscu", "-aec", "JAVA_SCP", "127.0.0.1",
                String.valueOf(listenPort)).redirectErrorStream(true).start();
        check(C.nativeWaitForConnection(accepting, -1, listenPort) == 0 && accepting.jni_Tcp_socket >= 0, "a peer connects");
        DKassociation incoming = new DKassociation();
        incoming.jni_Tcp_socket = accepting.jni_Tcp_socket;
        check(C.nativeDK_Process_Association_Request(incoming, "Echo_List") == 1, "the request is processed");
        check(C.nativeDK_Reject_Association(incoming.c_id, false, 5) == 0, "rejected");
        String rejectedOutput = new String(rejected.getInputStream().readAllBytes(), StandardCharsets.ISO_8859_1);
        rejected.waitFor(30, TimeUnit.SECONDS);
        check(rejectedOutput.contains("Rejected Transient") && rejectedOutput.contains("Service Provider (Presentation Related)")
                && rejectedOutput.contains("Temporary Congestion"), "echoscu saw a transient rejection:\n" + rejectedOutput);

        Process answered = new ProcessBuilder("/usr/bin/echoscu", "-aec", "JAVA_SCP", "127.0.0.1",
                String.valueOf(listenPort)).redirectErrorStream(true).start();
        check(C.nativeWaitForConnection(accepting, -1, listenPort) == 0, "the second peer connects");
        DKassociation second = new DKassociation();
        second.jni_Tcp_socket = accepting.jni_Tcp_socket;
        check(C.nativeDK_Process_Association_Request(second, "Echo_List") == 1, "second request");
        check(C.nativeDK_Accept_Association(second.c_id) == 0, "accepted");
        DKreadMessageInfo request = new DKreadMessageInfo();
        check(C.nativeDK_Read_Message(request, second.c_id, 10) == 0 && request.command == 0x0030, "C-ECHO-RQ read");
        C.nativeDK_Free_Message(request.msgID);
        int answer = C.nativeDK_Open_Message("STANDARD_ECHO", (short) 0x8030);
        C.nativeDK_Send_Response_Message(second.c_id, answer, 0);
        C.nativeDK_Free_Message(answer);
        check(C.nativeDK_Read_Message(request, second.c_id, 10) == 2, "the peer released");
        String answeredOutput = new String(answered.getInputStream().readAllBytes(), StandardCharsets.ISO_8859_1);
        check(answered.waitFor(30, TimeUnit.SECONDS) && answered.exitValue() == 0, "echoscu succeeded:\n" + answeredOutput);
        C.nativeDK_Close_Association(second.c_id);
        C.nativeTL_Stop_Transport_Listener(accepting.jni_Listen_socket);
        C.nativeDK_Release_Application(scpApp);

        C.nativeDK_Release_Application(app);
        check(C.nativeDK_Library_Release() == 0, "release");
        expectThrows(DKnotInitializedError.class, "C library not initialized",
                () -> C.nativeDK_Register_Application("AFTER"), "a native after the release");
        if (failures > 0) {
            System.err.println(failures + " checks failed");
            System.exit(1);
        }
        System.out.println("all checks passed");
    }
}
