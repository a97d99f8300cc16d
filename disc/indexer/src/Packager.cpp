// The packager object: its life cycle, the order of the packaging steps, the toolkit start-up,
// progress and error reporting, and the DICOMDIR's own UIDs.
#include "Packager.h"

#include <unistd.h>

#include <atomic>
#include <ctime>
#include <filesystem>
#include <random>

#include "dicora/dicora.h"
#include "korvia/disc/DiscLanguage.h"
#include "korvia/objects/DkConfiguration.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/platform/TextResources.h"
#include "korvia/sitebase/Settings.h"

namespace korvia::disc {

namespace fs = std::filesystem;

std::string PackagerText(unsigned id) {
    static const std::map<unsigned, std::string> base = {
        {101, "正在打包 Korvia Lite 阅读器文件..."},
        {201, "开始打包 DICOMDIR..."},
        {203, "正在打包 DICOM 文件..."},
        {204, "正在创建 DICOMDIR 文件..."},
        {205, "DICOMDIR 文件已经生成..."},
        {206, "DICOMDIR 打包器: 复制 Korvia Lite 阅读器时发生问题"},
        {207, "已完成打包 - 在本地:\n"},
    };
    static const platform::TextTable table = LoadDiscTexts("DiscIndexer");
    if (auto text = table.Find(id)) return *text;
    auto it = base.find(id);
    return it == base.end() ? std::string() : it->second;
}

namespace {

int CountExportImages(const CCDExportFile* file) {
    int n = 0;
    for (const auto& p : file->vPatients)
        for (const auto& s : p.vStudies)
            for (const auto& r : s.vSeries) n += static_cast<int>(r.vImages.size());
    return n;
}

// The directory entities a DICOMDIR of the set needs: the root, and one entity for the studies of
// each patient, the series of each study and the images of each series that has images (the
// export makes each patient's ID its own).
long DirectoryEntities(const CCDExportFile* file) {
    long n = 1;
    for (const auto& p : file->vPatients) {
        bool patient = false;
        for (const auto& s : p.vStudies) {
            bool study = false;
            for (const auto& r : s.vSeries) {
                if (r.vImages.empty()) continue;
                study = true;
                ++n;
            }
            if (study) ++n;
            patient = patient || study;
        }
        if (patient) ++n;
    }
    return n;
}

// A new folder; "already exists" is not a failure here.
bool MakeFolder(const std::string& path) {
    std::error_code ec;
    fs::create_directory(path, ec);
    return !ec && fs::is_directory(path, ec);
}

constexpr const char* kDefaultUIDRoot = "2.25.302458164771391052461216473094651212801";


}  // namespace

// A UUID-derived UID (PS3.5 B.2): random, so it needs no root of its own.
std::string UuidUID() {
    static std::mt19937_64 engine{std::random_device{}()};
    __extension__ typedef unsigned __int128 u128;
    u128 value = (static_cast<u128>(engine()) << 64) | engine();
    value = (value & ~(u128{0xF} << 76)) | (u128{0x4} << 76);
    value = (value & ~(u128{0x3} << 62)) | (u128{0x2} << 62);
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value);
    return "2.25." + digits;
}

// Root, 1, 1, the date and time with fixed widths, the process id and a 64-bit counter: no two
// calls give the same UID, across loads and processes. A root that leaves no room (the default
// UUID arc) gives UUID-derived UIDs.
std::string CDICOMDIRCDPackager::GenerateUID() {
    static std::atomic<unsigned long long> counter{0};
    std::string root = sitebase::GetRegLocalMachineStr("UID Root", 1);
    if (root.empty() || root == kDefaultUIDRoot) return UuidUID();
    std::time_t now = std::time(nullptr);
    std::tm local{};
    ::localtime_r(&now, &local);
    char stamp[32];
    std::strftime(stamp, sizeof stamp, "%Y%m%d.%H%M%S", &local);
    std::string uid = root + ".1.1." + stamp + "." + std::to_string(::getpid()) + std::to_string(++counter);
    return uid.size() <= 64 ? uid : UuidUID();
}

CDICOMDIRCDPackager::CDICOMDIRCDPackager() { record_.strWindowId = kProgressWindowId; }

CDICOMDIRCDPackager::~CDICOMDIRCDPackager() {
    usedPatientIDs_.clear();
    usedStudyIDs_.clear();
    ReleaseToolkit();
}

void CDICOMDIRCDPackager::Send() {
    if (progress_) progress_(&record_);
}

int CDICOMDIRCDPackager::ReportAndCloseProgress(const std::string& text) {
    if (progress_) {
        record_.strCommand = kProgressUpdate;
        record_.strMessage = text;
        progress_(&record_);
        record_.strCommand = kProgressDestroy;
        progress_(&record_);
        progress_ = nullptr;
    }
    return 0;
}

namespace {

// One toolkit application per packager title, shared by the packager objects of the process: the
// toolkit registers a title only once.
struct SharedApplication {
    int id = -1;
    int users = 0;
};
std::map<std::string, SharedApplication>& Applications() {
    static std::map<std::string, SharedApplication> applications;
    return applications;
}

}  // namespace

bool CDICOMDIRCDPackager::StartToolkit() {
    if (application_ != -1) return true;
    applicationTitle_ = GetPackagerType();
    auto& shared = Applications()[applicationTitle_];
    if (shared.id != -1) {
        ++shared.users;
        application_ = shared.id;
        return true;
    }
    DK_STATUS status = DK_Library_Initialization(objects::DkProfileFunction, objects::DkDictionaryFunction, nullptr);
    if (status != DK_NORMAL_COMPLETION && status != DK_LIBRARY_ALREADY_INITIALIZED) return false;
    if (status == DK_NORMAL_COMPLETION) {
        // The compiled-in configuration names the message-information file relative to the working
        // folder; a host started elsewhere finds it among the installation's toolkit files.
        std::error_code ec;
        fs::path installed = platform::ShareDir() / "dicora" / "dicora3.msg";
        if (!fs::exists("dicora3.msg", ec) && fs::exists(installed, ec))
            DK_Set_String_Config_Value(MSG_INFO_FILE, installed.c_str());
    }
    int id = -1;
    status = DK_Register_Application(&id, applicationTitle_.c_str());
    if (status != DK_NORMAL_COMPLETION || id == -1) return false;
    shared.id = application_ = id;
    shared.users = 1;
    return true;
}

void CDICOMDIRCDPackager::ReleaseToolkit() {
    if (application_ == -1) return;
    // The title kept at the start: the destructor cannot ask the derived class any more.
    auto& shared = Applications()[applicationTitle_];
    if (--shared.users <= 0) {
        if (DK_Release_Application(&shared.id) != DK_NORMAL_COMPLETION) DK_Library_Release();
        shared = SharedApplication{};
    }
    application_ = -1;
}

int CDICOMDIRCDPackager::Initialize(CDPACKAGERINIT* init) {
    initialised_ = true;
    if (!init || !init->pExportFile) {
        // Nothing to package: Package reports it instead of working on a missing export.
        outOfService_ = true;
        return 1;
    }
    exportFile_ = init->pExportFile;
    anonymize_ = exportFile_->bAnonymize;
    anonymousName_ = exportFile_->strAnonymousName;
    progress_ = init->pfnProgress;
    discFolder_ = init->strDiscFolder;
    limitProfile_ = init->bLimitProfile;
    allowAutorun_ = init->bAllowAutorun;
    packageFolder_ = (fs::path(exportFile_->strExportFolder) / discFolder_).string();

    record_.strWindowId = kProgressWindowId;
    record_.strCommand = kProgressCreate;
    record_.strMessage = PackagerText(201);
    record_.strTitle = PackagerText(204);
    record_.nLower = 0;
    record_.nUpper = CountExportImages(exportFile_);
    record_.nPosition = 0;
    imageCounter_ = 0;
    Send();
    record_.strCommand = kProgressShow;
    Send();

    bool failed = false;
    if (!MakeFolder(packageFolder_)) {
        ReportAndCloseProgress("DICOMDIR Packager initialization: Can not create required directory: " + packageFolder_);
        failed = true;
    }
    resultFolder_ = packageFolder_;
    if (exportFile_->bIncludeKeyImages && !failed) {
        keyImagesFolder_ = packageFolder_ + "/KeyImages";
        if (!MakeFolder(keyImagesFolder_)) {
            ReportAndCloseProgress("DICOMDIR Packager initialization: Can not create required directory: " +
                                   keyImagesFolder_);
            failed = true;
        }
    }
    if (!StartToolkit() || failed) outOfService_ = true;
    showCompletion_ = init->bShowCompletion;
    installFolder_ = init->strInstallFolder;
    return 0;
}

std::string CDICOMDIRCDPackager::AnonymousName(int index) const {
    char text[16];
    std::snprintf(text, sizeof text, "%04d", index);
    // Name and number within the 64 characters of a PN component group.
    return anonymousName_.substr(0, 60) + text;
}

int CDICOMDIRCDPackager::Package() {
    if (outOfService_ || !exportFile_) {
        ReportAndCloseProgress(application_ == -1
                                   ? "DICOMDIR Packager: DICOM Library has not been properly initialized.  Packaging cannot continue."
                                   : "DICOMDIR Packager: Can't package - out of service.");
        resultState_ = 2;
        return resultState_;
    }
    if (anonymize_ && exportFile_->vPatients.size() > 10000) {
        ReportAndCloseProgress(
            "DICOMDIR Packager: Cannot create DICOMDIR packages that contain more than 10000 anonymous patients.");
        resultState_ = 1;
    } else if (const long needed = DirectoryEntities(exportFile_); needed > DK_MAX_DIR_ENTITIES) {
        // Refused before a file is copied: a larger DICOMDIR is written, but no reader opens it.
        ReportAndCloseProgress("DICOMDIR Packager: This set needs " + std::to_string(needed) +
                               " directory entities, and a DICOMDIR holds at most " + std::to_string(DK_MAX_DIR_ENTITIES) +
                               " (the root, and one for the studies of each patient, the series of each study and the "
                               "images of each series). Export fewer studies at a time.");
        resultState_ = 1;
    } else if (exportFile_->vPatients.empty()) {
        resultState_ = 0;
    } else {
        record_.strCommand = kProgressUpdate;
        record_.strMessage = PackagerText(203);
        record_.nPosition = 0;
        Send();
        PatientNodes patients(exportFile_->vPatients.size());
        if (!PackagePatients(patients)) {
            ReportAndCloseProgress("DICOMDIR Packager: Problems encountered during copying DICOM files.");
            resultState_ = 1;
        } else {
            record_.strCommand = kProgressUpdate;
            record_.strMessage = PackagerText(204);
            record_.nLower = 0;
            record_.nUpper = 2;
            record_.nPosition = 1;
            Send();
            if (!CreateDICOMDIRFile(patients)) {
                ReportAndCloseProgress("DICOMDIR Packager: Problems encountered during generation of DICOMDIR file");
                resultState_ = 1;
            } else {
                record_.strCommand = kProgressUpdate;
                record_.nPosition = 2;
                record_.strMessage = PackagerText(205);
                Send();
                if (!CopyLightViewer()) {
                    ReportAndCloseProgress(PackagerText(206));
                    resultState_ = 1;
                } else {
                    resultState_ = 0;
                }
            }
        }
    }
    if (showCompletion_) ReportAndCloseProgress(PackagerText(207) + packageFolder_);
    return resultState_;
}

void CDICOMDIRCDPackager::Reset() {
    initialised_ = false;
    outOfService_ = false;
    discFolder_.clear();
    resultFolder_.clear();
    packageFolder_.clear();
    anonymize_ = false;
    anonymousName_.clear();
    limitProfile_ = allowAutorun_ = false;
    keyImagesFolder_.clear();
    resultState_ = 1;
}

void CDICOMDIRCDPackager::GetInfo(CDPACKAGERINFO* info) {
    if (!info) return;
    info->strFileName = GetModuleName();
    info->strName = GetDisplayName();
    info->strId = GetIdentifier();
    info->bKeepsSourceSyntax = KeepsSourceSyntax();
    info->bIncludesLightViewer = IncludesLightViewer();
    info->fSize = GetPackageSize();
}

void CDICOMDIRCDPackager::GetResult(CDPACKAGERRESULT* result) {
    if (!result) return;
    if (outOfService_ || resultState_ != 0) {
        result->bSuccess = false;
        return;
    }
    result->nStatus = 1000;
    result->fSize = GetPackageSize();
    result->strOutputFolder = packageFolder_;
    result->strPackageFolder = packageFolder_;
    result->strDiscFolder = discFolder_;
    result->strPackagerId = GetIdentifier();
    result->bSuccess = true;
    result->bLimitProfile = limitProfile_;
    result->bAllowAutorun = allowAutorun_;
}

void CDICOMDIRCDPackager::CopyStateTo(CDICOMDIRCDPackager& other) const {
    other.initialised_ = initialised_;
    other.outOfService_ = outOfService_;
    other.resultState_ = resultState_;
    other.discFolder_ = discFolder_;
    other.resultFolder_ = resultFolder_;
    other.packageFolder_ = packageFolder_;
    other.exportFile_ = exportFile_;
    other.progress_ = progress_;
    other.anonymize_ = anonymize_;
    other.anonymousName_ = anonymousName_;
    other.limitProfile_ = limitProfile_;
    other.allowAutorun_ = allowAutorun_;
}

CCDPackager* CDICOMDIRCDPackagerLt::Clone() {
    auto* copy = new CDICOMDIRCDPackagerLt;
    CopyStateTo(*copy);
    return copy;
}

CCDPackager* CDICOMDIRCDPackagerNoLt::Clone() {
    auto* copy = new CDICOMDIRCDPackagerNoLt;
    CopyStateTo(*copy);
    return copy;
}

// ---- the light viewer ----------------------------------------------------------------------------

// What the light viewer runs on, as the build stages it beside the programs: the launcher and the
// program, the suite's libraries it loads (Qt and the system's come from the Debian runtime
// packages), the toolkit's message information (its dictionary is compiled in), its title and its
// toolbars.
const std::vector<std::string>& LightViewerFiles() {
    static const std::vector<std::string> files = {
        "korvia-lite",
        "bin/korvia-lite",
        "lib/libDicoraCore.so",
        "lib/libDicoraObjects.so",
        "lib/libSiteBase.so",
        "lib/libKorviaPlatform.so",
        "lib/libKorviaCodec.so",
        "dicora3.msg",
        "Title.txt",
        "Profiles/Default/ToolBarConfiguration.xml",
        "Profiles/Default/ToolBarMiniCfg.xml",
    };
    return files;
}

std::string CDICOMDIRCDPackagerLt::GetHostFolder() {
    if (installFolder_.empty()) {
        std::error_code ec;
        installFolder_ = fs::read_symlink("/proc/self/exe", ec).parent_path().string();
    }
    return installFolder_;
}

float CDICOMDIRCDPackagerLt::GetPackageSize() {
    fs::path source = fs::path(GetHostFolder()) / kLightViewerFolder;
    float total = 0;
    for (const auto& entry : LightViewerFiles()) {
        std::error_code ec;
        auto size = fs::file_size(source / entry, ec);
        if (!ec) total += static_cast<float>(size / 1024) / 1024.0f;
    }
    return total + 1.0f;
}

bool CDICOMDIRCDPackagerLt::CopyLightViewer() {
    const auto& files = LightViewerFiles();
    record_.strCommand = kProgressUpdate;
    record_.strMessage = PackagerText(101);
    record_.nLower = 0;
    record_.nUpper = static_cast<int>(files.size());
    record_.nPosition = 0;
    Send();
    fs::path source = fs::path(GetHostFolder()) / kLightViewerFolder;
    fs::path target = fs::path(packageFolder_) / kLightViewerFolder;
    std::error_code ec;
    if (allowAutorun_)
        fs::copy_file(source / "Autorun.inf", fs::path(packageFolder_) / "Autorun.inf",
                      fs::copy_options::overwrite_existing, ec);
    fs::create_directory(target, ec);
    for (const char* folder : {"bin", "lib", "Profiles", "Profiles/Default"}) fs::create_directories(target / folder, ec);
    bool result = true;
    for (const auto& entry : files) {
        // A limited profile leaves the light viewer its minimal toolbar.
        bool skipped = limitProfile_ && entry == "Profiles/Default/ToolBarConfiguration.xml";
        if (!skipped && !fs::copy_file(source / entry, target / entry, fs::copy_options::overwrite_existing, ec))
            result = false;
        ++record_.nPosition;
        Send();
    }
    return result;
}

}  // namespace korvia::disc
