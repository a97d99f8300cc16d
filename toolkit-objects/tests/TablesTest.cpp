/*
 * Checks the tables compiled into the program, which DkProfileFunction, DictionaryEntries and
 * DkDictionaryFunction hand to the toolkit. The TablesTest cases compare their sizes with the
 * toolkit's own files and verify numbering, sort order and links, which look-ups by number or by
 * chain depend on. The StartedTablesTest cases go through a running toolkit to see that it accepts
 * the tables and finds entries in them. The ConfigurationTest cases check default values and the
 * applications profile, read as a flat run of tokens that section() and pairs() take apart. The
 * profile record is shared, and a further call resets it.
 */
#include "ObjectsFixture.h"

#include <strings.h>

#include <cstring>
#include <map>
#include <set>

#include "korvia/objects/DkConfiguration.h"

namespace korvia::objects::test {

namespace {

// Counts the toolkit's own files hold: services and items of dicora.srv, entries of dicora3.dct.
struct FileCounts {
    int services = 0;
    int items = 0;
    size_t dictionary = 0;
};

// The files are named by the test's environment, which ctest sets; run by hand without it the
// counts fail the test instead of reading from a null name.
FileCounts toolkitFileCounts() {
    FileCounts counts;
    const char* srvName = std::getenv("DICORA_OBJECTS_SRV");
    const char* dctName = std::getenv("DICORA_OBJECTS_DCT");
    if (!srvName || !dctName) {
        ADD_FAILURE() << "DICORA_OBJECTS_SRV and DICORA_OBJECTS_DCT must name the toolkit's files (run through ctest)";
        return counts;
    }
    std::ifstream srv(srvName);
    std::string line;
    while (std::getline(srv, line)) {
        // rfind with position 0 tests for a prefix. The number is what follows the equals sign,
        // and stoi skips blanks before it: "... = 155" gives 155.
        if (line.rfind("NUMBER_OF_SERVICES_SUPPORTED", 0) == 0) counts.services = std::stoi(line.substr(line.find('=') + 1));
        if (line.rfind("NUMBER_OF_ITEMS_SUPPORTED", 0) == 0) counts.items = std::stoi(line.substr(line.find('=') + 1));
    }
    // The size is taken as 72 leading bytes plus 72 bytes per entry: a file of 189000 bytes gives
    // 188928 / 72 = 2624. file_size throws when the file does not exist.
    counts.dictionary = (fs::file_size(dctName) - 72) / 72;
    return counts;
}

std::vector<std::string> tokens(const DkConfigRecord* record) {
    std::vector<std::string> all;
    // The array has no count; a null pointer ends it. Section headers, keys and values are
    // separate elements.
    for (const char** p = record->applicationLines; *p; ++p) all.emplace_back(*p);
    return all;
}

// The tokens of one section of the applications profile, without its name.
std::vector<std::string> section(const std::vector<std::string>& all, const std::string& name) {
    std::vector<std::string> out;
    auto it = std::find(all.begin(), all.end(), "[" + name + "]");
    // A missing section looks like an empty one, so a comparison with expected content fails
    // instead of running past the end.
    if (it == all.end()) return out;
    // The section ends at the next token that begins with '[', or at the end of the profile.
    for (++it; it != all.end() && (*it)[0] != '['; ++it) out.push_back(*it);
    return out;
}

// key -> value of a service-list section.
std::map<std::string, std::string> pairs(const std::vector<std::string>& tokens) {
    std::map<std::string, std::string> out;
    // Tokens alternate between key and value. An odd last token is dropped, and a repeated key
    // keeps its last value.
    for (size_t i = 0; i + 1 < tokens.size(); i += 2) out[tokens[i]] = tokens[i + 1];
    return out;
}

}  // namespace

TEST(TablesTest, CountsMatchTheToolkitFilesAndReachTheNamedMinimums) {
    FileCounts files = toolkitFileCounts();
    DkConfigRecord* record = DkProfileFunction();
    EXPECT_EQ(record->numberOfServices, files.services);
    EXPECT_EQ(record->numberOfItems, files.items);
    EXPECT_EQ(DictionaryEntryCount(), files.dictionary);
    // The comparisons above would also pass if the tables and the files shrank together; these
    // floors catch that.
    EXPECT_GE(record->numberOfServices, 155);
    EXPECT_GE(record->numberOfItems, 522);
    EXPECT_GE(DictionaryEntryCount(), 2624u);
    std::printf("compiled-in tables: %d services, %d items, %zu dictionary entries\n", record->numberOfServices,
                record->numberOfItems, DictionaryEntryCount());
}

TEST(TablesTest, ServicesAreOrderedAndMetaServicesNameTheirMembers) {
    DkConfigRecord* r = DkProfileFunction();
    std::map<std::string, int> numbers;
    // The first 155 keep their fixed numbers: BASE services by name, then the META ones. Services
    // of later editions follow them, BASE only, in the numbers the services profile gives them.
    constexpr int kFixed = 155;
    // Service numbers start at 1, so 0 can mean that no META service has been seen yet.
    int firstMeta = 0, metaCount = 0;
    for (int i = 0; i < r->numberOfServices; ++i) {
        // A service's number is its array index plus 1; code that follows a number into the arrays
        // has to subtract 1 again.
        EXPECT_EQ(r->serviceNumbers[i], i + 1);
        numbers[r->serviceNames[i]] = i + 1;
        bool meta = r->serviceTypes[i] == DK_SERVICE_TYPE_META;
        if (meta && !firstMeta) firstMeta = i + 1;
        if (meta) ++metaCount;
        if (!meta) {
            // Past the fixed part BASE services may follow META ones, so the order is checked for
            // the first 155 alone.
            if (i < kFixed) {
                EXPECT_EQ(firstMeta, 0) << "BASE services come first: " << r->serviceNames[i];
            }
            // A BASE service counts 1 but has no member list, so the pointer must not be followed
            // on the strength of the count.
            EXPECT_EQ(r->serviceIncludedCounts[i], 1);
            EXPECT_EQ(r->serviceIncluded[i], nullptr);
        } else {
            EXPECT_LT(i, kFixed) << "a META service after the fixed ones: " << r->serviceNames[i];
            EXPECT_EQ(r->serviceCommands[i], 0);
            // Fatal, unlike the checks around it, because members() below reads through this
            // pointer.
            ASSERT_NE(r->serviceIncluded[i], nullptr);
        }
        // Within each kind of the fixed table, ascending without regard to case ("_" before letters).
        if (i > 0 && i < kFixed && r->serviceTypes[i] == r->serviceTypes[i - 1]) {
            EXPECT_LT(strcasecmp(r->serviceNames[i - 1], r->serviceNames[i]), 0) << r->serviceNames[i];
        }
    }
    // Nine META services from number 147 on fill 147 to 155, the end of the fixed part.
    EXPECT_EQ(firstMeta, 147);
    EXPECT_EQ(metaCount, 9) << "nine META services";

    auto members = [&](const char* name) {
        // at() throws for an unknown name; operator[] would insert it with 0 and lead to index -1.
        int i = numbers.at(name) - 1;
        std::vector<std::string> out;
        // The member list holds service numbers, not indexes, hence the second subtraction. The
        // order of the members is compared as well.
        for (int k = 0; k < r->serviceIncludedCounts[i]; ++k) out.push_back(r->serviceNames[r->serviceIncluded[i][k] - 1]);
        return out;
    };
    EXPECT_EQ(members("BASIC_GRAYSCALE_PRINT_MANAGEMENT"),
              (std::vector<std::string>{"PRINTER", "BASIC_FILM_BOX", "BASIC_FILM_SESSION", "BASIC_GRAYSCALE_IMAGE_BOX"}));
    EXPECT_EQ(members("STUDY_MANAGEMENT"),
              (std::vector<std::string>{"DETACHED_STUDY_MANAGEMENT", "STUDY_COMPONENT_MANAGEMENT"}));
    struct Named {
        const char* name;
        const char* uid;
        int commands;
    } named[] = {{"BASIC_ANNOTATION_BOX", "1.2.840.10008.5.1.1.15", 0xc0000},
                 {"STUDY_ROOT_QR_MOVE", "1.2.840.10008.5.1.4.1.2.2.2", 0xc10},
                 {"STUDY_ROOT_QR_FIND", "1.2.840.10008.5.1.4.1.2.2.1", 0x310},
                 {"STORAGE_COMMITMENT_PUSH", "1.2.840.10008.1.20.1", 0x30c000},
                 {"XRAY_RADATION_DOSE_SR", "1.2.840.10008.5.1.4.1.1.88.67", 0x3},
                 {"BASIC_FILM_BOX", "1.2.840.10008.5.1.1.2", 0x3fc0000}};
    for (const Named& n : named) {
        // Must precede the operator[] below, which would add a missing name as number 0.
        ASSERT_TRUE(numbers.count(n.name)) << n.name;
        int i = numbers[n.name] - 1;
        EXPECT_STREQ(r->serviceUIDs[i], n.uid);
        EXPECT_EQ(r->serviceCommands[i], n.commands) << n.name;
    }
    for (const char* name : {"STANDARD_CT", "STANDARD_MR", "STANDARD_ECHO", "PRINTER", "VOI_LUT_BOX"})
        EXPECT_TRUE(numbers.count(name)) << name;
}

TEST(TablesTest, ItemsAreNumberedInCaseBlindOrder) {
    DkConfigRecord* r = DkProfileFunction();
    std::set<std::string> names;
    for (int i = 0; i < r->numberOfItems; ++i) {
        EXPECT_EQ(r->itemNumbers[i], i + 1);
        if (i > 0) {
            // Equal neighbours are allowed here, unlike among the services: item names may repeat.
            EXPECT_LE(strcasecmp(r->itemNames[i - 1], r->itemNames[i]), 0) << r->itemNames[i];
        }
        names.insert(r->itemNames[i]);
    }
    EXPECT_STREQ(r->itemNames[0], "ACQUISITION_CONTEXT");
    for (const char* name : {"REF_IMAGE_F5-23", "REF_SERIES_RQ_F.4-2", "UPS_CODE_SQ_N_GET", "XRAY_GEOMETRY",
                             "DIR_REC_PATIENT", "RESULTING_G_P_PERFORMED_PROCEDUR"})
        EXPECT_TRUE(names.count(name)) << name;
}

TEST(TablesTest, DictionaryChainsFollowTheArrayInReverse) {
    const DK_Dict_Entry* entries = DictionaryEntries();
    size_t count = DictionaryEntryCount();
    std::set<uint32_t> tags;
    size_t retired = 0;
    for (size_t i = 0; i < count; ++i) {
        // insert reports false for a tag already present, so a duplicate entry is named in the
        // failure.
        EXPECT_TRUE(tags.insert(entries[i].tag).second) << std::hex << entries[i].tag;
        // Private groups have odd numbers: 0x00110010 shifted right by 16 is 0x0011, whose lowest
        // bit is 1.
        EXPECT_EQ((entries[i].tag >> 16) & 1, 0u) << "no private group";
        if (i > 0) {
            // The array is grouped by chain number, the tag modulo 850, not sorted by tag. Tag
            // 0x00100010 is 1048592 and belongs to chain 542.
            EXPECT_LE(entries[i - 1].tag % DK_DICT_CHAINS, entries[i].tag % DK_DICT_CHAINS);
        }
        if (std::strstr(entries[i].name, " RETIRED")) ++retired;
        EXPECT_EQ(entries[i].creator, nullptr);
    }
    EXPECT_GE(retired, 115u);

    std::vector<std::vector<uint32_t>> first;
    // The second round shows that calling the function again neither links entries twice nor
    // changes their order.
    for (int round = 0; round < 2; ++round) {
        DK_Dict_Source* source = DkDictionaryFunction();
        EXPECT_STREQ(source->version, DK_VERSION_TEXT);
        std::vector<std::vector<uint32_t>> chains(DK_DICT_CHAINS);
        size_t linked = 0;
        for (int c = 0; c < DK_DICT_CHAINS; ++c)
            for (const DK_Dict_Entry* e = source->table[c]; e; e = e->next, ++linked) {
                // A look-up searches a single chain, so an entry linked into another one would
                // never be found.
                EXPECT_EQ(e->tag % DK_DICT_CHAINS, static_cast<uint32_t>(c));
                chains[c].push_back(e->tag);
            }
        // Together with the chain check above, this catches entries left out of the chains.
        EXPECT_EQ(linked, count) << "every entry linked once";
        // From the head, the tags of a chain must strictly descend, which also excludes the same
        // tag twice in it.
        for (auto& chain : chains)
            for (size_t k = 1; k < chain.size(); ++k) EXPECT_GT(chain[k - 1], chain[k]) << "reverse array order";
        if (round == 0) {
            first = chains;
        } else {
            EXPECT_EQ(chains, first);
        }
    }
}

class StartedTablesTest : public ObjectsTest {};

TEST_F(StartedTablesTest, DictionaryHoldsTheNamedEntries) {
    CDICOMLibrary library;
    start(library);
    struct Entry {
        uint32_t tag;
        const char* name;
        DK_VR_CODE vr;
        // An upper multiplicity of 255 means no limit, as for Inversion Times.
        unsigned short low, high;
    } named[] = {{0x00000000, "Group 0000 Length", DK_VR_UL, 1, 1},
                 {0x7FE00010, "Pixel Data", DK_VR_OW, 1, 1},
                 {0xFFFCFFFC, "Data Set Trailing Padding", DK_VR_OB, 1, 1},
                 {0x00189079, "Inversion Times", DK_VR_FD, 1, 255},
                 {0x00100010, "Patient's Name", DK_VR_PN, 1, 1},
                 {0x00280010, "Rows", DK_VR_US, 1, 1}};
    for (const Entry& e : named) {
        if (e.tag == 0) {
            // The toolkit's look-up takes no tag 0: find it in the table itself.
            const DK_Dict_Entry* entries = DictionaryEntries();
            const DK_Dict_Entry* end = entries + DictionaryEntryCount();
            const DK_Dict_Entry* found =
                std::find_if(entries, end, [](const DK_Dict_Entry& d) { return d.tag == 0; });
            ASSERT_NE(found, end);
            EXPECT_STREQ(found->name, e.name);
            EXPECT_EQ(found->vr, e.vr);
            continue;
        }
        char name[80] = {};
        DK_VR_CODE vr;
        unsigned short low = 0, high = 0;
        // Fatal, because vr has no initial value and is meaningful only after a successful call.
        ASSERT_EQ(DK_Get_Tags_Dict_Info(e.tag, name, sizeof name, &vr, &low, &high), DK_NORMAL_COMPLETION) << std::hex << e.tag;
        EXPECT_STREQ(name, e.name);
        EXPECT_EQ(vr, e.vr);
        EXPECT_EQ(low, e.low);
        EXPECT_EQ(high, e.high);
    }
    char name[80];
    // Group 0011 is odd and therefore private, so the standard dictionary must not know the tag.
    EXPECT_NE(DK_Get_Tag_Info(0x00110010, name, sizeof name), DK_NORMAL_COMPLETION);
}

TEST(ConfigurationTest, EveryCallRebuildsTheSameRecord) {
    DkConfigRecord* first = DkProfileFunction();
    // Written to show that the next call restores the defaults and does not merely return the
    // record as it was left.
    first->TCPIP_LISTEN_PORT = 5000;
    first->IP_TYPE = "IPV6";
    DkConfigRecord* second = DkProfileFunction();
    // Both pointers name one record, so the values set through first are gone as well. Do not keep
    // settings in it across a call.
    EXPECT_EQ(first, second);
    EXPECT_EQ(second->TCPIP_LISTEN_PORT, 104);
    EXPECT_STREQ(second->IP_TYPE, "IPV4");
    EXPECT_STREQ(second->version, DK_VERSION_TEXT);
    EXPECT_EQ(second->LARGE_DATA_STORE, 'M');
    EXPECT_EQ(second->NULL_TYPE3_VALIDATION, 'E');
    EXPECT_STREQ(second->JPEG_BASELINE_SYNTAX, "1.2.840.10008.1.2.4.50");
    EXPECT_STREQ(second->JPEG_LOSSLESS_HIER_29_SYNTAX, "1.2.840.10008.1.2.4.66");
    EXPECT_STREQ(second->JPEG_LOSSLESS_HIER_14_SYNTAX, "1.2.840.10008.1.2.4.70");
    EXPECT_STREQ(second->MSG_INFO_FILE, "dicora3.msg");
    EXPECT_EQ(second->PDU_MAXIMUM_LENGTH, 64234);
    // The index is the message type: 0 is errors, which go to the file, and 3 is the T1 trace,
    // which is off.
    EXPECT_EQ(second->logDestination[0], DK_LOG_DEST_FILE);
    EXPECT_EQ(second->logDestination[3], DK_LOG_DEST_OFF);
}

TEST(ConfigurationTest, ApplicationsProfileHoldsTheListsAndSections) {
    std::vector<std::string> all = tokens(DkProfileFunction());
    // The application's section does not list services itself; it names the section that does,
    // which is read next.
    EXPECT_EQ(pairs(section(all, "MY_SERVER_FUN"))["SERVICE_LIST"], "ImageReceiver_Service_List");
    auto receiver = pairs(section(all, "ImageReceiver_Service_List"));
    ASSERT_EQ(receiver["SERVICES_SUPPORTED"], "29");
    EXPECT_EQ(receiver["SERVICE_1"], "STANDARD_ECHO");
    EXPECT_EQ(receiver["ROLE_1"], "BOTH");
    int withList = 0;
    // Services 8 to 29 are 22 entries, and each has to name this syntax list. The comparison
    // yields 0 or 1, which is added up.
    for (int i = 8; i <= 29; ++i)
        withList += receiver["SYNTAX_LIST_" + std::to_string(i)] == "ImageReceiver_Syntax_List";
    EXPECT_EQ(withList, 22);
    auto scp = pairs(section(all, "Storage_SCP_Service_List"));
    // The count is a value written in the profile; checking the entry with the last number, 82,
    // shows that the numbering reaches it.
    EXPECT_EQ(scp["SERVICES_SUPPORTED"], "82");
    EXPECT_EQ(scp["SERVICE_18"], "STANDARD_CT");
    EXPECT_EQ(scp["SYNTAX_LIST_18"], "Uncompressed_Syntax_List");
    EXPECT_EQ(scp["SERVICE_82"], "SEGMENTATION");
    auto scu = pairs(section(all, "Storage_SCU_Service_List"));
    EXPECT_EQ(scu["SERVICES_SUPPORTED"], "81");
    EXPECT_EQ(scu["SERVICE_1"], "XRAY_RADATION_DOSE_SR");
    EXPECT_EQ(scu["MAX_OPERATIONS_INVOKED"], "1");
    EXPECT_EQ(pairs(section(all, "Query_SCP_Service_List"))["SERVICES_SUPPORTED"], "87");
    // Compared as raw tokens, because after the count of 8 come eight bare syntax names, not key
    // and value pairs.
    EXPECT_EQ(section(all, "ImageReceiver_Syntax_List"),
              (std::vector<std::string>{"SYNTAXES_SUPPORTED", "8", "EXPLICIT_LITTLE_ENDIAN", "IMPLICIT_LITTLE_ENDIAN",
                                        "JPEG_BASELINE", "JPEG_EXTENDED_2_4", "JPEG_LOSSLESS_HIER_14", "RLE",
                                        "JPEG_2000_LOSSLESS_ONLY", "JPEG_2000"}));
}

// A record whose version text differs from the toolkit's by one character.
DkConfigRecord* wrongVersion() {
    // Static, because the record keeps a pointer to this text after the function has returned.
    static std::string text;
    DkConfigRecord* r = DkProfileFunction();
    text = r->version;
    // The version text ends in "2008", so the last character becomes '9'. The length stays the
    // same, so a check of the length or of the beginning would not notice it.
    text.back() = text.back() == '8' ? '9' : '8';
    r->version = text.c_str();
    return r;
}

TEST_F(StartedTablesTest, AVersionTextDifferingInOneCharacterIsRefused) {
    // wrongVersion has the signature of a profile function, so the toolkit calls it during
    // initialization and sees the altered text.
    EXPECT_EQ(DK_Library_Initialization(wrongVersion, DkDictionaryFunction, nullptr), DK_INVALID_VERSION);
    // The refusal must leave the toolkit unstarted, so that a correct start still works.
    // DkProfileFunction puts the right version text back into the shared record, and TearDown
    // releases this start.
    EXPECT_EQ(DK_Library_Initialization(DkProfileFunction, DkDictionaryFunction, nullptr), DK_NORMAL_COMPLETION);
}

}  // namespace korvia::objects::test
