/*
 * Works out how much space an export needs, in MB, from the files named in the content tree and
 * the chosen packager's extra size. A file is measured by its size on disk or, if compressed, by
 * an estimate of its uncompressed size made from the header. Selecting a slot restarts the total:
 * the packager is looked up, its extra size added, then the patients are summed. Both measurements
 * are cached by path. Header reading needs a toolkit application, which the sizers of a process
 * share through a user count; the last one to let go releases it.
 */
#include "ExportSizer.h"

#include <sys/stat.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>

#include "dicora/dicora.h"
#include "dicora/dk_messages.h"
#include "dicora/dk_network.h"
#include "korvia/audit/AuditLog.h"
#include "korvia/objects/DkConfiguration.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/sitebase/Settings.h"

namespace korvia::disc {
namespace fs = std::filesystem;
using audit::KorviaException;

namespace {

constexpr std::uint32_t kTransferSyntaxTag = 0x00020010;
constexpr std::uint32_t kPlanarTag = 0x00280006;
constexpr std::uint32_t kRowsTag = 0x00280010;
constexpr std::uint32_t kColumnsTag = 0x00280011;
constexpr std::uint32_t kBitsAllocatedTag = 0x00280100;
constexpr std::uint32_t kSamplesTag = 0x00280002;
constexpr std::uint32_t kFramesTag = 0x00280008;
// One below Pixel Data (7FE0,0010), so opening a file up to this tag reads the header and leaves
// the pixels alone.
constexpr std::uint32_t kStopTag = 0x7FE0000F;

// Lives in GetDICOMFileSizeInMB for the whole of one opening. The toolkit is handed a pointer into
// `buffer`, and each read overwrites the block before it.
struct FILEREADSTATE {
    std::FILE* file = nullptr;
    char buffer[8192];
};

// Feeds a file to the toolkit block by block: the call with `first` set opens it, the one that
// reaches the end closes it. If the toolkit stops earlier or a read fails, the file stays open in
// the state and GetDICOMFileSizeInMB closes it.
DK_STATUS ReadFileBlock(const char* path, void* userInfo, int* size, void** block, int first, int* last) {
    auto* state = static_cast<FILEREADSTATE*>(userInfo);
    if (first) state->file = std::fopen(path, "rb");
    if (!state->file) return DK_CANNOT_COMPLY;
    std::size_t got = std::fread(state->buffer, 1, sizeof state->buffer, state->file);
    if (std::ferror(state->file)) return DK_CANNOT_COMPLY;
    *last = 0;
    // A file of exactly 8192 bytes fills the first block without raising end-of-file; the next
    // call then gets 0 bytes and reports an empty last block.
    if (std::feof(state->file) || got == 0) {
        *last = 1;
        std::fclose(state->file);
        state->file = nullptr;
    }
    *size = static_cast<int>(got);
    *block = state->buffer;
    return DK_NORMAL_COMPLETION;
}

// Does not return, so the toolkit's file object must be freed before calling it.
[[noreturn]] void Fail(const std::string& message, const std::string& where) {
    throw KorviaException(message, "CCDSetupDlg::GetDICOMFileSizeInMB --> " + where, 0);
}

// Any value other than these three counts as compressed.
bool IsCompressedTS(int ts) { return ts != 100 && ts != 101 && ts != 102; }

// The dialogs of one process share one toolkit application: a second registration of the same
// title would be refused and leave the dialog without one.
struct SharedApplication {
    // -1 means that nothing is registered. `users` counts the sizers holding the id, not the calls
    // to InitializeDKTLib.
    int id = -1;
    int users = 0;
};
SharedApplication& Shared() {
    static SharedApplication shared;
    return shared;
}

}  // namespace

// A UID that is empty or unknown to the toolkit is neither compressed here nor accepted by
// IsAcceptedUID, so a file carrying one is counted at its size on disk.
bool IsCompressedUID(const std::string& uid) {
    if (uid.empty()) return false;
    TRANSFER_SYNTAX ts{};
    if (DK_Get_Enum_From_Transfer_Syntax(uid.c_str(), &ts) != DK_NORMAL_COMPLETION) return false;
    return IsCompressedTS(ts);
}

bool IsAcceptedUID(const std::string& uid, bool refuseCompressed) {
    TRANSFER_SYNTAX ts{};
    if (uid.empty() || DK_Get_Enum_From_Transfer_Syntax(uid.c_str(), &ts) != DK_NORMAL_COMPLETION) return false;
    return !(refuseCompressed && IsCompressedTS(ts));
}

// Hands back the toolkit's status as it is, so the caller decides what
// DK_LIBRARY_ALREADY_INITIALIZED means. In that case the message file setting is left alone.
int StartToolkit() {
    DK_STATUS status = DK_Library_Initialization(objects::DkProfileFunction, objects::DkDictionaryFunction, nullptr);
    if (status == DK_NORMAL_COMPLETION) {
        // The compiled-in configuration names the message file relative to the working folder; a
        // host started elsewhere finds it among the installation's toolkit files.
        std::error_code ec;
        fs::path installed = platform::ShareDir() / "dicora" / "dicora3.msg";
        // A message file in the working folder takes precedence. The error code overloads make a
        // failed lookup count as absent instead of throwing.
        if (!fs::exists("dicora3.msg", ec) && fs::exists(installed, ec))
            DK_Set_String_Config_Value(MSG_INFO_FILE, installed.c_str());
    }
    return status;
}

bool PathExists(const std::string& path) {
    std::error_code ec;
    return !path.empty() && fs::exists(fs::path(path), ec);
}

std::string FormatSpace(float mb) {
    char text[64];
    // The limit itself still shows in MB: 1024 gives "1024.00 MB", 1536 gives "1.50 GB".
    if (mb <= 1024.0f) std::snprintf(text, sizeof text, "%1.2f MB", static_cast<double>(mb));
    else std::snprintf(text, sizeof text, "%1.2f GB", static_cast<double>(mb / 1024.0f));
    return text;
}

CExportSizer::~CExportSizer() { ReleaseDKTLib(); }

bool CExportSizer::InitializeDKTLib() {
    // A repeated call on one sizer must not raise the user count, since ReleaseDKTLib lowers it
    // once per sizer.
    if (application_ != -1) return true;
    SharedApplication& shared = Shared();
    if (shared.id == -1) {
        int status = StartToolkit();
        // A toolkit that the host has already started will do as well; the application is
        // registered with it all the same.
        if (status != DK_NORMAL_COMPLETION && status != DK_LIBRARY_ALREADY_INITIALIZED) return false;
        int id = -1;
        if (DK_Register_Application(&id, "KorviaCDUI") != DK_NORMAL_COMPLETION || id == -1) return false;
        // Stored after the registration has succeeded, so a failed attempt leaves -1 behind and
        // the next call tries again.
        shared.id = id;
        shared.users = 0;
    }
    ++shared.users;
    application_ = shared.id;
    return true;
}

void CExportSizer::ReleaseDKTLib() {
    // A sizer that holds no application must not lower the count; this also lets the destructor
    // follow an explicit release.
    if (application_ == -1) return;
    SharedApplication& shared = Shared();
    // Only the application goes: the toolkit itself stays for the host's other users of it.
    if (--shared.users <= 0) {
        DK_Release_Application(&shared.id);
        shared = SharedApplication{};
    }
    application_ = -1;
    // A sizer used again after its release measures the files anew.
    estimates_.clear();
    fileSizes_.clear();
}

float CExportSizer::GetFileSizeInMB(const std::string& path) {
    if (auto it = fileSizes_.find(path); it != fileSizes_.end()) return it->second;
    ++openings_;
    struct stat st {};
    // Directories and other entries that are not regular files are refused like missing ones. A
    // failure is not cached, so the next call tries the file again.
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        throw KorviaException("Unable to open file.",
                              "CCDSetupDlg::GetFileSizeInMB --> Attempt to retrieve file size was unsuccessful.", 0);
    // The whole 64-bit size: files of 4 GiB and more count in full.
    std::uint64_t kib = static_cast<std::uint64_t>(st.st_size) >> 10;
    // Whole KiB count: 1500 bytes are taken as 1 KiB, about 0.001 MB, and a file below 1024 bytes
    // as 0.
    float mb = static_cast<float>(static_cast<double>(kib) / 1024.0);
    fileSizes_[path] = mb;
    return mb;
}

float CExportSizer::GetDICOMFileSizeInMB(const std::string& path) {
    if (auto it = estimates_.find(path); it != estimates_.end()) return it->second;
    if (!InitializeDKTLib()) Fail("Dicora library could not be initialized.", " InitializeDKTLib() failed.");
    int file = -1;
    if (DK_Create_Empty_File(&file, path.c_str()) != DK_NORMAL_COMPLETION)
        Fail("Dicora library could not open file.", " DK_Create_Empty_File() failed.");
    ++openings_;
    FILEREADSTATE state;
    unsigned long offset = 0;
    DK_STATUS status = DK_Open_File_Upto_Tag(application_, file, &state, kStopTag, &offset, ReadFileBlock);
    // Still open when the toolkit stopped at the tag before the end of the file, or when reading
    // failed.
    if (state.file) {
        std::fclose(state.file);
        state.file = nullptr;
    }
    if (status != DK_NORMAL_COMPLETION) {
        DK_Free_File(&file);
        Fail("Dicora library could not open DICOM file.", " DK_Open_File_Upto_Tag() failed.");
    }
    // Room for the 64 characters a DICOM UID may have and the terminator.
    char syntax[65] = {};
    if (DK_Get_Value_To_String(file, kTransferSyntaxTag, sizeof syntax, syntax) != DK_NORMAL_COMPLETION) {
        DK_Free_File(&file);
        Fail("Dicora library could not retrieve Transfer Syntax from file.", " DK_Get_Value_To_String() failed.");
    }
    unsigned short planar = 0;
    if (DK_Get_Value_To_UShortInt(file, kPlanarTag, &planar) != DK_NORMAL_COMPLETION) planar = 0;
    // A planar value other than 0 makes IsAcceptedUID refuse compressed syntaxes, so such a file
    // is counted at its size on disk, as an uncompressed one is. The estimate below is left to
    // compressed files whose planar value is 0 or absent.
    if (!(IsCompressedUID(syntax) && IsAcceptedUID(syntax, planar != 0))) {
        DK_Free_File(&file);
        float mb = GetFileSizeInMB(path);
        estimates_[path] = mb;
        return mb;
    }
    unsigned long rows = 0, columns = 0;
    unsigned short bits = 0, samples = 0;
    // Rows, columns and bits allocated are required, and a file without one of them cannot be
    // estimated. Samples and frames fall back to 1.
    if (DK_Get_Value_To_ULongInt(file, kRowsTag, &rows) != DK_NORMAL_COMPLETION) {
        DK_Free_File(&file);
        Fail("Dicora library could not retrieve Rows from file.", " DK_Get_Value_To_ULongInt failed.");
    }
    if (DK_Get_Value_To_ULongInt(file, kColumnsTag, &columns) != DK_NORMAL_COMPLETION) {
        DK_Free_File(&file);
        Fail("Dicora library could not retrieve Columns from file.", " DK_Get_Value_To_ULongInt failed.");
    }
    if (DK_Get_Value_To_UShortInt(file, kBitsAllocatedTag, &bits) != DK_NORMAL_COMPLETION) {
        DK_Free_File(&file);
        Fail("Dicora library could not retrieve Bits Allocated from file.", " DK_Get_Value_To_UShortInt failed.");
    }
    if (DK_Get_Value_To_UShortInt(file, kSamplesTag, &samples) != DK_NORMAL_COMPLETION || samples == 0) samples = 1;
    long frames = 1;
    char framesText[13] = {};
    if (DK_Get_Value_To_String(file, kFramesTag, sizeof framesText, framesText) == DK_NORMAL_COMPLETION) {
        if (std::sscanf(framesText, "%ld", &frames) != 1) frames = 1;
    }
    DK_Free_File(&file);
    // 512 rows by 512 columns at 16 bits are 524288 bytes; with 1 sample and 10 frames that makes
    // 5 MB, to which the offset reported for the stop tag is added. Casting the first factor
    // carries the whole product in long double, so large multi-frame images do not overflow an
    // integer.
    long double space = (static_cast<long double>(rows) * columns * bits / 8.0L) * samples * frames + offset;
    float mb = static_cast<float>(space / 1024.0L / 1024.0L);
    estimates_[path] = mb;
    return mb;
}

float CExportSizer::GetPatientSizeInMB(const PATIENTCONTENTNODE& patient) {
    if (NoPackagerSelected()) return 0;
    float total = 0;
    bool failed = false;
    for (const auto& study : patient.StudyNodes) {
        if (!study) continue;
        // Counted by the length of the text in whole KiB: 5000 bytes give 4 KiB, about 0.004 MB.
        if (includeKeyImages_ && !study->strKeyImageDocument.empty())
            total += static_cast<float>((study->strKeyImageDocument.size() >> 10) / 1024.0);
        for (const auto& series : study->SeriesNodes) {
            if (!series) continue;
            for (const auto& image : series->ImageNodes) {
                if (!image) continue;
                // A file that cannot be sized is left out of the sum without stopping the others.
                // The user is told once per patient, after the loops, not once per file.
                try {
                    total += ImageSizeInMB(image->strStoragePath);
                } catch (...) {
                    failed = true;
                }
            }
        }
    }
    if (failed && messages_) messages_->Tell(FrontText(kTextSpaceWrong), IFrontMessages::Error);
    return total;
}

float CExportSizer::GetContentSizeInMB(const ContentTree& tree) {
    if (NoPackagerSelected()) return 0;
    float total = 0;
    for (const auto& patient : tree)
        if (patient) total += GetPatientSizeInMB(*patient);
    return total;
}

const PackagerTypeEntry* CExportSizer::ChosenPackager() const {
    // Slots 1 to 4 are IHE or keeping the compression, each without and with the light viewer;
    // the packager is the one that does what its slot says, wherever it stands in the list.
    if (slot_ < 1 || slot_ > 4) return nullptr;
    // Slot 2 asks for no kept files but a viewer, slot 3 for kept files without one. The first
    // match in the list wins; null means that no packager fits.
    const bool keeps = slot_ >= 3, viewer = slot_ % 2 == 0;
    for (const PackagerTypeEntry& entry : packagers_)
        if (entry.KeepsFiles == keeps && entry.IncludesViewer == viewer) return &entry;
    return nullptr;
}

void CExportSizer::SelectPackagerSlot(int slot, const ContentTree& tree) {
    // Starting from 0 lets a new slot replace the old total instead of adding to it. The slot must
    // be stored before ChosenPackager runs, which reads it.
    required_ = 0;
    slot_ = slot;
    if (const PackagerTypeEntry* entry = ChosenPackager()) {
        required_ += entry->ExtraSize;
        // A packager that keeps the files as they are has no use for their uncompressed size.
        useEstimate_ = !entry->KeepsFiles;
    }
    required_ += GetContentSizeInMB(tree);
}

void CExportSizer::TakeRegistryCapacity(int media) {
    auto key = platform::RegistryKey::Open(platform::Hive::LocalMachine, sitebase::kSettingsKey);
    float value = 0;
    if (key) {
        const char* name = media == 1 ? "CD Capacity" : media == 2 ? "DVD Capacity" : "";
        if (auto v = key->GetDword(name)) value = static_cast<float>(*v);
    }
    // A missing key or value, or a stored 0, leaves the present capacity in place.
    if (value > 0) capacity_ = value;
}

}  // namespace korvia::disc
