#include "ObjectsFixture.h"

#include "korvia/objects/DICOMFile.h"

#include <sys/resource.h>
#include <zlib.h>

#include <csignal>

namespace korvia::objects::test {

class FileTest : public ObjectsTest {
protected:
    void SetUp() override {
        ObjectsTest::SetUp();
        if (!haveTool("dump2dcm") || !haveTool("dcmdump")) GTEST_SKIP() << "dcmtk tools are not installed";
        start(library_);
    }
    std::string tag(CDICOMFile& file, uint32_t t, bool convert = false) {
        char buffer[CDICOMFile::kTagTextSize] = {};
        EXPECT_TRUE(file.GetTag(t, buffer, convert)) << std::hex << t;
        return buffer;
    }
    CDICOMLibrary library_;
};

// dcmtk-made files of each shape read into one object form and give their values.
TEST_F(FileTest, ReadsDicomFilesAndBareDataSetsMadeByDcmtk) {
    struct Case {
        const char* name;
        std::vector<std::string> options;
        bool messageForm;
    } cases[] = {
        {"implicit.dcm", {"+ti"}, false},
        {"bigendian.dcm", {"+tb"}, false},
        {"explicit.dcm", {"+te"}, false},
        {"bare-implicit.dcm", {"-F", "+ti"}, true},
        {"bare-explicit.dcm", {"-F", "+te"}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ASSERT_TRUE(makeFile(path(c.name), imageDump(), c.options));
        CDICOMFile file(&library_);
        ASSERT_TRUE(file.ReadImageFile(path(c.name).c_str())) << file.GetErrorMessage();
        EXPECT_EQ(file.IsMessageForm(), c.messageForm);
        // Whatever it was read in, the object is encoded in explicit little endian from now on.
        EXPECT_EQ(file.m_transferSyntax, EXPLICIT_LITTLE_ENDIAN);
        EXPECT_EQ(tag(file, 0x00100010), "LAST^FIRST^M^^");
        EXPECT_EQ(tag(file, 0x00100010, true), "LAST,FIRST M");
        EXPECT_EQ(tag(file, 0x00080020, true), "2008/01/31");
        EXPECT_EQ(tag(file, 0x00080030, true), "12:34:56");
        EXPECT_EQ(tag(file, 0x00020003), "1.2.826.0.1.3680043.2.1.4711.1");
        EXPECT_TRUE(file.HasPixelData());
    }
}

// A whole image larger than the reads the object layer makes: the pixel data's rest is read
// straight into the toolkit's place for it, and every pixel arrives, in either byte order.
TEST_F(FileTest, LargeImagesReadWholeKeepEveryPixel) {
    const int rows = 400;  // 320,000 bytes of pixel data; dump2dcm takes lines up to 1,000,000 characters
    for (const char* option : {"+te", "+tb"}) {
        SCOPED_TRACE(option);
        ASSERT_TRUE(makeFile(path("large.dcm"), imageDump(rows), {option}));
        CDICOMFile file(&library_);
        ASSERT_TRUE(file.ReadImageFile(path("large.dcm").c_str())) << file.GetErrorMessage();
        std::vector<unsigned char> bytes;
        DK_ValueReceiver collect = [](int, uint32_t, void* user, int length, void* data, int, int) -> DK_STATUS {
            auto* to = static_cast<std::vector<unsigned char>*>(user);
            to->insert(to->end(), static_cast<unsigned char*>(data), static_cast<unsigned char*>(data) + length);
            return DK_NORMAL_COMPLETION;
        };
        ASSERT_EQ(DK_Get_Value_To_Function(file.GetObjectID(), 0x7FE00010, &bytes, collect), DK_NORMAL_COMPLETION);
        ASSERT_EQ(bytes.size(), size_t(rows * rows * 2));
        int wrong = 0;  // native (little-endian) words in memory
        for (int i = 0; i < rows * rows; ++i)
            wrong += (bytes[size_t(2 * i)] | bytes[size_t(2 * i + 1)] << 8) != (i * 3) % 256;
        EXPECT_EQ(wrong, 0);
    }
}

TEST_F(FileTest, HeaderReadStopsBeforeThePixelData) {
    // a short header, and one that its comment makes longer than several of the read's blocks
    const std::string comment(10000, 'c');
    for (const std::string& extra : {std::string(), "(0020,4000) LT [" + comment + "]\n"}) {
        SCOPED_TRACE(extra.size());
        ASSERT_TRUE(makeFile(path("ct.dcm"), extra + imageDump(64)));
        CDICOMFile file(&library_);
        ASSERT_TRUE(file.ReadFileHeader(path("ct.dcm").c_str())) << dicomLog();
        EXPECT_EQ(tag(file, 0x00280010), "64");
        if (!extra.empty()) {
            std::string read(comment.size() + 1, '\0');
            ASSERT_EQ(DK_Get_Value_To_String(file.GetObjectID(), 0x00204000, int(read.size()), read.data()),
                      DK_NORMAL_COMPLETION);
            EXPECT_EQ(read.c_str(), comment);
        }
        EXPECT_FALSE(file.HasPixelData());
        EXPECT_TRUE(file.RemovePixelData());
    }
}

TEST_F(FileTest, WritesFilesThatDcmdumpReads) {
    ASSERT_TRUE(makeFile(path("in.dcm"), imageDump(), {"+ti"}));
    CDICOMFile file(&library_);
    library_.SetAETitle("KORVIA_SRC");
    ASSERT_TRUE(file.ReadImageFile(path("in.dcm").c_str()));
    ASSERT_TRUE(file.SetTag(0x00100010, "NEW^NAME"));
    // Added first, then given in display form and stored in DICOM form.
    ASSERT_TRUE(file.SetTag(0x00100030, "2001/02/03", true));
    ASSERT_TRUE(file.SetToMessage());
    ASSERT_TRUE(file.Write(path("out.dcm").c_str())) << file.GetErrorMessage();
    EXPECT_TRUE(file.Close());
    std::string dump = dcmdump(path("out.dcm"));
    EXPECT_NE(dump.find("[NEW^NAME]"), std::string::npos) << dump;
    EXPECT_NE(dump.find("(0010,0030) DA [20010203]"), std::string::npos) << dump;
    EXPECT_NE(dump.find("=LittleEndianExplicit"), std::string::npos) << dump;
    EXPECT_NE(dump.find("(0002,0016) AE [KORVIA_SRC]"), std::string::npos) << dump;
    EXPECT_NE(dump.find("(0002,0001) OB 00\\01"), std::string::npos) << dump;
    EXPECT_NE(dump.find("(0002,0003) UI [1.2.826.0.1.3680043.2.1.4711.1]"), std::string::npos) << dump;
    EXPECT_NE(dump.find("(7fe0,0010) OW"), std::string::npos) << dump;

    // A bare data set comes back as a PS3.10 file.
    ASSERT_TRUE(makeFile(path("bare.dcm"), imageDump(), {"-F", "+ti"}));
    CDICOMFile bare(&library_);
    ASSERT_TRUE(bare.ReadImageFile(path("bare.dcm").c_str()));
    ASSERT_TRUE(bare.Write(path("bare-out.dcm").c_str())) << bare.GetErrorMessage();
    bare.Close();
    EXPECT_TRUE(CDICOMFile::IsDICOMFile(path("bare-out.dcm").c_str()));
    EXPECT_NE(dcmdump(path("bare-out.dcm")).find("[LAST^FIRST^M^^]"), std::string::npos);
}

TEST_F(FileTest, GuessesTheSyntaxOfABareDataSetFromItsFirstElement) {
    struct Case {
        std::vector<unsigned char> bytes;
        TRANSFER_SYNTAX expected;
    } cases[] = {
        {{0x08, 0x00, 0x05, 0x00, 'C', 'S', 0x0A, 0x00}, EXPLICIT_LITTLE_ENDIAN},
        {{0x00, 0x08, 0x00, 0x05, 'C', 'S', 0x00, 0x0A}, EXPLICIT_BIG_ENDIAN},
        {{0x08, 0x00, 0x00, 0x00, 0x04, 0x00, 0x00, 0x00}, IMPLICIT_LITTLE_ENDIAN},
        {{0x00, 0x08, 0x00, 0x00, 0x00, 0x00, 0x00, 0x04}, IMPLICIT_BIG_ENDIAN},
        {{0x08, 0x00, 0x15, 0x11, 'S', 'Q', 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}, EXPLICIT_LITTLE_ENDIAN},
        {{0x08, 0x00, 0x15, 0x11, 'S', 'Q', 1, 0, 0xFF, 0xFF, 0xFF, 0xFF}, static_cast<TRANSFER_SYNTAX>(0)},
        {{0x08, 0x00, 0x05}, static_cast<TRANSFER_SYNTAX>(0)},
    };
    for (const Case& c : cases) {
        writeText(path("guess"), std::string(c.bytes.begin(), c.bytes.end()));
        EXPECT_EQ(CDICOMFile::CheckFileTransSyntax(path("guess").c_str()), c.expected);
    }
    EXPECT_TRUE(CDICOMFile::CheckValidVR("OB"));
    EXPECT_FALSE(CDICOMFile::CheckValidVR("UT"));
    EXPECT_FALSE(CDICOMFile::CheckValidVR("OF"));

    // Implicit big endian is refused as a stream syntax, and a short file is no PS3.10 file.
    writeText(path("short.dcm"), std::string("\x00\x08\x00\x00\x00\x00\x00\x04", 8));
    EXPECT_FALSE(CDICOMFile::IsDICOMFile(path("short.dcm").c_str()));
    CDICOMFile file(&library_);
    ASSERT_TRUE(file.Open(path("short.dcm").c_str()));
    EXPECT_FALSE(file.Read());
    EXPECT_STREQ(file.GetErrorMessage(), "Invalid requested stream transfer syntax.");
}

TEST_F(FileTest, ObjectsWithoutAToolkitObjectFailQuietly) {
    CDICOMFile none;
    EXPECT_FALSE(none.Read());
    EXPECT_FALSE(none.RemovePixelData());
    EXPECT_TRUE(none.Free());
    EXPECT_FALSE(none.Close());

    CDICOMFile file(&library_);
    EXPECT_FALSE(file.ReadImageFile(path("missing.dcm").c_str()));
    ASSERT_TRUE(makeFile(path("ct.dcm"), imageDump()));
    ASSERT_TRUE(file.ReadImageFile(path("ct.dcm").c_str()));
    char buffer[CDICOMFile::kTagTextSize];
    EXPECT_FALSE(file.GetTag(0x00181030, buffer, false));  // absent
}

TEST_F(FileTest, WriteOfAMessageThatCannotBeStoredFreesIt) {
    int message = -1;
    ASSERT_EQ(DK_Open_Empty_Message(&message), DK_NORMAL_COMPLETION);
    {
        // A message without a syntax yet stays with the object, which frees it when it goes.
        CDICOMFile file(&library_);
        EXPECT_FALSE(file.Write(path("never.dcm").c_str(), message, EXPLICIT_LITTLE_ENDIAN));
        EXPECT_EQ(file.GetObjectID(), message);
    }
    ASSERT_EQ(DK_Open_Empty_Message(&message), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Set_Message_Transfer_Syntax(message, IMPLICIT_LITTLE_ENDIAN), DK_NORMAL_COMPLETION);
    CDICOMFile file(&library_);
    // No SOP Class UID: the meta group cannot be made, and the message is freed.
    EXPECT_FALSE(file.Write(path("never.dcm").c_str(), message, EXPLICIT_LITTLE_ENDIAN));
    EXPECT_STREQ(file.GetErrorMessage(), "Unable to add group two elements.");
    EXPECT_EQ(file.GetObjectID(), -1);
    EXPECT_NE(DK_Free_Message(&message), DK_NORMAL_COMPLETION);
}

// A header read answers every attribute as the toolkit's own read of the header does, whether
// from the bytes it holds or from the toolkit object it makes of them: padded, empty, split and
// private values, a Latin-1 name, nested sequences of either length form, and headers in the
// encodings it leaves to the toolkit at once (implicit, big endian, a file cut short).
TEST_F(FileTest, HeaderReadAnswersAsTheToolkitsReadOfTheHeader) {
    const std::string dump =
        "(0008,0005) CS [ISO_IR 100]\n"
        "(0008,0008) CS [ORIGINAL\\PRIMARY\\AXIAL]\n"
        "(0008,0016) UI =CTImageStorage\n"
        "(0008,0018) UI [1.2.3.45]\n"
        "(0008,0050) SH [ACC1]\n"
        "(0008,0060) CS [CT ]\n"
        "(0008,0080) LO [ General]\n"
        "(0008,0090) PN [DOE^J]\n"
        "(0008,1030) LO []\n"
        "(0010,0010) PN [M\xDCLLER^J\xD6RG]\n"
        "(0010,0020) LO [PID-1]\n"
        "(0018,0050) DS [2.5]\n"
        "(0020,0013) IS [7]\n"
        "(0008,1140) SQ (Sequence #=1)\n"
        "  (fffe,e000) na (Item #=3)\n"
        "    (0008,1150) UI =CTImageStorage\n"
        "    (0008,1155) UI [1.2.3.4]\n"
        "    (0008,2112) SQ (Sequence #=1)\n"
        "      (fffe,e000) na (Item #=1)\n"
        "        (0008,1150) UI =CTImageStorage\n"
        "      (fffe,e00d) na (ItemDelimitationItem)\n"
        "    (fffe,e0dd) na (SequenceDelimitationItem)\n"
        "  (fffe,e00d) na (ItemDelimitationItem)\n"
        "(fffe,e0dd) na (SequenceDelimitationItem)\n"
        "(0009,0010) LO [KORVIA TEST]\n"
        "(0009,1001) LO [private]\n"
        "(0020,000d) UI [1.2.826.0.1.3680043.2.1.4711]\n"
        "(0028,0004) CS [MONOCHROME2]\n"
        "(0028,0010) US 8\n"
        "(0028,1050) DS [40\\400]\n"
        "(7fe0,0010) OW 0001\\0002\n";
    struct Case {
        const char* name;
        std::vector<std::string> options;
        size_t cutTo;  // bytes kept of the file, 0: all
    } cases[] = {
        {"explicit.dcm", {"+te"}, 0},
        {"undefined.dcm", {"+te", "-e"}, 0},
        {"implicit.dcm", {"+ti"}, 0},
        {"bigendian.dcm", {"+tb"}, 0},
        {"cut.dcm", {"+te"}, 330},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(makeFile(path(c.name), dump, c.options));
        if (c.cutTo) fs::resize_file(path(c.name), c.cutTo);
    }
    // under the toolkit's settings for the spaces around a value
    struct Trim {
        int single, padding;
    };
    int single = 0, padding = 0;
    DK_Get_Bool_Config_Value(REMOVE_SINGLE_TRAILING_SPACE, &single);
    DK_Get_Bool_Config_Value(REMOVE_PADDING_CHARS, &padding);
    for (const Trim trim : {Trim{0, 0}, Trim{1, 0}, Trim{0, 1}, Trim{single, padding}}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.name << " trim " << trim.single << trim.padding);
            ASSERT_EQ(DK_Set_Bool_Config_Value(REMOVE_SINGLE_TRAILING_SPACE, trim.single), DK_NORMAL_COMPLETION);
            ASSERT_EQ(DK_Set_Bool_Config_Value(REMOVE_PADDING_CHARS, trim.padding), DK_NORMAL_COMPLETION);
            const std::string file = path(c.name).string();
            // the toolkit's header read, as the object layer made it before it held headers
            CDICOMFile toolkit(&library_);
            ASSERT_TRUE(toolkit.Open(file.c_str()));
            const bool readable = toolkit.Read(0, true);
            CDICOMFile held(&library_);
            ASSERT_EQ(held.ReadFileHeader(file.c_str()), readable);
            if (!readable) continue;
            EXPECT_EQ(held.m_transferSyntax, toolkit.m_transferSyntax);
            std::vector<uint32_t> tags = {0x00280030, 0x00100030, 0x00091001, 0x00020001, 0x7FE00010};  // and some absent
            uint32_t tag;
            DK_VR_CODE vr;
            int count;
            for (DK_STATUS s = DK_Get_First_Attribute(toolkit.GetObjectID(), &tag, &vr, &count); s == DK_NORMAL_COMPLETION;
                 s = DK_Get_Next_Attribute(toolkit.GetObjectID(), &tag, &vr, &count))
                tags.push_back(tag);
            ASSERT_GT(tags.size(), 30u);
            for (uint32_t t : tags) {
                for (bool convert : {false, true}) {
                    SCOPED_TRACE(::testing::Message() << std::hex << t << (convert ? " converted" : ""));
                    char expected[CDICOMFile::kTagTextSize] = {}, got[CDICOMFile::kTagTextSize] = {};
                    const bool has = toolkit.GetTag(t, expected, convert);
                    // a fresh read for each, so that each is answered by the held bytes where they can
                    CDICOMFile one(&library_);
                    ASSERT_TRUE(one.ReadFileHeader(file.c_str()));
                    EXPECT_EQ(one.GetTag(t, got, convert), has);
                    // (a sequence's text is its first item's object handle, one of each object's own)
                    const bool sequence = DK_Get_Attribute_Info(toolkit.GetObjectID(), t, &vr, &count) == DK_NORMAL_COMPLETION &&
                                          vr == DK_VR_SQ;
                    if (!sequence) {
                        EXPECT_STREQ(got, expected);
                    }
                    // and once the toolkit object is made of them, it holds what the toolkit read
                    EXPECT_EQ(held.GetTag(t, got, convert), has);
                    if (!sequence) {
                        EXPECT_STREQ(got, expected);
                    }
                }
            }
            EXPECT_FALSE(held.HasPixelData());
        }
    }
}

// Header reads one after another on a thread share their room: a long header, then a short one,
// then both held at once and a copy of one, each answers with its own values, none with another's.
TEST_F(FileTest, HeaderReadsOneAfterAnotherAnswerEachFromTheirOwnBytes) {
    const std::string longDump = "(0008,0016) UI =CTImageStorage\n(0008,0018) UI [1.2.3.1]\n(0008,1030) LO [LONG]\n"
                                 "(0020,4000) LT [" + std::string(9000, 'a') + "]\n(0028,0004) CS [MONOCHROME2]\n"
                                 "(7fe0,0010) OW 0001\n";
    const std::string shortDump = "(0008,0016) UI =MRImageStorage\n(0008,0018) UI [1.2.3.2]\n(7fe0,0010) OW 0001\n";
    ASSERT_TRUE(makeFile(path("long.dcm"), longDump, {"+te"}));
    ASSERT_TRUE(makeFile(path("short.dcm"), shortDump, {"+te"}));
    const std::string longFile = path("long.dcm").string(), shortFile = path("short.dcm").string();
    char text[CDICOMFile::kTagTextSize];
    {
        CDICOMFile file(&library_);
        ASSERT_TRUE(file.ReadFileHeader(longFile.c_str()));
        EXPECT_EQ(tag(file, 0x00280004), "MONOCHROME2");
    }
    CDICOMFile shortOne(&library_);
    ASSERT_TRUE(shortOne.ReadFileHeader(shortFile.c_str()));
    CDICOMFile longOne(&library_);
    ASSERT_TRUE(longOne.ReadFileHeader(longFile.c_str()));
    CDICOMFile copy(longOne);
    longOne.Free();
    for (int pass = 0; pass < 2; ++pass) {  // from the held bytes, then from the toolkit object made of them
        SCOPED_TRACE(pass);
        EXPECT_EQ(tag(shortOne, 0x00080018), "1.2.3.2");
        EXPECT_FALSE(shortOne.GetTag(0x00081030, text, false));
        EXPECT_FALSE(shortOne.GetTag(0x00280004, text, false));
        EXPECT_EQ(tag(copy, 0x00080018), "1.2.3.1");
        EXPECT_EQ(tag(copy, 0x00081030), "LONG");
        EXPECT_EQ(tag(copy, 0x00280004), "MONOCHROME2");
        EXPECT_NE(shortOne.GetObjectID(), -1);
        EXPECT_NE(copy.GetObjectID(), -1);
    }
}

// A path longer than the object keeps in itself, and one within it, each stay whole through a
// header read, the toolkit object made from it, a whole read, a copy and a path set from itself.
TEST_F(FileTest, PathsLongAndShortAreKeptWholeThroughReadsAndCopies) {
    const std::string dump = "(0008,0016) UI =CTImageStorage\n(0008,0018) UI [1.2.3.9]\n(7fe0,0010) OW 0001\n";
    const std::filesystem::path folder = path(std::string(200, 'd')) / std::string(120, 'e');
    std::filesystem::create_directories(folder);
    const std::string longFile = (folder / "long.dcm").string(), shortFile = path("s.dcm").string();
    ASSERT_GT(longFile.size(), FilePathText::kInline);
    ASSERT_LT(shortFile.size(), FilePathText::kInline);
    ASSERT_TRUE(makeFile(longFile, dump, {"+te"}));
    ASSERT_TRUE(makeFile(shortFile, dump, {"+te"}));
    CDICOMFile file(&library_);
    for (const std::string& name : {longFile, shortFile, longFile}) {
        SCOPED_TRACE(name.size());
        ASSERT_TRUE(file.ReadFileHeader(name.c_str()));
        EXPECT_EQ(file.m_filePath, name);
        EXPECT_EQ(tag(file, 0x00080018), "1.2.3.9");
        EXPECT_NE(file.GetObjectID(), -1);  // made from the held bytes, reopening the file by its path
        EXPECT_EQ(file.m_filePath, name);
        CDICOMFile copy(file);
        file.m_filePath = file.m_filePath.c_str();
        EXPECT_EQ(file.m_filePath, name);
        EXPECT_EQ(std::string(copy.m_filePath), name);
        copy.Free();
        ASSERT_TRUE(file.ReadImageFile(name.c_str()));
        EXPECT_EQ(file.m_filePath, name);
        EXPECT_TRUE(file.HasPixelData());
    }
}

namespace {

void putElement(std::string& out, uint16_t group, uint16_t element, const char* vr, const std::string& value) {
    auto le16 = [&](uint32_t v) { out += static_cast<char>(v & 0xFF), out += static_cast<char>(v >> 8 & 0xFF); };
    le16(group), le16(element);
    out += vr;
    bool longForm = std::string(vr) == "OB";
    if (longForm) le16(0), le16(static_cast<uint32_t>(value.size())), le16(static_cast<uint32_t>(value.size() >> 16));
    else le16(static_cast<uint32_t>(value.size()));
    out += value;
}

std::string rawDeflate(const std::string& in) {
    z_stream z{};
    deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -15, 8, Z_DEFAULT_STRATEGY);
    std::string out(deflateBound(&z, static_cast<uLong>(in.size())), '\0');
    z.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(in.data()));
    z.avail_in = static_cast<uInt>(in.size());
    z.next_out = reinterpret_cast<Bytef*>(out.data());
    z.avail_out = static_cast<uInt>(out.size());
    deflate(&z, Z_FINISH);
    out.resize(z.total_out);
    deflateEnd(&z);
    return out;
}

// A deflated file whose compressed data set ends at byte `end` and is followed by eight bytes
// of a checksum, as other writers leave them.
std::string deflatedFileEndingAt(size_t end) {
    std::string data, compressed;
    // pixel values of six bits compress by a varying amount: some seed gives the parity asked for
    for (uint32_t start = 1;; ++start) {
        data.clear();
        putElement(data, 0x0008, 0x0016, "UI", std::string("1.2.840.10008.5.1.4.1.1.7", 25) + '\0');
        putElement(data, 0x0008, 0x0018, "UI", std::string("1.2.3.4", 7) + '\0');
        putElement(data, 0x0010, 0x0010, "PN", "Doe^Jane");
        std::string bytes(140000, '\0');
        uint32_t seed = start;
        for (char& b : bytes) b = static_cast<char>((seed = seed * 1103515245u + 12345u) >> 26);
        putElement(data, 0x7FE0, 0x0010, "OB", bytes);
        compressed = rawDeflate(data);
        if (compressed.size() % 2 == end % 2) break;
    }
    auto meta = [](size_t padding) {
        std::string m;
        putElement(m, 0x0002, 0x0001, "OB", std::string("\0\1", 2));
        putElement(m, 0x0002, 0x0002, "UI", std::string("1.2.840.10008.5.1.4.1.1.7", 25) + '\0');
        putElement(m, 0x0002, 0x0003, "UI", std::string("1.2.3.4", 7) + '\0');
        putElement(m, 0x0002, 0x0010, "UI", "1.2.840.10008.1.2.1.99");
        putElement(m, 0x0002, 0x0012, "UI", std::string("1.2.3.5", 7) + '\0');
        putElement(m, 0x0002, 0x0100, "UI", std::string("1.2.3.6", 7) + '\0');
        putElement(m, 0x0002, 0x0102, "OB", std::string(padding, 'x'));
        std::string length;
        uint32_t n = static_cast<uint32_t>(m.size());
        putElement(length, 0x0002, 0x0000, "UL", std::string{static_cast<char>(n), static_cast<char>(n >> 8),
                                                              static_cast<char>(n >> 16), static_cast<char>(n >> 24)});
        return std::string(128, '\0') + "DICM" + length + m;
    };
    size_t padding = end - compressed.size() - meta(0).size();
    return meta(padding) + compressed + "N\xd0XE\x1a\x02\x04\x00";
}

}  // namespace

// The object layer reads in blocks of kTransferBufferSize: a deflated file reads whether its
// compressed data set ends before, at or after the edge of one of those blocks.
TEST_F(FileTest, DeflatedFilesReadWhereverTheirStreamEndsAgainstTheReadBlocks) {
    const size_t edge = CDICOMFile::kTransferBufferSize;
    for (size_t end : {edge - 8, edge - 7, edge - 2, edge - 1, edge, edge + 1}) {
        SCOPED_TRACE(end);
        writeText(path("deflated.dcm"), deflatedFileEndingAt(end));
        CDICOMFile file(&library_);
        ASSERT_TRUE(file.ReadImageFile(path("deflated.dcm").c_str())) << file.GetErrorMessage();
        EXPECT_EQ(tag(file, 0x00100010), "Doe^Jane");
        EXPECT_TRUE(file.HasPixelData());
    }
}

namespace {

// A file of explicit little endian elements, written as given, and where each element's head lies.
struct RawElement {
    uint16_t group, element;
    const char* vr;
    std::string value;
};
std::string rawFile(const std::vector<RawElement>& elements, std::vector<size_t>* starts) {
    std::string meta;
    putElement(meta, 0x0002, 0x0001, "OB", std::string("\0\1", 2));
    putElement(meta, 0x0002, 0x0002, "UI", std::string("1.2.840.10008.5.1.4.1.1.7", 25) + '\0');
    putElement(meta, 0x0002, 0x0010, "UI", std::string("1.2.840.10008.1.2.1", 19) + '\0');
    const uint32_t n = static_cast<uint32_t>(meta.size());
    std::string file = std::string(128, '\0') + "DICM";
    putElement(file, 0x0002, 0x0000, "UL",
               std::string{static_cast<char>(n), static_cast<char>(n >> 8), static_cast<char>(n >> 16), static_cast<char>(n >> 24)});
    file += meta;
    for (const RawElement& e : elements) {
        if (starts) starts->push_back(file.size());
        putElement(file, e.group, e.element, e.vr, e.value);
    }
    putElement(file, 0x7FE0, 0x0010, "OB", std::string(16, '\x5a'));
    return file;
}

}  // namespace

// A header read after another of a like layout, as a series is read, answers as the toolkit's read
// of its own header does: the same layout with other values, and layouts whose elements in the
// second half lie elsewhere, have another count before them, or where the same bytes stand inside a
// value; and files refused past the middle, or longer than the first block, as before.
TEST_F(FileTest, HeaderReadsAfterALikeLayoutAnswerAsTheToolkitsRead) {
    const auto text = [](size_t n, char c) { return std::string(n, c); };
    // 4 meta elements and 12 of the data set: the table's middle is the data set's fifth, (0008,0060)
    const auto layout = [&](const std::string& date, const std::string& number) {
        return std::vector<RawElement>{
            {0x0008, 0x0016, "UI", std::string("1.2.840.10008.5.1.4.1.1.7", 25) + '\0'},
            {0x0008, 0x0018, "UI", "1.2.3." + number},
            {0x0008, 0x0020, "DA", date},
            {0x0008, 0x0050, "SH", "ACC00001"},
            {0x0008, 0x0060, "CS", "OT"},
            {0x0008, 0x0070, "LO", "Maker "},
            {0x0010, 0x0010, "PN", "Doe^Jane"},
            {0x0010, 0x0020, "LO", "PID1"},
            {0x0020, 0x000D, "UI", std::string("1.2.3.4.5.6", 11) + '\0'},
            {0x0020, 0x0013, "IS", number},
            {0x0028, 0x0004, "CS", "MONOCHROME2 "},
            {0x0028, 0x0010, "US", std::string("\x00\x02", 2)},
        };
    };
    std::vector<size_t> firstStarts, fewerStarts, moreStarts;
    const std::string first = rawFile(layout("20240105", "10"), &firstStarts);
    const size_t middle = firstStarts[4];
    const auto bytesOf = [](const RawElement& e) {
        std::string out;
        putElement(out, e.group, e.element, e.vr, e.value);
        return out;
    };
    // the same place for the middle with one element fewer before it (whose place holds another's
    // bytes), and with one more
    std::vector<RawElement> fewer = layout("20240105", "10");
    fewer[2].value = text(8, '1') + bytesOf({0x0008, 0x0050, "SH", "FAKE0001"});
    fewer.erase(fewer.begin() + 3);
    std::vector<RawElement> more = layout("20240105", "10");
    more[1].value = "1.2.";
    more[2].value = "1234";
    more.insert(more.begin() + 2, RawElement{0x0008, 0x001A, "UI", ""});
    // the middle's element inside the value before its place, and not after it
    std::vector<RawElement> decoy = layout("20240105", "10");
    decoy[3].value += bytesOf({0x0008, 0x0060, "CS", "XX"});
    decoy.erase(decoy.begin() + 4);
    // refused past the middle: an odd length, tags out of order
    std::vector<RawElement> odd = layout("20240105", "10");
    odd[7].value = "PID";
    std::vector<RawElement> disorder = layout("20240105", "10");
    std::swap(disorder[8], disorder[9]);
    // and out of order at the middle's place, everything where it was
    std::vector<RawElement> disorderAtMiddle = layout("20240105", "10");
    disorderAtMiddle[3].element = 0x0061;
    // longer than the first block past the middle
    std::vector<RawElement> longer = layout("20240105", "10");
    longer.insert(longer.begin() + 10, RawElement{0x0020, 0x4000, "LT", text(6000, 'n')});
    // every element's head as the first's: the pixel data's other, or not there
    std::string pixelsOther = first;
    pixelsOther.replace(pixelsOther.size() - 16 - 12 + 4, 2, "OW");
    const std::string noPixels = first.substr(0, first.size() - 16 - 12);
    // a long length alone other (odd: refused), the first's pixel data head where it stood
    std::vector<RawElement> withLong = layout("20240105", "10");
    withLong.push_back({0x0042, 0x0011, "OB", "ab"});
    const std::string longFirst = rawFile(withLong, nullptr);
    std::string longOdd = longFirst;
    longOdd[longFirst.size() - 16 - 12 - 2 - 4] = '\3';
    const struct {
        const char* name;
        std::string bytes;
        std::string before;  // (the first file when not the common one)
    } cases[] = {
        {"same", rawFile(layout("20231231", "77"), nullptr)},
        {"shifted", rawFile(layout("20240105", "1000"), nullptr)},
        {"fewer", rawFile(fewer, &fewerStarts)},
        {"more", rawFile(more, &moreStarts)},
        {"decoy", rawFile(decoy, nullptr)},
        {"odd", rawFile(odd, nullptr)},
        {"disorder", rawFile(disorder, nullptr)},
        {"disorder at the middle", rawFile(disorderAtMiddle, nullptr)},
        {"longer", rawFile(longer, nullptr)},
        {"the pixel data's head other", pixelsOther},
        {"no pixel data", noPixels},
        {"a long length other", longOdd, longFirst},
    };
    ASSERT_EQ(fewerStarts[3], middle);
    ASSERT_EQ(moreStarts[5], middle);
    const std::string firstFile = path("first.dcm").string();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        writeText(path("first.dcm"), c.before.empty() ? first : c.before);
        writeText(path("second.dcm"), c.bytes);
        const std::string file = path("second.dcm").string();
        CDICOMFile toolkit(&library_);
        ASSERT_TRUE(toolkit.Open(file.c_str()));
        const bool readable = toolkit.Read(0, true);
        std::vector<uint32_t> tags = {0x00080050, 0x00080060, 0x00080061, 0x00100030};  // and some absent
        uint32_t tag;
        DK_VR_CODE vr;
        int count;
        if (readable)
            for (DK_STATUS s = DK_Get_First_Attribute(toolkit.GetObjectID(), &tag, &vr, &count); s == DK_NORMAL_COMPLETION;
                 s = DK_Get_Next_Attribute(toolkit.GetObjectID(), &tag, &vr, &count))
                tags.push_back(tag);
        for (uint32_t t : tags) {
            SCOPED_TRACE(::testing::Message() << std::hex << t);
            {
                CDICOMFile before(&library_);
                ASSERT_TRUE(before.ReadFileHeader(firstFile.c_str()));
            }
            // (a fresh read for each, so that each is answered by the held bytes where they can)
            CDICOMFile second(&library_);
            ASSERT_EQ(second.ReadFileHeader(file.c_str()), readable);
            if (!readable) break;
            char expected[CDICOMFile::kTagTextSize] = {}, got[CDICOMFile::kTagTextSize] = {};
            const bool has = toolkit.GetTag(t, expected, false);
            EXPECT_EQ(second.GetTag(t, got, false), has);
            EXPECT_STREQ(got, expected);
        }
    }
}

// A copy of a held header puts its table into a block that held another header; a header read into
// that block later, alike to the other one, still answers as the toolkit's read.
TEST_F(FileTest, AHeaderReadByACopyAnswersAsTheToolkitsRead) {
    // the same places, one tag other
    const auto series = [](uint16_t element) {
        return rawFile({{0x0008, 0x0018, "UI", "1.2.3.10"},
                        {0x0008, element, "CS", "CT"},
                        {0x0010, 0x0010, "PN", "Doe^Jane"},
                        {0x0020, 0x0013, "IS", "10"}},
                       nullptr);
    };
    writeText(path("f0.dcm"), series(0x0060));
    writeText(path("f1.dcm"), series(0x0064));
    const std::string f0 = path("f0.dcm").string(), f1 = path("f1.dcm").string();
    {
        CDICOMFile other(&library_);
        ASSERT_TRUE(other.ReadFileHeader(f0.c_str()));
    }
    CDICOMFile held(&library_);
    ASSERT_TRUE(held.ReadFileHeader(f1.c_str()));
    {
        CDICOMFile other(&library_);  // a block of its own, given back with f0's heads
        ASSERT_TRUE(other.ReadFileHeader(f0.c_str()));
    }
    CDICOMFile copy(held);  // into that block
    ASSERT_TRUE(copy.ReadFileHeader(f0.c_str()));
    CDICOMFile toolkit(&library_);
    ASSERT_TRUE(toolkit.Open(f0.c_str()));
    ASSERT_TRUE(toolkit.Read(0, true));
    // (the held bytes answer until a tag they do not hold has the toolkit's object made)
    for (uint32_t tag : {0x00080064u, 0x00100010u, 0x00080018u, 0x00080060u, 0x00200013u}) {
        SCOPED_TRACE(::testing::Message() << std::hex << tag);
        char expected[CDICOMFile::kTagTextSize] = {}, got[CDICOMFile::kTagTextSize] = {};
        const bool has = toolkit.GetTag(tag, expected, false);
        EXPECT_EQ(copy.GetTag(tag, got, false), has);
        EXPECT_STREQ(got, expected);
    }
}

// A header read of a series answers as the syntax settings stand at its own read: a syntax given
// another UID, or the file's UID given to another syntax, after the file before was read.
TEST_F(FileTest, HeaderReadsAfterASyntaxSettingChangesAnswerByTheNewSetting) {
    writeText(path("s0.dcm"), rawFile({{0x0008, 0x0018, "UI", "1.2.3.10"}, {0x0020, 0x0013, "IS", "10"}}, nullptr));
    const std::string file = path("s0.dcm").string();
    struct Setting {
        DkStringParm parm;
        std::string was;
    } settings[] = {{EXPLICIT_LITTLE_ENDIAN_SYNTAX, {}}, {RLE_SYNTAX, {}}};
    for (Setting& setting : settings) {
        char text[80] = {};
        ASSERT_EQ(DK_Get_String_Config_Value(setting.parm, sizeof text, text), DK_NORMAL_COMPLETION);
        setting.was = text;
    }
    struct Restore {
        const Setting* settings;
        ~Restore() {
            for (int i = 0; i < 2; ++i) DK_Set_String_Config_Value(settings[i].parm, settings[i].was.c_str());
        }
    } restore{settings};
    struct Case {
        const char* name;
        const char* explicitUid;
        const char* rleUid;
    } cases[] = {
        {"the syntax given another UID", "1.2.3.4.5", nullptr},
        {"the UID given to another syntax", "1.2.3.4.5", "1.2.840.10008.1.2.1"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        for (int i = 0; i < 2; ++i) DK_Set_String_Config_Value(settings[i].parm, settings[i].was.c_str());
        for (int i = 0; i < 2; ++i) {  // the series so far
            CDICOMFile before(&library_);
            ASSERT_TRUE(before.ReadFileHeader(file.c_str()));
            EXPECT_EQ(before.m_transferSyntax, EXPLICIT_LITTLE_ENDIAN);
        }
        ASSERT_EQ(DK_Set_String_Config_Value(EXPLICIT_LITTLE_ENDIAN_SYNTAX, c.explicitUid), DK_NORMAL_COMPLETION);
        if (c.rleUid) {
            ASSERT_EQ(DK_Set_String_Config_Value(RLE_SYNTAX, c.rleUid), DK_NORMAL_COMPLETION);
        }
        CDICOMFile toolkit(&library_);
        const bool read = toolkit.Open(file.c_str()) && toolkit.Read(0, true);
        CDICOMFile held(&library_);
        EXPECT_EQ(held.ReadFileHeader(file.c_str()), read);
        if (read) {
            EXPECT_EQ(held.m_transferSyntax, toolkit.m_transferSyntax);
        }
        EXPECT_EQ(read, c.rleUid != nullptr);
    }
}

// ---- pixel data side files ----

TEST_F(FileTest, RawSideFilesLoadInEvenPiecesAndSaveUnchanged) {
    ASSERT_TRUE(makeFile(path("ct.dcm"), imageDump(4)));
    for (size_t length : {size_t{7}, size_t{8}, size_t{CDICOMFile::kTransferBufferSize + 3}}) {
        SCOPED_TRACE(length);
        CDICOMFile file(&library_);
        ASSERT_TRUE(file.ReadImageFile(path("ct.dcm").c_str()));
        std::string bytes(length, '\0');
        for (size_t i = 0; i < length; ++i) bytes[i] = static_cast<char>(i * 7 + 1);
        writeText(path("side.raw"), bytes);
        ASSERT_TRUE(file.ReadPixelDataFromFile(path("side.raw").c_str())) << file.GetErrorMessage();
        ASSERT_TRUE(file.Write(path("pixels.raw").c_str(), FILETYPE_PIXEL_DATA)) << file.GetErrorMessage();
        std::string saved = readText(path("pixels.raw"));
        std::string expected = bytes + (length % 2 ? std::string(1, '\0') : std::string());
        EXPECT_EQ(saved.size(), expected.size());
        EXPECT_TRUE(saved == expected);
    }
}

TEST_F(FileTest, SideFileFailures) {
    ASSERT_TRUE(makeFile(path("ct.dcm"), imageDump(4)));
    CDICOMFile file(&library_);
    ASSERT_TRUE(file.ReadImageFile(path("ct.dcm").c_str()));
    EXPECT_FALSE(file.ReadPixelDataFromFile(path("nothing.raw").c_str()));
    EXPECT_TRUE(file.HasPixelData());  // unchanged
    EXPECT_FALSE(file.Write(path("x").c_str(), static_cast<FILETYPE>(3)));
    EXPECT_FALSE(file.WriteJ2K(path("x.j2k").c_str(), FILETYPE_PIXEL_DATA));
    EXPECT_FALSE(fs::exists(path("x.j2k")));
}

}  // namespace korvia::objects::test

namespace korvia::objects::test {

TEST_F(FileTest, AFailedWriteLeavesTheEarlierFileAndNoPartOfTheNewOne) {
    ASSERT_TRUE(makeFile(path("ct.dcm"), imageDump()));
    CDICOMFile file(&library_);
    ASSERT_TRUE(file.ReadImageFile(path("ct.dcm").c_str()));
    ASSERT_TRUE(file.Write(path("out.dcm").c_str()));
    // A second write without Close makes a file of its own.
    ASSERT_TRUE(file.Write(path("second.dcm").c_str()));
    file.Close();
    EXPECT_EQ(readText(path("out.dcm")), readText(path("second.dcm")));
    std::string before = readText(path("out.dcm"));

    // A folder in the way: nothing can be created there, and out.dcm keeps its bytes.
    fs::create_directories(path("blocked.dcm.kvpart"));
    EXPECT_FALSE(file.Write(path("blocked.dcm").c_str()));
    EXPECT_FALSE(fs::exists(path("blocked.dcm")));
    EXPECT_EQ(readText(path("out.dcm")), before);
    std::vector<std::string> leftovers;
    for (auto& entry : fs::directory_iterator(folder_))
        if (entry.path().extension() == ".kvpart" && entry.is_regular_file()) leftovers.push_back(entry.path());
    EXPECT_TRUE(leftovers.empty());
}


// The file written holds the toolkit's bytes in their order, its head gathered with the pixel
// data; a write the file size limit cuts short fails and leaves neither file nor part.
TEST_F(FileTest, AWriteHoldsTheToolkitsBytesAndOneCutShortFailsWithoutAFile) {
    ASSERT_TRUE(makeFile(path("large.dcm"), imageDump(400)));
    CDICOMFile file(&library_);
    ASSERT_TRUE(file.ReadImageFile(path("large.dcm").c_str())) << file.GetErrorMessage();
    ASSERT_TRUE(file.Write(path("out.dcm").c_str())) << file.GetErrorMessage();
    file.Close();
    std::string expected;
    DK_FileFunction collect = [](const char*, void* user, int size, void* block, int, int) -> DK_STATUS {
        static_cast<std::string*>(user)->append(static_cast<const char*>(block), size_t(size > 0 ? size : 0));
        return DK_NORMAL_COMPLETION;
    };
    ASSERT_EQ(DK_Write_File(file.GetObjectID(), 0, &expected, collect), DK_NORMAL_COMPLETION);
    ASSERT_GT(expected.size(), 320000u);
    EXPECT_TRUE(readText(path("out.dcm")) == expected) << "the written file differs from the toolkit's bytes";

    rlimit saved{};
    ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
    auto oldSignal = std::signal(SIGXFSZ, SIG_IGN);
    rlimit cut = saved;
    cut.rlim_cur = 100000;
    ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &cut), 0);
    bool written = file.Write(path("cut.dcm").c_str());
    ::setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, oldSignal);
    file.Close();
    EXPECT_FALSE(written);
    EXPECT_FALSE(fs::exists(path("cut.dcm")));
    EXPECT_FALSE(fs::exists(path("cut.dcm.kvpart")));
}

}  // namespace korvia::objects::test
