// Files as other DICOM readers see them: group lengths that are written, files and pixel data
// cut short, US/SS attributes of implicit-VR files, and VRs the toolkit has no code for.
#include "korvia/test/Tools.h"
#include "StreamHelpers.h"

#include <cstring>
#include <string>

namespace {

using namespace dicora::test;
using korvia::test::Le32;

class Fidelity : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        dicora::test::g_standardSyntaxes = true;
        start();
        ASSERT_EQ(DK_Register_Application(&app_, "FIDELITY_TEST"), DK_NORMAL_COMPLETION);
    }
    int newFile() {
        int id = -1;
        EXPECT_EQ(DK_Create_Empty_File(&id, "test.dcm"), DK_NORMAL_COMPLETION);
        return id;
    }
    DK_STATUS read(int id, const Bytes& bytes) {
        Feed f{bytes};
        return DK_Open_File(app_, id, &f, feedFile);
    }
    Bytes write(int id) {
        Collected c;
        EXPECT_EQ(DK_Write_File(id, 0, &c, collectFile), DK_NORMAL_COMPLETION);
        return c.bytes;
    }
    std::string log() { return readFile(dir() / "quenwick.log"); }
    int app_ = -1;
};

// Preamble, prefix and a meta group holding only the transfer syntax, then the data set.
Bytes fileOf(const std::string& syntaxUid, const Bytes& dataSet) {
    Bytes uid(syntaxUid.begin(), syntaxUid.end());
    if (uid.size() & 1) uid.push_back(0);
    Bytes syntax = hex("02 00 10 00 55 49") + Bytes{static_cast<unsigned char>(uid.size()), 0} + uid;
    Bytes length = hex("02 00 00 00 55 4C 04 00") + Bytes{static_cast<unsigned char>(syntax.size()), 0, 0, 0};
    Bytes file(128, 0);
    file.insert(file.end(), {'D', 'I', 'C', 'M'});
    return file + length + syntax + dataSet;
}

const char* kRle = "1.2.840.10008.1.2.5";
const char* kImplicit = "1.2.840.10008.1.2";
const char* kExplicit = "1.2.840.10008.1.2.1";

// (7FE0,0000) then encapsulated pixel data: an empty offset table and one fragment.
Bytes encapsulatedPixels(bool delimited) {
    Bytes pixels = hex("E0 7F 00 00 55 4C 04 00 24 00 00 00") + hex("E0 7F 10 00 4F 42 00 00 FF FF FF FF") +
                   hex("FE FF 00 E0 00 00 00 00") + hex("FE FF 00 E0 04 00 00 00 01 02 03 04");
    return delimited ? pixels + hex("FE FF DD E0 00 00 00 00") : pixels;
}

size_t find(const Bytes& in, const Bytes& what) {
    for (size_t i = 0; i + what.size() <= in.size(); ++i)
        if (std::memcmp(in.data() + i, what.data(), what.size()) == 0) return i;
    return std::string::npos;
}

TEST_F(Fidelity, GroupLengthsWrittenAreTrueOrLeftOut) {
    Bytes dataSet = hex("08 00 00 00 55 4C 04 00 0A 00 00 00") + hex("08 00 60 00 43 53 02 00 43 54") +
                    encapsulatedPixels(true);
    int id = newFile();
    ASSERT_EQ(read(id, fileOf(kRle, dataSet)), DK_NORMAL_COMPLETION);
    Bytes written = write(id);
    // a group holding undefined-length pixel data has no length to give
    EXPECT_EQ(find(written, hex("E0 7F 00 00")), std::string::npos);
    size_t at = find(written, hex("08 00 00 00 55 4C 04 00"));
    ASSERT_NE(at, std::string::npos) << "a group of defined lengths keeps its group length";
    EXPECT_EQ(Le32(written, at + 8), 10u);
    unsigned long length = 0;
    EXPECT_EQ(DK_Get_File_Length(id, &length), DK_NORMAL_COMPLETION);

    int back = newFile();
    ASSERT_EQ(read(back, written), DK_NORMAL_COMPLETION);
    EXPECT_EQ(write(back), written);
    if (korvia::test::HaveTool("dcmdump")) {
        std::string path = (dir() / "rle.dcm").string(), out;
        writeFile(path, std::string(written.begin(), written.end()));
        EXPECT_EQ(korvia::test::RunTool("dcmdump " + path, &out), 0) << out;
        EXPECT_EQ(out.find("E:"), std::string::npos) << out;
    }
}

TEST_F(Fidelity, FilesAndPixelDataCutShortAreErrors) {
    Bytes prefixOnly(128, 0);
    prefixOnly.insert(prefixOnly.end(), {'D', 'I', 'C', 'M'});
    EXPECT_EQ(read(newFile(), prefixOnly), DK_UNEXPECTED_EOD);

    Bytes modality = hex("08 00 60 00 43 53 02 00 43 54");
    EXPECT_EQ(read(newFile(), fileOf(kRle, modality + encapsulatedPixels(false))), DK_UNEXPECTED_EOD);
    EXPECT_NE(log().find("End of file encountered before sequence delimiter encountered"), std::string::npos);
    Bytes noOffsetTable = modality + hex("E0 7F 10 00 4F 42 00 00 FF FF FF FF");
    EXPECT_EQ(read(newFile(), fileOf(kRle, noOffsetTable)), DK_UNEXPECTED_EOD);
    // the same stream with its delimiter reads, and a meta group alone is a file without data set
    EXPECT_EQ(read(newFile(), fileOf(kRle, modality + encapsulatedPixels(true))), DK_NORMAL_COMPLETION);
    EXPECT_EQ(read(newFile(), fileOf(kExplicit, {})), DK_NORMAL_COMPLETION);
}

// Implicit little endian element.
Bytes element(uint32_t tag, const Bytes& value) {
    Bytes out{static_cast<unsigned char>(tag >> 16), static_cast<unsigned char>(tag >> 24),
              static_cast<unsigned char>(tag), static_cast<unsigned char>(tag >> 8),
              static_cast<unsigned char>(value.size()), 0, 0, 0};
    return out + value;
}

TEST_F(Fidelity, ImplicitUsOrSsFollowsPixelRepresentation) {
    struct Case {
        int pixelRepresentation;
        DK_VR_CODE vr;
        long smallest;
    } cases[] = {{1, DK_VR_SS, -1024}, {0, DK_VR_US, 64512}};
    for (const Case& c : cases) {
        Bytes dataSet = element(0x00280103, {static_cast<unsigned char>(c.pixelRepresentation), 0}) +
                        element(0x00280106, hex("00 FC")) + element(0x00280120, hex("18 FC"));
        int mapping = -1;
        // inside a sequence the image's Pixel Representation holds
        Bytes item = element(0x00409216, hex("00 FC"));
        dataSet = dataSet + hex("40 00 96 90 FF FF FF FF FE FF 00 E0") +
                  Bytes{static_cast<unsigned char>(item.size()), 0, 0, 0} + item + hex("FE FF DD E0 00 00 00 00");
        int id = newFile();
        ASSERT_EQ(read(id, fileOf(kImplicit, dataSet)), DK_NORMAL_COMPLETION);
        // read, then written in explicit VR and read back, then in implicit VR again
        for (int round = 0; round < 3; ++round) {
            DK_VR_CODE vr;
            int count;
            ASSERT_EQ(DK_Get_Attribute_Info(id, 0x00280106, &vr, &count), DK_NORMAL_COMPLETION);
            EXPECT_EQ(vr, c.vr) << c.pixelRepresentation;
            long value = 0;
            ASSERT_EQ(DK_Get_Value_To_LongInt(id, 0x00280106, &value), DK_NORMAL_COMPLETION);
            EXPECT_EQ(value, c.smallest) << c.pixelRepresentation << " round " << round;
            ASSERT_EQ(DK_Get_Value_To_LongInt(id, 0x00280120, &value), DK_NORMAL_COMPLETION);
            EXPECT_EQ(value, c.smallest + 24);
            ASSERT_EQ(DK_Get_Value_To_Int(id, 0x00409096, &mapping), DK_NORMAL_COMPLETION);
            ASSERT_EQ(DK_Get_Value_To_LongInt(mapping, 0x00409216, &value), DK_NORMAL_COMPLETION);
            EXPECT_EQ(value, c.smallest);
            if (round == 2) break;
            DK_Set_Value_From_String(id, 0x00020010, round == 0 ? kExplicit : kImplicit);
            Bytes written = write(id);
            if (round == 0) {
                EXPECT_NE(find(written, c.vr == DK_VR_SS ? hex("28 00 06 01 53 53") : hex("28 00 06 01 55 53")),
                          std::string::npos);
            }
            int back = newFile();
            ASSERT_EQ(read(back, written), DK_NORMAL_COMPLETION);
            id = back;
        }
    }
}

TEST_F(Fidelity, ValuesOfVRsWithoutCodeKeepTheirVR) {
    // Float Pixel Data's neighbours: OD Double Float Pixel Data, UC, UR and the 64-bit VRs
    struct Case {
        uint32_t tag;
        const char* vr;
        Bytes value;
    } cases[] = {
        {0x00080119, "UC", Bytes{'C', 'o', 'd', 'e'}},
        {0x00081190, "UR", Bytes{'h', 't', 't', 'p', ':', '/', '/', 'x'}},
        {0x00660040, "OL", hex("01 00 00 00")},
        {0x00720082, "SV", hex("FF FF FF FF FF FF FF FF")},
        {0x00720083, "UV", hex("01 00 00 00 00 00 00 00")},
        {0x7FE00009, "OD", hex("00 00 00 00 00 00 F0 3F")},
    };
    Bytes dataSet;
    for (const Case& c : cases) {
        Bytes header{static_cast<unsigned char>(c.tag >> 16), static_cast<unsigned char>(c.tag >> 24),
                     static_cast<unsigned char>(c.tag), static_cast<unsigned char>(c.tag >> 8),
                     static_cast<unsigned char>(c.vr[0]), static_cast<unsigned char>(c.vr[1]), 0, 0,
                     static_cast<unsigned char>(c.value.size()), 0, 0, 0};
        dataSet = dataSet + header + c.value;
    }
    Bytes file = fileOf(kExplicit, dataSet);
    int id = newFile();
    ASSERT_EQ(read(id, file), DK_NORMAL_COMPLETION);
    Bytes written = write(id);
    for (const Case& c : cases) {
        DK_VR_CODE vr;
        int count;
        ASSERT_EQ(DK_Get_Attribute_Info(id, c.tag, &vr, &count), DK_NORMAL_COMPLETION) << c.vr;
        Bytes header{static_cast<unsigned char>(c.tag >> 16), static_cast<unsigned char>(c.tag >> 24),
                     static_cast<unsigned char>(c.tag), static_cast<unsigned char>(c.tag >> 8),
                     static_cast<unsigned char>(c.vr[0]), static_cast<unsigned char>(c.vr[1])};
        EXPECT_NE(find(written, header + hex("00 00") + Bytes{static_cast<unsigned char>(c.value.size()), 0, 0, 0} + c.value),
                  std::string::npos)
            << c.vr;
    }
    // validated, such values are no wrong VR
    int msg = -1;
    ASSERT_EQ(DK_Open_Message(&msg, "STANDARD_CT", 0x0001), DK_NORMAL_COMPLETION);
    ASSERT_EQ(decode(msg, dataSet, EXPLICIT_LITTLE_ENDIAN), DK_NORMAL_COMPLETION);
    DK_Validation_Error* e = nullptr;
    if (DK_Validate_Message(msg, &e, 1) == DK_DOES_NOT_VALIDATE) {
        do EXPECT_NE(e->status, DK_INVALID_VR_CODE) << std::hex << e->tag;
        while (DK_Get_Next_Validate_Error(msg, &e) == DK_NORMAL_COMPLETION);
    }
    DK_Free_Message(&msg);
    // the data set goes out byte for byte as it came
    size_t start = file.size() - dataSet.size();
    EXPECT_EQ(Bytes(written.end() - static_cast<long>(dataSet.size()), written.end()), Bytes(file.begin() + static_cast<long>(start), file.end()));
}

} // namespace
