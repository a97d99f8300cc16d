// DICOM files: layout of what is written, reading whole and up to a tag, file objects, value
// callbacks, bad input, and dcmtk as the peer on both sides.
#include "korvia/test/Tools.h"
#include "Message.h"
#include "StoredFile.h"
#include "StreamHelpers.h"
#include "Values.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/wait.h>
#include <zlib.h>

namespace {

using namespace dicora::test;

// Fixture the tests here share: one registered application, whose id the reading calls need, plus
// short helpers that send a file object out to memory and feed bytes back in. A test can therefore
// build an object by calls, write it, change the bytes, and read them into a second object without
// touching the disk.
class Files : public ToolkitTest {
protected:
    // The syntax flag is set before start(), between the base set-up and the first toolkit call.
    // If the registration assertion fails, Google Test does not run the test body, so tests may
    // take app_ as valid.
    void SetUp() override {
        ToolkitTest::SetUp();
        dicora::test::g_standardSyntaxes = true;
        start();
        ASSERT_EQ(DK_Register_Application(&app_, "FILE_TEST"), DK_NORMAL_COMPLETION);
    }
    // Gives a file object with no attributes. The default name matters to tests that look for it
    // in log lines. A failed creation is reported without stopping the test and gives back -1,
    // which later calls then have to refuse.
    int newFile(const char* name = "test.dcm") {
        int id = -1;
        EXPECT_EQ(DK_Create_Empty_File(&id, name), DK_NORMAL_COMPLETION);
        return id;
    }
    // Writes the object through collectFile and gives back the bytes gathered, also when a refusal
    // was expected, in which case the caller should look at the status alone. EXPECT is used
    // because ASSERT cannot stand in a function that returns a value.
    Bytes write(int id, int pad = 0, DK_STATUS expected = DK_NORMAL_COMPLETION) {
        Collected c;
        EXPECT_EQ(DK_Write_File(id, pad, &c, collectFile), expected);
        return c.bytes;
    }
    // Reads bytes into an existing object and hands the status back unchecked, so that the same
    // helper serves good files and refused ones. The Feed lives just for this call.
    DK_STATUS read(int id, const Bytes& bytes) {
        Feed f{bytes};
        return DK_Open_File(app_, id, &f, feedFile);
    }
    // Reads the whole log written so far, so a search can also match a line that an earlier step
    // of the same test caused.
    std::string log() { return readFile(dir() / "quenwick.log"); }
    int app_ = -1;
};

// Explicit VR little endian. It has 19 characters, an odd number, so in a file it takes 20 bytes
// with its padding; several length sums below depend on that.
const char* kExplicitLE = "1.2.840.10008.1.2.1";

using korvia::test::Le32;

// Takes a written file apart by offset: 128 zero bytes, "DICM" at 128, the 12-byte group length
// element at 132 with its value at 140, the rest of the meta group from 144, then the data set.
TEST_F(Files, WrittenLayoutHasPreambleMetaGroupAndImplementation) {
    int id = newFile();
    DK_Set_Value_From_String(id, 0x00020010, kExplicitLE);
    DK_Set_Value_From_String(id, 0x00100010, "Doe^Jo");
    Bytes file = write(id);
    // Guards the iterator arithmetic below, which would run past the end of a shorter result.
    ASSERT_GT(file.size(), 160u);
    EXPECT_EQ(Bytes(file.begin(), file.begin() + 128), Bytes(128, 0));
    EXPECT_EQ(std::string(file.begin() + 128, file.begin() + 132), "DICM");
    EXPECT_EQ(Bytes(file.begin() + 132, file.begin() + 140), hex("02 00 00 00 55 4C 04 00"));
    // The group length counts the bytes after its own element, so counting starts at 144, not at
    // 132.
    uint32_t metaLength = Le32(file, 140);
    std::string uid(Cfg->IMPLEMENTATION_CLASS_UID), version(Cfg->IMPLEMENTATION_VERSION);
    // Values in a DICOM file have even length: 19 becomes 20, and 20 stays 20.
    auto padded = [](size_t n) { return n + (n & 1); };
    // Three elements with 8-byte headers: the transfer syntax, the implementation class UID and
    // the implementation version. The syntax takes 8 + 20 = 28 bytes. The sum is exact, so one
    // more meta element written by default would fail here.
    EXPECT_EQ(metaLength, 8 + padded(std::strlen(kExplicitLE)) + 8 + padded(uid.size()) + 8 + padded(version.size()));
    size_t dataSet = 144 + metaLength;
    // The whole data set is one 14-byte element: tag (0010,0010), VR PN, length 6, "Doe^Jo".
    // Comparing up to the end of the file also shows that a pad of 0 adds nothing.
    Bytes expected = hex("10 00 10 00 50 4E 06 00 44 6F 65 5E 4A 6F");
    EXPECT_EQ(Bytes(file.begin() + static_cast<long>(dataSet), file.end()), expected);
    std::string meta(file.begin() + 144, file.begin() + static_cast<long>(dataSet));
    EXPECT_NE(meta.find(uid), std::string::npos);
    EXPECT_NE(meta.find(version), std::string::npos);
    unsigned long length = 0;
    // The length the toolkit foretells has to agree with the bytes it really handed over, meta
    // group and preamble included.
    ASSERT_EQ(DK_Get_File_Length(id, &length), DK_NORMAL_COMPLETION);
    EXPECT_EQ(length, file.size());

    // padding: bad sizes refused, none asked none added, 512 gives whole blocks
    write(id, 3, DK_INVALID_PAD_SIZE);
    DK_VR_CODE vr;
    int count;
    // (FFFC,FFFC) is the trailing padding element. Neither the plain write nor the refused one may
    // leave it behind in the object.
    EXPECT_EQ(DK_Get_Attribute_Info(id, 0xFFFCFFFC, &vr, &count), DK_INVALID_TAG);
    Bytes padded512 = write(id, 512);
    EXPECT_EQ(padded512.size() % 512, 0u);
    // The padding has to be passed over on the way back in: the patient's name still reads as it
    // was set.
    int back = newFile();
    ASSERT_EQ(read(back, padded512), DK_NORMAL_COMPLETION);
    char name[32];
    ASSERT_EQ(DK_Get_Value_To_String(back, 0x00100010, sizeof name, name), DK_NORMAL_COMPLETION);
    EXPECT_STREQ(name, "Doe^Jo");
}

// Three properties of reading: the four prefix bytes are checked unless the setting lifts the
// check, a read can stop at a tag and tell where it stopped, and the meta group may come without
// VRs.
TEST_F(Files, ReadingChecksThePrefixAndStopsAtATag) {
    int id = newFile();
    DK_Set_Value_From_String(id, 0x00020010, kExplicitLE);
    DK_Set_Value_From_String(id, 0x00080060, "CT");
    DK_Set_Value_From_String(id, 0x00100010, "Doe");
    Bytes file = write(id);
    Bytes bad = file;
    // Offset 131 is the last letter of "DICM", after the 128-byte preamble, so the prefix becomes
    // "DICX", the text the log line must quote.
    bad[131] = 'X';
    int f1 = newFile();
    EXPECT_EQ(read(f1, bad), DK_INVALID_FILE);
    EXPECT_NE(log().find("Invalid DICOM file prefix 'DICX' in 'test.dcm'"), std::string::npos);
    // With this setting at 1 the same bytes are read. It goes back to 0 afterwards so that the
    // reads below run with the check as it was for the first one.
    DK_Set_Bool_Config_Value(FORCE_DICM_IN_PREFIX, 1);
    int f2 = newFile();
    EXPECT_EQ(read(f2, bad), DK_NORMAL_COMPLETION);
    DK_Set_Bool_Config_Value(FORCE_DICM_IN_PREFIX, 0);

    int upto = newFile();
    Feed f{file};
    unsigned long offset = 0;
    // 0008FFFF is the highest tag of group 0008, so the modality at (0008,0060) is still read and
    // (0010,0010) is the first element beyond the limit.
    ASSERT_EQ(DK_Open_File_Upto_Tag(app_, upto, &f, 0x0008FFFF, &offset, feedFile), DK_NORMAL_COMPLETION);
    uint32_t metaLength = Le32(file, 140);
    // The modality element takes 10 bytes, an 8-byte header and "CT", and starts at 144 plus the
    // group length. The offset is thus where a caller could go on reading the file by itself.
    EXPECT_EQ(offset, 144 + metaLength + 10) << "the first byte of (0010,0010)";
    DK_VR_CODE vr;
    int count;
    EXPECT_EQ(DK_Get_Attribute_Info(upto, 0x00100010, &vr, &count), DK_INVALID_TAG);
    EXPECT_EQ(DK_Get_Attribute_Info(upto, 0x00080060, &vr, &count), DK_NORMAL_COMPLETION);

    // a meta group in implicit little endian is read too
    Bytes implicitMeta(128, 0);
    implicitMeta.insert(implicitMeta.end(), {'D', 'I', 'C', 'M'});
    // Twenty bytes are taken from a 19-character literal: the last one is its terminating zero,
    // which serves as the padding a UID needs.
    Bytes uid(kExplicitLE, kExplicitLE + 20);
    uid.back() = 0;
    // Implicit form: tag, then a 4-byte length with no VR. 14 hex is 20, the padded UID, so this
    // element takes 28 bytes, which is the group length stored below.
    Bytes group = hex("02 00 10 00 14 00 00 00") + uid;
    Bytes length = hex("02 00 00 00 04 00 00 00");
    length.insert(length.end(), {static_cast<unsigned char>(group.size()), 0, 0, 0});
    // The data set that follows is explicit VR, as the UID in the meta group says, so the reader
    // has to change its way of reading between the two. "Doe " carries one padding space, which is
    // gone from the value read back.
    implicitMeta = implicitMeta + length + group + hex("10 00 10 00 50 4E 04 00 44 6F 65 20");
    int implicitFile = newFile();
    ASSERT_EQ(read(implicitFile, implicitMeta), DK_NORMAL_COMPLETION);
    char name[16];
    ASSERT_EQ(DK_Get_Value_To_String(implicitFile, 0x00100010, sizeof name, name), DK_NORMAL_COMPLETION);
    EXPECT_STREQ(name, "Doe");
}

// Follows one id as it turns from file to message and back. The conversions work on the object in
// place: the id stays the same, while the calls that accept it change with its kind.
TEST_F(Files, FileObjectsAndMessages) {
    int id = newFile("name.dcm");
    char buffer[9];
    // "name.dcm" has 8 characters and needs 9 bytes with its terminating zero, so 8 is one too few
    // and 9 is just enough.
    EXPECT_EQ(DK_Get_Filename(id, buffer, 8), DK_BUFFER_TOO_SMALL);
    EXPECT_EQ(DK_Get_Filename(id, buffer, 9), DK_NORMAL_COMPLETION);
    EXPECT_STREQ(buffer, "name.dcm");
    int item = -1;
    DK_Open_Empty_Item(&item);
    // An item has an id too, but it is not a message and cannot become a file.
    EXPECT_EQ(DK_Message_To_File(item, "x"), DK_INVALID_MESSAGE_ID);
    DK_Set_Value_From_String(id, 0x00020010, kExplicitLE);
    ASSERT_EQ(DK_File_To_Message(id), DK_NORMAL_COMPLETION);
    DK_VR_CODE vr;
    int count;
    // Becoming a message removes the file meta group, and the file name can no longer be asked for
    // by this id.
    EXPECT_EQ(DK_Get_Attribute_Info(id, 0x00020010, &vr, &count), DK_INVALID_TAG);
    EXPECT_EQ(DK_Get_Filename(id, buffer, 9), DK_INVALID_FILE_ID);
    ASSERT_EQ(DK_Message_To_File(id, "again.dcm"), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Get_Attribute_Info(id, 0x00000100, &vr, &count), DK_INVALID_TAG) << "command group removed";
    EXPECT_EQ(DK_Free_File(&id), DK_NORMAL_COMPLETION);
    EXPECT_EQ(id, -1);
    // Freeing put -1 into the caller's variable, so a second free is refused rather than reaching
    // an object that is gone.
    EXPECT_EQ(DK_Free_File(&id), DK_INVALID_FILE_ID);
    int created = -1;
    // A refused creation leaves the caller's id as it was. The same service with command 0x0001
    // succeeds and marks the object as fully defined.
    EXPECT_EQ(DK_Create_File(&created, "ct.dcm", "STANDARD_CT", 0x0002), DK_INVALID_COMMAND);
    EXPECT_EQ(created, -1);
    ASSERT_EQ(DK_Create_File(&created, "ct.dcm", "STANDARD_CT", 0x0001), DK_NORMAL_COMPLETION);
    EXPECT_TRUE(DKI_msgObjPtr(created)->fullyDefined);
}

// A receiver makes each received message its stored file with one call: the file it writes, and
// every status, are those of the separate calls it stands for, whatever the data set holds.
TEST_F(Files, AMessageMadeItsStoredFileInOneCallWritesTheFileOfTheSeparateCalls) {
    // explicit VR little endian elements (a long VR takes a 4-byte length)
    auto el = [](uint16_t group, uint16_t element, const char* vr, const Bytes& value, bool undefined = false) {
        // Tag halves go out low byte first, followed by the two letters of the VR.
        Bytes out = {static_cast<unsigned char>(group), static_cast<unsigned char>(group >> 8),
                     static_cast<unsigned char>(element), static_cast<unsigned char>(element >> 8),
                     static_cast<unsigned char>(vr[0]), static_cast<unsigned char>(vr[1])};
        // The string holds two-letter VRs side by side, so a true match starts at an even offset:
        // "SQ" is found at 6. A VR that is not there, such as "LO", gives npos, the largest
        // size_t, which is odd and so counts as short. Keep the list in pairs when adding to it.
        const bool longVR = std::string("OBOWOFSQUTUN").find(vr) % 2 == 0;
        // For an undefined length the value is passed empty, and the caller appends the items and
        // the closing delimiter itself.
        const uint32_t n = undefined ? 0xFFFFFFFFu : static_cast<uint32_t>(value.size());
        // The long form has two reserved zero bytes and a 4-byte length. The short form keeps just
        // the low 16 bits of the size, so values given to it must stay under 65536 bytes.
        if (longVR) out.insert(out.end(), {0, 0, static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                           static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)});
        else out.insert(out.end(), {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8)});
        out.insert(out.end(), value.begin(), value.end());
        return out;
    };
    auto text = [](const std::string& t) { return Bytes(t.begin(), t.end()); };
    // Nothing is padded here: the two UIDs go in with odd lengths, 25 and 13. Both objects
    // compared below are decoded from the same bytes.
    const Bytes uids = el(0x0008, 0x0016, "UI", text("1.2.840.10008.5.1.4.1.1.2")) +
                       el(0x0008, 0x0018, "UI", text("1.2.3.4.5.6.7"));
    const Bytes name = el(0x0010, 0x0010, "PN", text("Doe^Jo"));
    const Bytes common = uids + name;
    // One item of undefined length, holding a single UID and closed by an item delimiter. The
    // sequence delimiter is added where the item is used.
    const Bytes item = hex("FE FF 00 E0 FF FF FF FF") + el(0x0008, 0x1150, "UI", text(std::string("1.2.3\0", 6))) +
                       hex("FE FF 0D E0 00 00 00 00");
    const Bytes pixels = el(0x7FE0, 0x0000, "UL", hex("08 00 00 00")) + el(0x7FE0, 0x0010, "OW", hex("01 02 03 04"));
    // The data set is decoded as explicit little endian in each case; the syntax is the one the
    // file is to be written in, so several cases also convert. The source title becomes
    // (0002,0016).
    struct Case {
        const char* what;
        Bytes dataSet;
        const char* syntax;  // of the file
        bool dropPixelGroupLength;
        const char* sourceTitle;
    } cases[] = {
        {"explicit little endian", common + pixels, kExplicitLE, false, "KORVIA"},
        {"implicit little endian", common + pixels, "1.2.840.10008.1.2", false, "KORVIA"},
        {"explicit big endian", common + pixels, "1.2.840.10008.1.2.2", false, "KORVIA"},
        {"pixels to follow: their group length goes", common + pixels, kExplicitLE, true, "KORVIA"},
        {"no pixel group length to drop", common, kExplicitLE, true, ""},
        {"odd-length text, private element, undefined-length sequence",
         uids + el(0x0009, 0x0010, "LO", text("OURS")) + el(0x0009, 0x1001, "UN", hex("01 02 03")) + name +
             el(0x0040, 0x0275, "SQ", {}, true) + item + hex("FE FF DD E0 00 00 00 00") +
             el(0x0040, 0x0280, "ST", text("odd")),
         kExplicitLE, false, "A TITLE"},
        {"meta elements already in the data set", el(0x0002, 0x0002, "UI", text(std::string("9.9\0", 4))) +
                                                       el(0x0002, 0x0013, "SH", text("OTHER ")) + common,
         kExplicitLE, false, "KORVIA"},
        {"an encapsulated syntax", common, "1.2.840.10008.1.2.4.70", false, "KORVIA"},
    };
    // a message as it is received: its command group, then its data set
    auto received = [&](const Bytes& dataSet, const char* what = "") {
        int msg = -1;
        EXPECT_EQ(DK_Open_Empty_Message(&msg), DK_NORMAL_COMPLETION);
        EXPECT_EQ(decode(msg, dataSet, EXPLICIT_LITTLE_ENDIAN), DK_NORMAL_COMPLETION) << what;
        EXPECT_EQ(DK_Set_Value_From_UInt(msg, 0x00000100, 0x0001), DK_NORMAL_COMPLETION);
        EXPECT_EQ(DK_Set_Value_From_String(msg, 0x00001000, "1.2.3.4.5.6.7"), DK_NORMAL_COMPLETION);
        return msg;
    };
    // Supplies the two-byte value of (0002,0001) in one go, with last set to 1. The bytes are
    // static because the toolkit gets a pointer to them, which has to stay good after the function
    // has returned.
    auto version = [](int, uint32_t, int, void*, int* length, void** data, int* last) -> DK_STATUS {
        static unsigned char bytes[2] = {0x00, 0x01};
        *length = 2;
        *data = bytes;
        *last = 1;
        return DK_NORMAL_COMPLETION;
    };
    // Two messages are decoded from the same bytes. One goes through the separate calls, the other
    // through the single call, and the files written from them must agree byte for byte.
    for (const Case& c : cases) {
        const char* sopClass = "1.2.840.10008.5.1.4.1.1.2";
        const char* instance = "1.2.3.4.5.6.7";
        int apart = received(c.dataSet, c.what);
        // The status is not checked because one case asks for the drop with no such element in its
        // data set.
        if (c.dropPixelGroupLength) DK_Delete_Attribute(apart, 0x7FE00000);
        // The conversion comes first and the meta elements after it, so they are set on an object
        // that is already a file. For the case whose data set brings its own (0002,0002), the
        // value set here is the one that counts.
        ASSERT_EQ(DK_Message_To_File(apart, "apart.dcm"), DK_NORMAL_COMPLETION) << c.what;
        ASSERT_EQ(DK_Set_Value_From_String(apart, 0x00020010, c.syntax), DK_NORMAL_COMPLETION) << c.what;
        ASSERT_EQ(DK_Set_Value_From_Function(apart, 0x00020001, nullptr, version), DK_NORMAL_COMPLETION) << c.what;
        ASSERT_EQ(DK_Set_Value_From_String(apart, 0x00020002, sopClass), DK_NORMAL_COMPLETION) << c.what;
        ASSERT_EQ(DK_Set_Value_From_String(apart, 0x00020003, instance), DK_NORMAL_COMPLETION) << c.what;
        ASSERT_EQ(DK_Set_Value_From_String(apart, 0x00020016, c.sourceTitle), DK_NORMAL_COMPLETION) << c.what;
        int once = received(c.dataSet, c.what);
        // Starts at 1 so that the zero expected below has to come from the call itself.
        uint32_t failed = 1;
        ASSERT_EQ(dicora::DKI_Message_To_Stored_File(once, "once.dcm", {c.syntax, sopClass, instance, c.sourceTitle},
                                                     c.dropPixelGroupLength, &failed),
                  DK_NORMAL_COMPLETION)
            << c.what;
        EXPECT_EQ(failed, 0u) << c.what;
        Bytes expected = write(apart);
        // More than the 132 bytes of preamble and prefix, so that the comparison below cannot pass
        // on two empty results.
        ASSERT_GT(expected.size(), 132u) << c.what;
        EXPECT_EQ(write(once), expected) << c.what;
        // a write that failed half way (its folder gone) is made again from the same object
        EXPECT_EQ(write(once), expected) << c.what << ": written again";
        char name[16] = {};
        EXPECT_EQ(DK_Get_Filename(once, name, sizeof name), DK_NORMAL_COMPLETION);
        EXPECT_STREQ(name, "once.dcm");
        DK_Free_File(&apart);
        DK_Free_File(&once);
    }
    // refusals: the status the separate calls would give, and which element refused its value
    int msg = received(common);
    uint32_t failed = 0;
    // "not a UID" is refused as the instance UID. The expected status is not written out: the
    // lambda makes the same mistake through the separate calls and returns what they say, so the
    // two ways cannot drift apart unnoticed.
    EXPECT_EQ(dicora::DKI_Message_To_Stored_File(msg, "x.dcm", {kExplicitLE, "1.2.3", "not a UID", "KORVIA"}, false,
                                                 &failed),
              [&] {
                  int apart = received(common);
                  DK_Message_To_File(apart, "x.dcm");
                  DK_STATUS s = DK_Set_Value_From_String(apart, 0x00020003, "not a UID");
                  DK_Free_File(&apart);
                  return s;
              }());
    EXPECT_EQ(failed, 0x00020003u);
    DK_Free_File(&msg);
    // The id was given up just above, so it names no message now. The failed tag still holds
    // 00020003 from the call before, and the zero expected next shows that it is reset even when
    // no element was to blame.
    EXPECT_EQ(dicora::DKI_Message_To_Stored_File(msg, "x.dcm", {kExplicitLE, "1.2", "1.2", ""}, false, &failed),
              DK_INVALID_MESSAGE_ID);
    EXPECT_EQ(failed, 0u);
    int file = newFile();
    // A file object is not accepted where a message is wanted. The last argument may be null for a
    // caller who does not need to know which element failed.
    EXPECT_EQ(dicora::DKI_Message_To_Stored_File(file, "x.dcm", {kExplicitLE, "1.2", "1.2", ""}, false, nullptr),
              DK_INVALID_MESSAGE_ID);
    // The same unsuitable id with a null name gives the null pointer status, so the name is looked
    // at before the kind of object.
    EXPECT_EQ(dicora::DKI_Message_To_Stored_File(file, nullptr, {kExplicitLE, "1.2", "1.2", ""}, false, nullptr),
              DK_NULL_POINTER_PARM);
    DK_Free_File(&file);
}

// A name is kept with its file record when it fits there and in a buffer of its own when not:
// every change between the two, and a name reset to itself, keeps it whole.
TEST_F(Files, NamesShortAndLongSurviveEveryReset) {
    // Lengths 5, 111, 112, 300 and 0. The neighbours 111 and 112 take 112 and 113 bytes with the
    // terminating zero, so an error of one at either size shows.
    const std::string names[] = {"a.dcm", std::string(111, 's'), std::string(112, 'm'), std::string(300, 'l'), ""};
    int id = newFile(names[3].c_str());
    std::vector<char> buffer(400);
    // The object starts with the 300-character name, and the order then goes from long to short
    // and back, meets 112 twice in a row, and passes through an empty name to a long one again.
    for (const std::string& name : {names[0], names[3], names[1], names[2], names[2], names[4], names[3]}) {
        ASSERT_EQ(DK_Reset_Filename(id, name.c_str()), DK_NORMAL_COMPLETION);
        ASSERT_EQ(DK_Get_Filename(id, buffer.data(), static_cast<int>(buffer.size())), DK_NORMAL_COMPLETION);
        EXPECT_EQ(buffer.data(), name);
        DKI_MsgObj* msg = DKI_msgObjPtr(id);
        // The source and the destination are the same memory here. Releasing or clearing the old
        // name before copying the new one would lose it.
        ASSERT_EQ(dicora::DKI_SetFileRecordName(msg->file, msg->file->name), DK_NORMAL_COMPLETION);
        EXPECT_EQ(msg->file->name, name) << "reset to its own name";
    }
    EXPECT_EQ(DK_Free_File(&id), DK_NORMAL_COMPLETION);
}

// A file read back keeps the values it read beside each other in its own room: each stays its
// node's own as it is appended to, replaced, deleted, copied or freed, and as the file is read
// into again and again. The same calls on the file built by calls give the same bytes.
TEST_F(Files, ReadValuesStayTheirNodesOwnWhenChangedCopiedOrFreed) {
    // Sixty characters, against the 64 and 200 that replace such values below, so the new value is
    // longer than the one that was read.
    const std::string longText(60, 'd');
    const struct {
        uint32_t tag;
        std::vector<const char*> texts;
    } values[] = {
        {0x00080008, {"ORIGINAL", "PRIMARY", "AXIAL", "HELIX"}},
        {0x00081030, {longText.c_str()}}, // one value longer than an attribute's own slot
        {0x00181020, {"a-software-version-long-enough", "second", "third"}},
        {0x00200037, {"1.000000", "0.000000", "0.000000", "0.000000", "1.000000", "0.000000"}},
        {0x00100010, {"Read^Back"}},
        {0x00204000, {longText.c_str()}},
        {0x00324000, {longText.c_str()}},
    };
    // The object built by calls is the yardstick: later the same changes are made to it and to the
    // one read from its file, and the written bytes are compared.
    int built = newFile();
    DK_Set_Value_From_String(built, 0x00020010, kExplicitLE);
    DK_Set_Value_From_String(built, 0x00080016, "1.2.840.10008.5.1.4.1.1.2");
    DK_Set_Value_From_String(built, 0x00080018, "1.2.826.0.1.3680043.9.7777.78");
    for (const auto& v : values)
        for (const char* text : v.texts)
            ASSERT_EQ((text == v.texts.front() ? DK_Set_Value_From_String : DK_Set_Next_Value_From_String)(built, v.tag, text),
                      DK_NORMAL_COMPLETION);
    const Bytes file = write(built);
    int back = newFile();
    // Reading into the same object again replaces what it held. If values piled up over the 40
    // rounds, the file written next would be longer than the one read.
    for (int round = 0; round < 40; ++round) ASSERT_EQ(read(back, file), DK_NORMAL_COMPLETION) << round;
    EXPECT_EQ(write(back), file);
    char text[80];
    ASSERT_EQ(DK_Get_Value_To_String(back, 0x00080008, sizeof text, text), DK_NORMAL_COMPLETION);
    EXPECT_STREQ(text, "ORIGINAL");
    for (const char* next : {"PRIMARY", "AXIAL", "HELIX"}) {
        ASSERT_EQ(DK_Get_Next_Value_To_String(back, 0x00080008, sizeof text, text), DK_NORMAL_COMPLETION);
        EXPECT_STREQ(text, next);
    }
    const std::string longer(64, 'e');
    for (int id : {built, back}) {
        SCOPED_TRACE(id == built ? "built" : "read back");
        // Appending to attributes that came from the file must not write over the values lying
        // next to them. The comparison of both written files below would show a neighbour that
        // changed.
        ASSERT_EQ(DK_Set_Next_Value_From_String(id, 0x00080008, "EXTRA"), DK_NORMAL_COMPLETION);
        ASSERT_EQ(DK_Set_Next_Value_From_String(id, 0x00181020, "fourth-value-that-is-longer-than-most"),
                  DK_NORMAL_COMPLETION);
        ASSERT_EQ(DK_Set_Value_From_String(id, 0x00081030, longer.c_str()), DK_NORMAL_COMPLETION);
        ASSERT_EQ(DK_Set_Value_From_String(id, 0x00204000, std::string(200, 'f').c_str()), DK_NORMAL_COMPLETION);
        ASSERT_EQ(DK_Get_Value_To_String(id, 0x00200037, sizeof text, text), DK_NORMAL_COMPLETION);
        // The second get moves on to the second value, so the deletion takes one out from between
        // others, not the first or the last of the list.
        ASSERT_EQ(DK_Get_Next_Value_To_String(id, 0x00200037, sizeof text, text), DK_NORMAL_COMPLETION);
        ASSERT_EQ(DK_Delete_Current_Value(id, 0x00200037), DK_NORMAL_COMPLETION);
    }
    const Bytes changed = write(built);
    EXPECT_EQ(write(back), changed);
    int copy = -1;
    ASSERT_EQ(DK_Duplicate_Message(back, &copy, EXPLICIT_LITTLE_ENDIAN, nullptr, nullptr), DK_NORMAL_COMPLETION);
    // The source is freed before its copy is encoded. A copy that still pointed at values in the
    // source's room would show itself in the comparison below.
    ASSERT_EQ(DK_Free_File(&back), DK_NORMAL_COMPLETION);
    int builtCopy = -1;
    ASSERT_EQ(DK_Duplicate_Message(built, &builtCopy, EXPLICIT_LITTLE_ENDIAN, nullptr, nullptr), DK_NORMAL_COMPLETION);
    EXPECT_EQ(encode(copy, EXPLICIT_LITTLE_ENDIAN), encode(builtCopy, EXPLICIT_LITTLE_ENDIAN));
    ASSERT_EQ(DK_Get_Value_To_String(copy, 0x00081030, sizeof text, text), DK_NORMAL_COMPLETION);
    EXPECT_EQ(std::string(text), longer);
    DK_Free_Message(&copy);
    DK_Free_Message(&builtCopy);
    DK_Free_File(&built);
}

// A file of more attributes than its first room of attributes holds: the rest go on in further
// room, and every value reads back, changes and is written whole, as the file is read into again
// and as attributes are deleted and added where others were.
TEST_F(Files, FilesOfMoreAttributesThanTheirFirstRoomReadBackWhole) {
    // The count is meant to overrun the first room of attributes by far; the tags run from
    // (0042,1000) to (0042,112B).
    constexpr uint32_t kCount = 300;
    auto valueOf = [](uint32_t k, const char* word) { return std::string(word) + " " + std::to_string(k); };
    int built = newFile();
    DK_Set_Value_From_String(built, 0x00020010, kExplicitLE);
    DK_Set_Value_From_String(built, 0x00080016, "1.2.840.10008.5.1.4.1.1.2");
    DK_Set_Value_From_String(built, 0x00080018, "1.2.826.0.1.3680043.9.7777.79");
    for (uint32_t k = 0; k < kCount; ++k) {
        const uint32_t tag = 0x00421000u + k;
        ASSERT_EQ(DK_Add_Nonstandard_Attribute(built, tag, DK_VR_LO), DK_NORMAL_COMPLETION) << k;
        ASSERT_EQ(DK_Set_Value_From_String(built, tag, valueOf(k, "value").c_str()), DK_NORMAL_COMPLETION) << k;
    }
    const Bytes file = write(built);
    int back = newFile();
    for (int round = 0; round < 3; ++round) ASSERT_EQ(read(back, file), DK_NORMAL_COMPLETION) << round;
    EXPECT_EQ(write(back), file);
    for (int id : {built, back}) {
        SCOPED_TRACE(id == built ? "built" : "read back");
        // Each seventh attribute, 43 of the 300, is removed and added anew with another text, so
        // that new attributes come to stand between old ones in tag order.
        for (uint32_t k = 0; k < kCount; k += 7) {
            const uint32_t tag = 0x00421000u + k;
            ASSERT_EQ(DK_Delete_Attribute(id, tag), DK_NORMAL_COMPLETION) << k;
            ASSERT_EQ(DK_Add_Nonstandard_Attribute(id, tag, DK_VR_LO), DK_NORMAL_COMPLETION) << k;
            ASSERT_EQ(DK_Set_Value_From_String(id, tag, valueOf(k, "again").c_str()), DK_NORMAL_COMPLETION) << k;
        }
    }
    EXPECT_EQ(write(back), write(built));
    char text[40];
    // Samples the start, the end and places between. 0 and 140 are multiples of 7 and must read
    // "again 0" and "again 140"; 95, 96, 97 and 299 are not and keep their first text.
    for (uint32_t k : {0u, 95u, 96u, 97u, 140u, kCount - 1}) {
        ASSERT_EQ(DK_Get_Value_To_String(back, 0x00421000u + k, sizeof text, text), DK_NORMAL_COMPLETION) << k;
        EXPECT_EQ(text, valueOf(k, k % 7 ? "value" : "again"));
    }
    DK_Free_File(&back);
    DK_Free_File(&built);
}

// A reading function that reads into the place the toolkit offers (up to its block size), as a
// program reading a file does; `claim` more bytes than it was offered to see that refused.
struct PlaceFeed {
    Feed feed;
    int placed = 0;  // blocks read straight into an offered place
    // Bytes reported beyond the size offered; 0 means the true count is reported.
    int claim = 0;
    int firstOffer = 0;  // the place offered to the first read
};

// On entry a block pointer that is not null, with a size above zero, is room offered by the
// toolkit. The function then copies into it and leaves the pointer alone. Without an offer it
// falls back to feedFile, which works on the same Feed, so the reading position carries over
// between the two ways.
DK_STATUS feedIntoPlace(const char*, void* userInfo, int* size, void** block, int isFirst, int* isLast) {
    auto* p = static_cast<PlaceFeed*>(userInfo);
    Feed& f = p->feed;
    // Recorded before either way is taken; 0 means that the first read came without a place.
    if (isFirst) p->firstOffer = *block ? *size : 0;
    if (!*block || *size <= 0) return feedFile(nullptr, &f, size, block, isFirst, isLast);
    // Kept because the size parameter serves both ways: the room offered on entry, the bytes
    // delivered on return.
    const int offered = *size;
    // The smallest of what is left, the block size under test and the room offered. With 1000-byte
    // blocks and a larger place, 1000 bytes are delivered, and the toolkit has to cope with a
    // place that is partly filled.
    size_t n = std::min({f.bytes.size() - f.at, f.blockSize, size_t(offered)});
    std::memcpy(*block, f.bytes.data() + f.at, n);
    f.at += n;
    *size = p->claim ? offered + p->claim : static_cast<int>(n);
    *isLast = f.at >= f.bytes.size();
    ++p->placed;
    return DK_NORMAL_COMPLETION;
}

// A value that spans the blocks of a file function is assembled straight into its own buffer,
// or read there by a function that takes the place offered: any block size gives the object that
// one whole block gives, in every byte order.
TEST_F(Files, BlockFedReadsGiveWhatOneBlockGives) {
    std::vector<unsigned char> pixels(512 * 512 * 2);
    // Seven times the index alone repeats after 256 bytes, so a block put down 256 bytes off would
    // go unnoticed. The second term shifts the pattern every 509 bytes and makes such a mistake
    // visible.
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>((i * 7 + i / 509) & 0xFF);
    for (const char* syntax : {kExplicitLE, "1.2.840.10008.1.2.2"}) {
        SCOPED_TRACE(syntax);
        int id = newFile();
        DK_Set_Value_From_String(id, 0x00020010, syntax);
        DK_Set_Value_From_String(id, 0x00080016, "1.2.840.10008.5.1.4.1.1.2");
        DK_Set_Value_From_String(id, 0x00080018, "1.2.826.0.1.3680043.9.7777.77");
        DK_Set_Value_From_String(id, 0x00100010, "Block^Fed");
        // a header longer than the place offered to the first read
        ASSERT_EQ(DK_Set_Value_From_Buffer(id, 0x00420011, pixels.data() + 7, 20000), DK_NORMAL_COMPLETION);
        DK_Set_Value_From_UShortInt(id, 0x00280100, 16);
        ASSERT_EQ(DK_Set_Value_From_Buffer(id, 0x7FE00010, pixels.data(), pixels.size()), DK_NORMAL_COMPLETION);
        Bytes file = write(id);
        DK_Free_File(&id);
        ASSERT_GT(file.size(), pixels.size());
        Bytes whole;
        // The first size exceeds the file, so it arrives in one block and sets the result the
        // others are held to. The sizes are even because, as a later test shows, odd blocks of an
        // uncompressed file are refused.
        for (size_t block : {size_t{1} << 30, size_t{65536}, size_t{1000}, size_t{2}})
        for (bool intoPlace : {false, true}) {
            SCOPED_TRACE(testing::Message() << block << (intoPlace ? " into the offered place" : ""));
            int back = newFile();
            // The feed is built anew in each pass, so reading starts at offset 0 and the count of
            // placed blocks at zero.
            PlaceFeed f{{file, block}};
            ASSERT_EQ(DK_Open_File(app_, back, &f, intoPlace ? feedIntoPlace : feedFile), DK_NORMAL_COMPLETION);
            // the first read is offered a place of the toolkit's, as is a large value's rest beyond
            // the block it starts in
            EXPECT_EQ(f.placed > 0, intoPlace);
            unsigned long length = 0;
            ASSERT_EQ(DK_Get_Value_Length(back, 0x7FE00010, 1, &length), DK_NORMAL_COMPLETION);
            ASSERT_EQ(length, pixels.size());
            Bytes again = write(back);
            // Filled in the first pass, with one block and no offered place, and then held fixed
            // for both ways and the smaller block sizes.
            if (whole.empty()) whole = again;
            EXPECT_EQ(again, whole);
            EXPECT_EQ(again, file);
            DK_Free_File(&back);
        }
        // a function that says it put more into the place than it was offered is refused
        int back = newFile();
        // The initialisers are the feed, zero blocks placed so far, and a claim of 2. The first
        // offered place therefore comes back reported as two bytes fuller than it is, and the open
        // must fail instead of using bytes that were not put there.
        PlaceFeed over{{file, 65536}, 0, 2};
        EXPECT_EQ(DK_Open_File(app_, back, &over, feedIntoPlace), DK_CALLBACK_PARM_ERROR);
        DK_Free_File(&back);
    }
}

// The first read is offered about what the last headers took: headers longer than those before
// them (8 and 21 KiB of attributes after headers under 1 KiB: within the first place and beyond
// it) still read whole, read whole and up to the pixel data, and so do the short ones after them.
TEST_F(Files, HeadersLongerThanTheLastOnesReadWhole) {
    const std::vector<unsigned char> pixels(64 * 1024, 0x5A);
    // With its 8-byte header such an attribute takes 62 bytes: 4 of them make 248 bytes, 130 make
    // 8060 and 340 make 21080. The fixed elements before them lift the middle file over 8 KiB.
    const std::string value(54, 'p');
    // Builds a file with the asked number of extra attributes before its pixel data and returns
    // that number with the bytes, since the check of the values needs to know how many there are.
    auto makeFile = [&](uint32_t extra) {
        int id = newFile();
        DK_Set_Value_From_String(id, 0x00020010, kExplicitLE);
        DK_Set_Value_From_String(id, 0x00080016, "1.2.840.10008.5.1.4.1.1.2");
        DK_Set_Value_From_String(id, 0x00080018, "1.2.826.0.1.3680043.9.7777.78");
        DK_Set_Value_From_String(id, 0x00100010, "Long^Header");
        for (uint32_t k = 0; k < extra; ++k) {
            EXPECT_EQ(DK_Add_Nonstandard_Attribute(id, 0x00421000u + k, DK_VR_LO), DK_NORMAL_COMPLETION);
            EXPECT_EQ(DK_Set_Value_From_String(id, 0x00421000u + k, value.c_str()), DK_NORMAL_COMPLETION);
        }
        EXPECT_EQ(DK_Set_Value_From_Buffer(id, 0x7FE00010, pixels.data(), pixels.size()), DK_NORMAL_COMPLETION);
        Bytes file = write(id);
        DK_Free_File(&id);
        return std::make_pair(file, extra);
    };
    const auto shortHead = makeFile(4), midHead = makeFile(130), longHead = makeFile(340);
    // where the pixel data element starts
    auto pixelsAt = [&](const Bytes& file) { return file.size() - pixels.size() - 12; };
    // These bounds keep the three files in the size classes the test is about. If the fixed
    // attributes changed, the test would stop here rather than pass without trying what it should.
    ASSERT_LT(pixelsAt(shortHead.first), 1024u);
    ASSERT_GT(pixelsAt(midHead.first), 8u * 1024);
    ASSERT_GT(pixelsAt(longHead.first), 20u * 1024);
    // What the first read of the latest file was offered, handed out of the lambda so that the
    // loop below can compare it.
    int offer = 0;
    // Reads one file in 64 KiB blocks through the function that accepts an offered place. A whole
    // read is checked by writing it back; a partial one by its offset, some of its values and the
    // absence of pixel data.
    auto readBack = [&](const std::pair<Bytes, uint32_t>& head, bool whole) {
        const Bytes& file = head.first;
        int back = newFile();
        PlaceFeed f{{file, 65536}};
        unsigned long offset = 0;
        if (whole) {
            EXPECT_EQ(DK_Open_File(app_, back, &f, feedIntoPlace), DK_NORMAL_COMPLETION);
            EXPECT_EQ(write(back), file);
        } else {
            // 7FDFFFFF is the last tag before group 7FE0, so everything but the pixel data is
            // read.
            EXPECT_EQ(DK_Open_File_Upto_Tag(app_, back, &f, 0x7FDFFFFF, &offset, feedIntoPlace), DK_NORMAL_COMPLETION);
            EXPECT_EQ(offset, pixelsAt(file));
            char text[80];
            EXPECT_EQ(DK_Get_Value_To_String(back, 0x00100010, sizeof text, text), DK_NORMAL_COMPLETION);
            EXPECT_STREQ(text, "Long^Header");
            // The first, the middle and the last of the extra attributes: 0, 2 and 3 for the file
            // with four.
            for (uint32_t k : {0u, head.second / 2, head.second - 1}) {
                EXPECT_EQ(DK_Get_Value_To_String(back, 0x00421000u + k, sizeof text, text), DK_NORMAL_COMPLETION) << k;
                EXPECT_EQ(text, value) << k;
            }
            DK_VR_CODE vr;
            int count = 0;
            EXPECT_EQ(DK_Get_Attribute_Info(back, 0x7FE00010, &vr, &count), DK_INVALID_TAG);
        }
        offer = f.firstOffer;
        DK_Free_File(&back);
    };
    for (bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "whole" : "up to the pixel data");
        // Four short headers in a row let the offer settle at a small size before a longer header
        // arrives.
        for (int k = 0; k < 4; ++k) readBack(shortHead, whole);
        readBack(midHead, whole);
        // Makes sure the middle header really overflowed the place it was offered. With a larger
        // offer the read would succeed without having shown anything.
        EXPECT_LT(size_t(offer), pixelsAt(midHead.first)) << "the longer header was not foreseen";
        readBack(longHead, whole);
        // Coming back to a short header after the longest one tries the opposite surprise: the
        // offer may now be far larger than the header.
        readBack(shortHead, whole);
    }
}

// The announced length stands apart from the data, so a test can announce a length that the bytes
// do not have.
struct Source {
    uint32_t length;
    std::vector<unsigned char> data;
    int calls = 0;
};

// Answers two kinds of request: for the length with the announced figure, and for the data with
// the whole buffer at once, last set to 1. The buffer belongs to the Source, which must outlive
// the write. Other requests are accepted without touching the output parameters.
DK_STATUS pixelCallback(int, uint32_t, void* user, int request, uint32_t* length, void** data, int, int* last) {
    auto* s = static_cast<Source*>(user);
    ++s->calls;
    if (request == DK_REQUEST_LENGTH) {
        *length = s->length;
        return DK_NORMAL_COMPLETION;
    }
    if (request == DK_REQUEST_DATA) {
        *length = static_cast<uint32_t>(s->data.size());
        *data = s->data.data();
        *last = 1;
        return DK_NORMAL_COMPLETION;
    }
    return DK_NORMAL_COMPLETION;
}

TEST_F(Files, ValueCallbacksSupplyPixelData) {
    int id = newFile();
    DK_Set_Value_From_String(id, 0x00020010, kExplicitLE);
    // The attribute exists but has no value of its own; its bytes come from the function when the
    // file is written by callback.
    DK_Add_Standard_Attribute(id, 0x7FE00010);
    Source source{6, {9, 8, 7, 6, 5, 4}};
    ASSERT_EQ(DK_Register_Callback_Function(app_, 0x7FE00010, &source, pixelCallback), DK_NORMAL_COMPLETION);
    // Registration looks at the tag at once: this one is refused here, not later when a file is
    // written.
    EXPECT_EQ(DK_Register_Callback_Function(app_, 0x00291010, &source, pixelCallback), DK_INVALID_TAG);
    Collected c;
    ASSERT_EQ(DK_Write_File_By_Callback(app_, id, 0, &c, collectFile), DK_NORMAL_COMPLETION);
    // The last 18 bytes are the 12-byte OW header, with length 6, and the six bytes the function
    // supplied.
    Bytes tail(c.bytes.end() - 18, c.bytes.end());
    EXPECT_EQ(tail, hex("E0 7F 10 00 4F 57 00 00 06 00 00 00 09 08 07 06 05 04"));
    int odd = newFile();
    DK_Set_Value_From_String(odd, 0x00020010, kExplicitLE);
    DK_Add_Standard_Attribute(odd, 0x7FE00010);
    // The toolkit was given a pointer to this object, so the change reaches the function already
    // registered. An odd length cannot be written as an element, and the write fails instead of
    // padding it.
    source.length = 5;
    Collected none;
    EXPECT_EQ(DK_Write_File_By_Callback(app_, odd, 0, &none, collectFile), DK_CALLBACK_CANNOT_COMPLY);
    EXPECT_NE(log().find("Callback returned odd-numbered value length"), std::string::npos);
    // a bound PN attribute is refused with the log line and stays in memory
    DK_Register_Callback_Function(app_, 0x00100010, &source, pixelCallback);
    DK_Set_Value_To_Empty(odd, 0x00100010);
    DK_Set_Message_Callbacks(app_, odd);
    EXPECT_NE(log().find("Ignoring callback for non-OB/OW/OL/OF tag: 0x00100010"), std::string::npos);
}

TEST_F(Files, BadInputGivesStatusesNotCrashes) {
    int id = newFile();
    DK_Set_Value_From_String(id, 0x00020010, kExplicitLE);
    DK_Set_Value_From_String(id, 0x00100010, "Doe^John");
    DK_Set_Value_From_Int(id, 0x00280010, 512);
    // The last element is the rows value, a 10-byte US element. Cutting 4 bytes from the end
    // leaves 6 of them, which is less than a header.
    Bytes good = write(id);
    struct Case {
        const char* what;
        Bytes bytes;
        DK_STATUS status;
    } cases[] = {
        {"empty", {}, DK_INVALID_FILE},
        {"preamble only", Bytes(100, 0), DK_INVALID_FILE},
        {"truncated", Bytes(good.begin(), good.end() - 4), DK_UNEXPECTED_EOD},
        {"garbage", Bytes(good.begin(), good.begin() + 132) + Bytes(400, 0xA7), DK_UNEXPECTED_EOD},
    };
    for (const Case& c : cases) EXPECT_EQ(read(newFile(), c.bytes), c.status) << c.what;
    // hostile lengths inside a valid header: every length that cannot be satisfied fails
    for (size_t at = 132; at + 4 <= good.size(); at += 2) {
        Bytes hostile = good;
        hostile[at] = hostile[at + 1] = 0xFF;
        hostile[at + 2] = 0xFF;
        hostile[at + 3] = 0x7F;
        int f = newFile();
        read(f, hostile);
        DK_Free_File(&f);
    }
}

// What a refused file is told by: what is wrong with the file, not the status that stopped the
// read. Read whole and in small blocks, which reach an odd length at different places.
TEST_F(Files, ARefusedFileIsToldByWhatIsWrongWithIt) {
    int id = newFile();
    DK_Set_Value_From_String(id, 0x00020010, kExplicitLE);
    DK_Set_Value_From_String(id, 0x00100010, "Doe^John");
    // A thousand bytes as the last element give the cuts below known places: 100 or 101 bytes off
    // the end lie inside the value, while 1006 leave 6 of the 12 header bytes.
    std::vector<unsigned char> pixels(1000, 7);
    ASSERT_EQ(DK_Set_Value_From_Buffer(id, 0x7FE00010, pixels.data(), pixels.size()), DK_NORMAL_COMPLETION);
    Bytes good = write(id);
    DK_Free_File(&id);
    int metaOnly = newFile();
    DK_Set_Value_From_String(metaOnly, 0x00020010, kExplicitLE);
    // Preamble, prefix and meta group with an empty data set, so that hand-made elements can be
    // appended after it.
    const Bytes head = write(metaOnly);
    DK_Free_File(&metaOnly);
    // undefined-length sequences, each in the one item of the one above
    auto nested = [](int levels) {
        Bytes inner = hex("08 00 50 11 55 49 06 00 31 2E 32 2E 33 00"); // (0008,1150) "1.2.3"
        // Each turn wraps the bytes so far in a sequence (0008,1140) and one item, both of
        // undefined length, and closes them with their two delimiters. That adds 36 bytes a level:
        // 64 levels around the 14-byte core come to 2318 bytes.
        for (int level = 0; level < levels; ++level)
            inner = hex("08 00 40 11 53 51 00 00 FF FF FF FF FE FF 00 E0 FF FF FF FF") + inner +
                    hex("FE FF 0D E0 00 00 00 00 FE FF DD E0 00 00 00 00");
        return inner;
    };
    const std::string size = std::to_string(good.size());
    struct Case {
        const char* what;
        Bytes bytes;
        DK_STATUS status;
        std::string reason;
    } cases[] = {
        {"nested 64 deep", head + nested(64), DK_NORMAL_COMPLETION, "Normal Completion"},
        {"nested 65 deep", head + nested(65), DK_INVALID_VALUE_FOR_VR,
         "its sequences are nested too deep: (0008,1140) is at level 65, and at most 64 levels are read"},
        {"cut short, odd", Bytes(good.begin(), good.end() - 101), DK_UNEXPECTED_EOD,
         "the file is cut short: it ends at byte " + std::to_string(good.size() - 101) + ", inside the value of (7FE0,0010)"},
        {"cut short, even", Bytes(good.begin(), good.end() - 100), DK_UNEXPECTED_EOD,
         "the file is cut short: it ends at byte " + std::to_string(good.size() - 100) + ", inside the value of (7FE0,0010)"},
        {"cut inside a header", Bytes(good.begin(), good.end() - 1006), DK_UNEXPECTED_EOD,
         "the file is cut short: it ends inside the header of the element after (0010,0010)"},
        {"one byte too many", good + Bytes{0}, DK_CALLBACK_DATA_SIZE_UNEVEN,
         "the file's length is odd: 1 byte(s) follow its last element, which ends at byte " + size},
        {"shorter than a preamble", Bytes(good.begin(), good.begin() + 100), DK_INVALID_FILE,
         "the file is shorter than the 128-byte preamble and the \"DICM\" prefix a DICOM file begins with"},
    };
    // One block for the whole file, an even small size and an odd one. An odd block makes an odd
    // length show up in the middle of the file, so the reader has to tell a badly sized block from
    // a file that is itself odd or cut.
    for (size_t blockSize : {size_t{1} << 30, size_t{256}, size_t{255}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(std::string(c.what) + ", blocks of " + std::to_string(blockSize));
            int back = newFile();
            Feed f{c.bytes, blockSize};
            DK_STATUS status = DK_Open_File(app_, back, &f, feedFile);
            // blocks of odd size are the reading function's fault, told by the status alone
            if (blockSize % 2 && c.bytes.size() > blockSize && c.status == DK_NORMAL_COMPLETION) {
                // Reached by the file nested 64 deep read in 255-byte blocks. Nothing is wrong
                // with that file, so the message is just the status's own text.
                EXPECT_EQ(status, DK_CALLBACK_DATA_SIZE_UNEVEN);
                EXPECT_STREQ(DK_Read_Failure_Message(status), DK_Error_Message(status));
            } else {
                EXPECT_EQ(status, c.status);
                EXPECT_EQ(DK_Read_Failure_Message(status), c.reason);
            }
            if (c.status == DK_UNEXPECTED_EOD) {
                // what was read before the cut stays readable
                char name[32] = "";
                // In the cut files the name lies wholly before the cut, so a failed read must
                // still leave it in the object.
                EXPECT_EQ(DK_Get_Value_To_String(back, 0x00100010, sizeof name, name), DK_NORMAL_COMPLETION);
            }
            DK_Free_File(&back);
        }
    }
    // a reason is the last read's: after a good read a status is told by its own text
    int back = newFile();
    ASSERT_EQ(read(back, good), DK_NORMAL_COMPLETION);
    // The status is passed in by hand after a read that succeeded. A reason left over from an
    // earlier file would appear here in place of the general text.
    EXPECT_STREQ(DK_Read_Failure_Message(DK_UNEXPECTED_EOD), DK_Error_Message(DK_UNEXPECTED_EOD));
    DK_Free_File(&back);
}

// One explicit little endian element: the long length form for the VRs that have it.
Bytes explicitElement(uint16_t group, uint16_t number, const char* vr, const Bytes& value, uint32_t length = 0xFFFFFFFEu) {
    if (length == 0xFFFFFFFEu) length = static_cast<uint32_t>(value.size());
    Bytes out{static_cast<unsigned char>(group), static_cast<unsigned char>(group >> 8),
              static_cast<unsigned char>(number), static_cast<unsigned char>(number >> 8),
              static_cast<unsigned char>(vr[0]), static_cast<unsigned char>(vr[1])};
    // The spaces around each VR make the search match whole codes, so that two letters which
    // merely meet across neighbouring entries do not count.
    if (std::string(" OB OW OF OL SQ UN UT UC UR ").find(" " + std::string(vr, 2) + " ") != std::string::npos) {
        out.insert(out.end(), {0, 0});
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(length >> (8 * i)));
    } else {
        out.insert(out.end(), {static_cast<unsigned char>(length), static_cast<unsigned char>(length >> 8)});
    }
    return out + value;
}
Bytes textBytes(const std::string& t) { return Bytes(t.begin(), t.end()); }

// Everything an object holds, items within: each node's tag, VR, state, counts and values' bytes.
void describe(DKI_MsgObj* msg, std::string& out, int depth = 0) {
    if (!msg || depth > 8) return;
    out += "charset " + std::to_string(msg->charset) + " syntax " + std::to_string(msg->syntax) + "\n";
    for (CNode* n = msg->attributes ? msg->attributes->head : nullptr; n; n = n->next) {
        const DKI_TagObj* node = static_cast<DKI_TagObj*>(n->element);
        char head[96];
        // An unset foreign VR holds zero bytes, which would end the text early, so a dash is
        // printed in its place.
        std::snprintf(head, sizeof head, "%*s(%08X) vr %d %c%c%c count %d length %u:", depth * 2, "", node->tag, node->vr,
                      node->state, node->foreignVR[0] ? node->foreignVR[0] : '-', node->foreignVR[1] ? node->foreignVR[1] : '-',
                      node->valueCount, node->valueLength);
        out += head;
        for (const DKI_ValueObj* v = node->values; v; v = v->next) {
            out += " [" + std::to_string(v->length) + "]";
            // For a sequence just the length is noted. Its items are described below by what they
            // contain, since the objects behind two equal files need not have the same ids.
            if (node->vr == DK_VR_SQ) continue;
            // At most the first 64 bytes of a value are compared, which keeps the text short. The
            // length printed before them still tells longer values apart when their sizes differ.
            for (uint32_t i = 0; i < v->length && i < 64; ++i) out += std::to_string(v->value[i]) + ",";
        }
        out += "\n";
        if (node->vr == DK_VR_SQ)
            for (const DKI_ValueObj* v = node->values; v; v = v->next) describe(DKI_msgObjPtr(dicora::DKI_ItemIdOf(v)), out, depth + 1);
    }
}

// A whole file read in one block takes its common elements by a shorter way than one read in
// small blocks, and one that lies across blocks takes both: each file gives the same object, status
// and reason whichever way it is read.
TEST_F(Files, FilesReadInOneBlockOrInManyGiveTheSameObject) {
    // Gives the preamble and meta group for a syntax. The data sets are appended by hand because
    // they hold forms the toolkit's own writer might not produce.
    auto head = [&](const char* syntax) {
        int id = newFile();
        DK_Set_Value_From_String(id, 0x00020010, syntax);
        Bytes bytes = write(id);
        DK_Free_File(&id);
        return bytes;
    };
    auto us = [](std::initializer_list<uint16_t> values) {
        Bytes out;
        for (uint16_t v : values) out.insert(out.end(), {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)});
        return out;
    };
    // Two 14-byte elements, 28 bytes together. The case about an item's end declares the item as
    // 16 bytes long, so its first element fits and the second crosses the end.
    const Bytes item = explicitElement(0x0008, 0x0100, "SH", textBytes("T-D300")) + explicitElement(0x0008, 0x0104, "LO", textBytes("Chest "));
    // One data set with many forms side by side: several values in one element, an empty value, a
    // zero byte inside text, sequences of defined and undefined length, private elements with and
    // without a creator, a tag that comes twice, and odd lengths such as the 5 bytes of "1.2.3"
    // followed by another element. A shortcut for common elements has to treat them as the general
    // way does.
    const Bytes common =
        explicitElement(0x0008, 0x0005, "CS", textBytes("ISO_IR 100")) + explicitElement(0x0008, 0x0008, "CS", textBytes("ORIGINAL\\PRIMARY\\AXIAL ")) +
        explicitElement(0x0008, 0x0016, "UI", textBytes("1.2.840.10008.5.1.4.1.1.2") + Bytes{0}) + explicitElement(0x0008, 0x0020, "DA", {}) +
        explicitElement(0x0008, 0x0070, "LO", textBytes(std::string("  Maker\0of", 10))) +
        explicitElement(0x0008, 0x2218, "SQ", hex("FE FF 00 E0") + Bytes{static_cast<unsigned char>(item.size()), 0, 0, 0} + item) +
        explicitElement(0x0009, 0x0010, "LO", textBytes("ACME 1.0")) + explicitElement(0x0009, 0x1001, "LO", textBytes("kept")) +
        explicitElement(0x0009, 0x1002, "US", us({7})) + explicitElement(0x0010, 0x0010, "PN", textBytes("Doe^John")) +
        explicitElement(0x0010, 0x4000, "LT", textBytes(std::string(90, 'x') + "\\" + std::string(9, 'y'))) +
        explicitElement(0x0018, 0x0050, "DS", textBytes("5 ")) + explicitElement(0x0018, 0x1310, "US", us({1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22})) +
        explicitElement(0x0018, 0x9306, "FD", Bytes(8, 0x3F)) + explicitElement(0x0020, 0x0032, "DS", textBytes("-1.5\\2\\3 ")) +
        explicitElement(0x0020, 0x0032, "DS", textBytes("4\\5\\6 ")) + explicitElement(0x0028, 0x0009, "AT", hex("54 00 80 00")) +
        explicitElement(0x0028, 0x0010, "US", us({512})) + explicitElement(0x0028, 0x1052, "DS", textBytes("-1024")) +
        explicitElement(0x0029, 0x1001, "LO", textBytes("no creator")) + explicitElement(0x0040, 0xA160, "UT", textBytes("free text ")) +
        explicitElement(0x0043, 0x0010, "UN", textBytes("abcd")) +
        explicitElement(0x0054, 0x0016, "SQ", hex("FE FF 00 E0 FF FF FF FF") + explicitElement(0x0018, 0x1072, "TM", textBytes("101500")) +
                                          explicitElement(0x0018, 0x1074, "DS", textBytes("370")) +
                                          hex("FE FF 0D E0 00 00 00 00 FE FF DD E0 00 00 00 00"), 0xFFFFFFFFu) +
        explicitElement(0x0088, 0x0140, "UI", textBytes("1.2.3")) + explicitElement(0x0088, 0x0141, "UI", textBytes("1.2.34"));
    // With 600 bytes the value spans blocks of 256, 58 and 2 bytes, while the single-block read
    // meets it complete.
    const Bytes pixels = explicitElement(0x7FE0, 0x0010, "OW", Bytes(600, 0x5A));
    const Bytes explicitLE = head(kExplicitLE), implicitLE = head("1.2.840.10008.1.2");
    // Implicit form has no VR and a 4-byte length. The upper two length bytes are fixed at zero,
    // which suits values under 65536 bytes.
    auto implicitElement = [](uint16_t group, uint16_t number, const Bytes& value) {
        return Bytes{static_cast<unsigned char>(group), static_cast<unsigned char>(group >> 8),
                     static_cast<unsigned char>(number), static_cast<unsigned char>(number >> 8),
                     static_cast<unsigned char>(value.size()), static_cast<unsigned char>(value.size() >> 8), 0, 0} + value;
    };
    const Bytes whole = explicitLE + common + pixels;
    struct Case {
        const char* what;
        Bytes bytes;
    } cases[] = {
        {"explicit, every form", whole},
        {"implicit", implicitLE + implicitElement(0x0008, 0x0008, textBytes("ORIGINAL\\PRIMARY")) +
                         implicitElement(0x0010, 0x0010, textBytes("Doe^John")) + implicitElement(0x0028, 0x0010, us({512})) +
                         implicitElement(0x7FE0, 0x0010, Bytes(64, 1))},
        {"cut inside a value", Bytes(whole.begin(), whole.begin() + static_cast<long>(explicitLE.size() + 25))},
        {"cut inside a header", Bytes(whole.begin(), whole.begin() + static_cast<long>(explicitLE.size() + 14 + 3))},
        {"odd length value", explicitLE + explicitElement(0x0010, 0x0010, "PN", textBytes("Doe")) + explicitElement(0x0010, 0x0020, "LO", textBytes("ID1 "))},
        {"a value longer than the file", explicitLE + explicitElement(0x0010, 0x0010, "PN", textBytes("Doe^John"), 2000)},
        {"an element past its item's end",
         explicitLE + explicitElement(0x0008, 0x2218, "SQ", hex("FE FF 00 E0 10 00 00 00") + item + explicitElement(0x0010, 0x0010, "PN", textBytes("Doe^")))},
        {"out of order", explicitLE + explicitElement(0x0010, 0x0020, "LO", textBytes("ID1 ")) + explicitElement(0x0010, 0x0010, "PN", textBytes("Doe^"))},
        {"ISO 2022 names", explicitLE + explicitElement(0x0008, 0x0005, "CS", textBytes("\\ISO 2022 IR 87")) +
                               explicitElement(0x0010, 0x0010, "PN", textBytes("Yamada^Tarou=\x1b$B;3ED\x1b(B^\x1b$BB@O:\x1b(B "))},
    };
    for (const Case& c : cases) {
        std::string first, firstReason;
        DK_STATUS firstStatus = DK_NORMAL_COMPLETION;
        // The single block comes first because its result is what the others are compared with.
        // With 58 and 2 bytes, headers are cut as well as values.
        for (size_t blockSize : {size_t{1} << 30, size_t{256}, size_t{58}, size_t{2}}) {
            SCOPED_TRACE(std::string(c.what) + ", blocks of " + std::to_string(blockSize));
            int back = newFile();
            Feed f{c.bytes, blockSize};
            const DK_STATUS status = DK_Open_File(app_, back, &f, feedFile);
            std::string described;
            describe(DKI_msgObjPtr(back), described);
            // Copied into a string of its own, because the text belongs to the latest read and the
            // next pass reads again.
            const std::string reason = DK_Read_Failure_Message(status);
            DK_Free_File(&back);
            // Files that fail go through the same comparison: what was kept before the failure has
            // to be the same, not just the status.
            if (blockSize == size_t{1} << 30) {
                first = described;
                firstReason = reason;
                firstStatus = status;
                continue;
            }
            EXPECT_EQ(status, firstStatus);
            EXPECT_EQ(reason, firstReason);
            EXPECT_EQ(described, first);
        }
    }
}

using korvia::test::RunTool;

bool haveDcmtk() { return korvia::test::HaveTool("dcmdump") && korvia::test::HaveTool("dcmconv"); }

// Exchanges files with independent tools in both directions. Without the tools the test is skipped
// rather than failed.
TEST_F(Files, DcmtkReadsWhatWeWriteAndWeReadWhatItWrites) {
    if (!haveDcmtk()) GTEST_SKIP() << "dcmtk tools are not installed";
    int id = newFile();
    DK_Set_Value_From_String(id, 0x00020002, "1.2.840.10008.5.1.4.1.1.2");
    DK_Set_Value_From_String(id, 0x00020003, "1.2.3.4.5");
    DK_Set_Value_From_String(id, 0x00020010, kExplicitLE);
    const unsigned char version[2] = {0, 1};
    DK_Set_Value_From_Buffer(id, 0x00020001, version, 2);
    DK_Set_Value_From_String(id, 0x00080016, "1.2.840.10008.5.1.4.1.1.2");
    DK_Set_Value_From_String(id, 0x00080018, "1.2.3.4.5");
    DK_Set_Value_From_String(id, 0x00080060, "CT");
    DK_Set_Value_From_String(id, 0x00100010, "Doe^John");
    DK_Set_Value_From_String(id, 0x00200032, "-125.5");
    DK_Set_Next_Value_From_String(id, 0x00200032, "0");
    DK_Set_Next_Value_From_String(id, 0x00200032, "12.25");
    int item = -1;
    DK_Open_Empty_Item(&item);
    DK_Set_Value_From_String(item, 0x00081150, "1.2.840.10008.5.1.4.1.1.2");
    DK_Set_Value_From_String(item, 0x00081155, "1.2.3.4");
    // An item is attached by setting its id as the value of the sequence attribute.
    DK_Set_Value_From_Int(id, 0x00081140, item);
    for (auto [tag, value] : {std::pair{0x00280002u, 1}, std::pair{0x00280010u, 4}, std::pair{0x00280011u, 4},
                              std::pair{0x00280100u, 16}, std::pair{0x00280101u, 12}, std::pair{0x00280102u, 11},
                              std::pair{0x00280103u, 0}})
        DK_Set_Value_From_Int(id, tag, value);
    DK_Set_Value_From_String(id, 0x00280004, "MONOCHROME2");
    // 4 rows of 4 columns at 16 bits allocated make 32 bytes, which agrees with the image
    // attributes set above.
    std::vector<unsigned char> pixels(32);
    for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 5);
    DK_Add_Standard_Attribute(id, 0x7FE00010);
    // The VR is fixed to OW before the value is set, so that the element does not depend on a
    // choice between OB and OW.
    DK_Set_Value_Representation(id, 0x7FE00010, DK_VR_OW);
    DK_Set_Value_From_Buffer(id, 0x7FE00010, pixels.data(), pixels.size());
    std::string ours = (dir() / "ours.dcm").string();
    Bytes written = write(id);
    writeFile(ours, std::string(written.begin(), written.end()));
    std::string out;
    ASSERT_EQ(RunTool("dcmdump " + ours, &out), 0) << out;
    // dcmdump marks warnings with "W:" and errors with "E:". An exit status of 0 alone would let a
    // warning pass.
    EXPECT_EQ(out.find("W:"), std::string::npos) << out;
    EXPECT_EQ(out.find("E:"), std::string::npos) << out;
    EXPECT_NE(out.find("Doe^John"), std::string::npos) << out;

    // Group lengths are left out of the exports, because they depend on how a file was encoded and
    // would differ between files with equal contents.
    DK_Set_Bool_Config_Value(EXPORT_GROUP_LENGTHS_TO_MEDIA, 0);
    Bytes reference;
    {
        Collected c;
        // Starting at 0003 leaves the meta group out of the comparison: each converted file names
        // its own syntax there.
        ASSERT_EQ(DK_Message_To_Stream(id, 0x00030000, 0xFFFFFFFFu, EXPLICIT_LITTLE_ENDIAN, &c, collect), DK_NORMAL_COMPLETION);
        reference = c.bytes;
    }
    // dcmconv writes explicit little endian, explicit big endian, implicit little endian and
    // deflated files in turn. Each is read back and exported as explicit little endian, so the
    // four must end in the same bytes as the object they came from.
    for (const char* option : {"+te", "+tb", "+ti", "+td"}) {
        std::string theirs = (dir() / (std::string("theirs") + option + ".dcm")).string();
        ASSERT_EQ(RunTool("dcmconv " + std::string(option) + " " + ours + " " + theirs, &out), 0) << out;
        std::string bytes = readFile(theirs);
        int back = newFile();
        ASSERT_EQ(read(back, Bytes(bytes.begin(), bytes.end())), DK_NORMAL_COMPLETION) << option;
        Collected c;
        ASSERT_EQ(DK_Message_To_Stream(back, 0x00030000, 0xFFFFFFFFu, EXPLICIT_LITTLE_ENDIAN, &c, collect),
                  DK_NORMAL_COMPLETION);
        EXPECT_EQ(c.bytes, reference) << option;
        DK_Free_File(&back);
    }
    // dcmtk reads our deflated file too
    std::string deflated = (dir() / "ours-deflated.dcm").string();
    // The object stays the same and just its syntax UID changes, so the next write compresses the
    // data set.
    ASSERT_EQ(DK_Set_Value_From_String(id, 0x00020010, "1.2.840.10008.1.2.1.99"), DK_NORMAL_COMPLETION);
    written = write(id);
    writeFile(deflated, std::string(written.begin(), written.end()));
    ASSERT_EQ(RunTool("dcmdump " + deflated, &out), 0) << out;
    EXPECT_EQ(out.find("E:"), std::string::npos) << out;
    EXPECT_NE(out.find("Doe^John"), std::string::npos) << out;
    EXPECT_NE(out.find("1.2.3.4"), std::string::npos) << out;
    DK_Set_Value_From_String(id, 0x00020010, kExplicitLE);
    // the dump program lists the file
    const char* installDir = std::getenv("KORVIA_INSTALL_DIR");
    ASSERT_TRUE(installDir);
    ASSERT_EQ(RunTool(std::string(installDir) + "/bin/dicora-dump " + ours, &out), 0) << out;
    EXPECT_NE(out.find("0010,0010 Patient's Name"), std::string::npos) << out;
    EXPECT_NE(out.find("|Doe^John|"), std::string::npos) << out;
    EXPECT_NE(out.find("===== End of File ID:"), std::string::npos) << out;
}

// A folder among the arguments is named and passed over; the files after it are still listed.
TEST_F(Files, DumpProgramNamesAnArgumentThatIsNotAFileAndGoesOn) {
    int id = newFile();
    DK_Set_Value_From_String(id, 0x00020010, kExplicitLE);
    DK_Set_Value_From_String(id, 0x00100010, "Doe^John");
    Bytes written = write(id);
    DK_Free_File(&id);
    std::string file = (dir() / "after.dcm").string();
    writeFile(file, std::string(written.begin(), written.end()));
    const char* installDir = std::getenv("KORVIA_INSTALL_DIR");
    ASSERT_TRUE(installDir);
    std::string out;
    // The folder comes first, so a program that stopped at it would not list the file. The exit
    // status is still 1, which tells a calling script that not all arguments were listed.
    EXPECT_EQ(RunTool(std::string(installDir) + "/bin/dicora-dump " + dir().string() + " " + file, &out), 1) << out;
    EXPECT_NE(out.find("dicora-dump: " + dir().string() + " is not a file"), std::string::npos) << out;
    EXPECT_NE(out.find("|Doe^John|"), std::string::npos) << out;
}

// The writer refuses what the reader refuses: sequences nested deeper than 64.
TEST_F(Files, SequencesNestAsDeepInWhatIsWrittenAsInWhatIsRead) {
    for (bool undefinedLengths : {false, true}) {
        // Both settings are changed together so that the form does not depend on which of the two
        // applies to the file.
        DK_Set_Bool_Config_Value(EXPORT_UNDEFINED_LENGTH_SQ_IN_DICOMDIR, undefinedLengths);
        DK_Set_Bool_Config_Value(EXPORT_UNDEFINED_LENGTH_SQ, undefinedLengths);
        for (int depth : {64, 65, 100}) {
            SCOPED_TRACE(std::to_string(depth) + (undefinedLengths ? " undefined" : " defined"));
            int id = newFile();
            DK_Set_Value_From_String(id, 0x00020010, kExplicitLE);
            int outer = id;
            // Each new item goes into the sequence of the one before it, with the file itself as
            // the start, so the number of turns is the nesting depth.
            for (int level = 0; level < depth; ++level) {
                int item = -1;
                ASSERT_EQ(DK_Open_Empty_Item(&item), DK_NORMAL_COMPLETION);
                DK_Set_Value_From_String(item, 0x00081150, "1.2.3");
                ASSERT_EQ(DK_Set_Value_From_Int(outer, 0x00081140, item), DK_NORMAL_COMPLETION);
                outer = item;
            }
            bool fits = depth <= 64;
            Bytes bytes = write(id, 0, fits ? DK_NORMAL_COMPLETION : DK_INVALID_VALUE_FOR_VR);
            if (fits) {
                int back = newFile();
                EXPECT_EQ(read(back, bytes), DK_NORMAL_COMPLETION);
                DK_Free_File(&back);
            } else {
                // The line names depth 65 for the 100-deep object too: writing is refused at the
                // first level beyond the limit.
                EXPECT_NE(log().find("Sequence (0008,1140) at nesting depth 65: sequences nest at most 64 deep"),
                          std::string::npos);
            }
            DK_Free_File(&id);
        }
    }
}

// A file the toolkit refuses lists nothing: the reason goes to the error output, named by file.
TEST_F(Files, DumpProgramListsNothingOfARefusedFile) {
    int id = newFile();
    DK_Set_Value_From_String(id, 0x00020010, kExplicitLE);
    DK_Set_Value_From_String(id, 0x00100010, "Doe^John");
    Bytes written = write(id);
    DK_Free_File(&id);
    std::string file = (dir() / "cut.dcm").string();
    // The last three bytes belong to the value "Doe^John", so the file ends inside an element and
    // the read has to fail.
    writeFile(file, std::string(written.begin(), written.end() - 3));
    const char* installDir = std::getenv("KORVIA_INSTALL_DIR");
    ASSERT_TRUE(installDir);
    std::string program = std::string(installDir) + "/bin/dicora-dump ";
    std::string out;
    // With the error output thrown away, nothing may remain: attributes read before the cut must
    // not be listed as if the file were whole.
    EXPECT_EQ(RunTool(program + file + " 2>/dev/null", &out, false), 1);
    EXPECT_EQ(out, "");
    // The order of the redirections matters. The error output is first sent to where the normal
    // output goes, and the normal output is then dropped, so just the errors are captured. The
    // other way round would drop both.
    EXPECT_EQ(RunTool(program + file + " 2>&1 >/dev/null", &out, false), 1);
    // Searching backwards from position 0 can match at the very start alone, so this asks whether
    // the output begins with the text.
    EXPECT_EQ(out.rfind("dicora-dump: " + file + ": the file is cut short: it ends at byte ", 0), 0u) << out;
}

// ---- deflated syntax

const char* kDeflated = "1.2.840.10008.1.2.1.99";

// Inflates with zlib directly, as a check that does not rely on the toolkit's own reader. Window
// bits of -15 mean raw deflate without a zlib header or checksum. The output room is fixed at 1
// MiB; a longer result would not reach the end of the stream in this single call and would fail
// the check.
Bytes inflateRaw(const Bytes& in) {
    z_stream z{};
    EXPECT_EQ(inflateInit2(&z, -15), Z_OK);
    Bytes out(1 << 20);
    z.next_in = const_cast<Bytef*>(in.data());
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = out.data();
    z.avail_out = static_cast<uInt>(out.size());
    EXPECT_EQ(inflate(&z, Z_FINISH), Z_STREAM_END);
    out.resize(z.total_out);
    inflateEnd(&z);
    return out;
}

class Deflated : public Files {
protected:
    // Gives the compressor mixed content: short text, an item in a sequence and 3000 bytes of
    // patterned OB data. The caller frees the returned object.
    int sample() {
        int id = newFile();
        DK_Set_Value_From_String(id, 0x00020010, kDeflated);
        DK_Set_Value_From_String(id, 0x00080060, "CT");
        DK_Set_Value_From_String(id, 0x00100010, "Doe^Jane");
        int item = -1;
        DK_Open_Empty_Item(&item);
        DK_Set_Value_From_String(item, 0x00081155, "1.2.3.4");
        DK_Set_Value_From_Int(id, 0x00081140, item);
        Bytes pixels(3000);
        for (size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>((i * 7) ^ (i >> 3));
        DK_Add_Standard_Attribute(id, 0x7FE00010);
        DK_Set_Value_Representation(id, 0x7FE00010, DK_VR_OB);
        DK_Set_Value_From_Buffer(id, 0x7FE00010, pixels.data(), pixels.size());
        return id;
    }
    // The contents as explicit little endian from group 0003 on. The meta group is left out, so
    // objects read and built can be compared whatever syntax their files used.
    Bytes dataSet(int id) {
        Collected c;
        EXPECT_EQ(DK_Message_To_Stream(id, 0x00030000, 0xFFFFFFFFu, EXPLICIT_LITTLE_ENDIAN, &c, collect),
                  DK_NORMAL_COMPLETION);
        return c.bytes;
    }
    DK_STATUS readInBlocks(int id, const Bytes& bytes, size_t blockSize) {
        Feed f{bytes, blockSize};
        return DK_Open_File(app_, id, &f, feedFile);
    }
};

TEST_F(Deflated, FileIsMetaGroupThenRawDeflateAndReadsBack) {
    DK_Set_Bool_Config_Value(EXPORT_GROUP_LENGTHS_TO_MEDIA, 0);
    // The flush setting may change the compressed bytes, but not what they inflate to or how the
    // file reads back.
    for (int flush : {0, 1}) {
        DK_Set_Bool_Config_Value(DEFLATE_ALLOW_FLUSH, flush);
        int id = sample();
        Collected c;
        ASSERT_EQ(DK_Write_File(id, 0, &c, collectFile), DK_NORMAL_COMPLETION);
        // Compressed sizes can come out odd, so the evenness of each block handed over is checked,
        // not just that of the whole file.
        for (int size : c.sizes) EXPECT_EQ(size % 2, 0);
        Bytes file = c.bytes;
        ASSERT_EQ(file.size() % 2, 0u);
        uint32_t metaLength = Le32(file, 140);
        // The meta group is stored uncompressed, so its length can be read directly, and the
        // deflate stream begins right after it.
        size_t start = 144 + metaLength;
        Bytes expected = dataSet(id);
        expected.erase(expected.begin(), expected.begin() + 132); // the preamble and prefix
        EXPECT_EQ(inflateRaw(Bytes(file.begin() + static_cast<long>(start), file.end())), expected) << flush;
        for (size_t blockSize : {size_t{2}, size_t{64}, size_t{1} << 30}) {
            int back = newFile();
            ASSERT_EQ(readInBlocks(back, file, blockSize), DK_NORMAL_COMPLETION) << blockSize;
            EXPECT_EQ(dataSet(back), dataSet(id)) << blockSize;
            DK_Free_File(&back);
        }
        DK_Free_File(&id);
    }
}

TEST_F(Deflated, StreamsRoundTripAndEmptyDataSetReads) {
    int msg = -1;
    ASSERT_EQ(DK_Open_Empty_Message(&msg), DK_NORMAL_COMPLETION);
    DK_Set_Value_From_String(msg, 0x00100010, "Doe^Jane");
    DK_Set_Value_From_String(msg, 0x00100020, "ID1");
    Bytes stream = encode(msg, DEFLATED_EXPLICIT_LITTLE_ENDIAN);
    EXPECT_EQ(stream.size() % 2, 0u);
    int back = -1;
    ASSERT_EQ(DK_Open_Empty_Message(&back), DK_NORMAL_COMPLETION);
    ASSERT_EQ(decode(back, stream, DEFLATED_EXPLICIT_LITTLE_ENDIAN, nullptr, 4), DK_NORMAL_COMPLETION);
    EXPECT_EQ(encode(back, EXPLICIT_LITTLE_ENDIAN), encode(msg, EXPLICIT_LITTLE_ENDIAN));
    // a file with nothing after its meta group
    int empty = newFile();
    DK_Set_Value_From_String(empty, 0x00020010, kDeflated);
    Bytes file = write(empty);
    int again = newFile();
    EXPECT_EQ(read(again, file), DK_NORMAL_COMPLETION);
}

TEST_F(Deflated, CorruptCompressedDataIsRefused) {
    int id = sample();
    Bytes file = write(id);
    size_t start = 144 + Le32(file, 140);
    Bytes garbage(file.begin(), file.begin() + static_cast<long>(start));
    // The low three bits of FF ask for a final block of the reserved type 3, which inflate rejects
    // at the first byte.
    garbage.insert(garbage.end(), 64, 0xFF);
    // Keeps about half of the compressed bytes, rounded down to an even count: of 1002 bytes, 501
    // becomes 500. An odd rest would bring the question of uneven sizes into a test about a stream
    // that breaks off.
    Bytes cut(file.begin(), file.begin() + static_cast<long>(start + (file.size() - start) / 2 / 2 * 2));
    struct Case {
        const char* what;
        Bytes bytes;
        const char* line;
    } cases[] = {
        {"garbage", garbage, "Unexpected error with inflate"},
        {"cut short", cut, "Last flags don't match"},
    };
    for (const Case& c : cases) {
        // In small blocks the fault shows in the middle of the feeding, in one block at the first
        // call. Both have to end in the same status.
        for (size_t blockSize : {size_t{16}, size_t{1} << 30}) {
            int back = newFile();
            EXPECT_EQ(readInBlocks(back, c.bytes, blockSize), DK_ZLIB_ERROR) << c.what << " " << blockSize;
            DK_Free_File(&back);
        }
        EXPECT_NE(log().find(c.line), std::string::npos) << c.what;
    }
}

// Other writers leave bytes after the compressed stream; the file reader hands the whole file over
// and then an empty last block, so the stream ends in a block that is not flagged last.
TEST_F(Deflated, BytesAfterTheStreamAreIgnoredWhateverBlockEndsTheInput) {
    int id = sample();
    Bytes file = write(id);
    file.insert(file.end(), {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC, 0xDE, 0xF0});
    // Feeds the file the way the comment above describes: the first call gives all the bytes
    // without the last flag, the second gives none and sets it. The count of calls is the only
    // state.
    struct ThenEmpty {
        Bytes bytes;
        int calls = 0;
    } whole{file};
    auto give = [](const char*, void* userInfo, int* size, void** block, int, int* isLast) -> DK_STATUS {
        auto* t = static_cast<ThenEmpty*>(userInfo);
        bool first = t->calls++ == 0;
        *size = first ? static_cast<int>(t->bytes.size()) : 0;
        *block = t->bytes.data();
        *isLast = first ? 0 : 1;
        return DK_NORMAL_COMPLETION;
    };
    int back = newFile();
    ASSERT_EQ(DK_Open_File(app_, back, &whole, give), DK_NORMAL_COMPLETION) << log();
    EXPECT_EQ(dataSet(back), dataSet(id));
    DK_Free_File(&back);
    // Wherever the blocks cut, before, inside or after the trailing bytes, the file reads the same.
    const Bytes expected = dataSet(id);
    // Sizes that fail are gathered first, so a fault that affects many of the 4096 sizes gives one
    // message instead of thousands.
    std::vector<size_t> refused;
    // Odd sizes are tried too, down to single bytes: for a compressed data set an odd block is no
    // reason to refuse.
    for (size_t blockSize = 1; blockSize <= 4096; ++blockSize) {
        back = newFile();
        if (readInBlocks(back, file, blockSize) != DK_NORMAL_COMPLETION || dataSet(back) != expected)
            refused.push_back(blockSize);
        DK_Free_File(&back);
    }
    // The message is evaluated just when the expectation fails, that is, with a list that is not
    // empty, so taking its first entry is sound.
    EXPECT_TRUE(refused.empty()) << refused.size() << " block sizes refused, the first " << refused.front();
    DK_Free_File(&id);
}

// Other writers leave an odd-length compressed data set unpadded; handed over in one block,
// the file's own syntax allows the odd size. An odd plain file is still refused.
TEST_F(Deflated, OddFileHandedOverWholeReads) {
    // Tells whether the bytes hold a complete raw stream. Nothing is asserted on the result,
    // because a stream that is cut short is an ordinary answer in the search below.
    auto endsStream = [](const Bytes& in) {
        z_stream z{};
        inflateInit2(&z, -15);
        Bytes out(1 << 20);
        z.next_in = const_cast<Bytef*>(in.data());
        z.avail_in = static_cast<uInt>(in.size());
        z.next_out = out.data();
        z.avail_out = static_cast<uInt>(out.size());
        int rc = inflate(&z, Z_FINISH);
        inflateEnd(&z);
        return rc == Z_STREAM_END;
    };
    Bytes odd;
    int id = -1;
    // The written file has even length, so the compressed part is odd for some texts and padded
    // with one byte. Longer patient IDs are tried until the stream still ends with the last byte
    // taken away, which shows that byte was padding.
    for (int n = 1; n < 64 && odd.empty(); ++n) {
        id = sample();
        DK_Set_Value_From_String(id, 0x00100020, std::string(static_cast<size_t>(n), 'A').c_str());
        Bytes file = write(id);
        size_t start = 144 + Le32(file, 140);
        Bytes compressed(file.begin() + static_cast<long>(start), file.end() - 1);
        // The object of the successful try is kept for the comparison below; the others are freed
        // at once.
        if (endsStream(compressed)) odd.assign(file.begin(), file.end() - 1); // the last byte was padding
        else DK_Free_File(&id);
    }
    ASSERT_FALSE(odd.empty());
    ASSERT_EQ(odd.size() % 2, 1u);
    int back = newFile();
    ASSERT_EQ(readInBlocks(back, odd, size_t{1} << 30), DK_NORMAL_COMPLETION);
    EXPECT_EQ(dataSet(back), dataSet(id));
    DK_Free_File(&back);
    DK_Free_File(&id);

    int plain = sample();
    // The same contents uncompressed. Here a stray byte at the end is not covered by the rule for
    // deflated files, and the read has to fail.
    DK_Set_Value_From_String(plain, 0x00020010, "1.2.840.10008.1.2.1");
    Bytes file = write(plain);
    file.push_back(0);
    int again = newFile();
    EXPECT_EQ(readInBlocks(again, file, size_t{1} << 30), DK_CALLBACK_DATA_SIZE_UNEVEN);
    DK_Free_File(&again);
    DK_Free_File(&plain);
}

// With no UID configured for the syntax, the object still has to name it by the standard UID, and
// the file written that way has to read back.
TEST_F(Files, SyntaxWithEmptyUidSettingFallsBackToTheStandardUid) {
    ASSERT_EQ(DK_Set_String_Config_Value(DEFLATED_EXPLICIT_LITTLE_ENDIAN_SYNTAX, ""), DK_NORMAL_COMPLETION);
    int id = newFile();
    DK_Set_Value_From_String(id, 0x00100010, "Doe^John");
    ASSERT_EQ(dicora::DKI_SetObjectSyntax(DKI_msgObjPtr(id), DEFLATED_EXPLICIT_LITTLE_ENDIAN),
              DK_NORMAL_COMPLETION);
    // A UID has at most 64 characters, so 65 bytes hold it with its terminating zero.
    char uid[65] = "";
    ASSERT_EQ(DK_Get_Value_To_String(id, 0x00020010, sizeof uid, uid), DK_NORMAL_COMPLETION);
    EXPECT_STREQ(uid, kDeflated);
    // Written while the setting is still empty, so the writer is tried under the same condition.
    // The setting is restored before the file is read.
    Bytes file = write(id);
    ASSERT_EQ(DK_Set_String_Config_Value(DEFLATED_EXPLICIT_LITTLE_ENDIAN_SYNTAX, kDeflated), DK_NORMAL_COMPLETION);
    int back = newFile();
    ASSERT_EQ(read(back, file), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Get_Value_To_String(back, 0x00100010, sizeof uid, uid), DK_NORMAL_COMPLETION);
    EXPECT_STREQ(uid, "Doe^John");
}

} // namespace
