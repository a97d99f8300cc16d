// Attribute values: conversions both ways, value checks, NULL and empty, providers, temporary
// files, encapsulated frames and byte order.
#include "Message.h"
#include "ToolkitFixture.h"
#include "Values.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

using dicora::test::ToolkitTest;

class Values : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        dicora::test::g_standardSyntaxes = true;
        start();
        ASSERT_EQ(DK_Open_Empty_Message(&id_), DK_NORMAL_COMPLETION);
    }
    std::string text(uint32_t tag) {
        char buffer[128] = "";
        EXPECT_EQ(DK_Get_Value_To_String(id_, tag, sizeof buffer, buffer), DK_NORMAL_COMPLETION);
        return buffer;
    }
    std::string log() { return dicora::test::readFile(dir() / "quenwick.log"); }
    int id_ = -1;
};

constexpr uint32_t kDS = 0x00180050, kIS = 0x00200013, kSL = 0x00186020, kUS = 0x00280010, kAT = 0x00209165,
                   kUL = 0x00081161, kAE = 0x00080054, kCS = 0x00080060, kDA = 0x00080020, kUI = 0x00080018,
                   kLO = 0x00080070, kLT = 0x00104000, kFD = 0x00189087;

TEST_F(Values, SettersConvertToTheStorageForm) {
    struct Case {
        uint32_t tag;
        double value;
        DK_STATUS status;
        const char* text;
    } cases[] = {
        {kDS, 1.0 / 3, DK_NORMAL_COMPLETION, "0.33333333333333"},
        {kDS, -1.0 / 3, DK_NORMAL_COMPLETION, "-0.3333333333333"},
        {kDS, 1e300, DK_NORMAL_COMPLETION, "1e+300"},
        {kIS, 2.4, DK_NORMAL_COMPLETION, "2"},
        {kIS, 2.6, DK_NORMAL_COMPLETION, "3"},
        {kSL, 2.5, DK_VALUE_OUT_OF_RANGE, nullptr},
        {kUS, 70000.0, DK_VALUE_OUT_OF_RANGE, nullptr},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DK_Set_Value_From_Double(id_, c.tag, c.value), c.status) << c.value;
        if (c.text) {
            EXPECT_EQ(text(c.tag), c.text);
        }
    }
    EXPECT_EQ(DK_Set_Value_From_Int(id_, kUS, 70000), DK_NORMAL_COMPLETION);
    EXPECT_EQ(text(kUS), "4464");
    EXPECT_EQ(DK_Set_Value_From_LongInt(id_, kUS, 70000), DK_VALUE_OUT_OF_RANGE);
    EXPECT_EQ(DK_Set_Value_From_Int(id_, kAT, 0x00100010), DK_INCOMPATIBLE_VR);
    EXPECT_EQ(DK_Set_Value_From_LongInt(id_, kAT, 0x00100010), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Set_Value_From_String(id_, kUS, "12 "), DK_INVALID_VALUE_FOR_VR);
    EXPECT_EQ(DK_Set_Value_From_String(id_, kUL, "3000000000"), DK_NORMAL_COMPLETION);
    EXPECT_EQ(text(kUL), "3000000000");
    EXPECT_EQ(DK_Set_Value_From_String(id_, kDS, "1,5"), DK_INVALID_VALUE_FOR_VR);
    DK_Set_Bool_Config_Value(ALLOW_COMMA_IN_DS_FL_FD_STRINGS, 1);
    EXPECT_EQ(DK_Set_Value_From_String(id_, kDS, "1,5"), DK_NORMAL_COMPLETION);
    EXPECT_EQ(text(kDS), "1.5");
}

TEST_F(Values, TextChecksStoreTheValueAndReportTheFault) {
    static const std::string longText(100, 'x');
    struct Case {
        uint32_t tag;
        const char* value;
        DK_STATUS status;
    } cases[] = {
        {kAE, "ABCDEFGHIJKLMNOPQ", DK_INVALID_VALUE_FOR_VR}, {kAE, "AB\\C", DK_INVALID_CHARS_IN_VALUE},
        {kCS, "lower", DK_INVALID_CHARS_IN_VALUE},          {kDA, "20011231", DK_NORMAL_COMPLETION},
        {kDA, "2001.12.31", DK_NORMAL_COMPLETION},          {kDA, "20011232", DK_INVALID_VALUE_FOR_VR},
        {kDA, "20011301", DK_INVALID_VALUE_FOR_VR},         {kDA, "20010101-20011231", DK_NORMAL_COMPLETION},
        {kDA, "20010101--20011231", DK_INVALID_VALUE_FOR_VR}, {kUI, "1.2.3 ", DK_INVALID_VALUE_FOR_VR},
        {kUI, " 1.2.3", DK_INVALID_VALUE_FOR_VR},          {kUI, "1.2.a", DK_INVALID_CHARS_IN_VALUE},
        {kLO, longText.c_str(), DK_INVALID_VALUE_FOR_VR},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(DK_Set_Value_From_String(id_, c.tag, c.value), c.status) << c.value;
        EXPECT_EQ(text(c.tag), c.value) << "stored all the same";
    }
    const char withNul[] = {'1', '.', '2', '\0'};
    DKI_MsgObj* msg = DKI_msgObjPtr(id_);
    EXPECT_EQ(dicora::DKI_CheckValue(msg, dicora::DKI_GetTagInfo(msg, kUI), withNul, 4), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Set_Value_From_String(id_, 0x00080005, "ISO_IR 192"), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Set_Value_From_String(id_, kLO, longText.c_str()), DK_NORMAL_COMPLETION);
}

TEST(CharsetClass, OfEveryValueWithItsLengthOrTerminated) {
    using namespace dicora;
    const std::string longKorean = "ISO 2022 IR 6\\ISO 2022 IR 87\\ISO 2022 IR 159\\ISO 2022 IR 13\\ISO 2022 IR 149";
    const std::string longUtf8 = std::string(60, ' ') + "\\ISO_IR 192";
    struct Case {
        std::string value;
        int charset;
    };
    const Case cases[] = {
        {"ISO_IR 100", kCharsetSingleByte},
        {"ISO_IR 192", kCharsetUTF8},
        {"ISO 2022 IR 6\\ISO 2022 IR 87", kCharsetIso2022},
        {"ISO 2022 IR 6\\ISO 2022 IR 149", kCharsetKorean},
        {"GB18030", kCharsetGB18030},
        {"ISO_IR 13\\ISO_IR 192", kCharsetUTF8},
        {"ISO_IR 144", kCharsetSingleByte},
        {longKorean, kCharsetKorean},
        {longUtf8, kCharsetUTF8},
        {"ISO_IR 100 ", kCharsetSingleByte},
        {"ISO_IR 192  ", kCharsetUTF8},
        {"", kCharsetIso2022},
        {std::string("ISO_IR 13\0ISO_IR 192", 20), kCharsetSingleByte},
    };
    ASSERT_GT(longKorean.size(), 63u);
    for (const Case& c : cases) {
        // what follows the value's bytes is no part of it
        const std::string followed = c.value + "GB18030";
        EXPECT_EQ(DKI_CharsetClassOf(followed.data(), c.value.size()), c.charset) << c.value;
        EXPECT_EQ(DKI_CharsetClassOf(c.value.c_str()), c.charset) << c.value;
    }
    EXPECT_EQ(DKI_CharsetClassOf(nullptr), kCharsetDefault);
}

TEST_F(Values, NullEmptyAndMultipleValues) {
    DK_Set_Value_From_String(id_, kCS, "A");
    DK_Set_Next_Value_From_String(id_, kCS, "B");
    EXPECT_EQ(DK_Set_Next_Value_From_String(id_, kCS, ""), DK_NORMAL_COMPLETION);
    int count = 0;
    ASSERT_EQ(DK_Get_Value_Count(id_, kCS, &count), DK_NORMAL_COMPLETION);
    EXPECT_EQ(count, 3);
    EXPECT_EQ(DK_Set_Next_Value_To_NULL(id_, kLT), DK_INCOMPATIBLE_VR);
    EXPECT_EQ(DK_Set_Value_To_NULL(id_, kLT), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Get_Value_Count(id_, kLT, &count), DK_NULL_VALUE);
    EXPECT_EQ(DK_Set_Value_To_Empty(id_, kLT), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Get_Value_Count(id_, kLT, &count), DK_EMPTY_VALUE);
    DK_Set_Value_To_NULL(id_, kCS);
    DK_Set_Next_Value_To_NULL(id_, kCS);
    ASSERT_EQ(DK_Get_Value_Count(id_, kCS, &count), DK_NORMAL_COMPLETION);
    EXPECT_EQ(count, 2);
    for (int i = 0; i < 65535; ++i) ASSERT_EQ(DK_Set_Next_Value_From_Int(id_, kUS, i & 0x7FFF), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Set_Next_Value_From_Int(id_, kUS, 1), DK_TOO_MANY_VALUES);
    unsigned short last = 0;
    DKI_MsgObj* msg = DKI_msgObjPtr(id_);
    DKI_TagObj* node = dicora::DKI_GetTagInfo(msg, kUS);
    node->cursor.number = 65534;
    ASSERT_EQ(DK_Get_Next_Value_To_UShortInt(id_, kUS, &last), DK_NORMAL_COMPLETION);
    EXPECT_EQ(last, 65534 & 0x7FFF);
    EXPECT_LT(node->valueLength / 28672u + 1, 10u) << "appended values share pieces";
}

// A short value lives in its attribute's own element; longer ones, further values, resizes and
// releases must move it in and out of there without losing or mixing bytes.
TEST_F(Values, ShortValuesKeptInTheAttributesElementSurviveEveryChange) {
    const std::string longer(60, 'L');
    DKI_MsgObj* msg = DKI_msgObjPtr(id_);
    const bool cells = !dicora::S.mallocOverride; // under DKT_MALLOC every value is a chunk of its own
    auto inElement = [&](uint32_t tag) {
        DKI_TagObj* node = dicora::DKI_GetTagInfo(msg, tag);
        return node && node->values == &reinterpret_cast<DKI_AttributeCell*>(node)->slot.head;
    };
    struct Step {
        bool append;
        const char* value;
        const char* expected; // the attribute read whole
        bool first;           // its first value in the element
    } steps[] = {
        {false, "Short", "Short", true},
        {false, longer.c_str(), longer.c_str(), false},
        {false, "Again", "Again", true},
        {true, "Second", "Again\\Second", true},
        {false, "Shorter", "Shorter", true},
        {false, "Third", "Third", true}, // the old value's room resized in place
        {false, "1234567890123456789012345678901234567890", "1234567890123456789012345678901234567890", false},
        {false, "Fourth", "Fourth", true},
    };
    for (const Step& s : steps) {
        ASSERT_EQ((s.append ? DK_Set_Next_Value_From_String : DK_Set_Value_From_String)(id_, kLO, s.value),
                  DK_NORMAL_COMPLETION);
        std::string whole;
        char piece[128] = "";
        for (DK_STATUS st = DK_Get_Value_To_String(id_, kLO, sizeof piece, piece); st == DK_NORMAL_COMPLETION;
             st = DK_Get_Next_Value_To_String(id_, kLO, sizeof piece, piece))
            whole += (whole.empty() ? "" : "\\") + std::string(piece);
        EXPECT_EQ(whole, s.expected) << s.value;
        EXPECT_EQ(inElement(kLO), s.first && cells) << s.value;
    }
    // fixed-width values joined onto the first piece move out of the element as they grow
    for (int i = 0; i < 30; ++i) ASSERT_EQ(DK_Set_Next_Value_From_Int(id_, kUS, i), DK_NORMAL_COMPLETION);
    for (int i = 0; i < 30; ++i) {
        unsigned short v = 0;
        ASSERT_EQ((i ? DK_Get_Next_Value_To_UShortInt : DK_Get_Value_To_UShortInt)(id_, kUS, &v), DK_NORMAL_COMPLETION);
        ASSERT_EQ(v, i);
    }
    // deleted and added again, the attribute's element starts empty
    ASSERT_EQ(DK_Delete_Attribute(id_, kLO), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Add_Standard_Attribute(id_, kLO), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Set_Value_From_String(id_, kLO, "Back"), DK_NORMAL_COMPLETION);
    EXPECT_EQ(text(kLO), "Back");
    EXPECT_EQ(inElement(kLO), cells);
    if (!cells) return;
    // a second release of a value kept in the element is refused
    DKI_TagObj* node = dicora::DKI_GetTagInfo(msg, kLO);
    DKI_ValueObj* value = node->values;
    node->values = node->lastValue = nullptr;
    node->valueCount = 0;
    DKI_releaseValueObj(value);
    DKI_releaseValueObj(value);
    EXPECT_NE(log().find("Invalid value slot free"), std::string::npos);
}

TEST_F(Values, ReadersConvertAndKeepTheOutputOnFailure) {
    DK_Set_Value_From_String(id_, kCS, "ABCDEFG");
    char small[8] = "xxxxxxx";
    EXPECT_EQ(DK_Get_Value_To_String(id_, kCS, 1, small), DK_BUFFER_TOO_SMALL);
    EXPECT_STREQ(small, "xxxxxxx");
    EXPECT_EQ(DK_Get_Value_To_String(id_, kCS, 5, small), DK_BUFFER_TOO_SMALL);
    EXPECT_STREQ(small, "ABCD");
    int asInt = 99;
    EXPECT_EQ(DK_Get_Value_To_Int(id_, kCS, &asInt), DK_INCOMPATIBLE_VR);

    struct Case {
        const char* ds;
        DK_STATUS status;
        int asInt;
    } cases[] = {{"1.5", DK_NORMAL_COMPLETION, 1},   {"1.5E400", DK_VALUE_OUT_OF_RANGE, 0},
                 {"1e-400", DK_VALUE_OUT_OF_RANGE, 0}, {"12abc", DK_INCOMPATIBLE_VALUE, 0},
                 {"12 34", DK_NORMAL_COMPLETION, 12}};
    for (const Case& c : cases) {
        DKI_MsgObj* msg = DKI_msgObjPtr(id_);
        DKI_TagObj* node = nullptr;
        ASSERT_EQ(dicora::DKI_GetTagInformation(msg, kDS, "", &node), DK_NORMAL_COMPLETION);
        dicora::DKI_FreeAttributeValues(msg, node, false, false);
        dicora::DKI_StoreValueData(msg, node, c.ds, static_cast<uint32_t>(std::strlen(c.ds)), true, true, false,
                                   DK_LITTLE_ENDIAN, false);
        asInt = -7;
        EXPECT_EQ(DK_Get_Value_To_Int(id_, kDS, &asInt), c.status) << c.ds;
        EXPECT_EQ(asInt, c.status == DK_NORMAL_COMPLETION ? c.asInt : -7) << c.ds;
    }
    DK_Set_Value_From_String(id_, kIS, "3000000000");
    unsigned int big = 0;
    EXPECT_EQ(DK_Get_Value_To_UInt(id_, kIS, &big), DK_NORMAL_COMPLETION);
    EXPECT_EQ(big, 3000000000u);
    EXPECT_EQ(DK_Get_Value_To_Int(id_, kIS, &asInt), DK_VALUE_OUT_OF_RANGE);
    DK_Set_Value_From_Int(id_, kSL, -5);
    unsigned short us = 42;
    EXPECT_EQ(DK_Get_Value_To_UShortInt(id_, kSL, &us), DK_VALUE_OUT_OF_RANGE);
    EXPECT_EQ(us, 42);
    DK_Set_Value_From_UInt(id_, kUL, 4294967295u);
    EXPECT_EQ(DK_Get_Value_To_Int(id_, kUL, &asInt), DK_VALUE_OUT_OF_RANGE);
    unsigned long ul = 0;
    EXPECT_EQ(DK_Get_Value_To_ULongInt(id_, kUL, &ul), DK_NORMAL_COMPLETION);
    EXPECT_EQ(ul, 4294967295ul);
    DK_Set_Value_From_Double(id_, kFD, 2.9);
    EXPECT_EQ(DK_Get_Value_To_Int(id_, kFD, &asInt), DK_NORMAL_COMPLETION);
    EXPECT_EQ(asInt, 2);
    DK_Set_Value_From_Double(id_, kFD, -2.9);
    EXPECT_EQ(DK_Get_Value_To_Int(id_, kFD, &asInt), DK_NORMAL_COMPLETION);
    EXPECT_EQ(asInt, -2);
    DK_Set_Value_From_Double(id_, kFD, 0.1);
    EXPECT_EQ(text(kFD), "0.1");
    DK_Set_Bool_Config_Value(RETURN_COMMA_IN_DS_FL_FD_STRINGS, 1);
    DK_Set_Value_From_String(id_, kDS, "1.5");
    EXPECT_EQ(text(kDS), "1,5");
    unsigned long length = 0;
    EXPECT_EQ(DK_Get_Value_Length(-3, kDS, 0, &length), DK_INVALID_VALUE_NUMBER);
    // a next read on a never-positioned cursor gives the first value
    DK_Set_Value_From_String(id_, kCS, "ONE");
    DK_Set_Next_Value_From_String(id_, kCS, "TWO");
    dicora::DKI_GetTagInfo(DKI_msgObjPtr(id_), kCS)->cursor = {};
    char v[8];
    ASSERT_EQ(DK_Get_Next_Value_To_String(id_, kCS, sizeof v, v), DK_NORMAL_COMPLETION);
    EXPECT_STREQ(v, "ONE");
    ASSERT_EQ(DK_Get_Next_Value_To_String(id_, kCS, sizeof v, v), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Get_Next_Value_To_String(id_, kCS, sizeof v, v), DK_NO_MORE_VALUES);
}

struct Provided {
    std::vector<std::pair<int, void*>> pieces;
    size_t next = 0;
};

DK_STATUS provide(int, uint32_t, int, void* userData, int* length, void** data, int* last) {
    auto* p = static_cast<Provided*>(userData);
    auto piece = p->pieces[p->next++];
    *length = piece.first;
    *data = piece.second;
    *last = p->next == p->pieces.size();
    return DK_NORMAL_COMPLETION;
}

TEST_F(Values, ProvidersMustGiveEvenPiecesWithData) {
    static unsigned char bytes[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    ASSERT_EQ(DK_Add_Nonstandard_Attribute(id_, 0x00511000, DK_VR_OB), DK_NORMAL_COMPLETION);
    struct Case {
        Provided provided;
        DK_STATUS status;
    } cases[] = {{{{{3, bytes}}}, DK_CALLBACK_DATA_SIZE_UNEVEN},
                 {{{{-2, bytes}}}, DK_CALLBACK_DATA_SIZE_NEGATIVE},
                 {{{{4, nullptr}}}, DK_CALLBACK_PARM_ERROR},
                 {{{{4, bytes}, {4, bytes + 4}}}, DK_NORMAL_COMPLETION}};
    for (Case& c : cases) EXPECT_EQ(DK_Set_Value_From_Function(id_, 0x00511000, &c.provided, provide), c.status);
    unsigned long length = 0;
    ASSERT_EQ(DK_Get_Value_Length(id_, 0x00511000, 1, &length), DK_NORMAL_COMPLETION);
    EXPECT_EQ(length, 8u);
}

TEST_F(Values, LargeValuesGoToPrivateTemporaryFiles) {
    Cfg->LARGE_DATA_STORE = 'F';
    Cfg->OBOW_BUFFER_SIZE = 4096;
    int id = -1;
    ASSERT_EQ(DK_Open_Empty_Message(&id), DK_NORMAL_COMPLETION);
    std::vector<unsigned char> bytes(10000);
    for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<unsigned char>(i * 7);
    ASSERT_EQ(DK_Add_Nonstandard_Attribute(id, 0x00511000, DK_VR_OB), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Set_Value_From_Buffer(id, 0x00511000, bytes.data(), bytes.size()), DK_NORMAL_COMPLETION);
    DKI_MsgObj* msg = DKI_msgObjPtr(id);
    DKI_TagObj* node = dicora::DKI_GetTagInfo(msg, 0x00511000);
    EXPECT_EQ(node->state, 'F');
    EXPECT_EQ(node->valueCount, 3);
    EXPECT_EQ(node->valueLength, 10000u);
    DKI_ValueObj* third = nullptr;
    ASSERT_EQ(dicora::DKI_GetFromFile(msg, node, &third, 3), DK_NORMAL_COMPLETION);
    ASSERT_EQ(third->length, 1808u);
    EXPECT_EQ(std::memcmp(third->value, bytes.data() + 8192, 1808), 0);
    DKI_releaseValueObj(third);
    EXPECT_EQ(dicora::DKI_GetFromFile(msg, node, &third, 4), DK_NO_MORE_VALUES);
    std::string folder = dicora::DKI_TempFileDirectory();
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0700u);
    EXPECT_EQ(folder.rfind((root_.path() / "temp").string(), 0), 0u) << folder;
    char name[256];
    ASSERT_TRUE(dicora::DKI_MakeTempFileName(256, id, 0x00511000, name, 1));
    ASSERT_EQ(::stat(name, &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0600u);
    EXPECT_NE(std::string(name).find("_005110001." + std::to_string(id)), std::string::npos);
    std::string text(10000, 'a');
    ASSERT_EQ(DK_Set_Value_From_String(id, kLT, text.c_str()), DK_NORMAL_COMPLETION);
    EXPECT_EQ(dicora::DKI_GetTagInfo(msg, kLT)->valueCount, 1) << "a text value stays one piece";
    EXPECT_EQ(DK_Free_Message(&id), DK_NORMAL_COMPLETION);
    EXPECT_NE(::stat(name, &st), 0) << "freed with the message";
    Cfg->TEMP_FILE_DIRECTORY = "/nonexistent/folder";
    ASSERT_EQ(DK_Open_Empty_Message(&id), DK_NORMAL_COMPLETION);
    DK_Add_Nonstandard_Attribute(id, 0x00511000, DK_VR_OB);
    EXPECT_EQ(DK_Set_Value_From_Buffer(id, 0x00511000, bytes.data(), bytes.size()), DK_TEMP_FILE_ERROR);
    EXPECT_NE(log().find(std::string("Could not open temporary file (") + DKT_strerror(ENOENT) + "): /nonexistent/folder/TID"),
              std::string::npos);
}

struct Frames {
    std::vector<std::vector<unsigned char>> frames;
    size_t next = 0;
};

DK_STATUS frameProvider(int, uint32_t, int, void* userData, int* length, void** data, int* last) {
    auto* f = static_cast<Frames*>(userData);
    auto& frame = f->frames[f->next++];
    *length = static_cast<int>(frame.size());
    *data = frame.data();
    *last = 1;
    return DK_NORMAL_COMPLETION;
}

struct Received {
    std::vector<std::vector<unsigned char>> frames{1};
    int closing = 0;
};

DK_STATUS receive(int, uint32_t, void* userData, int length, void* data, int, int last) {
    auto* r = static_cast<Received*>(userData);
    auto* b = static_cast<unsigned char*>(data);
    if (length > 0) r->frames.back().insert(r->frames.back().end(), b, b + length);
    if (last) {
        ++r->closing;
        r->frames.emplace_back();
    }
    return DK_NORMAL_COMPLETION;
}

TEST_F(Values, EncapsulatedFramesWithOffsetTable) {
    DKI_MsgObj* msg = DKI_msgObjPtr(id_);
    msg->syntax = RLE;
    DK_Set_Value_From_Int(id_, 0x00280100, 8);
    DK_Set_Value_From_Int(id_, 0x00280010, 10);
    DK_Set_Value_From_Int(id_, 0x00280011, 10);
    DK_Set_Value_From_Int(id_, 0x00280002, 1);
    DK_Set_Value_From_Int(id_, 0x00280008, 3);
    ASSERT_EQ(DK_Add_Standard_Attribute(id_, dicora::kPixelDataTag), DK_NORMAL_COMPLETION);
    dicora::DKI_GetTagInfo(msg, dicora::kPixelDataTag)->vr = DK_VR_OB;
    Received none;
    EXPECT_EQ(DK_Get_Next_Encapsulated_Value_To_Function(id_, dicora::kPixelDataTag, &none, receive),
              DK_NO_FRAGMENT_STARTED);
    EXPECT_EQ(DK_Close_Encapsulated_Value(id_, dicora::kPixelDataTag), DK_INVALID_TAG);
    Frames f{{std::vector<unsigned char>(100, 1), std::vector<unsigned char>(200, 2), std::vector<unsigned char>(300, 3)}};
    ASSERT_EQ(DK_Set_Encapsulated_Value_From_Function(id_, dicora::kPixelDataTag, &f, frameProvider), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Set_Next_Encapsulated_Value_From_Function(id_, dicora::kPixelDataTag, &f, frameProvider), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Set_Next_Encapsulated_Value_From_Function(id_, dicora::kPixelDataTag, &f, frameProvider), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Close_Encapsulated_Value(id_, dicora::kPixelDataTag), DK_NORMAL_COMPLETION);
    unsigned char table[20];
    DKI_TagObj* node = dicora::DKI_GetTagInfo(msg, dicora::kPixelDataTag);
    ASSERT_EQ(node->values->length, 20u);
    std::memcpy(table, node->values->value, 20);
    const unsigned char expected[20] = {0xFE, 0xFF, 0x00, 0xE0, 12, 0, 0, 0, 0, 0, 0, 0, 108, 0, 0, 0, 0x3C, 1, 0, 0};
    EXPECT_EQ(std::memcmp(table, expected, 20), 0);
    EXPECT_EQ(node->valueLength, 20u + 108 + 208 + 308 + 8);
    Received r;
    EXPECT_EQ(DK_Get_Encapsulated_Value_To_Function(id_, dicora::kPixelDataTag, &r, receive), DK_END_OF_FRAME);
    EXPECT_EQ(DK_Get_Next_Encapsulated_Value_To_Function(id_, dicora::kPixelDataTag, &r, receive), DK_END_OF_FRAME);
    EXPECT_EQ(DK_Get_Next_Encapsulated_Value_To_Function(id_, dicora::kPixelDataTag, &r, receive), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Get_Next_Encapsulated_Value_To_Function(id_, dicora::kPixelDataTag, &r, receive), DK_NO_MORE_VALUES);
    EXPECT_EQ(r.closing, 3);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(r.frames[static_cast<size_t>(i)], f.frames[static_cast<size_t>(i)]);
    // without offsets the table item is empty
    DK_Set_Bool_Config_Value(CREATE_OFFSET_TABLE, 0);
    f.next = 0;
    ASSERT_EQ(DK_Set_Encapsulated_Value_From_Function(id_, dicora::kPixelDataTag, &f, frameProvider), DK_NORMAL_COMPLETION);
    node = dicora::DKI_GetTagInfo(msg, dicora::kPixelDataTag);
    ASSERT_EQ(node->values->length, 8u);
    // a compressor's odd output goes in padded, and its item and the offsets say so
    DK_Set_Bool_Config_Value(CREATE_OFFSET_TABLE, 1);
    auto shorten = [](int, void**, unsigned int inLength, void* inData, unsigned int* outLength, void** outData, int,
                      int, int release) -> DK_STATUS {
        *outLength = release ? 0 : inLength - 1;
        *outData = inData;
        return DK_NORMAL_COMPLETION;
    };
    ASSERT_EQ(DK_Register_Compression_Callbacks(id_, shorten, nullptr), DK_NORMAL_COMPLETION);
    f.next = 0;
    ASSERT_EQ(DK_Set_Encapsulated_Value_From_Function(id_, dicora::kPixelDataTag, &f, frameProvider), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Set_Next_Encapsulated_Value_From_Function(id_, dicora::kPixelDataTag, &f, frameProvider), DK_NORMAL_COMPLETION);
    node = dicora::DKI_GetTagInfo(msg, dicora::kPixelDataTag);
    ASSERT_EQ(node->values->length, 16u);
    EXPECT_EQ(node->values->value[12], 108) << "the second frame starts after the first's 100 bytes";
    EXPECT_EQ(node->valueLength, 16u + 108 + 208);
    ASSERT_EQ(DK_Register_Compression_Callbacks(id_, nullptr, nullptr), DK_NORMAL_COMPLETION);
    // an odd piece, and a VR the writer does not take
    Frames odd{{std::vector<unsigned char>(3, 1)}};
    EXPECT_EQ(DK_Set_Encapsulated_Value_From_Function(id_, dicora::kPixelDataTag, &odd, frameProvider),
              DK_CALLBACK_DATA_SIZE_UNEVEN);
    DK_Add_Nonstandard_Attribute(id_, 0x00511000, DK_VR_OL);
    EXPECT_EQ(DK_Set_Encapsulated_Value_From_Function(id_, 0x00511000, &f, frameProvider), DK_INCOMPATIBLE_VR);
}

TEST_F(Values, FrameSizeOfOneBitImagesIsCountedInBits) {
    DKI_MsgObj* msg = DKI_msgObjPtr(id_);
    DK_Set_Value_From_Int(id_, 0x00280100, 1);
    DK_Set_Value_From_Int(id_, 0x00280010, 3);
    DK_Set_Value_From_Int(id_, 0x00280011, 5);
    DK_Set_Value_From_Int(id_, 0x00280002, 1);
    uint32_t size = 0;
    ASSERT_EQ(dicora::DKI_FrameSize(msg, &size, false), DK_NORMAL_COMPLETION);
    EXPECT_EQ(size, 2u) << "15 bits";
    DK_Set_Value_From_Int(id_, 0x00280100, 0);
    EXPECT_EQ(dicora::DKI_FrameSize(msg, &size, false), DK_EMPTY_VALUE);
}

TEST_F(Values, ByteSwapTakesUnitsAcrossPieces) {
    ASSERT_EQ(DK_Add_Nonstandard_Attribute(id_, 0x00511000, DK_VR_OW), DK_NORMAL_COMPLETION);
    DKI_MsgObj* msg = DKI_msgObjPtr(id_);
    DKI_TagObj* node = dicora::DKI_GetTagInfo(msg, 0x00511000);
    const unsigned char a[3] = {1, 2, 3}, b[5] = {4, 5, 6, 7, 8};
    dicora::DKI_AppendBytes(msg, node, a, 3);
    dicora::DKI_AppendBytes(msg, node, b, 5);
    ASSERT_EQ(DK_Byte_Swap_OBOW(id_, 0x00511000), DK_NORMAL_COMPLETION);
    EXPECT_EQ(std::vector<unsigned char>(node->values->value, node->values->value + 3), (std::vector<unsigned char>{2, 1, 4}));
    EXPECT_EQ(std::vector<unsigned char>(node->values->next->value, node->values->next->value + 5),
              (std::vector<unsigned char>{3, 6, 5, 8, 7}));
    node->vr = DK_VR_OB;
    EXPECT_EQ(DK_Byte_Swap_OBOW(id_, 0x00511000), DK_NORMAL_COMPLETION);
    EXPECT_EQ(node->values->value[0], 2);
}

} // namespace
