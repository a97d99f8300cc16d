// Storage classes of the current edition from dcmtk's storescu into an acceptor that lists
// every storage service, and validation of what arrives against the findings the standard's
// tables give for the same objects.
#include "NetFixture.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <map>

namespace dicora::test {
namespace {

constexpr const char* kRoot = "1.2.826.0.1.3680043.9.7777.27.";

std::string text(int msg, uint32_t tag) {
    char buffer[256] = {};
    if (DK_Get_Value_To_String(msg, tag, sizeof buffer, buffer) != DK_NORMAL_COMPLETION) return "<none>";
    return buffer;
}

// One object for storescu: its SOP class, the attributes beyond the common ones, and what
// validation must say about one attribute (1: nothing).
struct Case {
    const char* name;
    const char* sopClass;
    std::string lines;
    uint32_t tag;
    DK_STATUS finding;
    int level = 2;
};

// The application list: every service of the compiled-in table that takes a C-STORE.
std::vector<std::string> storageListLines(int* count) {
    DkConfigRecord record{};
    DicoraBuiltinServices(&record);
    std::vector<std::string> names;
    for (int i = 0; i < record.numberOfServices; ++i)
        if (record.serviceCommands[i] & 0x1) names.push_back(record.serviceNames[i]);
    std::vector<std::string> lines = {"[All_Storage]", "SERVICES_SUPPORTED", std::to_string(names.size())};
    for (size_t i = 0; i < names.size(); ++i) {
        lines.push_back("SERVICE_" + std::to_string(i + 1));
        lines.push_back(names[i]);
    }
    *count = static_cast<int>(names.size());
    return lines;
}

class StorageClassesTest : public NetTest {
protected:
    void SetUp() override {
        NetTest::SetUp();
        for (const char* tool : {"storescu", "dump2dcm", "dcmdump"})
            if (!haveProgram(tool)) GTEST_SKIP() << "dcmtk is not installed";
        setApplicationLines(storageListLines(&storageServices_));
        startNet();
        Cfg->MSG_INFO_FILE = DICORA_MSG_FILE;
    }
    // A DICOM file made by dump2dcm from the common attributes and the case's own.
    std::filesystem::path make(const Case& c, int n) {
        const std::string instance = kRoot + std::to_string(n);
        std::string dump = "(0002,0002) UI [" + std::string(c.sopClass) + "]\n(0002,0003) UI [" + instance +
                           "]\n(0002,0010) UI =LittleEndianExplicit\n(0008,0016) UI [" + c.sopClass +
                           "]\n(0008,0018) UI [" + instance + "]\n(0010,0010) PN [Roe^Richard]\n"
                           "(0010,0020) LO [ID-27]\n(0020,000d) UI [" + kRoot + "100]\n(0020,000e) UI [" + kRoot +
                           std::to_string(200 + n) + "]\n(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n"
                           "(0028,0010) US 8\n(0028,0011) US 8\n(0028,0100) US 8\n(0028,0101) US 8\n"
                           "(0028,0102) US 7\n(0028,0103) US 0\n" + c.lines +
                           "(7fe0,0010) OB =" + pixels_.string() + "\n";
        const auto txt = dir() / ("case" + std::to_string(n) + ".txt");
        const auto dcm = dir() / ("case" + std::to_string(n) + ".dcm");
        writeFile(txt, dump);
        EXPECT_EQ(std::system(("/usr/bin/dump2dcm -q " + txt.string() + " " + dcm.string()).c_str()), 0) << c.name;
        return dcm;
    }
    // The statuses validation reports for one tag of a message.
    static std::vector<DK_STATUS> findings(int msg, uint32_t tag, int level) {
        DK_Validation_Error* e = nullptr;
        std::vector<DK_STATUS> out;
        if (DK_Validate_Message(msg, &e, level) != DK_DOES_NOT_VALIDATE) return out;
        do
            if (e->tag == tag) out.push_back(e->status);
        while (DK_Get_Next_Validate_Error(msg, &e) == DK_NORMAL_COMPLETION);
        return out;
    }
    // Stores a received message as a DICOM file.
    static void store(int msg, const std::filesystem::path& path) {
        ASSERT_EQ(DK_Message_To_File(msg, path.string().c_str()), DK_NORMAL_COMPLETION);
        ASSERT_EQ(DK_Set_Value_From_String(msg, 0x00020002, text(msg, 0x00080016).c_str()), DK_NORMAL_COMPLETION);
        ASSERT_EQ(DK_Set_Value_From_String(msg, 0x00020003, text(msg, 0x00080018).c_str()), DK_NORMAL_COMPLETION);
        ASSERT_EQ(DK_Set_Value_From_String(msg, 0x00020010, "1.2.840.10008.1.2.1"), DK_NORMAL_COMPLETION);
        ASSERT_EQ(DK_Set_Value_From_String(msg, 0x00020012, "1.2.826.0.1.3680043.9.7777"), DK_NORMAL_COMPLETION);
        auto writer = [](const char* name, void*, int size, void* block, int first, int) -> DK_STATUS {
            FILE* f = std::fopen(name, first ? "wb" : "ab");
            if (!f) return DK_CANNOT_COMPLY;
            bool ok = size <= 0 || std::fwrite(block, 1, static_cast<size_t>(size), f) == static_cast<size_t>(size);
            std::fclose(f);
            return ok ? DK_NORMAL_COMPLETION : DK_CANNOT_COMPLY;
        };
        ASSERT_EQ(DK_Write_File(msg, 0, nullptr, writer), DK_NORMAL_COMPLETION);
    }

    int storageServices_ = 0;
    std::filesystem::path pixels_;
};

// Each row: an object a modality or a PACS sends, and what the current tables (the ones
// dciodvfy reads) require of the attribute named. Where the 2008 tables said otherwise the
// comment gives their answer.
const std::vector<Case>& cases() {
    static const std::vector<Case> all = {
        // Modality is type 3 in secondary capture (2008: type 1, reported missing)
        {"secondary capture without Modality", "1.2.840.10008.5.1.4.1.1.7", "", 0x00080060, DK_NORMAL_COMPLETION},
        // Frame Increment Pointer only for more than one frame (2008: type 1)
        {"single-frame SC multi-frame without Frame Increment Pointer", "1.2.840.10008.5.1.4.1.1.7.2",
         "(0028,0008) IS [1]\n", 0x00280009, DK_NORMAL_COMPLETION},
        // Operators' Name is type 2 in the RT Series module (2008: type 3)
        {"RT plan without Operators' Name", "1.2.840.10008.5.1.4.1.1.481.5", "(0008,0060) CS [RTPLAN]\n",
         0x00081070, DK_REQUIRED_VALUE_MISSING},
        // Patient Position, required for CT and MR (2008: a condition nothing checked)
        {"CT without Patient Position", "1.2.840.10008.5.1.4.1.1.2", "(0008,0060) CS [CT]\n", 0x00185100,
         DK_REQUIRED_VALUE_MISSING},
        {"MR with Patient Position", "1.2.840.10008.5.1.4.1.1.4", "(0008,0060) CS [MR]\n(0018,5100) CS [HFS]\n",
         0x00185100, DK_NORMAL_COMPLETION},
        {"NM without Patient Position", "1.2.840.10008.5.1.4.1.1.20", "(0008,0060) CS [NM]\n", 0x00185100,
         DK_NORMAL_COMPLETION},
        // a condition bound to its name: Number of Time Slots when Series Type value 1 is GATED
        {"gated PET without Number of Time Slots", "1.2.840.10008.5.1.4.1.1.128",
         "(0008,0060) CS [PT]\n(0054,1000) CS [GATED\\IMAGE]\n", 0x00540071, DK_REQUIRED_VALUE_MISSING},
        {"static PET with Number of Time Slots", "1.2.840.10008.5.1.4.1.1.128",
         "(0008,0060) CS [PT]\n(0054,1000) CS [STATIC\\IMAGE]\n(0054,0071) US 8\n", 0x00540071,
         DK_VALUE_NOT_ALLOWED},
        // classes the 2008 tables lacked: Manufacturer is type 1 in their equipment module
        {"enhanced PET without Manufacturer", "1.2.840.10008.5.1.4.1.1.130", "(0008,0060) CS [PT]\n", 0x00080070,
         DK_REQUIRED_VALUE_MISSING},
        {"breast tomosynthesis with Manufacturer", "1.2.840.10008.5.1.4.1.1.13.1.3",
         "(0008,0060) CS [MG]\n(0008,0070) LO [ACME]\n", 0x00080070, DK_NORMAL_COMPLETION},
        // a de-identified object names its method, as dciodvfy reports too
        {"de-identified CT without De-identification Method", "1.2.840.10008.5.1.4.1.1.2",
         "(0008,0060) CS [CT]\n(0012,0062) CS [YES]\n", 0x00120063, DK_REQUIRED_VALUE_MISSING},
        {"CT with De-identification Method, identity kept", "1.2.840.10008.5.1.4.1.1.2",
         "(0008,0060) CS [CT]\n(0012,0062) CS [NO]\n(0012,0063) LO [Basic]\n", 0x00120063, DK_NORMAL_COMPLETION},
    };
    return all;
}

TEST_F(StorageClassesTest, StorescuOfEveryKindIsAcceptedStoredAndValidatedAsTheTablesSay) {
    EXPECT_GT(storageServices_, 180);
    pixels_ = dir() / "pixels.raw";
    std::string px(64, '\0');
    for (size_t i = 0; i < px.size(); ++i) px[i] = static_cast<char>(i * 3);
    writeFile(pixels_, px);
    // -R: only the classes of the files; storescu's own list stops at 128 contexts
    std::vector<std::string> args = {"/usr/bin/storescu", "-R", "-aet", "MODALITY", "-aec", "ARCHIVE", "-xe",
                                     "127.0.0.1", std::to_string(g_port)};
    for (size_t i = 0; i < cases().size(); ++i) args.push_back(make(cases()[i], static_cast<int>(i)).string());

    int app = -1, listen = -1, assoc = -1;
    ASSERT_EQ(DK_Register_Application(&app, "ARCHIVE"), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Get_Listen_Socket(&listen), DK_NORMAL_COMPLETION);
    Peer storescu(args);
    ASSERT_EQ(DK_Wait_For_Association("All_Storage", 10, &app, &assoc), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Accept_Association(assoc), DK_NORMAL_COMPLETION);

    std::map<std::string, std::string> serviceOf;
    for (size_t i = 0; i < cases().size(); ++i) {
        int msg = -1;
        char* service = nullptr;
        unsigned short command = 0;
        ASSERT_EQ(DK_Read_Message(assoc, 10, &msg, &service, &command), DK_NORMAL_COMPLETION) << i;
        ASSERT_EQ(command, 0x0001);
        const std::string instance = text(msg, 0x00080018);
        const size_t n = std::stoul(instance.substr(std::strlen(kRoot)));
        ASSERT_LT(n, cases().size());
        const Case& c = cases()[n];
        serviceOf[c.sopClass] = service;
        {
            SCOPED_TRACE(c.name);
            std::vector<DK_STATUS> got = findings(msg, c.tag, c.level);
            if (c.finding == DK_NORMAL_COMPLETION) {
                EXPECT_TRUE(got.empty()) << got.front();
            } else {
                EXPECT_NE(std::find(got.begin(), got.end(), c.finding), got.end())
                    << got.size() << " " << (got.empty() ? 0 : got.front()) << " " << service;
            }
        }
        int response = -1;
        ASSERT_EQ(DK_Open_Message(&response, service, 0x8001), DK_NORMAL_COMPLETION);
        ASSERT_EQ(DK_Send_Response_Message(assoc, 0x0000, response), DK_NORMAL_COMPLETION);
        DK_Free_Message(&response);
        if (std::string(service) == "ENHANCED_PET_IMAGE") {
            ASSERT_NO_FATAL_FAILURE(store(msg, dir() / "pet.dcm"));
        }
        DK_Free_Message(&msg);
    }
    int msg = -1;
    char* service = nullptr;
    unsigned short command = 0;
    EXPECT_EQ(DK_Read_Message(assoc, 10, &msg, &service, &command), DK_ASSOCIATION_CLOSED);
    EXPECT_EQ(storescu.wait(10), 0);

    EXPECT_EQ(serviceOf["1.2.840.10008.5.1.4.1.1.130"], "ENHANCED_PET_IMAGE");
    EXPECT_EQ(serviceOf["1.2.840.10008.5.1.4.1.1.13.1.3"], "BREAST_TOMOSYNTHESIS_IMAGE");
    EXPECT_EQ(serviceOf["1.2.840.10008.5.1.4.1.1.2"], "STANDARD_CT");
    std::string dump = korvia::test::ToolOutput("/usr/bin/dcmdump -q " + (dir() / "pet.dcm").string());
    EXPECT_NE(dump.find("=EnhancedPETImageStorage"), std::string::npos) << dump;
    EXPECT_NE(dump.find("(7fe0,0010) OB 00\\03\\06\\09"), std::string::npos) << dump;
}

} // namespace
} // namespace dicora::test
