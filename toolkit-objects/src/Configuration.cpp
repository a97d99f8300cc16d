// The compiled-in toolkit configuration: what the profile files would otherwise give the toolkit.
#include <cstring>
#include <string>
#include <vector>

#include "ObjectTables.h"
#include "korvia/objects/DkConfiguration.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/sitebase/Settings.h"

namespace korvia::objects {

namespace {

// The suite's own identity; the toolkit's sample profiles carry the same pair.
constexpr const char* kImplementationClassUID = "2.25.302458164771391052461216473094651212801";
// The DICOM standard allows at most 16 characters for an implementation version name. This one has
// 13, which leaves three to spare.
constexpr const char* kImplementationVersion = "KORVIA_DK_380";

// DkProfileFunction refills this one record on each call and hands out its address, so its callers
// share it and a second call rewrites what the first caller still holds.
DkConfigRecord g_record;

// An empty setting counts the same as a missing one: both give the fallback. The result is a copy,
// which a caller has to store before it takes c_str() from it.
std::string settingOr(const char* name, const char* fallback) {
    std::string value = sitebase::GetRegLocalMachineStr(name, 1);
    return value.empty() ? fallback : value;
}

// The log file of the Windows layout (".\Log\quenwick.log") lives in the data root's Log Dir.
const char* logFilePath() {
    // Static, because the caller keeps the bare pointer after the return. The next call assigns
    // the string again and may move its text, so an earlier pointer should not be used past that.
    static std::string path;
    try {
        // When EnsureFolder throws, the handler builds the same file name from FolderPath, so the
        // record still gets a log path. An exception from FolderPath itself does reach the caller.
        path = (platform::EnsureFolder(platform::Folder::Log) / "quenwick.log").string();
    } catch (const std::exception&) {
        path = (platform::FolderPath(platform::Folder::Log) / "quenwick.log").string();
    }
    return path.c_str();
}

// The storage services every storage list proposes or accepts, in the applications profile's order.
const std::vector<std::string>& storageServices() {
    // Built on first use and kept for the life of the process, so the returned reference stays
    // valid. The list holds 81 names. applicationTokens derives the storage SCP, storage SCU and
    // query SCP lists from it, so a name added here reaches those three and shifts the numbers
    // behind it.
    static const std::vector<std::string> services = {
        "CHEST_CAD_SR", "ENHANCED_CT_IMAGE", "ENHANCED_MR_IMAGE", "KEY_OBJECT_SELECTION_DOC",
        "MAMMOGRAPHY_CAD_SR", "MR_SPECTROSCOPY", "PROCEDURE_LOG", "SC_MULTIFRAME_GRAYSCALE_BYTE",
        "SC_MULTIFRAME_GRAYSCALE_WORD", "SC_MULTIFRAME_SINGLE_BIT", "SC_MULTIFRAME_TRUE_COLOR", "SPATIAL_FIDUCIALS",
        "SPATIAL_REGISTRATION", "STANDARD_BASIC_TEXT_SR", "STANDARD_COMPREHENSIVE_SR", "STANDARD_CR",
        "STANDARD_CT", "STANDARD_CURVE", "STANDARD_DX_PRESENT", "STANDARD_DX_PROCESS", "STANDARD_ENHANCED_SR",
        "STANDARD_GRAYSCALE_SOFTCOPY_PS", "STANDARD_HARDCOPY_COLOR", "STANDARD_HARDCOPY_GRAYSCALE",
        "STANDARD_IO_PRESENT", "STANDARD_IO_PROCESS", "STANDARD_MG_PRESENT", "STANDARD_MG_PROCESS",
        "STANDARD_MODALITY_LUT", "STANDARD_MR", "STANDARD_NM", "STANDARD_NM_RETIRED", "STANDARD_OPHTHALMIC_16_BIT",
        "STANDARD_OPHTHALMIC_8_BIT", "STANDARD_OVERLAY", "STANDARD_PET", "STANDARD_PET_CURVE",
        "STANDARD_PRINT_STORAGE", "STANDARD_RT_BEAMS_TREAT", "STANDARD_RT_BRACHY_TREAT", "STANDARD_RT_DOSE",
        "STANDARD_RT_IMAGE", "STANDARD_RT_PLAN", "STANDARD_RT_STRUCTURE_SET", "STANDARD_RT_TREAT_SUM",
        "STANDARD_SEC_CAPTURE", "STANDARD_US", "STANDARD_US_MF", "STANDARD_US_MF_RETIRED", "STANDARD_US_RETIRED",
        "STANDARD_VIDEO_ENDOSCOPIC", "STANDARD_VIDEO_MICROSCOPIC", "STANDARD_VIDEO_PHOTOGRAPHIC",
        "STANDARD_VL_ENDOSCOPIC", "STANDARD_VL_MICROSCOPIC", "STANDARD_VL_PHOTOGRAPHIC",
        "STANDARD_VL_SLIDE_MICROSCOPIC", "STANDARD_VOI_LUT", "STANDARD_WAVEFORM_12_LEAD_ECG",
        "STANDARD_WAVEFORM_AMBULATORY_ECG", "STANDARD_WAVEFORM_BASIC_VOICE_AU", "STANDARD_WAVEFORM_CARDIAC_EP",
        "STANDARD_WAVEFORM_GENERAL_ECG", "STANDARD_WAVEFORM_HEMODYNAMIC", "STANDARD_XRAY_ANGIO",
        "STANDARD_XRAY_ANGIO_BIPLANE", "STANDARD_XRAY_RF", "STEREOMETRIC_RELATIONSHIP", "ENHANCED_XA_IMAGE",
        "ENHANCED_XRF_IMAGE", "RAW_DATA", "REAL_WORLD_VALUE_MAPPING", "STANDARD_BLENDING_SOFTCOPY_PS",
        "STANDARD_COLOR_SOFTCOPY_PS", "STANDARD_ENCAPSULATED_PDF", "STANDARD_PSEUDOCOLOR_SOFTCOPY_PS",
        "STANDARD_RT_ION_BEAMS_TREAT", "STANDARD_RT_ION_PLAN", "XRAY_RADATION_DOSE_SR",
        "DEFORMABLE_SPATIAL_REGISTRATION", "SEGMENTATION"};
    return services;
}

// Unlike the list in storageServices(), this vector is filled while the program's static objects
// are constructed, and applicationTokens() relies on that having happened before its first call.
// The six names open the query SCP list and make up the whole of two further lists.
const std::vector<std::string> kQueryServices = {"PATIENT_STUDY_ONLY_QR_FIND", "PATIENT_STUDY_ONLY_QR_MOVE",
                                                 "STUDY_ROOT_QR_FIND",         "STUDY_ROOT_QR_MOVE",
                                                 "PATIENT_ROOT_QR_FIND",       "PATIENT_ROOT_QR_MOVE"};

// One service of a list: its name, and optionally its role and syntax list.
struct ListEntry {
    std::string service;
    // Empty means that no ROLE_n token is written for the entry.
    std::string role;
    // Names a section added with syntaxList(). Empty means that no SYNTAX_LIST_n token is written.
    std::string syntaxList;
};

// Collects the profile as a flat run of strings, which finish() then exposes as an array of C
// strings. A section has no end marker of its own, so its tokens must be added together, right
// after its bracketed name. The object has to outlive every user of the array, because the
// pointers lead into its own strings.
class ProfileTokens {
public:
    // Adds seven tokens: the bracketed name and three pairs of key and value. The port is text
    // like any other token. No argument may be null, since each one is turned into a std::string.
    void application(const char* name, const char* port, const char* host, const char* list) {
        add({std::string("[") + name + "]", "PORT_NUMBER", port, "HOST_NAME", host, "SERVICE_LIST", list});
    }
    // Writes the count, the optional limits and then the numbered entries. The single entry
    // {STORAGE_COMMITMENT_PUSH, SCU, ""} gives, after the section name, SERVICES_SUPPORTED, 1,
    // SERVICE_1, STORAGE_COMMITMENT_PUSH, ROLE_1, SCU.
    void serviceList(const char* name, const std::vector<ListEntry>& entries, const char* maxOperations = nullptr) {
        // The count is taken from the vector itself, so it cannot drift from the number of
        // SERVICE_n keys that follow.
        add({std::string("[") + name + "]", "SERVICES_SUPPORTED", std::to_string(entries.size())});
        // One argument sets both limits. Left null, neither key is written.
        if (maxOperations) add({"MAX_OPERATIONS_INVOKED", maxOperations, "MAX_OPERATIONS_PERFORMED", maxOperations});
        for (size_t i = 0; i < entries.size(); ++i) {
            // Keys count from 1 while the index counts from 0, so entries[0] becomes SERVICE_1.
            std::string n = std::to_string(i + 1);
            add({"SERVICE_" + n, entries[i].service});
            // The number ties role and syntax list to their service, so an omitted token does not
            // disturb the entries after it.
            if (!entries[i].role.empty()) add({"ROLE_" + n, entries[i].role});
            if (!entries[i].syntaxList.empty()) add({"SYNTAX_LIST_" + n, entries[i].syntaxList});
        }
    }
    // Unlike services, syntaxes follow as bare names without numbered keys. The count says how
    // many of the next tokens belong to the section.
    void syntaxList(const char* name, const std::vector<std::string>& syntaxes) {
        add({std::string("[") + name + "]", "SYNTAXES_SUPPORTED", std::to_string(syntaxes.size())});
        add(syntaxes);
    }
    // Has to come after the last section. A later add() could make tokens_ reallocate, which moves
    // the strings and leaves the collected pointers stale.
    const char** finish() {
        // Starting from an empty vector lets finish() run again after more sections without
        // repeating the old pointers.
        pointers_.clear();
        for (const std::string& t : tokens_) pointers_.push_back(t.c_str());
        // The caller gets no length, so a null pointer marks the end of the array.
        pointers_.push_back(nullptr);
        return pointers_.data();
    }

private:
    // Appends copies, so callers may pass temporaries such as the brace lists above.
    void add(const std::vector<std::string>& tokens) { tokens_.insert(tokens_.end(), tokens.begin(), tokens.end()); }
    std::vector<std::string> tokens_;
    // Borrows the text of tokens_, so it is valid as long as that vector stays unchanged.
    std::vector<const char*> pointers_;
};

// Wraps bare names in entries without role or syntax list, so that serviceList() writes just one
// SERVICE_n pair for each.
std::vector<ListEntry> plain(const std::vector<std::string>& services) {
    std::vector<ListEntry> entries;
    for (const std::string& s : services) entries.push_back({s, "", ""});
    return entries;
}

// The applications profile as the toolkit keeps it: section names in brackets, then key and value
// tokens; the syntaxes of a syntax list as bare names.
const char** applicationTokens() {
    // Static, so that the strings behind the returned pointers last as long as the process.
    static ProfileTokens tokens;
    // The initialiser of a static local runs once, even when several threads call, so the sections
    // are added a single time and later calls return the same array. The lambda needs no capture
    // because tokens is static too.
    static const char** lines = [] {
        const char* local = "localhost";
        tokens.application("QUENWICK_STORE_SCP", "104", local, "Storage_SCU_Service_List");
        tokens.application("QUENWICK_STORE_SCU", "1115", local, "Storage_Commitment_SCP_Service_List");
        tokens.application("QUENWICK_MEDIA_FSU", "104", local, "Storage_SCP_Service_List");
        tokens.application("QUENWICK_QR_SCP", "104", local, "Query_SCP_Service_List");
        tokens.application("QUENWICK_QR_SCU", "1115", local, "Storage_SCP_Service_List");
        tokens.application("QUENWICK_PRINT_SCP", "104", local, "Print_Service_List");
        tokens.application("QUENWICK_WORK_SCP", "104", local, "Worklist_Service_List");
        tokens.application("MY_SERVER_FUN", "104", "my-server.invalid", "ImageReceiver_Service_List");

        // Storage commitment goes first, so the 81 storage services take the numbers 2 to 82.
        // STANDARD_CT, the 17th of them, becomes SERVICE_18 and is the one entry with a syntax
        // list, written as SYNTAX_LIST_18.
        std::vector<ListEntry> scp = {{"STORAGE_COMMITMENT_PUSH", "", ""}};
        for (const std::string& s : storageServices())
            scp.push_back({s, "", s == "STANDARD_CT" ? "Uncompressed_Syntax_List" : ""});
        tokens.serviceList("Storage_SCP_Service_List", scp);

        // The dose report is moved to the front, and the loop skips it at its usual place. The
        // list therefore has 81 names again, not 82 with one of them doubled.
        std::vector<std::string> scu = {"XRAY_RADATION_DOSE_SR"};
        for (const std::string& s : storageServices())
            if (s != "XRAY_RADATION_DOSE_SR") scu.push_back(s);
        // This is the one list that passes a limit, so MAX_OPERATIONS_INVOKED and
        // MAX_OPERATIONS_PERFORMED appear in this section alone.
        tokens.serviceList("Storage_SCU_Service_List", plain(scu), "1");
        // Each service is listed twice, once per syntax list, which makes four entries. SERVICE_1
        // and SERVICE_2 are both STANDARD_MR and differ in SYNTAX_LIST_1 and SYNTAX_LIST_2.
        tokens.serviceList("SCU_Enc_Storage_Service_List", {{"STANDARD_MR", "", "Uncompressed_Syntax_List"},
                                                            {"STANDARD_MR", "", "Compressed_Syntax_List"},
                                                            {"STANDARD_CT", "", "Uncompressed_Syntax_List"},
                                                            {"STANDARD_CT", "", "Compressed_Syntax_List"}});
        // One entry per service is enough here, because Full_Syntax_List joins the compressed and
        // the uncompressed names.
        tokens.serviceList("SCP_Enc_Storage_Service_List",
                           {{"STANDARD_MR", "", "Full_Syntax_List"}, {"STANDARD_CT", "", "Full_Syntax_List"}});
        // This list and the next name the same service and differ in the role: ROLE_1 is SCU here
        // and SCP there.
        tokens.serviceList("Storage_Commit_SCU_Service_List", {{"STORAGE_COMMITMENT_PUSH", "SCU", ""}});
        tokens.serviceList("Storage_Commit_SCP_Service_List", {{"STORAGE_COMMITMENT_PUSH", "SCP", ""}});
        // Works on a copy, because kQueryServices is const and is used unextended below. With its
        // 6 names in front of the 81 in scu, the section counts 87 services.
        std::vector<std::string> query = kQueryServices;
        query.insert(query.end(), scu.begin(), scu.end());
        tokens.serviceList("Query_SCP_Service_List", plain(query));
        tokens.serviceList("Query_SCP_Service_List1", plain(kQueryServices));
        tokens.serviceList("Query_SCU_Service_List", plain(kQueryServices));
        tokens.serviceList("Print_Service_List", plain({"BASIC_GRAYSCALE_PRINT_MANAGEMENT", "PRINT_JOB"}));
        tokens.serviceList("Worklist_Service_List", plain({"MODALITY_WORKLIST_FIND", "PERFORMED_PROCEDURE_STEP"}));
        tokens.serviceList("Verification_Service_List", plain({"STANDARD_ECHO"}));

        // The receiver's list is built in three blocks: the echo service in both roles, six query
        // and move services as SCP, then 22 image services with a syntax list and no role. They
        // take the numbers 1, 2 to 7 and 8 to 29.
        std::vector<ListEntry> receiver = {{"STANDARD_ECHO", "BOTH", ""}};
        // Written out rather than taken from kQueryServices because the order differs: patient
        // root comes first here and last there.
        for (const char* s : {"PATIENT_ROOT_QR_FIND", "PATIENT_ROOT_QR_MOVE", "STUDY_ROOT_QR_FIND", "STUDY_ROOT_QR_MOVE",
                              "PATIENT_STUDY_ONLY_QR_FIND", "PATIENT_STUDY_ONLY_QR_MOVE"})
            receiver.push_back({s, "SCP", ""});
        // This selection is not derived from storageServices(), so a service added there does not
        // reach the receiver unless it is added here as well.
        for (const char* s :
             {"STANDARD_CR", "STANDARD_CT", "STANDARD_DX_PRESENT", "STANDARD_DX_PROCESS", "STANDARD_MG_PRESENT",
              "STANDARD_MG_PROCESS", "STANDARD_MR", "STANDARD_NM_RETIRED", "STANDARD_NM", "STANDARD_PET",
              "STANDARD_RT_IMAGE", "STANDARD_SEC_CAPTURE", "STANDARD_US_MF_RETIRED", "STANDARD_US_MF",
              "STANDARD_US_RETIRED", "STANDARD_US", "STANDARD_XRAY_ANGIO", "STANDARD_XRAY_RF",
              "STANDARD_XRAY_ANGIO_BIPLANE", "ENHANCED_MR_IMAGE", "SC_MULTIFRAME_GRAYSCALE_BYTE",
              "SC_MULTIFRAME_TRUE_COLOR"})
            receiver.push_back({s, "", "ImageReceiver_Syntax_List"});
        tokens.serviceList("ImageReceiver_Service_List", receiver);

        // The SYNTAX_LIST_n tokens above refer to these section names by their text, so a renamed
        // list has to be changed in both places.
        tokens.syntaxList("Uncompressed_Syntax_List",
                          {"EXPLICIT_LITTLE_ENDIAN", "EXPLICIT_BIG_ENDIAN", "IMPLICIT_LITTLE_ENDIAN"});
        tokens.syntaxList("Compressed_Syntax_List", {"JPEG_LOSSLESS_HIER_14", "JPEG_BASELINE", "JPEG_EXTENDED_2_4"});
        // Holds the three compressed names followed by the three uncompressed ones. A change to
        // either shorter list must be repeated here if this one is to remain their union.
        tokens.syntaxList("Full_Syntax_List", {"JPEG_LOSSLESS_HIER_14", "JPEG_BASELINE", "JPEG_EXTENDED_2_4",
                                               "EXPLICIT_LITTLE_ENDIAN", "EXPLICIT_BIG_ENDIAN", "IMPLICIT_LITTLE_ENDIAN"});
        tokens.syntaxList("ImageReceiver_Syntax_List",
                          {"EXPLICIT_LITTLE_ENDIAN", "IMPLICIT_LITTLE_ENDIAN", "JPEG_BASELINE", "JPEG_EXTENDED_2_4",
                           "JPEG_LOSSLESS_HIER_14", "RLE", "JPEG_2000_LOSSLESS_ONLY", "JPEG_2000"});
        return tokens.finish();
    }();
    return lines;
}

// The values are string literals, so the record owns none of them and nothing has to be freed.
// DkProfileFunction calls this after zeroing the record, since the reverse order would wipe the
// UIDs.
void setSyntaxUIDs(DkConfigRecord& r) {
    r.IMPLICIT_LITTLE_ENDIAN_SYNTAX = "1.2.840.10008.1.2";
    r.IMPLICIT_BIG_ENDIAN_SYNTAX = "";
    r.EXPLICIT_LITTLE_ENDIAN_SYNTAX = "1.2.840.10008.1.2.1";
    r.EXPLICIT_BIG_ENDIAN_SYNTAX = "1.2.840.10008.1.2.2";
    r.DEFLATED_EXPLICIT_LITTLE_ENDIAN_SYNTAX = "1.2.840.10008.1.2.1.99";
    r.RLE_SYNTAX = "1.2.840.10008.1.2.5";
    // The JPEG processes 1 to 29 run .50 to .66 in the record's order.
    static const char* const jpeg[] = {
        "1.2.840.10008.1.2.4.50", "1.2.840.10008.1.2.4.51", "1.2.840.10008.1.2.4.52", "1.2.840.10008.1.2.4.53",
        "1.2.840.10008.1.2.4.54", "1.2.840.10008.1.2.4.55", "1.2.840.10008.1.2.4.56", "1.2.840.10008.1.2.4.57",
        "1.2.840.10008.1.2.4.58", "1.2.840.10008.1.2.4.59", "1.2.840.10008.1.2.4.60", "1.2.840.10008.1.2.4.61",
        "1.2.840.10008.1.2.4.62", "1.2.840.10008.1.2.4.63", "1.2.840.10008.1.2.4.64", "1.2.840.10008.1.2.4.65",
        "1.2.840.10008.1.2.4.66"};
    // Each field gets the UID at the same index: slots[0] takes .50, slots[7] takes .57 and
    // slots[16] takes .66. An entry moved in one array has to move in the other too.
    const char** slots[] = {&r.JPEG_BASELINE_SYNTAX,
                            &r.JPEG_EXTENDED_2_4_SYNTAX,
                            &r.JPEG_EXTENDED_3_5_SYNTAX,
                            &r.JPEG_SPEC_NON_HIER_6_8_SYNTAX,
                            &r.JPEG_SPEC_NON_HIER_7_9_SYNTAX,
                            &r.JPEG_FULL_PROG_NON_HIER_10_12_SYNTAX,
                            &r.JPEG_FULL_PROG_NON_HIER_11_13_SYNTAX,
                            &r.JPEG_LOSSLESS_NON_HIER_14_SYNTAX,
                            &r.JPEG_LOSSLESS_NON_HIER_15_SYNTAX,
                            &r.JPEG_EXTENDED_HIER_16_18_SYNTAX,
                            &r.JPEG_EXTENDED_HIER_17_19_SYNTAX,
                            &r.JPEG_SPEC_HIER_20_22_SYNTAX,
                            &r.JPEG_SPEC_HIER_21_23_SYNTAX,
                            &r.JPEG_FULL_PROG_HIER_24_26_SYNTAX,
                            &r.JPEG_FULL_PROG_HIER_25_27_SYNTAX,
                            &r.JPEG_LOSSLESS_HIER_28_SYNTAX,
                            &r.JPEG_LOSSLESS_HIER_29_SYNTAX};
    // The loop indexes both arrays with one counter, so their lengths, 17 each, have to agree. The
    // check covers the lengths, not the order.
    static_assert(sizeof slots / sizeof slots[0] == sizeof jpeg / sizeof jpeg[0]);
    for (size_t i = 0; i < sizeof jpeg / sizeof jpeg[0]; ++i) *slots[i] = jpeg[i];
    // In the DICOM standard .70 is process 14 with first-order prediction, a different syntax from
    // the .57 of process 14 set in the loop. It lies outside the consecutive run and needs its own
    // assignment.
    r.JPEG_LOSSLESS_HIER_14_SYNTAX = "1.2.840.10008.1.2.4.70";
    r.JPEG_2000_LOSSLESS_ONLY_SYNTAX = "1.2.840.10008.1.2.4.90";
    r.JPEG_2000_SYNTAX = "1.2.840.10008.1.2.4.91";
    r.JPEG_2000_MC_LOSSLESS_ONLY_SYNTAX = "1.2.840.10008.1.2.4.92";
    r.JPEG_2000_MC_SYNTAX = "1.2.840.10008.1.2.4.93";
    r.JPEG_LS_LOSSLESS_SYNTAX = "1.2.840.10008.1.2.4.80";
    r.JPEG_LS_LOSSY_SYNTAX = "1.2.840.10008.1.2.4.81";
    r.MPEG2_MPML_SYNTAX = "1.2.840.10008.1.2.4.100";
    r.PRIVATE_SYNTAX_1_SYNTAX = "";
    r.PRIVATE_SYNTAX_2_SYNTAX = "";
}

}  // namespace

// Reads the setting afresh on each call and keeps the text in a static string. The record stores
// this pointer as well, and it stays good until the next call assigns the string again.
const char* ImplementationClassUID() {
    static std::string uid;
    uid = settingOr("Implementation Class UID", kImplementationClassUID);
    return uid.c_str();
}

// Works like ImplementationClassUID() but with a string of its own, so asking for the name leaves
// the UID pointer untouched.
const char* ImplementationVersionName() {
    static std::string name;
    name = settingOr("Implementation Version Name", kImplementationVersion);
    return name.c_str();
}

DkConfigRecord* DkProfileFunction() {
    DkConfigRecord& r = g_record;
    // Has to precede every assignment. Fields that get no value below then read as 0 or null and
    // not as leftovers of an earlier call.
    std::memset(&r, 0, sizeof r);
    // The version check of start-up compares this with the toolkit's own text.
    r.version = DK_VERSION_TEXT;
    r.LARGE_DATA_STORE = 'M';
    r.DICTIONARY_ACCESS = 'M';
    r.NULL_TYPE3_VALIDATION = 'E';

    r.DICORA_3_PROFILE = "dicora.pro";
    r.DICORA_3_SERVICES = "dicora.srv";
    r.DICORA_3_APPLICATIONS = "dicora.app";
    r.LOG_FILE = logFilePath();
    r.LOG_FILE_SIZE = 10000;
    r.LOG_FILE_BACKUP = 0;
    r.LOG_FILE_LINE_LENGTH = 78;
    r.NUM_HISTORICAL_LOG_FILES = 1;
    r.LOG_MEMORY_SIZE = 20;
    r.BLANK_FILL_LOG_FILE = 1;
    // Log types 0 to 2 go to the file and those from 3 upwards are switched off.
    for (int i = 0; i < DK_LOG_TYPE_COUNT; ++i) r.logDestination[i] = i < 3 ? DK_LOG_DEST_FILE : DK_LOG_DEST_OFF;

    // [ASSOC_PARMS]
    r.IMPLEMENTATION_CLASS_UID = ImplementationClassUID();
    // Class UID and version name can be replaced through the settings, whereas the other values of
    // this section are fixed here.
    r.IMPLEMENTATION_VERSION = ImplementationVersionName();
    // The UID that the DICOM standard defines for its application context.
    r.LOCAL_APPL_CONTEXT_NAME = "1.2.840.10008.3.1.1.1";
    r.ACCEPT_ANY_CONTEXT_NAME = 1;
    r.ACCEPT_DIFFERENT_IC_UID = 1;
    r.ACCEPT_DIFFERENT_VERSION = 1;
    r.ACCEPT_ANY_PROTOCOL_VERSION = 0;
    r.ACCEPT_ANY_APPLICATION_TITLE = 0;
    r.ACCEPT_ANY_HOSTNAME = 1;
    r.ACCEPT_MULTIPLE_PRES_CONTEXTS = 1;
    r.ACCEPT_ANY_PRESENTATION_CONTEXT = 0;
    r.ACCEPT_STORAGE_SERVICE_CONTEXTS = 0;
    r.ACCEPT_RELATED_GENERAL_SERVICES = 0;
    r.AUTO_ECHO_SUPPORT = 1;
    r.HARD_CLOSE_TCP_IP_CONNECTION = 0;
    setSyntaxUIDs(r);
    r.PRIVATE_SYNTAX_1_LITTLE_ENDIAN = 1;
    r.PRIVATE_SYNTAX_1_EXPLICIT_VR = 1;
    r.PRIVATE_SYNTAX_1_ENCAPSULATED = 0;
    r.PRIVATE_SYNTAX_2_LITTLE_ENDIAN = 1;
    r.PRIVATE_SYNTAX_2_EXPLICIT_VR = 1;
    r.PRIVATE_SYNTAX_2_ENCAPSULATED = 0;

    // [DIMSE_PARMS]
    r.SEND_SOP_CLASS_UID = 1;
    r.SEND_SOP_INSTANCE_UID = 1;
    r.INITIATOR_NAME = "";
    r.RECEIVER_NAME = "";
    r.SEND_LENGTH_TO_END = 0;
    r.SEND_RECOGNITION_CODE = 0;
    r.SEND_MSG_ID_RESPONSE = 0;
    r.SEND_ECHO_PRIORITY = 0;
    r.SEND_RESPONSE_PRIORITY = 0;

    // [DUL_PARMS], seconds
    r.ARTIM_TIMEOUT = 30;
    // These limits are separate from the 5 and 60 seconds that CDICOMAssociation passes to
    // DK_Read_Message for its own waits.
    r.ASSOC_REPLY_TIMEOUT = 15;
    r.RELEASE_TIMEOUT = 15;
    r.WRITE_TIMEOUT = 15;
    r.INACTIVITY_TIMEOUT = 15;
    r.CONNECT_TIMEOUT = 15;
    r.INSURE_EVEN_UID_LENGTH = 0;

    // [MESSAGE_PARMS]
    r.LARGE_DATA_SIZE = 4096;
    r.OBOW_BUFFER_SIZE = 65536;
    r.WORK_BUFFER_SIZE = 28672;
    r.MSG_FILE_ITEM_OBJ_TRACE = 0;
    r.FLATE_GROW_OUTPUT_BUF_SIZE = 1024;
    r.DEFLATE_COMPRESSION_LEVEL = -1;
    r.DEFLATE_ALLOW_FLUSH = 1;
    r.IGNORE_JPEG_BAD_SUFFIX = -1;
    r.REMOVE_SQ = 0;
    r.COMPRESSION_LUM_FACTOR = 32;
    r.COMPRESSION_CHROM_FACTOR = 32;
    r.COMPRESSION_J2K_LOSSY_RATIO = 10;
    r.COMPRESSION_J2K_LOSSY_QUALITY = 1;
    r.COMPRESSION_ALLOW_FRAGS = 0;
    r.COMPRESSION_WHEN_J2K_USE_LOSSY = 0;
    r.DUPLICATE_ENCAPSULATED_ICON = 0;
    r.COMPRESSION_J2K_LOSSY_USE_QUALITY = 1;
    r.COMPRESSION_RGB_TRANSFORM_FORMAT = "YBR_FULL_422";
    r.DICTIONARY_FILE = "dicora3.dct";
    r.MSG_INFO_FILE = "dicora3.msg";
    // A dot stands for the working directory, so this path and the next depend on where the
    // process runs.
    r.PEGASUS_OPCODE_PATH = ".";
    r.TEMP_FILE_DIRECTORY = ".";
    r.ELIMINATE_ITEM_REFERENCES = 0;
    r.FORCE_OPEN_EMPTY_ITEM = 1;
    r.FORCE_JAVA_BIG_ENDIAN = 1;
    r.EMPTY_PRIVATE_CREATOR_CODES = 1;
    r.UNKNOWN_VR_CODE = "UN";
    r.ALLOW_INVALID_PRIVATE_CREATOR_CODES = 0;
    r.ALLOW_INVALID_PRIVATE_ATTRIBUTES = 0;
    r.REMOVE_PADDING_CHARS = 0;
    r.REMOVE_SINGLE_TRAILING_SPACE = 1;
    r.EXPORT_UN_VR_TO_NETWORK = 1;
    r.EXPORT_PRIVATE_ATTRIBUTES_TO_NETWORK = 1;
    r.RETURN_COMMA_IN_DS_FL_FD_STRINGS = 0;
    r.ALLOW_COMMA_IN_DS_FL_FD_STRINGS = 0;
    r.EXPORT_UNDEFINED_LENGTH_SQ = 0;
    r.EXPORT_GROUP_LENGTHS_TO_NETWORK = 1;
    r.CREATE_OFFSET_TABLE = 1;
    r.USE_FREE_DATA_CALLBACK = 0;
    r.UPDATE_GROUP_0028_ON_DUPLICATE = 0;

    // [TRANSPORT_PARMS]
    r.TCPIP_LISTEN_PORT = 104;
    r.MAX_PENDING_CONNECTIONS = 5;
    r.TCPIP_SEND_BUFFER_SIZE = 131400;
    r.TCPIP_RECEIVE_BUFFER_SIZE = 131400;
    r.TCPIP_DISABLE_NAGLE = 0;
    r.COMBINE_DATA_WITH_HEADER = 0;
    r.NETWORK_CAPTURE = 0;
    r.CAPTURE_FILE = "..\\quenwick.cap";
    r.REWRITE_CAPTURE_FILES = 1;
    r.NUMBER_OF_CAP_FILES = 1;
    r.DESIRED_LAST_PDU_SIZE = 8;
    r.IP_TYPE = "IPV4";

    // [MEDIA_PARMS]
    r.FORCE_DICM_IN_PREFIX = 0;
    r.EXPORT_UN_VR_TO_MEDIA = 1;
    r.EXPORT_PRIVATE_ATTRIBUTES_TO_MEDIA = 1;
    r.EXPORT_UNDEFINED_LENGTH_SQ_IN_DICOMDIR = 1;
    r.EXPORT_GROUP_LENGTHS_TO_MEDIA = 1;
    r.DICOMDIR_STREAM_STORAGE = 0;

    r.PDU_MAXIMUM_LENGTH = 64234;
    r.CALLBACK_MIN_DATA_SIZE = 1;
    r.CAPTURE_FILE_SIZE = 0;
    r.ALLOW_OUT_OF_ORDER_TAGS = 0;
    r.KORVIA_OPEN_FILE = 1;

    // [SERVICE_TABLE], [ITEM_TABLE] and the applications profile
    const tables::ServiceTable& s = tables::kServices;
    // The record borrows the arrays of the service table without copying them, and this count is
    // their common length. The item table below is handed over in the same way.
    r.numberOfServices = s.count;
    r.serviceNames = s.names;
    r.serviceUIDs = s.uids;
    r.serviceCommands = s.commands;
    r.serviceNumbers = s.numbers;
    r.serviceTypes = s.types;
    r.serviceIncludedCounts = s.includedCounts;
    r.serviceIncluded = s.included;
    r.numberOfItems = tables::kItems.count;
    r.itemNames = tables::kItems.names;
    r.itemNumbers = tables::kItems.numbers;
    // No count goes with this array. Its end is the null pointer that finish() appended.
    r.applicationLines = applicationTokens();
    return &r;
}

// Builds a hash table over the compiled-in dictionary: an entry belongs to the chain numbered by
// its tag modulo DK_DICT_CHAINS, and the entries are linked through their own next fields. Nothing
// is allocated, but the table's entries are written to, so the dictionary cannot be constant data
// and the function should not run while another thread walks the chains.
DK_Dict_Source* DkDictionaryFunction() {
    static DK_Dict_Entry* chains[DK_DICT_CHAINS];
    static DK_Dict_Source source = {DK_VERSION_TEXT, chains};
    // The heads must be cleared before relinking. On a second call the first entry of a chain
    // would otherwise point to the old head, which leads back to that entry, and a walk would
    // never end.
    for (DK_Dict_Entry*& head : chains) head = nullptr;
    for (std::size_t i = 0; i < tables::kDictionarySize; ++i) {
        DK_Dict_Entry& entry = tables::kDictionary[i];
        DK_Dict_Entry*& head = chains[entry.tag % DK_DICT_CHAINS];
        // Inserts at the front, so a chain runs in reverse table order: A followed by B with the
        // same remainder gives head, B, A, null. If a tag occurs twice, a walk meets the later
        // entry first.
        entry.next = head;
        head = &entry;
    }
    return &source;
}

// The length of the array that DictionaryEntries() returns, which has to be passed along with it
// because the array is not described by its pointer.
std::size_t DictionaryEntryCount() { return tables::kDictionarySize; }
// These are the same objects that DkDictionaryFunction() links into chains, here in plain table
// order.
const DK_Dict_Entry* DictionaryEntries() { return tables::kDictionary; }

}  // namespace korvia::objects
