/*
 * Checks how CDICOMLibrary recognises, validates and rewrites DICOM dates, times and names, and
 * how it builds UIDs. The date tests first pin the built-in layouts, then load a dateformats.txt
 * whose patterns take over for ANSIDate and the member IsValidDate but not for DICOMDate. The
 * converters are called without an object, so loaded patterns act as shared state: ANSIDate must
 * accept "2008-01-31" in one test and refuse it in another. The UID tests go from QuenwickUID with
 * given parts, through the adapter digits read from a network folder tree, to GenSOPUID.
 */
#include "ObjectsFixture.h"

#include <regex>
#include <thread>

namespace korvia::objects::test {

using L = CDICOMLibrary;

// Finding a layout and judging the date are separate steps: "2008.13.01" is recognised and yields
// month 13, which only IsValidDate then refuses.
TEST(DateTest, RecognisesTheFourLayouts) {
    struct Case {
        const char* text;
        DateFormatType type;
        int year, month, day;
    } cases[] = {
        {"2008/01/31", DATE_YYYY_SLASH_MM_SLASH_DD, 2008, 1, 31}, {"2008.13.01", DATE_YYYY_DOT_MM_DOT_DD, 2008, 13, 1},
        {"2008-01-31", DATE_YYYY_DASH_MM_DASH_DD, 2008, 1, 31},   {"20080131", DATE_YYYYMMDD, 2008, 1, 31},
        {"2008/1/31", DATE_UNKNOWN, 0, 0, 0},                     {"2008013", DATE_UNKNOWN, 0, 0, 0},
        {"2008O131", DATE_UNKNOWN, 0, 0, 0},                      {"", DATE_UNKNOWN, 0, 0, 0},
        {"31/01/2008", DATE_UNKNOWN, 0, 0, 0},
    };
    for (const Case& c : cases) {
        int y = 0, m = 0, d = 0;
        EXPECT_EQ(L::FindDateFormatAndExtract(c.text, y, m, d), c.type) << c.text;
        // With no layout found, only the return value is pinned, not what y, m and d hold.
        if (c.type != DATE_UNKNOWN) {
            EXPECT_EQ(std::tie(y, m, d), std::tie(c.year, c.month, c.day)) << c.text;
        }
    }
    EXPECT_FALSE(L::IsValidDate(2008, 13, 1));
    EXPECT_TRUE(L::IsValidDate(1900, 2, 29));  // every fourth year
    EXPECT_FALSE(L::IsValidDate(2009, 2, 29));
    EXPECT_FALSE(L::IsValidDate(2008, 4, 31));
    EXPECT_FALSE(L::IsValidDate(0, 1, 1));
}

TEST(DateTest, ConvertsDatesTimesAndNames) {
    struct Case {
        bool (*convert)(std::string&);
        const char* in;
        const char* out;
        bool result;
    } cases[] = {
        {L::DICOMDate, "20080131", "2008/01/31", true}, {L::DICOMDate, "2008/01/31", "2008/01/31", true},
        {L::DICOMDate, "2008.01.31", "2008/01/31", true}, {L::DICOMDate, "2008/1/31", "2008/1/31", false},
        {L::ANSIDate, "2008-01-31", "20080131", true},  {L::ANSIDate, "2008/01/31", "20080131", true},
        {L::ANSIDate, "20080131", "20080131", true},    {L::ANSIDate, "31.1.2008", "31.1.2008", false},
        {L::DICOMTime, "123456.78", "12:34:56", true},  {L::DICOMTime, "1234", "12:34:00", true},
        {L::ANSITime, "12:34:56", "12:34:56", true},
    };
    // Conversion is in place, so a refused text must come back unchanged along with false.
    // DICOMTime drops the fraction and fills missing seconds with 00.
    for (const Case& c : cases) {
        std::string text = c.in;
        EXPECT_EQ(c.convert(text), c.result) << c.in;
        EXPECT_EQ(text, c.out) << c.in;
    }
    struct Name {
        const char* in;
        const char* out;
    } names[] = {{"LAST^FIRST^M^^", "LAST,FIRST M"}, {"SMITH  ", "SMITH"}, {"^^^", ","}, {"", ""}};
    // The first caret becomes a comma and the next a space, while trailing carets and spaces go.
    // "^^^" therefore keeps just its comma, and an empty name stays empty.
    for (const Name& n : names) {
        std::string text = n.in;
        L::DICOMName(text);
        EXPECT_EQ(text, n.out) << n.in;
    }
}

class DateFormatFileTest : public ObjectsTest {};

TEST_F(DateFormatFileTest, UserDefinedFormatsReplaceTheBuiltInOnes) {
    // The three numbers tie the parsed values to year, month and day: with 3 2 1, "31/01/2008"
    // gives year 2008 from the third value and day 31 from the first.
    writeText(path("dateformats.txt"),
              "DD/MM/YYYY %02d/%02d/%04d 3 2 1\n"
              "DD/MM/YYYY %d 1 2 3\n"            // same pattern again: the first one stays
              "XXXXXXXXXX %s%s%s 1 2 3\n"        // not three integer conversions: refused
              "YYYY_MM_DD %04d_%02d_%02d 1 2 7\n");  // position outside 1 to 3: refused
    CDICOMLibrary library;
    start(library);
    int y = 0, m = 0, d = 0;
    // The result is the index of the matching pattern, 0 for the first one kept, and -1 when none
    // matches.
    EXPECT_EQ(L::FindUserDefinedDateFormatAndExtract("31/01/2008", y, m, d), 0);
    EXPECT_EQ(std::tie(y, m, d), std::make_tuple(2008, 1, 31));
    std::string date = "31/01/2008";
    EXPECT_TRUE(L::ANSIDate(date));
    EXPECT_EQ(date, "20080131");
    EXPECT_TRUE(library.IsValidDate("31/01/2008"));
    EXPECT_FALSE(library.IsValidDate("31/1/2008"));  // nine characters: no pattern of that length
    // The pattern fits here, so it is the calendar check that refuses 31 February.
    EXPECT_FALSE(library.IsValidDate("31/02/2008"));
    EXPECT_FALSE(library.IsValidDate(nullptr));
    std::string iso = "2008-01-31";  // no user pattern describes it
    EXPECT_FALSE(L::ANSIDate(iso));
    // Ten characters, as long as the accepted pattern, so length alone must not make a match.
    EXPECT_EQ(L::FindUserDefinedDateFormatAndExtract("AAAA_BB_CC", y, m, d), -1);
    // DICOMDate keeps the built-in layouts.
    std::string dicom = "20080131";
    EXPECT_TRUE(L::DICOMDate(dicom));
    EXPECT_EQ(dicom, "2008/01/31");
}

// ---- UIDs ----

TEST(UidTest, AssemblesTheRootPartsThreadTimeAndCounter) {
    CDICOMLibrary library;
    std::string first = library.QuenwickUID("1.2.3.", nullptr, nullptr, 7);
    std::smatch m;
    // The number after the root is 1 when the third argument is null and 4 when it is given. The
    // closing 00 is fixed text outside the second group, so an ending of "1200" means counter 12.
    ASSERT_TRUE(std::regex_match(first, m, std::regex(R"(1\.2\.3\.1\.7\.(\d+)\.(\d+)00)"))) << first;
    long long time = std::stoll(m[1]);
    EXPECT_LE(std::llabs(time - static_cast<long long>(std::time(nullptr))), 5);
    int counter = std::stoi(m[2]);

    std::string second = library.QuenwickUID("1.2", "5", ".9", 3);
    EXPECT_EQ(second, "1.2.5.9.4.3." + std::string(m[1]) + "." + std::to_string(counter + 1) + "00");
    EXPECT_EQ(std::string(library.QuenwickUID("1.2.", "5.", nullptr, 1)).rfind("1.2.5.1.1.", 0), 0u);
}

TEST(UidTest, NeverExceedsSixtyFourCharacters) {
    CDICOMLibrary library;
    std::string root = "1.2.826.0.1.3680043.2.1125.12345678901234567890";
    // Root, dot and adapter digits alone take 47 + 1 + 18 = 66 characters, so the usual layout
    // cannot fit and a 2.25 UID replaces it.
    std::string uid = library.QuenwickUID(root.c_str(), nullptr, "000012041001002255", 4194303);
    EXPECT_LE(uid.size(), 64u);
    EXPECT_TRUE(std::regex_match(uid, std::regex(R"(2\.25\.[1-9]\d*)"))) << uid;
    std::string other = library.QuenwickUID(root.c_str(), nullptr, "000012041001002255", 4194303);
    // The fallback must still differ between calls with identical arguments.
    EXPECT_NE(uid, other);
    // A short root keeps the layout.
    std::string fits = library.QuenwickUID("1.2.840.99999", nullptr, "000012041001002255", 4194303);
    // The part checked here is 43 characters long. A ten-digit time and a dot bring it to 54,
    // leaving ten for the counter and its 00.
    EXPECT_EQ(fits.rfind("1.2.840.99999.000012041001002255.4.4194303.", 0), 0u) << fits;
    EXPECT_LE(fits.size(), 64u);
}

TEST(UidTest, AdapterDigitsComeFromTheFirstInterfaceThatIsNotLoopback) {
    // Every byte becomes three decimal digits with leading zeros, 0x0C giving 012 and 0xFF giving
    // 255, so six bytes make 18 digits.
    EXPECT_EQ(FormatAdapterDigits({0x00, 0x0C, 0x29, 0x01, 0x02, 0xFF}), "000012041001002255");
    korvia::test::TempRoot root;
    auto net = root.path() / "net";
    auto iface = [&](const char* name, const char* address, const char* index, const char* flags) {
        fs::create_directories(net / name);
        writeText(net / name / "address", std::string(address) + "\n");
        writeText(net / name / "ifindex", std::string(index) + "\n");
        writeText(net / name / "flags", std::string(flags) + "\n");
    };
    iface("lo", "00:00:00:00:00:00", "1", "0x9");
    iface("wlan0", "aa:bb:cc:dd:ee:ff", "3", "0x1003");
    iface("eth0", "00:0c:29:01:02:ff", "2", "0x1003");
    iface("dummy0", "00:00:00:00:00:00", "4", "0x83");
    auto addresses = ReadAdapterAddresses(net.string());
    // Only wlan0 and eth0 remain; dummy0 lacks the loopback flag 0x8 but has an all-zero address.
    ASSERT_EQ(addresses.size(), 2u);
    // eth0 with ifindex 2 comes before wlan0 with 3, although it was created later.
    EXPECT_EQ(FormatAdapterDigits(addresses[0]), "000012041001002255");
    EXPECT_TRUE(ReadAdapterAddresses((root.path() / "none").string()).empty());
}

TEST(UidTest, SopInstanceUidsDifferPerCallAndThread) {
    CDICOMLibrary library;
    // Without an adapter GenSOPUID returns null, which must not reach the std::string
    // constructions below.
    if (ReadAdapterAddresses("/sys/class/net").empty()) {
        EXPECT_EQ(library.GenSOPUID(), nullptr);
        GTEST_SKIP() << "no network adapter on this machine";
    }
    std::string a = library.GenSOPUID();
    std::string b = library.GenSOPUID();
    std::string c;
    // Joining at once makes c complete before it is compared.
    std::thread([&] { c = library.GenSOPUID(); }).join();
    EXPECT_NE(a, b);
    EXPECT_NE(b, c);
    for (const std::string& uid : {a, b, c}) {
        EXPECT_LE(uid.size(), 64u);
        EXPECT_TRUE(std::regex_match(uid, std::regex(R"([0-9]+(\.[0-9]+)+)"))) << uid;
    }
    EXPECT_EQ(CDICOMLibrary::m_strMachineSerialNumber.size(), 18u);
}

}  // namespace korvia::objects::test
