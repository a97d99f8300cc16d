// Stream encoding and decoding: exact bytes, the round trip over every VR in the three
// uncompressed syntaxes, the decoder's tolerance, and hostile input.
#include "Message.h"
#include "StreamHelpers.h"
#include "dicora/BuiltinTables.h"

#include <cstring>
#include <map>

namespace {

using namespace dicora::test;

// Starts the toolkit for each test. Most tests build a stream by hand, decode it, ask the message
// for its values and encode it again, so reader and writer are both held to fixed bytes.
class Streams : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        dicora::test::g_standardSyntaxes = true;
        start();
    }
    // Reads the file anew at each call. It keeps growing during a test, so a line found may come
    // from any earlier decode in the same test.
    std::string log() { return readFile(dir() / "quenwick.log"); }
};

// One explicit little endian element. Bytes are appended one by one: GCC 12 at -O3 reports a false
// array-bounds fault for inserting initializer lists into a vector.
Bytes element(uint16_t group, uint16_t elem, const char* vr, const Bytes& value) {
    // The value is taken as it is, without padding, so callers pass an even number of bytes.
    // element(0x0008, 0x0060, "CS", text("CT")) gives 08 00 60 00 43 53 02 00 43 54.
    Bytes out;
    auto put = [&out](uint32_t v, int bytes) {
        // Lowest byte first: put(0x0028, 2) appends 28 00.
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<unsigned char>(v >> (8 * i)));
    };
    put(group, 2);
    put(elem, 2);
    out.push_back(static_cast<unsigned char>(vr[0]));
    out.push_back(static_cast<unsigned char>(vr[1]));
    bool longForm = false;
    // These VRs have two reserved bytes and a 4-byte length after the VR. The others have a 2-byte
    // length, so their values must stay under 64 KiB.
    for (const char* v : {"OB", "OW", "OL", "OF", "SQ", "UN", "UT"}) longForm = longForm || std::strcmp(v, vr) == 0;
    uint32_t n = static_cast<uint32_t>(value.size());
    if (longForm) {
        put(0, 2);
        put(n, 4);
    } else {
        put(n, 2);
    }
    out.insert(out.end(), value.begin(), value.end());
    return out;
}

Bytes text(const std::string& s) { return Bytes(s.begin(), s.end()); }

TEST_F(Streams, ExactBytesInBothByteOrders) {
    int id = newMessage();
    ASSERT_EQ(DK_Set_Value_From_Int(id, 0x00280010, 1), DK_NORMAL_COMPLETION);
    // Tag (0028,0010), "US" as 55 53, a 2-byte length of 2 and the value 1, with the low byte
    // first.
    EXPECT_EQ(encode(id, EXPLICIT_LITTLE_ENDIAN), hex("28 00 10 00 55 53 02 00 01 00"));
    // Implicit VR has no VR bytes and a 4-byte length, so the element is as long as in the
    // explicit form: 4 + 4 + 2 bytes.
    EXPECT_EQ(encode(id, IMPLICIT_BIG_ENDIAN), hex("00 28 00 10 00 00 00 02 00 01"));
    EXPECT_EQ(encode(id, EXPLICIT_BIG_ENDIAN), hex("00 28 00 10 55 53 00 02 00 01"));

    int cs = newMessage();
    DK_Set_Value_From_String(cs, 0x00080060, "A");
    // One character is padded with a space (20) to the even length 2. With the second value below,
    // "A\BC" has four bytes including the backslash (5C) and needs no pad.
    EXPECT_EQ(encode(cs, EXPLICIT_LITTLE_ENDIAN), hex("08 00 60 00 43 53 02 00 41 20"));
    DK_Set_Next_Value_From_String(cs, 0x00080060, "BC");
    EXPECT_EQ(encode(cs, EXPLICIT_LITTLE_ENDIAN), hex("08 00 60 00 43 53 04 00 41 5C 42 43"));

    int ui = newMessage();
    DK_Set_Value_From_String(ui, 0x00080018, "1.2.3.4.5.6.7.8.9");
    // The UID has 9 digits and 8 dots, 17 characters. A UID is padded with a zero byte, not a
    // space, which makes the length 18, or 12 in hex.
    EXPECT_EQ(encode(ui, EXPLICIT_LITTLE_ENDIAN), hex("08 00 18 00 55 49 12 00") + text("1.2.3.4.5.6.7.8.9") + Bytes{0});

    int present = newMessage();
    DK_Add_Standard_Attribute(present, 0x00100020);
    DK_Set_Value_To_NULL(present, 0x00100010);
    EXPECT_EQ(encode(present, EXPLICIT_LITTLE_ENDIAN), hex("10 00 10 00 50 4E 00 00")) << "NULL written, empty not";

    // odd byte streams are padded with zero; OW is swapped per unit in big endian
    int ob = newMessage();
    DK_Add_Nonstandard_Attribute(ob, 0x00521000, DK_VR_OB);
    const unsigned char three[3] = {1, 2, 3};
    DK_Set_Value_From_Buffer(ob, 0x00521000, three, 3);
    EXPECT_EQ(encode(ob, EXPLICIT_LITTLE_ENDIAN), hex("52 00 00 10 4F 42 00 00 04 00 00 00 01 02 03 00"));
    DK_Set_Value_Representation(ob, 0x00521000, DK_VR_OW);
    const unsigned char four[4] = {1, 2, 3, 4};
    DK_Set_Value_From_Buffer(ob, 0x00521000, four, 4);
    // Big endian OW swaps the bytes within each 16-bit word, so 01 02 03 04 is written as 02 01 04
    // 03. As OB above, the bytes keep their order and just the pad is added.
    EXPECT_EQ(encode(ob, EXPLICIT_BIG_ENDIAN), hex("00 52 10 00 4F 57 00 00 00 00 00 04 02 01 04 03"));
}

TEST_F(Streams, SequencesGroupLengthsAndOutputBlocks) {
    int id = newMessage();
    int items[2];
    for (int& item : items) {
        ASSERT_EQ(DK_Open_Empty_Item(&item), DK_NORMAL_COMPLETION);
        DK_Set_Value_From_String(item, 0x00081150, "1.2");
        ASSERT_EQ(DK_Set_Next_Value_From_Int(id, 0x00081140, item), DK_NORMAL_COMPLETION);
    }
    Bytes defined = encode(id, EXPLICIT_LITTLE_ENDIAN);
    Bytes item = hex("08 00 50 11 55 49 04 00 31 2E 32 00");
    // With defined lengths each item holds 12 bytes (0C), and the sequence holds two items with
    // their 8-byte headers: 2 x (8 + 12) = 40, or 28 in hex.
    EXPECT_EQ(defined, hex("08 00 40 11 53 51 00 00 28 00 00 00") + hex("FE FF 00 E0 0C 00 00 00") + item +
                           hex("FE FF 00 E0 0C 00 00 00") + item);
    unsigned long definedLength = 0, undefinedLength = 0;
    DK_Get_Stream_Length(id, 0, 0xFFFFFFFFu, &definedLength, EXPLICIT_LITTLE_ENDIAN);
    EXPECT_EQ(definedLength, defined.size());
    // Stays on for the rest of the test. The objects encoded after this block hold no sequences,
    // so it does not change their bytes.
    DK_Set_Bool_Config_Value(EXPORT_UNDEFINED_LENGTH_SQ, 1);
    Bytes undefined = encode(id, EXPLICIT_LITTLE_ENDIAN);
    EXPECT_EQ(undefined, hex("08 00 40 11 53 51 00 00 FF FF FF FF") + hex("FE FF 00 E0 FF FF FF FF") + item +
                             hex("FE FF 0D E0 00 00 00 00") + hex("FE FF 00 E0 FF FF FF FF") + item +
                             hex("FE FF 0D E0 00 00 00 00") + hex("FE FF DD E0 00 00 00 00"));
    DK_Get_Stream_Length(id, 0, 0xFFFFFFFFu, &undefinedLength, EXPLICIT_LITTLE_ENDIAN);
    // Undefined lengths cost an 8-byte delimiter for each of the two items and one more for the
    // sequence, 24 bytes in all. The length asked for in advance has to count them too.
    EXPECT_EQ(undefinedLength, definedLength + 8 * 2 + 8);

    int group = newMessage();
    DK_Add_Standard_Attribute(group, 0x00100000);
    DK_Set_Value_From_String(group, 0x00100010, "ABCDEFGH");  // 8 + 8
    DK_Set_Value_From_String(group, 0x00100020, "123456");    // 8 + 6
    Bytes g = encode(group, EXPLICIT_LITTLE_ENDIAN);
    // The group length is worked out by the encoder; the test just adds the attribute. It counts
    // what follows it in the group: 8 + 8 for the name and 8 + 6 for the id, 30 bytes or 1E.
    EXPECT_EQ(Bytes(g.begin(), g.begin() + 12), hex("10 00 00 00 55 4C 04 00 1E 00 00 00")) << "30 bytes follow";

    // blocks are even, the last call says so; a refusing output stops the encoding
    int big = newMessage();
    // An odd length, so the last byte written must be a pad: 40001 becomes 40002, and with the
    // 8-byte header the stream has 40010 bytes.
    std::string long1(40001, 'x');
    DK_Set_Value_From_String(big, 0x00104000, long1.c_str());
    Collected c;
    ASSERT_EQ(DK_Message_To_Stream(big, 0, 0xFFFFFFFFu, EXPLICIT_LITTLE_ENDIAN, &c, collect), DK_NORMAL_COMPLETION);
    for (int size : c.sizes) EXPECT_EQ(size % 2, 0);
    EXPECT_EQ(c.lastCalls, 1);
    EXPECT_EQ(c.bytes.size(), 8u + 40002);
    Collected refusing;
    // Refuses block 0, so the encoder must stop at its first call and pass the refusal on as its
    // own status.
    refusing.failAt = 0;
    EXPECT_EQ(DK_Message_To_Stream(big, 0, 0xFFFFFFFFu, EXPLICIT_LITTLE_ENDIAN, &refusing, collect),
              DK_CALLBACK_CANNOT_COMPLY);
    EXPECT_EQ(DK_Message_To_Stream(big, 0, 0xFFFFFFFFu, static_cast<TRANSFER_SYNTAX>(0), &c, collect),
              DK_INVALID_TRANSFER_SYNTAX);
}

// The first standard tag of each VR in the dictionary, for the round trip.
std::map<int, uint32_t> tagPerVR() {
    std::map<int, uint32_t> found;
    DK_Dict_Source* source = DicoraBuiltinDictionary();
    for (int chain = 0; chain < DK_DICT_CHAINS; ++chain)
        for (DK_Dict_Entry* e = source->table[chain]; e; e = e->next) {
            uint16_t group = static_cast<uint16_t>(e->tag >> 16);
            // Leaves out private elements (a creator or an odd group), group lengths, groups below
            // 0008, and groups from 5000 up, where the repeating groups and Pixel Data lie. What
            // remains can be put in an ordinary message without side conditions.
            if (e->creator || (group & 1) || group < 0x0008 || (e->tag & 0xFFFF) == 0 || group >= 0x5000) continue;
            auto it = found.find(e->vr);
            // The chains are not walked in tag order, so the lowest tag of each VR is kept
            // explicitly. The choice then does not depend on how the dictionary spreads its
            // entries over the chains.
            if (it == found.end() || e->tag < it->second) found[e->vr] = e->tag;
        }
    return found;
}

void fill(int id, int vr, uint32_t tag) {
    // Indexed by the VR code, so the rows must follow the order of the codes up to DK_VR_UI. A
    // nullptr marks a text VR that takes one value, because a backslash in it would be plain text.
    static const char* const kText[15][2] = {{"AE1", "AE2"}, {"030Y", "012M"}, {"ONE", "TWO"}, {"20240101", "19991231"},
                                             {"1.5", "-2"}, {"20240101120000", "2024"}, {"42", "-7"}, {"long one", "two"},
                                             {"line\r\ntext", nullptr}, {"Doe^John", "Roe^Jane"}, {"short", "s2"},
                                             {"short text", nullptr}, {"120000", "0930"}, {"unlimited", nullptr},
                                             {"1.2.3", "1.2.840.10008.1.2"}};
    if (vr <= DK_VR_UI) {
        DK_Set_Value_From_String(id, tag, kText[vr][0]);
        if (kText[vr][1]) DK_Set_Next_Value_From_String(id, tag, kText[vr][1]);
        return;
    }
    switch (vr) {
    case DK_VR_SS: DK_Set_Value_From_Int(id, tag, -5); DK_Set_Next_Value_From_Int(id, tag, 7); break;
    // 65535 is the largest US value. It would come back as -1 if it were treated as signed on the
    // way.
    case DK_VR_US: DK_Set_Value_From_Int(id, tag, 1); DK_Set_Next_Value_From_Int(id, tag, 65535); break;
    case DK_VR_AT: DK_Set_Value_From_LongInt(id, tag, 0x00100010); DK_Set_Next_Value_From_LongInt(id, tag, 0x7FE00010); break;
    case DK_VR_SL: DK_Set_Value_From_Int(id, tag, -100000); break;
    // 4000000000 does not fit a signed 32-bit integer, hence the unsigned call.
    case DK_VR_UL: DK_Set_Value_From_UInt(id, tag, 4000000000u); DK_Set_Next_Value_From_UInt(id, tag, 3); break;
    case DK_VR_FL: DK_Set_Value_From_Float(id, tag, 1.5f); break;
    case DK_VR_FD: DK_Set_Value_From_Double(id, tag, 0.1); DK_Set_Next_Value_From_Double(id, tag, -1e300); break;
    case DK_VR_SQ: {
        // The first value is an item that holds a sequence of its own followed by another element,
        // so the reader has to come back out of the inner level. The second value is an item with
        // nothing in it.
        int outer = -1, inner = -1, empty = -1;
        DK_Open_Empty_Item(&outer);
        DK_Open_Empty_Item(&inner);
        DK_Open_Empty_Item(&empty);
        DK_Set_Value_From_String(inner, 0x00081150, "1.2.3");
        DK_Set_Value_From_Int(outer, 0x00081140, inner);
        DK_Set_Value_From_String(outer, 0x00100010, "Nested^Name");
        DK_Set_Value_From_Int(id, tag, outer);
        DK_Set_Next_Value_From_Int(id, tag, empty);
        break;
    }
    default: {
        const unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
        // Five bytes for OB and UN, so that the odd length has to be padded. The other VRs get 8,
        // a whole number of their units.
        DK_Set_Value_From_Buffer(id, tag, bytes, vr == DK_VR_OB || vr == DK_VR_UN ? 5 : 8);
        break;
    }
    }
}

// Empty when equal, else the bytes around the first difference.
std::string difference(const Bytes& a, const Bytes& b) {
    // Finds the length of the common beginning. If one stream is just a shorter copy of the other,
    // that is where the shorter one ends, and it still counts as a difference.
    size_t at = 0;
    while (at < a.size() && at < b.size() && a[at] == b[at]) ++at;
    if (at == a.size() && at == b.size()) return "";
    std::string text = "at " + std::to_string(at) + " of " + std::to_string(a.size()) + "/" + std::to_string(b.size()) + ":";
    for (const Bytes* v : {&a, &b}) {
        text += "\n ";
        // Shows up to 16 bytes on each side of the difference, cut off at both ends of the stream.
        // The test for at > 16 keeps the unsigned subtraction from wrapping around.
        for (size_t i = at > 16 ? at - 16 : 0; i < at + 16 && i < v->size(); ++i) {
            char h[4];
            std::snprintf(h, sizeof h, "%02X ", (*v)[i]);
            text += h;
        }
    }
    return text;
}

TEST_F(Streams, RoundTripOfEveryVRInTheUncompressedSyntaxes) {
    std::map<int, uint32_t> tags = tagPerVR();
    int source = newMessage();
    // Every VR code goes into one message, so a single stream covers them all. A VR that is
    // neither UN nor in the dictionary stops the test instead of being skipped.
    for (int vr = 0; vr < 28; ++vr) {
        uint32_t tag;
        if (vr == DK_VR_UN) {
            tag = 0x00521000;
            ASSERT_EQ(DK_Add_Nonstandard_Attribute(source, tag, DK_VR_UN), DK_NORMAL_COMPLETION);
        } else {
            ASSERT_TRUE(tags.count(vr)) << "no dictionary tag of VR " << vr;
            tag = tags[vr];
        }
        fill(source, vr, tag);
        DK_VR_CODE got;
        int count = 0;
        ASSERT_EQ(DK_Get_Attribute_Info(source, tag, &got, &count), DK_NORMAL_COMPLETION) << vr;
        // Confirms that the attribute really has the VR meant, since a wrong tag would otherwise
        // leave that VR untested.
        EXPECT_EQ(got, vr);
    }
    // Each copy is encoded in this one syntax for comparison, whatever syntax it was read from, so
    // one reference serves all six rounds.
    Bytes reference = encode(source, EXPLICIT_LITTLE_ENDIAN);
    for (TRANSFER_SYNTAX syntax : {IMPLICIT_LITTLE_ENDIAN, EXPLICIT_LITTLE_ENDIAN, EXPLICIT_BIG_ENDIAN}) {
        for (bool undefined : {false, true}) {
            DK_Set_Bool_Config_Value(EXPORT_UNDEFINED_LENGTH_SQ, undefined);
            Bytes stream = encode(source, syntax);
            int copy = newMessage();
            // Blocks of 64 bytes make element headers and values run across the block edges, which
            // the default single block would not.
            ASSERT_EQ(decode(copy, stream, syntax, nullptr, 64), DK_NORMAL_COMPLETION) << syntax;
            // Switched off before the comparison: the reference was written with defined lengths,
            // and a copy encoded with undefined ones would differ from it in every sequence.
            DK_Set_Bool_Config_Value(EXPORT_UNDEFINED_LENGTH_SQ, 0);
            EXPECT_EQ(difference(encode(copy, EXPLICIT_LITTLE_ENDIAN), reference), "")
                << "syntax " << syntax << " undefined " << undefined;
            char value[64];
            // Equal bytes alone would not show a mistake that reading and writing make in opposite
            // directions, so some values are also read through the interface.
            ASSERT_EQ(DK_Get_Value_To_String(copy, tags[DK_VR_PN], sizeof value, value), DK_NORMAL_COMPLETION);
            EXPECT_STREQ(value, "Doe^John");
            ASSERT_EQ(DK_Get_Next_Value_To_String(copy, tags[DK_VR_PN], sizeof value, value), DK_NORMAL_COMPLETION);
            EXPECT_STREQ(value, "Roe^Jane");
            short ss = 0;
            ASSERT_EQ(DK_Get_Value_To_ShortInt(copy, tags[DK_VR_SS], &ss), DK_NORMAL_COMPLETION);
            EXPECT_EQ(ss, -5);
            DK_Free_Message(&copy);
        }
    }
}

TEST_F(Streams, DecoderToleranceTable) {
    Bytes name = element(0x0010, 0x0010, "PN", text("Doe^J "));
    Bytes date = element(0x0008, 0x0020, "DA", text("20240101"));
    // Each stream breaks one rule. The cut name promises 6 bytes and has 4 left. The item claims
    // 255 bytes inside a sequence of 8. The text length FFFF and the byte length 7FFFFFF0 come
    // with 4 and 2 bytes, so the decoder has to meet the end of the data instead of trusting the
    // length. A cut at an element boundary is no error.
    struct Case {
        const char* what;
        Bytes stream;
        DK_STATUS status;
        uint32_t errorTag;
    } cases[] = {
        {"out of order", name + date, DK_OUT_OF_ORDER_TAG, 0x00080020},
        {"cut inside a value", date + Bytes(name.begin(), name.end() - 2), DK_UNEXPECTED_EOD, 0x00100010},
        {"cut at a boundary", date + name, DK_NORMAL_COMPLETION, 0},
        {"item tag expected", element(0x0008, 0x1140, "SQ", hex("08 00 50 11 00 00 00 00")), DK_INVALID_VALUE_FOR_VR,
         0x00081150},
        {"item longer than its sequence", element(0x0008, 0x1140, "SQ", hex("FE FF 00 E0 FF 00 00 00")),
         DK_INVALID_VALUE_FOR_VR, 0xFFFEE000},
        {"hostile text length", hex("10 00 10 00 50 4E FF FF") + text("Doe "), DK_UNEXPECTED_EOD, 0x00100010},
        {"hostile byte length", hex("52 00 00 10 4F 42 00 00 F0 FF FF 7F 01 02"), DK_UNEXPECTED_EOD, 0x00521000},
    };
    for (const Case& c : cases) {
        int id = newMessage();
        // Starts at a value that no case expects, so the 0 wanted after a good decode shows that
        // the decoder wrote it.
        uint32_t errorTag = 1;
        EXPECT_EQ(decode(id, c.stream, EXPLICIT_LITTLE_ENDIAN, &errorTag), c.status) << c.what;
        EXPECT_EQ(errorTag, c.errorTag) << c.what;
    }
    EXPECT_NE(log().find("Tags not in ascending order: (0008,0020) found after (0010,0010)"), std::string::npos);
    DK_Set_Bool_Config_Value(ALLOW_OUT_OF_ORDER_TAGS, 1);
    // The same bytes that were refused as out of order above now have to be accepted, in the same
    // test, by the switch alone.
    EXPECT_EQ(decode(newMessage(), name + date, EXPLICIT_LITTLE_ENDIAN), DK_NORMAL_COMPLETION);

    // VR changes, UN to the dictionary VR, value splitting
    int id = newMessage();
    // The text is A, two backslashes and B: three values, the middle one empty. (0028,0010) comes
    // as SS although the dictionary has US, and (0028,0011) as UN.
    Bytes stream = element(0x0008, 0x0060, "CS", text("A\\\\B")) + element(0x0028, 0x0010, "SS", hex("FE FF")) +
                   element(0x0028, 0x0011, "UN", hex("00 02"));
    ASSERT_EQ(decode(id, stream, EXPLICIT_LITTLE_ENDIAN), DK_NORMAL_COMPLETION);
    int count = 0;
    ASSERT_EQ(DK_Get_Value_Count(id, 0x00080060, &count), DK_NORMAL_COMPLETION);
    EXPECT_EQ(count, 3);
    char value[16];
    // Without a first-value call before it, this gives the first value, A. The next call then
    // meets the empty middle value.
    EXPECT_EQ(DK_Get_Next_Value_To_String(id, 0x00080060, sizeof value, value), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Get_Next_Value_To_String(id, 0x00080060, sizeof value, value), DK_NULL_VALUE);
    DK_VR_CODE vr;
    DK_Get_Attribute_Info(id, 0x00280010, &vr, &count);
    EXPECT_EQ(vr, DK_VR_SS);
    short rows = 0;
    EXPECT_EQ(DK_Get_Value_To_ShortInt(id, 0x00280010, &rows), DK_NORMAL_COMPLETION);
    // FE FF is 0xFFFE in little endian: -2 as SS, but 65534 if the dictionary's US had been used.
    EXPECT_EQ(rows, -2);
    DK_Get_Attribute_Info(id, 0x00280011, &vr, &count);
    EXPECT_EQ(vr, DK_VR_US);
    int columns = 0;
    EXPECT_EQ(DK_Get_Value_To_Int(id, 0x00280011, &columns), DK_NORMAL_COMPLETION);
    // 00 02 is 0x0200, so reading the UN bytes as the dictionary's US gives 512.
    EXPECT_EQ(columns, 512);

    // escapes keep a backslash byte inside one value only with an ISO 2022 character set
    for (auto [charset, expected] : {std::pair{"ISO 2022 IR 87", 1}, std::pair{"ISO_IR 100", 2}}) {
        int pn = newMessage();
        // Both names have an even length, 14 and 10 characters, so no space is added. The name
        // that follows holds A, an escape to a two-byte set, the byte 5C and the escape back.
        // Under IR 87 that 5C is half of a character; under ISO_IR 100 it separates two values.
        Bytes s = element(0x0008, 0x0005, "CS", text(std::string(charset) + (std::strlen(charset) % 2 ? " " : ""))) +
                  element(0x0010, 0x0010, "PN", text("A\x1B$B\\\x1B(B"));
        ASSERT_EQ(decode(pn, s, EXPLICIT_LITTLE_ENDIAN), DK_NORMAL_COMPLETION);
        DK_Get_Value_Count(pn, 0x00100010, &count);
        EXPECT_EQ(count, expected) << charset;
    }

    // an undefined-length sequence that opens with its delimiter is present and empty
    int sq = newMessage();
    // The sequence has no item: right after the undefined length comes the delimiter (FFFE,E0DD).
    // It must be told as a NULL value, not as a missing attribute.
    ASSERT_EQ(decode(sq, hex("08 00 40 11 53 51 00 00 FF FF FF FF FE FF DD E0 00 00 00 00"), EXPLICIT_LITTLE_ENDIAN),
              DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Get_Value_Count(sq, 0x00081140, &count), DK_NULL_VALUE);

    // odd blocks are refused; the offset of the element past the stop tag is told
    int odd = newMessage();
    Feed f{date + name, 3};
    uint32_t errorTag = 0;
    EXPECT_EQ(DK_Stream_To_Message(odd, 0, 0xFFFFFFFFu, EXPLICIT_LITTLE_ENDIAN, &errorTag, &f, feed),
              DK_CALLBACK_DATA_SIZE_UNEVEN);
    // A fresh Feed, since the one above has moved on. Reading stops after group 0008, so the
    // offset is the size of the date element, 8 + 8 = 16, which is where the name begins.
    Feed whole{date + name};
    unsigned long offset = 0;
    ASSERT_EQ(DK_Stream_To_Message_With_Offset(newMessage(), 0, 0x0008FFFF, EXPLICIT_LITTLE_ENDIAN, &errorTag, &offset,
                                               &whole, feed),
              DK_NORMAL_COMPLETION);
    EXPECT_EQ(offset, date.size());

    // an undefined-length UN value in explicit VR holds a sequence in implicit little endian: with a
    // creator it is read as one, without one it is passed over, and the elements after it stay
    Bytes implicitItem = hex("FE FF 00 E0 FF FF FF FF") + hex("08 00 50 11 06 00 00 00") + text("1.2.3") +
                         hex("00") + hex("FE FF 0D E0 00 00 00 00") + hex("FE FF DD E0 00 00 00 00");
    // (4453,100C) belongs to the block that a creator in (4453,0010) reserves. Its item is written
    // without VRs although the stream around it is explicit, so the decoder has to change syntax
    // inside it and change back at the delimiter.
    Bytes unSequence = hex("53 44 0C 10 55 4E 00 00 FF FF FF FF") + implicitItem;
    Bytes creator = element(0x4453, 0x0010, "LO", text("KORVIA TEST "));
    Bytes after = element(0x4455, 0x0010, "LO", text("AFTER "));
    for (bool withCreator : {true, false}) {
        int un = newMessage();
        Bytes s = (withCreator ? creator : Bytes{}) + unSequence + after;
        ASSERT_EQ(decode(un, s, EXPLICIT_LITTLE_ENDIAN), DK_NORMAL_COMPLETION) << withCreator;
        // Checked in both rounds: the element after the sequence is found where it should be if
        // the whole undefined-length value was consumed, whether it was kept or not.
        EXPECT_EQ(DK_Get_Attribute_Info(un, 0x44550010, &vr, &count), DK_NORMAL_COMPLETION) << withCreator;
        if (withCreator) {
            ASSERT_EQ(DK_Get_Attribute_Info(un, 0x4453100C, &vr, &count), DK_NORMAL_COMPLETION);
            EXPECT_EQ(vr, DK_VR_SQ);
            int item = 0;
            ASSERT_EQ(DK_Get_Value_To_Int(un, 0x4453100C, &item), DK_NORMAL_COMPLETION);
            char uid[16] = "";
            EXPECT_EQ(DK_Get_Value_To_String(item, 0x00081150, sizeof uid, uid), DK_NORMAL_COMPLETION);
            EXPECT_STREQ(uid, "1.2.3");
        }
    }

    // deep nesting is refused instead of exhausting the stack
    Bytes bomb;
    // Each round opens a sequence and an item and closes neither. 200 levels are well past the
    // limit of 64, so the refusal at level 65 comes before the end of the data is reached, and the
    // error is the nesting rather than a cut stream.
    for (int i = 0; i < 200; ++i) bomb = bomb + hex("08 00 40 11 53 51 00 00 FF FF FF FF FE FF 00 E0 FF FF FF FF");
    errorTag = 0;
    EXPECT_EQ(decode(newMessage(), bomb, EXPLICIT_LITTLE_ENDIAN, &errorTag), DK_INVALID_VALUE_FOR_VR);
    EXPECT_EQ(errorTag, 0x00081140u);
    EXPECT_NE(log().find("Sequence (0008,1140) at nesting depth 65: sequences nest at most 64 deep"), std::string::npos)
        << log();
}

// Values too long for their node's own place, more than one block of them, are each their own: read
// back whole, copied with the object, and neither the copy nor a changed value reaches another's.
TEST_F(Streams, LongValuesAcrossTheirBlocksStayApart) {
    // The number makes each value different, and the filling letter brings it to 50 characters.
    // That is an even length that does not end in a space, so nothing is padded on writing or cut
    // on reading.
    auto valueOf = [](int k) {
        std::string v = "VALUE " + std::to_string(k) + " ";
        while (v.size() < 50) v += static_cast<char>('A' + k % 26);
        return v;
    };
    constexpr int kCount = 150; // some 12 KiB of values: past the first room and a block after it
    Bytes stream;
    for (int k = 0; k < kCount; ++k)
        stream = stream + element(0x0050, static_cast<uint16_t>(0x1000 + k), "LO", text(valueOf(k)));
    int id = newMessage();
    ASSERT_EQ(decode(id, stream, EXPLICIT_LITTLE_ENDIAN), DK_NORMAL_COMPLETION);
    // Reads all 150 values of an object. changed names the one that must equal what instead of its
    // original; -1 says that none has changed.
    auto check = [&](int object, int changed, const std::string& what) {
        for (int k = 0; k < kCount; ++k) {
            char value[80] = "";
            ASSERT_EQ(DK_Get_Value_To_String(object, 0x00501000u + k, sizeof value, value), DK_NORMAL_COMPLETION) << k;
            EXPECT_EQ(value, k == changed ? what : valueOf(k)) << k;
        }
    };
    check(id, -1, "");
    int copy = -1;
    ASSERT_EQ(DK_Duplicate_Message(id, &copy, EXPLICIT_LITTLE_ENDIAN, nullptr, nullptr), DK_NORMAL_COMPLETION);
    const std::string longer(64, 'L');
    // Longer than the 50 characters it replaces and at LO's limit of 64, so it cannot simply be
    // written over the old place. Its neighbours and the copy made just before must keep their own
    // text.
    ASSERT_EQ(DK_Set_Value_From_String(id, 0x00501000u + 70, longer.c_str()), DK_NORMAL_COMPLETION);
    check(id, 70, longer);
    // The original goes first, then the copy is read. If the copy shared any of the original's
    // storage, its values would now be lost.
    ASSERT_EQ(DK_Free_Message(&id), DK_NORMAL_COMPLETION);
    check(copy, -1, "");
    EXPECT_EQ(encode(copy, EXPLICIT_LITTLE_ENDIAN), stream);
}

// An item's elements are read as the top level's: standard, private under the item's own
// creator, a sequence nested in it and what follows that, each with its value and VR, in each item.
TEST_F(Streams, ItemsKeepEveryKindOfElementTheyHold) {
    // of defined lengths, as they are written
    auto item = [](const Bytes& elements) {
        Bytes out = hex("FE FF 00 E0");
        // The item's length as four bytes, low byte first: 14 bytes of elements give 0E 00 00 00.
        for (int i = 0; i < 4; ++i) out.push_back(static_cast<unsigned char>(elements.size() >> (8 * i)));
        return out + elements;
    };
    auto sequence = [](uint16_t group, uint16_t elem, const Bytes& items) { return element(group, elem, "SQ", items); };
    Bytes inner = item(element(0x0008, 0x1155, "UI", text("1.2.3") + Bytes{0}));
    // The private element (0009,1001) depends on the creator (0009,0010) before it. The sequence
    // comes between other elements, so (0040,A740) shows that reading goes on correctly after a
    // nested level ends.
    Bytes first = element(0x0008, 0x0100, "SH", text("CODE01")) + element(0x0009, 0x0010, "LO", text("KORVIA TEST ")) +
                  element(0x0009, 0x1001, "SS", hex("FE FF")) + sequence(0x0040, 0xA730, inner) +
                  element(0x0040, 0xA740, "LO", text("AFTER "));
    Bytes second = element(0x0008, 0x0100, "SH", text("CODE02")) + element(0x0008, 0x0104, "LO", text("SECOND"));
    Bytes stream = element(0x0008, 0x0060, "CS", text("CT")) + sequence(0x0040, 0x0260, item(first) + item(second)) +
                   element(0x0040, 0x0270, "LO", text("TOP "));
    int id = newMessage();
    ASSERT_EQ(decode(id, stream, EXPLICIT_LITTLE_ENDIAN), DK_NORMAL_COMPLETION);
    int items[2] = {};
    ASSERT_EQ(DK_Get_Value_To_Int(id, 0x00400260, &items[0]), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Get_Next_Value_To_Int(id, 0x00400260, &items[1]), DK_NORMAL_COMPLETION);
    auto textOf = [](int object, uint32_t tag) {
        char value[32] = "";
        EXPECT_EQ(DK_Get_Value_To_String(object, tag, sizeof value, value), DK_NORMAL_COMPLETION) << std::hex << tag;
        return std::string(value);
    };
    EXPECT_EQ(textOf(items[0], 0x00080100), "CODE01");
    // The stream holds 12 bytes, "KORVIA TEST" and a space. The padding space is cut on reading,
    // and the comparison of the written bytes below shows that it is put back.
    EXPECT_EQ(textOf(items[0], 0x00090010), "KORVIA TEST");
    DK_VR_CODE vr = DK_VR_UN;
    int count = 0;
    ASSERT_EQ(DK_Get_Attribute_Info(items[0], 0x00091001, &vr, &count), DK_NORMAL_COMPLETION);
    EXPECT_EQ(vr, DK_VR_SS);
    short value = 0;
    EXPECT_EQ(DK_Get_Value_To_ShortInt(items[0], 0x00091001, &value), DK_NORMAL_COMPLETION);
    EXPECT_EQ(value, -2);
    int nested = 0;
    ASSERT_EQ(DK_Get_Value_To_Int(items[0], 0x0040A730, &nested), DK_NORMAL_COMPLETION);
    EXPECT_EQ(textOf(nested, 0x00081155), "1.2.3");
    EXPECT_EQ(textOf(items[0], 0x0040A740), "AFTER");
    EXPECT_EQ(textOf(items[1], 0x00080100), "CODE02");
    EXPECT_EQ(textOf(items[1], 0x00080104), "SECOND");
    // A creator holds for the item it stands in. If the decoder carried the first item's creator
    // over, this lookup would find it.
    EXPECT_EQ(DK_Get_Attribute_Info(items[1], 0x00090010, &vr, &count), DK_INVALID_TAG) << "the creator is the first item's";
    EXPECT_EQ(textOf(id, 0x00400270), "TOP");
    // written back, the items hold the same elements in the same order
    Bytes written = encode(id, EXPLICIT_LITTLE_ENDIAN);
    int again = newMessage();
    ASSERT_EQ(decode(again, written, EXPLICIT_LITTLE_ENDIAN), DK_NORMAL_COMPLETION);
    EXPECT_EQ(encode(again, EXPLICIT_LITTLE_ENDIAN), written);
    // Possible byte for byte because the hand-made stream follows the encoder's own habits:
    // defined lengths, even values and ascending tags.
    EXPECT_EQ(written, stream);
}

// Explicit VRs are taken as written whether or not the trace that reports a change from the
// dictionary's VR is on; the trace line comes only when it is.
TEST_F(Streams, ExplicitVRsWinOverTheDictionaryWithTheTraceOnOrOff) {
    constexpr int kT8 = 10; // the T8 trace's destination
    Bytes stream = element(0x0008, 0x0060, "CS", text("CT")) + element(0x0009, 0x0010, "LO", text("KORVIA TEST ")) +
                   element(0x0009, 0x1001, "SS", hex("FE FF")) + element(0x0028, 0x0010, "SS", hex("FE FF")) +
                   element(0x0028, 0x0011, "UN", hex("00 02")) + element(0x0028, 0x0030, "FD", hex("00 00 00 00 00 00 F0 3F"));
    // The order matters. The log file keeps its lines between the rounds, so the round with the
    // trace off has to come first; after the other it would find the line of that round.
    for (int destination : {DK_LOG_DEST_OFF, DK_LOG_DEST_FILE}) {
        ASSERT_EQ(DK_Set_Log_Destination(kT8, destination), DK_NORMAL_COMPLETION);
        int id = newMessage();
        ASSERT_EQ(decode(id, stream, EXPLICIT_LITTLE_ENDIAN), DK_NORMAL_COMPLETION) << destination;
        // Five of the six keep the VR of the stream. (0028,0011) came as UN, which says nothing
        // about the value, so it gets the dictionary's US.
        for (auto [tag, expected] : {std::pair{0x00080060u, DK_VR_CS}, std::pair{0x00090010u, DK_VR_LO},
                                     std::pair{0x00091001u, DK_VR_SS}, std::pair{0x00280010u, DK_VR_SS},
                                     std::pair{0x00280011u, DK_VR_US}, std::pair{0x00280030u, DK_VR_FD}}) {
            DK_VR_CODE vr = DK_VR_UN;
            int count = 0;
            ASSERT_EQ(DK_Get_Attribute_Info(id, tag, &vr, &count), DK_NORMAL_COMPLETION) << std::hex << tag;
            EXPECT_EQ(vr, expected) << std::hex << tag << " destination " << destination;
        }
        short rows = 0;
        EXPECT_EQ(DK_Get_Value_To_ShortInt(id, 0x00280010, &rows), DK_NORMAL_COMPLETION);
        EXPECT_EQ(rows, -2);
        bool traced = log().find("(0028,0010): changing VR from US to SS") != std::string::npos;
        // One check serves both rounds: no line with the trace off, a line with it on.
        EXPECT_EQ(traced, destination == DK_LOG_DEST_FILE) << destination;
    }
}

// A text value splits at each backslash and ends at a NUL, wherever they fall in values of every
// short length (those are looked through a word at a time) and in longer ones.
TEST_F(Streams, TextValuesSplitAtEveryPositionOfEveryShortLength) {
    // A plain version of the rule to compare with: first cut at the NUL, then split at each
    // backslash. A separator at either end gives an empty value there, so "A\" has the two values
    // "A" and "".
    auto reference = [](std::string s) {
        s = s.substr(0, s.find('\0'));
        std::vector<std::string> parts;
        for (size_t at = 0;;) {
            size_t cut = s.find('\\', at);
            parts.push_back(s.substr(at, cut == std::string::npos ? std::string::npos : cut - at));
            if (cut == std::string::npos) return parts;
            at = cut + 1;
        }
    };
    // every length a word scan treats apart, up to past the longest a short value has
    for (uint32_t n : {2u, 4u, 6u, 8u, 10u, 12u, 14u, 16u, 18u, 20u, 22u, 24u, 40u, 48u, 62u, 64u, 66u})
        for (uint32_t k = 0; k < n; ++k)
            for (char mark : {'\\', '\0'}) {
                if (k == 0 && mark == '\0') continue; // no value at all
                std::string value;
                // A run of rising characters makes every position different, so a split in the
                // wrong place shows. In values longer than 27 the run itself reaches a backslash
                // at index 27 (65 + 27 = 92); reference splits there as well, so the expected list
                // takes it into account.
                for (uint32_t i = 0; i < n; ++i) value += static_cast<char>('A' + i);
                value[k] = mark;
                // After a NUL this separator lies past the end of the text and must not give
                // another value; after a backslash it gives one more. With n = 8 and k = 2, the
                // text "AB\DE\GH" has three values, while "AB", NUL, "DE\GH" has one.
                if (k + 3 < n) value[k + 3] = '\\'; // a second separator after the first
                int id = newMessage();
                ASSERT_EQ(decode(id, element(0x0008, 0x0070, "LO", text(value)), EXPLICIT_LITTLE_ENDIAN),
                          DK_NORMAL_COMPLETION);
                std::vector<std::string> expected = reference(value);
                const std::string what = "length " + std::to_string(n) + " mark at " + std::to_string(k);
                int count = -1;
                DK_STATUS status = DK_Get_Value_Count(id, 0x00080070, &count);
                ASSERT_EQ(status, DK_NORMAL_COMPLETION) << what;
                ASSERT_EQ(static_cast<size_t>(count), expected.size()) << what;
                for (size_t i = 0; i < expected.size(); ++i) {
                    char got[80] = "";
                    // The first value needs its own call, which also sets the place from which the
                    // next ones are counted.
                    status = i == 0 ? DK_Get_Value_To_String(id, 0x00080070, sizeof got, got)
                                    : DK_Get_Next_Value_To_String(id, 0x00080070, sizeof got, got);
                    if (expected[i].empty()) {
                        // An empty part is told by the status, so the buffer is not compared then.
                        EXPECT_EQ(status, DK_NULL_VALUE) << what << " value " << i;
                    } else {
                        EXPECT_EQ(status, DK_NORMAL_COMPLETION) << what << " value " << i;
                        EXPECT_EQ(std::string(got), expected[i]) << what << " value " << i;
                    }
                }
                DK_Free_Message(&id);
            }
}

TEST_F(Streams, OneTrailingSpaceIsCutFromEachValueUnlessItIsSpacesAlone) {
    struct Case {
        std::string value;
        // A padded "AB  " loses one space and keeps the other, giving 3. Four spaces alone stay 4.
        // The rule holds for each value, not just the last: "AB \CDE " gives 2 and 3. Uncut, they
        // are 3 and 4.
        std::vector<unsigned long> cut, kept; // each value's stored length, cut on and off (even lengths)
    };
    // Two lengths on each side of the longest short value, so that both the short and the long way
    // of storing text are covered.
    const std::string long40 = std::string(39, 'A') + " ", long66 = std::string(65, 'A') + " ";
    const Case cases[] = {
        {"ABC ", {3}, {4}},
        {"AB  ", {3}, {4}},
        {" AB ", {3}, {4}},
        {"    ", {4}, {4}},
        {"ABCDEFGHI ", {9}, {10}},
        {long40, {39}, {40}},
        {long66, {65}, {66}},
        {"AB \\CDE ", {2, 3}, {3, 4}},
        {"AB\\   ", {2, 3}, {2, 3}},
        {"\\A \\ \\", {0, 1, 1, 0}, {0, 2, 1, 0}},
    };
    // Kept so that the setting can be put back at the end of the test, whatever its default is.
    int before = 0;
    ASSERT_EQ(DK_Get_Bool_Config_Value(REMOVE_SINGLE_TRAILING_SPACE, &before), DK_NORMAL_COMPLETION);
    for (int cut : {1, 0})
        for (const Case& c : cases) {
            // Set before the decode, because the cut is made while the stream is read. Changing it
            // afterwards would not alter a stored length.
            ASSERT_EQ(DK_Set_Bool_Config_Value(REMOVE_SINGLE_TRAILING_SPACE, cut), DK_NORMAL_COMPLETION);
            int id = newMessage();
            ASSERT_EQ(decode(id, element(0x0008, 0x0070, "LO", text(c.value)), EXPLICIT_LITTLE_ENDIAN),
                      DK_NORMAL_COMPLETION);
            const std::vector<unsigned long>& expected = cut ? c.cut : c.kept;
            const std::string what = "\"" + c.value + "\" cut " + std::to_string(cut);
            int count = -1;
            ASSERT_EQ(DK_Get_Value_Count(id, 0x00080070, &count), DK_NORMAL_COMPLETION) << what;
            ASSERT_EQ(static_cast<size_t>(count), expected.size()) << what;
            for (size_t i = 0; i < expected.size(); ++i) {
                unsigned long length = 0;
                // Values are counted from 1 here, hence i + 1.
                EXPECT_EQ(DK_Get_Value_Length(id, 0x00080070, static_cast<int>(i + 1), &length), DK_NORMAL_COMPLETION)
                    << what;
                EXPECT_EQ(length, expected[i]) << what << " value " << i;
            }
            DK_Free_Message(&id);
        }
    EXPECT_EQ(DK_Set_Bool_Config_Value(REMOVE_SINGLE_TRAILING_SPACE, before), DK_NORMAL_COMPLETION);
}

TEST_F(Streams, NumberValuesReadBackWhetherTheyFitTheAttributesOwnRoomOrNot) {
    std::map<int, uint32_t> tags = tagPerVR();
    // up to 40 bytes a value fits its attribute's cell: 20 and 21 US, 5 and 6 FD, each side of it
    for (int vr : {DK_VR_US, DK_VR_FD})
        for (int count : {1, vr == DK_VR_US ? 20 : 5, vr == DK_VR_US ? 21 : 6}) {
            // The sizes meet the edge exactly: 20 US or 5 FD are 40 bytes, while 21 US are 42 and
            // 6 FD are 48.
            Bytes value;
            for (int i = 0; i < count; ++i) {
                if (vr == DK_VR_US) {
                    // Low byte i + 1 and high byte 80 give 0x8001, 0x8002 and so on. They are
                    // above 32767, so a value read as signed would come out negative.
                    value.push_back(static_cast<unsigned char>(i + 1));
                    value.push_back(0x80);
                } else {
                    // A half plus a small whole number is exact in binary, so the values can be
                    // compared with ==. memcpy takes the bytes in the host's order, which is the
                    // stream's order on a little endian host.
                    double d = 0.5 + i;
                    unsigned char b[8];
                    std::memcpy(b, &d, 8);
                    for (unsigned char c : b) value.push_back(c);
                }
            }
            // The tag comes from the dictionary, so it has the VR that the stream states and no
            // change of VR enters into this test.
            const uint32_t tag = tags[vr];
            const Bytes stream =
                element(static_cast<uint16_t>(tag >> 16), static_cast<uint16_t>(tag), vr == DK_VR_US ? "US" : "FD", value);
            int id = newMessage();
            ASSERT_EQ(decode(id, stream, EXPLICIT_LITTLE_ENDIAN), DK_NORMAL_COMPLETION);
            const std::string what = std::to_string(count) + (vr == DK_VR_US ? " US" : " FD");
            int got = -1;
            ASSERT_EQ(DK_Get_Value_Count(id, tag, &got), DK_NORMAL_COMPLETION) << what;
            EXPECT_EQ(got, count) << what;
            for (int i = 0; i < count; ++i) {
                if (vr == DK_VR_US) {
                    int v = 0;
                    EXPECT_EQ(i == 0 ? DK_Get_Value_To_Int(id, tag, &v) : DK_Get_Next_Value_To_Int(id, tag, &v),
                              DK_NORMAL_COMPLETION) << what;
                    EXPECT_EQ(v, 0x8000 + i + 1) << what << " value " << i;
                } else {
                    double v = 0;
                    EXPECT_EQ(i == 0 ? DK_Get_Value_To_Double(id, tag, &v) : DK_Get_Next_Value_To_Double(id, tag, &v),
                              DK_NORMAL_COMPLETION) << what;
                    EXPECT_EQ(v, 0.5 + i) << what << " value " << i;
                }
            }
            DK_Free_Message(&id);
        }
}

TEST_F(Streams, EncapsulatedPixelDataKeepsItsItemsByteForByte) {
    // An empty offset table, one fragment of four bytes and the sequence delimiter.
    Bytes pixels = hex("FE FF 00 E0 00 00 00 00 FE FF 00 E0 04 00 00 00 01 02 03 04 FE FF DD E0 00 00 00 00");
    Bytes stream = hex("E0 7F 10 00 4F 42 00 00 FF FF FF FF") + pixels;
    int id = newMessage();
    ASSERT_EQ(decode(id, stream, JPEG_BASELINE), DK_NORMAL_COMPLETION);
    Bytes out;
    auto gather = [](int, uint32_t, void* user, int length, void* data, int, int) -> DK_STATUS {
        auto* o = static_cast<Bytes*>(user);
        o->insert(o->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + length);
        return DK_NORMAL_COMPLETION;
    };
    ASSERT_EQ(DK_Get_Value_To_Function(id, 0x7FE00010, &out, gather), DK_NORMAL_COMPLETION);
    // The value handed out is the whole run of items, with their headers and the closing
    // delimiter, not just the fragment's four bytes. Code that uses it has to step over the
    // headers itself.
    EXPECT_EQ(out, pixels);
    EXPECT_EQ(encode(id, JPEG_BASELINE), stream);
    // an OW value written in an encapsulated syntax becomes OB of undefined length
    DK_Set_Value_Representation(id, 0x7FE00010, DK_VR_OW);
    // The VR was changed to OW on the message, yet the bytes are the same as before: in an
    // encapsulated syntax the encoder writes OB whatever the attribute says.
    EXPECT_EQ(encode(id, JPEG_BASELINE), stream);
    // defined-length pixel data in an encapsulated syntax is broken structure
    EXPECT_EQ(decode(newMessage(), element(0x7FE0, 0x0010, "OB", hex("01 02")), JPEG_BASELINE), DK_INVALID_VALUE_FOR_VR);
}

// An odd fragment is read as the padded fragment it is written as: its length even, the pad a zero.
TEST_F(Streams, OddFragmentsAreWrittenWithTheirPaddedLength) {
    Bytes head = hex("E0 7F 10 00 4F 42 00 00 FF FF FF FF FE FF 00 E0 00 00 00 00");
    Bytes odd = head + hex("FE FF 00 E0 03 00 00 00 FF D8 D9 FE FF 00 E0 01 00 00 00 01 FE FF DD E0 00 00 00 00");
    // The fragment of 3 bytes becomes 4 and the one of 1 byte becomes 2, each with a zero at its
    // end and the new length in its header. The empty offset table stays as it was.
    Bytes even = head + hex("FE FF 00 E0 04 00 00 00 FF D8 D9 00 FE FF 00 E0 02 00 00 00 01 00 FE FF DD E0 00 00 00 00");
    int id = newMessage();
    ASSERT_EQ(decode(id, odd, JPEG_BASELINE), DK_NORMAL_COMPLETION);
    Bytes written = encode(id, JPEG_BASELINE);
    EXPECT_EQ(written, even);
    int back = newMessage();
    EXPECT_EQ(decode(back, written, JPEG_BASELINE), DK_NORMAL_COMPLETION);
    // Padding settles after one pass: reading the even stream and writing it again changes nothing
    // more.
    EXPECT_EQ(encode(back, JPEG_BASELINE), even);
}

// Hands its input back as its output, so each fragment in the result can be compared with the
// frame it came from. It allocates nothing; the output points at the caller's input, and the
// release call has nothing to free.
DK_STATUS identityCompressor(int, void**, unsigned int inLength, void* inData, unsigned int* outLength, void** outData,
                             int, int, int release) {
    if (release) {
        *outLength = 0;
        return DK_NORMAL_COMPLETION;
    }
    *outLength = inLength;
    *outData = inData;
    return DK_NORMAL_COMPLETION;
}

TEST_F(Streams, DuplicationCopiesAndReencodesPixelData) {
    int id = newMessage();
    // 2 x 2 pixels of 8 bits in 2 frames are the 8 bytes below, 4 for each frame. Samples per
    // Pixel is left out on purpose of the check further down.
    for (auto [tag, value] : {std::pair{0x00280010u, 2}, std::pair{0x00280011u, 2}, std::pair{0x00280100u, 8},
                              std::pair{0x00280008u, 2}})
        DK_Set_Value_From_Int(id, tag, value);
    DK_Set_Value_From_String(id, 0x00280004, "MONOCHROME2");
    DK_Set_Value_From_String(id, 0x00100010, "Doe^John");
    int item = -1;
    DK_Open_Empty_Item(&item);
    DK_Set_Value_From_String(item, 0x00081150, "1.2");
    DK_Set_Value_From_Int(id, 0x00081140, item);
    DK_Add_Standard_Attribute(id, 0x7FE00010);
    DK_Set_Value_Representation(id, 0x7FE00010, DK_VR_OB);
    const unsigned char pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    DK_Set_Value_From_Buffer(id, 0x7FE00010, pixels, 8);
    // This message is built by calls and not read from a stream, so its syntax is set directly.
    // Duplication can then treat the pixels as native ones.
    DKI_msgObjPtr(id)->syntax = EXPLICIT_LITTLE_ENDIAN;

    int copy = -1;
    EXPECT_EQ(DK_Duplicate_Message(id, &copy, static_cast<TRANSFER_SYNTAX>(0), nullptr, nullptr), DK_INVALID_TRANSFER_SYNTAX);
    // Native pixels cannot go into RLE without a compressor. The refusal is expected as a status
    // instead of a copy with pixels in the wrong form.
    EXPECT_EQ(DK_Duplicate_Message(id, &copy, RLE, nullptr, nullptr), DK_COMPRESSOR_REQUIRED);
    ASSERT_EQ(DK_Duplicate_Message(id, &copy, EXPLICIT_LITTLE_ENDIAN, nullptr, nullptr), DK_NORMAL_COMPLETION);
    EXPECT_EQ(encode(copy, EXPLICIT_LITTLE_ENDIAN), encode(id, EXPLICIT_LITTLE_ENDIAN));

    int rle = -1;
    ASSERT_EQ(DK_Duplicate_Message(id, &rle, RLE, identityCompressor, nullptr), DK_NORMAL_COMPLETION);
    int samples = 0;
    // The source has no (0028,0002). The copy gets it, worked out from the photometric
    // interpretation.
    EXPECT_EQ(DK_Get_Value_To_Int(rle, 0x00280002, &samples), DK_NORMAL_COMPLETION);
    EXPECT_EQ(samples, 1) << "MONOCHROME gives one sample";
    Bytes out;
    auto gather = [](int, uint32_t, void* user, int length, void* data, int, int) -> DK_STATUS {
        auto* o = static_cast<Bytes*>(user);
        o->insert(o->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + length);
        return DK_NORMAL_COMPLETION;
    };
    ASSERT_EQ(DK_Get_Value_To_Function(rle, 0x7FE00010, &out, gather), DK_NORMAL_COMPLETION);
    // Each frame is one fragment of four bytes. The offset table holds 0 and 12 (0C), because the
    // second fragment starts after the first one's 8-byte header and 4 bytes of data.
    EXPECT_EQ(out, hex("FE FF 00 E0 08 00 00 00 00 00 00 00 0C 00 00 00 FE FF 00 E0 04 00 00 00 01 02 03 04 "
                       "FE FF 00 E0 04 00 00 00 05 06 07 08 FE FF DD E0 00 00 00 00"));
    int back = -1;
    // The way back from RLE needs a decompressor, just as the way there needed a compressor.
    EXPECT_EQ(DK_Duplicate_Message(rle, &back, EXPLICIT_LITTLE_ENDIAN, nullptr, nullptr), DK_DECOMPRESSOR_REQUIRED);
}

// Some writers give encapsulated Pixel Data the VR OW; it is OB all the same (PS3.5 A.4).
TEST_F(Streams, EncapsulatedPixelDataReadsAsOBWhateverItsStreamVR) {
    Bytes head = element(0x0028, 0x0100, "US", hex("10 00"));
    Bytes items = hex("FE FF 00 E0 00 00 00 00  FE FF 00 E0 04 00 00 00 FF D8 FF D9  FE FF DD E0 00 00 00 00");
    int id = newMessage();
    ASSERT_EQ(decode(id, head + hex("E0 7F 10 00 4F 57 00 00 FF FF FF FF") + items, JPEG_LOSSLESS_HIER_14),
              DK_NORMAL_COMPLETION);
    DK_VR_CODE vr = DK_VR_UN;
    int count = 0;
    ASSERT_EQ(DK_Get_Attribute_Info(id, 0x7FE00010, &vr, &count), DK_NORMAL_COMPLETION);
    EXPECT_EQ(vr, DK_VR_OB);
    // Written back, the element has 4F 42 (OB) where the stream had 4F 57 (OW); the items are
    // unchanged.
    EXPECT_EQ(encode(id, JPEG_LOSSLESS_HIER_14), head + hex("E0 7F 10 00 4F 42 00 00 FF FF FF FF") + items);
    DK_Free_Message(&id);
}

// The deflated syntax is a native encoding: its pixel data copies as it is, no codec asked for.
TEST_F(Streams, DeflatedMessagesDuplicateLikeNativeOnes) {
    int id = newMessage();
    for (auto [tag, value] : {std::pair{0x00280010u, 2}, std::pair{0x00280011u, 2}, std::pair{0x00280100u, 16}})
        DK_Set_Value_From_Int(id, tag, value);
    DK_Set_Value_From_String(id, 0x00280004, "MONOCHROME2");
    DK_Add_Standard_Attribute(id, 0x7FE00010);
    DK_Set_Value_Representation(id, 0x7FE00010, DK_VR_OW);
    const unsigned char pixels[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    DK_Set_Value_From_Buffer(id, 0x7FE00010, pixels, 8);
    // Serves as the reference for every later copy: all of them are encoded in this plain syntax,
    // so the deflated bytes themselves need not be compared.
    Bytes plain = encode(id, EXPLICIT_LITTLE_ENDIAN);
    Bytes deflated = encode(id, DEFLATED_EXPLICIT_LITTLE_ENDIAN);
    int read = newMessage();
    ASSERT_EQ(decode(read, deflated, DEFLATED_EXPLICIT_LITTLE_ENDIAN), DK_NORMAL_COMPLETION);
    // Makes sure that the source of the next copy really counts as deflated. Without this the test
    // could pass on a message that is taken for a plain one.
    ASSERT_EQ(DKI_msgObjPtr(read)->syntax, DEFLATED_EXPLICIT_LITTLE_ENDIAN);

    int copy = -1;
    ASSERT_EQ(DK_Duplicate_Message(read, &copy, EXPLICIT_LITTLE_ENDIAN, nullptr, nullptr), DK_NORMAL_COMPLETION);
    EXPECT_EQ(encode(copy, EXPLICIT_LITTLE_ENDIAN), plain);
    int back = -1;
    ASSERT_EQ(DK_Duplicate_Message(copy, &back, DEFLATED_EXPLICIT_LITTLE_ENDIAN, nullptr, nullptr), DK_NORMAL_COMPLETION);
    EXPECT_EQ(encode(back, EXPLICIT_LITTLE_ENDIAN), plain);
    DK_VR_CODE vr = DK_VR_UN;
    int count = 0;
    ASSERT_EQ(DK_Get_Attribute_Info(back, 0x7FE00010, &vr, &count), DK_NORMAL_COMPLETION);
    // OW stays OW here. In an encapsulated syntax the Pixel Data would have become OB, so this
    // also shows that the deflated syntax was not treated as one.
    EXPECT_EQ(vr, DK_VR_OW);
    // into RLE it needs a compressor like any native source
    int rle = -1;
    EXPECT_EQ(DK_Duplicate_Message(read, &rle, RLE, nullptr, nullptr), DK_COMPRESSOR_REQUIRED);
    // rle is not in the list, because its duplication was refused.
    for (int* m : {&id, &read, &copy, &back}) DK_Free_Message(m);
}

} // namespace
