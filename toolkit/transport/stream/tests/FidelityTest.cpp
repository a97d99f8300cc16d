// Files as other DICOM readers see them: group lengths that are written, files and pixel data
// cut short, US/SS attributes of implicit-VR files, and VRs the toolkit has no code for.
#include "korvia/test/Tools.h"
#include "StreamHelpers.h"

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

namespace {

using namespace dicora::test;
using korvia::test::Le32;

// Test files live in memory: a Feed hands the bytes to the reader and a Collected gathers what the
// writer puts out, so that tests can compare exact bytes. Disk files are needed for the log and
// for the external DICOM tools.
class Fidelity : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        dicora::test::g_standardSyntaxes = true;
        start();
        // A fatal failure here keeps the test body from running, so the tests can rely on a
        // registered app_.
        ASSERT_EQ(DK_Register_Application(&app_, "FIDELITY_TEST"), DK_NORMAL_COMPLETION);
    }
    int newFile() {
        int id = -1;
        // The name is only a label here, as the content comes through feedFile. A failure is
        // recorded without ending the test.
        EXPECT_EQ(DK_Create_Empty_File(&id, "test.dcm"), DK_NORMAL_COMPLETION);
        return id;
    }
    // The status is returned and not checked, because some tests expect the read to fail.
    DK_STATUS read(int id, const Bytes& bytes) {
        Feed f{bytes};
        return DK_Open_File(app_, id, &f, feedFile);
    }
    Bytes write(int id) {
        Collected c;
        // Writes unpadded and expects success; tests of refused writes call DK_Write_File
        // themselves to see the status.
        EXPECT_EQ(DK_Write_File(id, 0, &c, collectFile), DK_NORMAL_COMPLETION);
        return c.bytes;
    }
    // Reads the log file anew on each call, so a test sees what was logged up to that moment.
    std::string log() { return readFile(dir() / "quenwick.log"); }
    int app_ = -1;
};

// Preamble, prefix and a meta group holding only the transfer syntax, then the data set.
Bytes fileOf(const std::string& syntaxUid, const Bytes& dataSet) {
    Bytes uid(syntaxUid.begin(), syntaxUid.end());
    // A UI value must have even length and is padded with a zero byte: the 19 characters of kRle
    // become 20 bytes.
    if (uid.size() & 1) uid.push_back(0);
    // The meta group is explicit VR little endian whatever the data set uses. The length is put in
    // one byte, so the padded UID must stay below 256 bytes.
    Bytes syntax = hex("02 00 10 00 55 49") + Bytes{static_cast<unsigned char>(uid.size()), 0} + uid;
    // The group length counts what follows its own element: for kRle 8 header bytes and 20 of UID,
    // so 28. The data set then starts at 128 + 4 + 12 + 28 = 172.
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
    // The pixel element has length FFFFFFFF, so its end is known only from the delimiter
    // (FFFE,E0DD).
    Bytes pixels = hex("E0 7F 00 00 55 4C 04 00 24 00 00 00") + hex("E0 7F 10 00 4F 42 00 00 FF FF FF FF") +
                   hex("FE FF 00 E0 00 00 00 00") + hex("FE FF 00 E0 04 00 00 00 01 02 03 04");
    // Without the delimiter the bytes stop after a complete fragment, not in the middle of one, so
    // the missing delimiter is the only sign of the cut.
    return delimited ? pixels + hex("FE FF DD E0 00 00 00 00") : pixels;
}

// Gives the offset of the first match, or npos when there is none.
size_t find(const Bytes& in, const Bytes& what) {
    // Adding on the left side keeps the unsigned arithmetic from wrapping when the pattern is
    // longer than the data; the loop then does not run.
    for (size_t i = 0; i + what.size() <= in.size(); ++i)
        if (std::memcmp(in.data() + i, what.data(), what.size()) == 0) return i;
    return std::string::npos;
}

TEST_F(Fidelity, GroupLengthsWrittenAreTrueOrLeftOut) {
    // The first group length is true: (0008,0060) takes 8 header bytes and 2 value bytes, which
    // makes the 0A stated here and the 10 expected below.
    Bytes dataSet = hex("08 00 00 00 55 4C 04 00 0A 00 00 00") + hex("08 00 60 00 43 53 02 00 43 54") +
                    encapsulatedPixels(true);
    int id = newFile();
    ASSERT_EQ(read(id, fileOf(kRle, dataSet)), DK_NORMAL_COMPLETION);
    Bytes written = write(id);
    // a group holding undefined-length pixel data has no length to give
    EXPECT_EQ(find(written, hex("E0 7F 00 00")), std::string::npos);
    // The pattern is the whole 8-byte element header, so the value read below stands at offset 8
    // from the match.
    size_t at = find(written, hex("08 00 00 00 55 4C 04 00"));
    ASSERT_NE(at, std::string::npos) << "a group of defined lengths keeps its group length";
    EXPECT_EQ(Le32(written, at + 8), 10u);
    unsigned long length = 0;
    // Only the status counts here: asking for the length must work although the pixel data has no
    // defined length.
    EXPECT_EQ(DK_Get_File_Length(id, &length), DK_NORMAL_COMPLETION);

    int back = newFile();
    ASSERT_EQ(read(back, written), DK_NORMAL_COMPLETION);
    // Once the untrue group length is gone, a further read and write must change nothing.
    EXPECT_EQ(write(back), written);
    // The outside check runs only where the tool is installed; the byte checks above do not depend
    // on it.
    if (korvia::test::HaveTool("dcmdump")) {
        std::string path = (dir() / "rle.dcm").string(), out;
        writeFile(path, std::string(written.begin(), written.end()));
        EXPECT_EQ(korvia::test::RunTool("dcmdump " + path, &out), 0) << out;
        // dcmdump marks error lines with "E:", so its output is checked as well as its exit code.
        EXPECT_EQ(out.find("E:"), std::string::npos) << out;
    }
}

TEST_F(Fidelity, FilesAndPixelDataCutShortAreErrors) {
    Bytes prefixOnly(128, 0);
    prefixOnly.insert(prefixOnly.end(), {'D', 'I', 'C', 'M'});
    // 132 bytes end right after the prefix, before any meta group element.
    EXPECT_EQ(read(newFile(), prefixOnly), DK_UNEXPECTED_EOD);

    Bytes modality = hex("08 00 60 00 43 53 02 00 43 54");
    EXPECT_EQ(read(newFile(), fileOf(kRle, modality + encapsulatedPixels(false))), DK_UNEXPECTED_EOD);
    // The status alone would not tell this cut from the others, so the log text must name the
    // missing delimiter.
    EXPECT_NE(log().find("End of file encountered before sequence delimiter encountered"), std::string::npos);
    // This cut comes earlier: the stream ends right behind the pixel element's header, before the
    // item of the offset table.
    Bytes noOffsetTable = modality + hex("E0 7F 10 00 4F 42 00 00 FF FF FF FF");
    EXPECT_EQ(read(newFile(), fileOf(kRle, noOffsetTable)), DK_UNEXPECTED_EOD);
    // the same stream with its delimiter reads, and a meta group alone is a file without data set
    EXPECT_EQ(read(newFile(), fileOf(kRle, modality + encapsulatedPixels(true))), DK_NORMAL_COMPLETION);
    EXPECT_EQ(read(newFile(), fileOf(kExplicit, {})), DK_NORMAL_COMPLETION);
}

// Implicit little endian element.
Bytes element(uint32_t tag, const Bytes& value) {
    // Group and element are each written low byte first, so 0x00280106 becomes 28 00 06 01. No VR
    // follows, and only the lowest byte of the 32-bit length is filled, which limits values to 255
    // bytes.
    Bytes out{static_cast<unsigned char>(tag >> 16), static_cast<unsigned char>(tag >> 24),
              static_cast<unsigned char>(tag), static_cast<unsigned char>(tag >> 8),
              static_cast<unsigned char>(value.size()), 0, 0, 0};
    return out + value;
}

TEST_F(Fidelity, ImplicitUsOrSsFollowsPixelRepresentation) {
    // The same two bytes 00 FC are the number 0xFC00: 64512 when read as US, and 64512 - 65536 =
    // -1024 when read as SS.
    struct Case {
        int pixelRepresentation;
        DK_VR_CODE vr;
        long smallest;
    } cases[] = {{1, DK_VR_SS, -1024}, {0, DK_VR_US, 64512}};
    for (const Case& c : cases) {
        // The value of (0028,0103) stands before the attributes that depend on it, as tag order
        // demands. The bytes 18 FC are 0xFC18, which is 24 above 0xFC00 in either reading: -1000
        // or 64536.
        Bytes dataSet = element(0x00280103, {static_cast<unsigned char>(c.pixelRepresentation), 0}) +
                        element(0x00280106, hex("00 FC")) + element(0x00280120, hex("18 FC"));
        int mapping = -1;
        // inside a sequence the image's Pixel Representation holds
        Bytes item = element(0x00409216, hex("00 FC"));
        // The sequence (0040,9096) has undefined length and ends with a delimiter, while its
        // single item states its length: 8 header bytes and 2 value bytes give 10.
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
            // Each round works on a new file object, so the item's ID has to be fetched again
            // before its value is read.
            ASSERT_EQ(DK_Get_Value_To_Int(id, 0x00409096, &mapping), DK_NORMAL_COMPLETION);
            ASSERT_EQ(DK_Get_Value_To_LongInt(mapping, 0x00409216, &value), DK_NORMAL_COMPLETION);
            EXPECT_EQ(value, c.smallest);
            if (round == 2) break;
            // The writer takes the syntax from this meta attribute, so changing it is enough to
            // convert the file.
            DK_Set_Value_From_String(id, 0x00020010, round == 0 ? kExplicit : kImplicit);
            Bytes written = write(id);
            if (round == 0) {
                // Only the explicit file carries the VR letters, 53 53 for SS and 55 53 for US, so
                // there is nothing to look for after round 1.
                EXPECT_NE(find(written, c.vr == DK_VR_SS ? hex("28 00 06 01 53 53") : hex("28 00 06 01 55 53")),
                          std::string::npos);
            }
            int back = newFile();
            ASSERT_EQ(read(back, written), DK_NORMAL_COMPLETION);
            // The copy just read becomes the object of the next round, so an error in one
            // conversion is carried on and seen.
            id = back;
        }
    }
}

// Float Pixel Data's neighbours: OD Double Float Pixel Data, UC, UR and the 64-bit VRs
struct CodelessCase {
    uint32_t tag;
    const char* vr;
    // Value bytes in little-endian order, of even length and short enough for a one-byte length.
    Bytes value;
};

// The cases stand in ascending tag order, because the tests join them into a data set in this
// order and compare it with written bytes.
std::vector<CodelessCase> codelessCases() {
    return {
        {0x00080119, "UC", Bytes{'C', 'o', 'd', 'e'}},
        {0x00081190, "UR", Bytes{'h', 't', 't', 'p', ':', '/', '/', 'x'}},
        {0x00660040, "OL", hex("01 00 00 00")},
        {0x00720081, "OV", hex("02 00 00 00 00 00 00 00")},
        {0x00720082, "SV", hex("FF FF FF FF FF FF FF FF")},
        {0x00720083, "UV", hex("01 00 00 00 00 00 00 00")},
        {0x7FE00009, "OD", hex("00 00 00 00 00 00 F0 3F")},
    };
}

// Whether validation calls any VR of the object wrong.
bool anyWrongVR(int msg) {
    DK_Validation_Error* e = nullptr;
    bool wrong = false;
    // Any other status counts as no wrong VR, and other kinds of validation error are passed over:
    // these messages hold only a few attributes, far from a complete CT object.
    if (DK_Validate_Message(msg, &e, 1) == DK_DOES_NOT_VALIDATE) {
        // The first error comes from the validation call itself, so it is examined before the next
        // one is asked for. Once true, the result stays true.
        do wrong = wrong || e->status == DK_INVALID_VR_CODE;
        while (DK_Get_Next_Validate_Error(msg, &e) == DK_NORMAL_COMPLETION);
    }
    return wrong;
}

TEST_F(Fidelity, ValuesOfVRsWithoutCodeKeepTheirVR) {
    const std::vector<CodelessCase> cases = codelessCases();
    Bytes dataSet;
    for (const CodelessCase& c : cases) {
        // These VRs use the 12-byte explicit header: tag, VR, two zero bytes and a 32-bit length.
        // The UC case gives 08 00 19 01 55 43 00 00 04 00 00 00.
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
    for (const CodelessCase& c : cases) {
        DK_VR_CODE vr;
        int count;
        // The call only has to find the attribute; vr and count are not compared. The VR letters
        // are checked in the written bytes instead.
        ASSERT_EQ(DK_Get_Attribute_Info(id, c.tag, &vr, &count), DK_NORMAL_COMPLETION) << c.vr;
        Bytes header{static_cast<unsigned char>(c.tag >> 16), static_cast<unsigned char>(c.tag >> 24),
                     static_cast<unsigned char>(c.tag), static_cast<unsigned char>(c.tag >> 8),
                     static_cast<unsigned char>(c.vr[0]), static_cast<unsigned char>(c.vr[1])};
        // Header, length and value are searched as one run of bytes, so a right VR with a changed
        // length or value does not pass.
        EXPECT_NE(find(written, header + hex("00 00") + Bytes{static_cast<unsigned char>(c.value.size()), 0, 0, 0} + c.value),
                  std::string::npos)
            << c.vr;
    }
    // validated, such values are no wrong VR
    int msg = -1;
    // Validation is tried on a message opened with a service and a command, into which the same
    // data set bytes are decoded.
    ASSERT_EQ(DK_Open_Message(&msg, "STANDARD_CT", 0x0001), DK_NORMAL_COMPLETION);
    ASSERT_EQ(decode(msg, dataSet, EXPLICIT_LITTLE_ENDIAN), DK_NORMAL_COMPLETION);
    EXPECT_FALSE(anyWrongVR(msg));
    DK_Free_Message(&msg);
    // the data set goes out byte for byte as it came
    size_t start = file.size() - dataSet.size();
    // Only the tails are compared, since the meta group in front may be written differently from
    // the one that was read.
    EXPECT_EQ(Bytes(written.end() - static_cast<long>(dataSet.size()), written.end()), Bytes(file.begin() + static_cast<long>(start), file.end()));
}


// One value of each VR whose units change with the byte order, as little-endian bytes.
struct OrderCase {
    uint32_t tag;
    const char* vr;
    // Number of bytes that are reversed together. Text has 1 and stays as it is; AT has 2, because
    // a tag is a pair of 16-bit numbers and not one of 32 bits.
    int unit;
    Bytes value;
};

// Ascending tag order again, so that the joined cases form a valid data set that can be compared
// byte for byte.
std::vector<OrderCase> orderCases() {
    auto doubles = [](std::initializer_list<double> values) {
        Bytes out;
        for (double v : values) {
            unsigned char b[8];
            // This copies the host's own representation, which is the little-endian form the table
            // needs on a little-endian host.
            std::memcpy(b, &v, 8);
            out.insert(out.end(), b, b + 8);
        }
        return out;
    };
    // Shifting gives little-endian bytes on any host. 1099511627776 is 2 to the power of 40, so
    // only byte 5 is set: 00 00 00 00 00 01 00 00. A swap by 4-byte halves would therefore show.
    auto int64s = [](std::initializer_list<int64_t> values) {
        Bytes out;
        for (int64_t v : values)
            for (int i = 0; i < 8; ++i) out.push_back(static_cast<unsigned char>(static_cast<uint64_t>(v) >> (8 * i)));
        return out;
    };
    return {
        {0x00089459, "FL", 4, hex("00 00 C0 3F")},
        {0x00180088, "DS", 1, Bytes{'1', '.', '5', ' '}},
        {0x0018106E, "UL", 4, hex("78 56 34 12")},
        {0x00186020, "SL", 4, hex("FE FF FF FF 02 00 00 00")},
        {0x00189087, "FD", 8, doubles({-2.25})},
        {0x00189219, "SS", 2, hex("FB FF")},
        {0x00280010, "US", 2, hex("00 02")},
        {0x00281201, "OW", 2, hex("01 02 03 04 05 06")},
        {0x00660016, "OF", 4, hex("00 00 80 3F 00 00 00 C0")},
        {0x00660040, "OL", 4, hex("01 02 03 04 05 06 07 08")},
        {0x00720026, "AT", 2, hex("10 00 20 00 28 00 04 00")},
        {0x00720073, "OD", 8, doubles({1.5, -2.25, 1e300})},
        {0x00720081, "OV", 8, int64s({1, -1})},
        {0x00720082, "SV", 8, int64s({-5, 1099511627776})},
        {0x00720083, "UV", 8, int64s({3, 1099511627776})},
    };
}

// True for the VRs whose explicit header has two reserved bytes and a 32-bit length; the others
// have a 16-bit length right after the VR.
bool longLength(const char* vr) {
    for (const char* v : {"OB", "OW", "OL", "OF", "OD", "OV", "SV", "UV", "UN", "UT", "UC", "UR", "SQ"})
        if (std::strcmp(v, vr) == 0) return true;
    return false;
}

// Cases as an explicit-VR data set in one byte order.
Bytes orderedDataSet(bool bigEndian, const std::vector<OrderCase>& cases = orderCases()) {
    // Writes the low 16 bits of v in the chosen byte order; higher bits are dropped, so callers
    // split 32-bit numbers first.
    auto put16 = [&](Bytes& out, uint32_t v) {
        unsigned char a = static_cast<unsigned char>(v), b = static_cast<unsigned char>(v >> 8);
        out.insert(out.end(), bigEndian ? std::initializer_list<unsigned char>{b, a}
                                        : std::initializer_list<unsigned char>{a, b});
    };
    Bytes out;
    for (const OrderCase& c : cases) {
        // A tag is swapped within its two halves: 0x00080060 is 08 00 60 00 in little endian and
        // 00 08 00 60 in big endian.
        put16(out, c.tag >> 16);
        put16(out, c.tag & 0xFFFF);
        // The VR is two characters and reads the same in both byte orders.
        out.insert(out.end(), {static_cast<unsigned char>(c.vr[0]), static_cast<unsigned char>(c.vr[1])});
        uint32_t n = static_cast<uint32_t>(c.value.size());
        if (longLength(c.vr)) {
            out.insert(out.end(), {0, 0});
            // The two halves of the length trade places as well as their bytes: a length of 8 is
            // 08 00 00 00 in little endian and 00 00 00 08 in big endian.
            put16(out, bigEndian ? n >> 16 : n & 0xFFFF);
            put16(out, bigEndian ? n & 0xFFFF : n >> 16);
        } else {
            put16(out, n);
        }
        Bytes value = c.value;
        // The table holds little-endian values, so only big endian needs work: each unit is
        // reversed in place. The OW value 01 02 03 04 05 06 with unit 2 becomes 02 01 04 03 06 05.
        if (bigEndian)
            for (size_t at = 0; at + static_cast<size_t>(c.unit) <= value.size(); at += static_cast<size_t>(c.unit))
                std::reverse(value.begin() + static_cast<long>(at), value.begin() + static_cast<long>(at) + c.unit);
        out = out + value;
    }
    return out;
}

// The data set of a file, what follows its meta group, in hex: a failure shows where it differs.
std::string dataSetOf(const Bytes& file) {
    // Anything shorter than preamble, prefix and group length element (128 + 4 + 12 = 144 bytes)
    // gives an empty string, which also keeps the read at 140 within bounds.
    if (file.size() < 144) return {};
    std::string out;
    char text[4];
    // The group length value stands at 140 and counts from 144. With an explicit syntax UID alone
    // it is 28, so the data set starts at 172.
    for (size_t at = 144 + Le32(file, 140); at < file.size(); ++at) {
        std::snprintf(text, sizeof text, "%02X ", file[at]);
        out += text;
    }
    return out;
}

const char* kBigEndian = "1.2.840.10008.1.2.2";

TEST_F(Fidelity, MultiByteValuesChangeByteOrderAsDcmconvDoes) {
    const Bytes little = orderedDataSet(false), big = orderedDataSet(true);
    // One direction of conversion: the syntax and bytes read, the syntax written, the expected
    // data set as hex text, and the dcmconv option for the same step.
    struct Way {
        const char* from;
        const Bytes* in;
        const char* to;
        TRANSFER_SYNTAX syntax;
        std::string out;
        const char* option;
    } ways[] = {{kBigEndian, &big, kExplicit, EXPLICIT_LITTLE_ENDIAN, dataSetOf(fileOf(kExplicit, little)), "+te"},
                {kExplicit, &little, kBigEndian, EXPLICIT_BIG_ENDIAN, dataSetOf(fileOf(kBigEndian, big)), "+tb"}};
    for (const Way& w : ways) {
        Bytes file = fileOf(w.from, *w.in);
        // written anew with the other syntax
        int id = newFile();
        ASSERT_EQ(read(id, file), DK_NORMAL_COMPLETION) << w.from;
        ASSERT_EQ(DK_Set_Value_From_String(id, 0x00020010, w.to), DK_NORMAL_COMPLETION);
        EXPECT_EQ(dataSetOf(write(id)), w.out) << w.from << " written as " << w.to;
        // duplicated into the other syntax
        int source = newFile(), copy = -1;
        // The duplicate is made from a file read afresh, because the first object's syntax has
        // already been changed.
        ASSERT_EQ(read(source, file), DK_NORMAL_COMPLETION);
        ASSERT_EQ(DK_Duplicate_Message(source, &copy, w.syntax, nullptr, nullptr), DK_NORMAL_COMPLETION);
        EXPECT_EQ(dataSetOf(write(copy)), w.out) << w.from << " duplicated as " << w.to;
        // The objects are freed ahead of the tool check, whose continue skips the rest of the
        // round.
        DK_Free_File(&copy);
        DK_Free_File(&source);
        DK_Free_File(&id);
        // and the peer converts the same file to the same bytes
        if (!korvia::test::HaveTool("dcmconv")) continue;
        std::string in = (dir() / "order-in.dcm").string(), out = (dir() / "order-out.dcm").string(), text;
        writeFile(in, std::string(file.begin(), file.end()));
        ASSERT_EQ(korvia::test::RunTool(std::string("dcmconv ") + w.option + " " + in + " " + out, &text), 0) << text;
        // dcmconv writes a meta group of its own. dataSetOf steps over it by its stated length, so
        // only the data sets are compared.
        std::string theirs = readFile(out);
        EXPECT_EQ(dataSetOf(Bytes(theirs.begin(), theirs.end())), w.out) << "dcmconv " << w.option;
    }
}

TEST_F(Fidelity, ImplicitValuesOfVRsWithoutCodeTakeTheDictionaryVR) {
    Bytes implicit, explicitVR;
    for (const CodelessCase& c : codelessCases()) {
        // The implicit stream carries no VR, so the letters expected in the explicit one can come
        // only from the dictionary. The OL header 66 00 40 00 04 00 00 00 has to become 66 00 40
        // 00 4F 4C 00 00 04 00 00 00.
        implicit = implicit + element(c.tag, c.value);
        Bytes header{static_cast<unsigned char>(c.tag >> 16), static_cast<unsigned char>(c.tag >> 24),
                     static_cast<unsigned char>(c.tag), static_cast<unsigned char>(c.tag >> 8),
                     static_cast<unsigned char>(c.vr[0]), static_cast<unsigned char>(c.vr[1]), 0, 0,
                     static_cast<unsigned char>(c.value.size()), 0, 0, 0};
        explicitVR = explicitVR + header + c.value;
    }
    Bytes file = fileOf(kImplicit, implicit);
    int id = newFile();
    ASSERT_EQ(read(id, file), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Set_Value_From_String(id, 0x00020010, kExplicit), DK_NORMAL_COMPLETION);
    // The expected text is built from the case table and not from anything the toolkit has
    // written.
    const std::string expected = dataSetOf(fileOf(kExplicit, explicitVR));
    EXPECT_EQ(dataSetOf(write(id)), expected);
    int msg = -1;
    ASSERT_EQ(DK_Open_Message(&msg, "STANDARD_CT", 0x0001), DK_NORMAL_COMPLETION);
    // The implicit bytes go into a message as well, to check that validation accepts the VRs found
    // by tag.
    ASSERT_EQ(decode(msg, implicit, IMPLICIT_LITTLE_ENDIAN), DK_NORMAL_COMPLETION);
    EXPECT_FALSE(anyWrongVR(msg));
    DK_Free_Message(&msg);
    if (!korvia::test::HaveTool("dcmconv")) return;
    std::string in = (dir() / "implicit.dcm").string(), out = (dir() / "explicit.dcm").string(), text;
    writeFile(in, std::string(file.begin(), file.end()));
    ASSERT_EQ(korvia::test::RunTool("dcmconv +te " + in + " " + out, &text), 0) << text;
    std::string theirs = readFile(out);
    EXPECT_EQ(dataSetOf(Bytes(theirs.begin(), theirs.end())), expected) << "dcmconv +te";
}

TEST_F(Fidelity, NativePixelDataIsNotWrittenUnderAnEncapsulatedSyntax) {
    // A 2 by 2 image with 8 bits allocated, whose 4 pixel bytes are stored with a defined length
    // and so are native.
    Bytes dataSet = hex("28 00 10 00 55 53 02 00 02 00") + hex("28 00 11 00 55 53 02 00 02 00") +
                    hex("28 00 00 01 55 53 02 00 08 00") + hex("E0 7F 10 00 4F 57 00 00 04 00 00 00 01 02 03 04");
    int id = newFile();
    ASSERT_EQ(read(id, fileOf(kExplicit, dataSet)), DK_NORMAL_COMPLETION);
    // Setting the syntax succeeds even though the pixel data does not fit it; the refusal comes
    // with the write.
    ASSERT_EQ(DK_Set_Message_Transfer_Syntax(id, RLE), DK_NORMAL_COMPLETION);
    Collected c;
    EXPECT_EQ(DK_Write_File(id, 0, &c, collectFile), DK_INVALID_TRANSFER_SYNTAX);
    EXPECT_TRUE(c.bytes.empty()) << "nothing of the file is handed out";
    EXPECT_NE(log().find("Pixel data is not encapsulated but the transfer syntax is"), std::string::npos);
    // under a native syntax again the file is written as before
    ASSERT_EQ(DK_Set_Message_Transfer_Syntax(id, EXPLICIT_LITTLE_ENDIAN), DK_NORMAL_COMPLETION);
    // The refused write must leave the object usable: its data set comes out as it was read.
    EXPECT_EQ(dataSetOf(write(id)), dataSetOf(fileOf(kExplicit, dataSet)));
}

TEST_F(Fidelity, AddedValuesOfVRsWithoutCodeAreWrittenWithTheDictionaryVR) {
    std::vector<OrderCase> cases = {{0x00080060, "CS", 1, Bytes{'C', 'T'}},
                                    {0x00080119, "UC", 1, Bytes{'C', 'o', 'd', 'e'}},
                                    {0x00081190, "UR", 1, Bytes{'h', 't', 't', 'p', ':', '/', '/', 'x'}}};
    // Adds the OD, OV, SV and UV cases. FD has 8-byte units too but is left out. Their tags follow
    // those above, so the list stays in tag order.
    for (const OrderCase& c : orderCases())
        if (c.unit == 8 && std::strcmp(c.vr, "FD") != 0) cases.push_back(c);
    int id = newFile();
    // The file starts with the CS element alone; the loop below begins at index 1 because this
    // case is already there.
    ASSERT_EQ(read(id, fileOf(kExplicit, orderedDataSet(false, {cases[0]}))), DK_NORMAL_COMPLETION);
    int msg = -1;
    ASSERT_EQ(DK_Open_Message(&msg, "STANDARD_CT", 0x0001), DK_NORMAL_COMPLETION);
    for (size_t i = 1; i < cases.size(); ++i)
        for (int object : {id, msg}) {
            // Only the tag is given, no VR, so the VR letters expected in the written file have to
            // be found through the dictionary.
            ASSERT_EQ(DK_Add_Standard_Attribute(object, cases[i].tag), DK_NORMAL_COMPLETION) << cases[i].vr;
            // The buffer holds the table's little-endian bytes; the big-endian write further down
            // must reverse them by unit.
            ASSERT_EQ(DK_Set_Value_From_Buffer(object, cases[i].tag, cases[i].value.data(), cases[i].value.size()),
                      DK_NORMAL_COMPLETION)
                << cases[i].vr;
        }
    EXPECT_FALSE(anyWrongVR(msg));
    DK_Free_Message(&msg);
    EXPECT_EQ(dataSetOf(write(id)), dataSetOf(fileOf(kExplicit, orderedDataSet(false, cases))));
    ASSERT_EQ(DK_Set_Value_From_String(id, 0x00020010, kBigEndian), DK_NORMAL_COMPLETION);
    // The same object is written a second time, now in big endian, which shows that the first
    // write did not alter its values.
    EXPECT_EQ(dataSetOf(write(id)), dataSetOf(fileOf(kBigEndian, orderedDataSet(true, cases))));
    DK_Free_File(&id);
}

// A file is written in the same bytes, and refused alike, whether an application's callbacks take
// part or not (with them the syntax is read again once they are attached), padded or not.
TEST_F(Fidelity, FilesWrittenWithAndWithoutAnApplicationAreTheSameBytesAndRefusals) {
    // Two text elements without any pixel data, so they fit each of the native syntaxes tried.
    const Bytes plain = hex("08 00 60 00 43 53 02 00 43 54") + hex("10 00 10 00 50 4E 04 00 44 6F 65 5E");
    const Bytes native = hex("28 00 10 00 55 53 02 00 02 00") + hex("E0 7F 10 00 4F 57 00 00 04 00 00 00 01 02 03 04");
    struct Case {
        const char* name;
        const char* read;   // the syntax the file is read in
        const char* syntax; // the one it is then given; nullptr: as read, "": none
        Bytes dataSet;
        DK_STATUS expected;
    };
    const Case cases[] = {
        {"explicit", kExplicit, nullptr, plain, DK_NORMAL_COMPLETION},
        {"implicit", kExplicit, kImplicit, plain, DK_NORMAL_COMPLETION},
        {"big endian", kExplicit, kBigEndian, plain, DK_NORMAL_COMPLETION},
        {"encapsulated pixels", kRle, nullptr, plain + encapsulatedPixels(true), DK_NORMAL_COMPLETION},
        {"native pixels under an encapsulated syntax", kExplicit, kRle, native, DK_INVALID_TRANSFER_SYNTAX},
        {"an unknown syntax", kExplicit, "1.2.3.4", plain, DK_INVALID_TRANSFER_SYNTAX},
        {"no syntax", kExplicit, "", plain, DK_INVALID_TRANSFER_SYNTAX},
    };
    for (const Case& c : cases)
        for (int pad : {0, 16}) {
            SCOPED_TRACE(std::string(c.name) + (pad ? ", padded" : ""));
            int id = newFile();
            ASSERT_EQ(read(id, fileOf(c.read, c.dataSet)), DK_NORMAL_COMPLETION);
            // The three forms of syntax: an empty string deletes the attribute, a text replaces
            // it, and nullptr leaves the one that was read.
            if (c.syntax && !*c.syntax) {
                ASSERT_EQ(DK_Delete_Attribute(id, 0x00020010), DK_NORMAL_COMPLETION);
            } else if (c.syntax) {
                ASSERT_EQ(DK_Set_Value_From_String(id, 0x00020010, c.syntax), DK_NORMAL_COMPLETION);
            }
            Collected own, called;
            EXPECT_EQ(DK_Write_File(id, pad, &own, collectFile), c.expected);
            EXPECT_EQ(DK_Write_File_By_Callback(app_, id, pad, &called, collectFile), c.expected);
            // Compared after refusals too, where both must be empty.
            EXPECT_EQ(own.bytes, called.bytes);
            // A write gives either bytes and success or a refusal and nothing; a partly written
            // file would fail here.
            EXPECT_EQ(own.bytes.empty(), c.expected != DK_NORMAL_COMPLETION);
            if (c.expected == DK_NORMAL_COMPLETION) {
                const std::string uid = c.syntax ? c.syntax : c.read;
                EXPECT_NE(find(own.bytes, Bytes(uid.begin(), uid.end())), std::string::npos) << "written in its syntax";
                // encapsulated pixels leave the file's length undefined: the pad stays its smallest
                if (pad && std::strcmp(c.read, kRle) != 0) {
                    // The padding applies to the whole file, so the size checked includes the
                    // preamble and the meta group.
                    EXPECT_EQ(own.bytes.size() % 16, 0u);
                }
            }
            DK_Free_File(&id);
        }
}

} // namespace
