#include "korvia/viewer/view/window/StudyInterfaceLibrary.h"

#include <dlfcn.h>


#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/Settings.h"

namespace korvia::viewer::view::window {

namespace {
// Every interface library has these; one missing and it is not used at all.
constexpr const char* kRequiredEntries[] = {"SetProperties", "ViewReport", "CreateReport", "GetStudyStatus",
                                            "OnStudyOpen", "OnStudyClose", "OnActivateApp", "CanExit"};

// The record's texts point into the study record, which outlives the call.
VEVUDEDIZAVUZUD Raw(const StudyCloseRecord& r) {
    return VEVUDEDIZAVUZUD{r.window,
                           r.patientID.c_str(),
                           r.patientName.c_str(),
                           r.patientSex.c_str(),
                           r.accessionNumber.c_str(),
                           r.modality.c_str(),
                           r.studyDate.c_str(),
                           r.studyTime.c_str(),
                           r.studyDescription.c_str(),
                           r.referringPhysician.c_str(),
                           r.readingPhysician.c_str(),
                           r.studyUID.c_str(),
                           r.userName.c_str(),
                           "",
                           r.current ? 1 : 0};
}
}  // namespace

std::string DescribeStudyRecord(const VEVUDEDIZAVUZUD& r) {
    auto t = [](const char* s) { return std::string(s ? s : ""); };
    // who the patient is stays out of the log: the study UID identifies the study for support
    auto hidden = [](const char* s) { return std::string(s && *s ? "******" : ""); };
    return "VEVUDEDIZAVUZUD(WindowHandle=" + std::to_string(r.WindowHandle) + ", PatientID=" + hidden(r.PatientID) +
           ", PatientName=" + hidden(r.PatientName) + ", PatientSex=" + t(r.PatientSex) +
           ", AccessionNumber=" + hidden(r.AccessionNumber) + ", Modality=" + t(r.Modality) +
           ", StudyDate=" + t(r.StudyDate) + ", StudyTime=" + t(r.StudyTime) +
           ", StudyDescription=" + t(r.StudyDescription) + ", ReferringPhysician=" + t(r.ReferringPhysician) +
           ", ReadingPhysician=" + t(r.ReadingPhysician) + ", StudyUID=" + t(r.StudyUID) +
           ", Username=" + t(r.Username) + ", Password=******)";
}

LoadedStudyInterface::LoadedStudyInterface(std::string path, bool logging) : path_(std::move(path)), logging_(logging) {}

LoadedStudyInterface::LoadedStudyInterface() : fromSettings_(true) {}

LoadedStudyInterface::~LoadedStudyInterface() { Release(); }

void LoadedStudyInterface::Release() {
    connected_ = false;
    onStudyClose_ = nullptr;
    setStudyStatus_ = nullptr;
    onStudyOpen_ = nullptr;
    getStudyStatus_ = nullptr;
    viewReport_ = createReport_ = nullptr;
    canExit_ = nullptr;
    setProperties_ = nullptr;
    filterDllMsg_ = nullptr;
    if (module_) ::dlclose(module_);
    module_ = nullptr;
}

bool LoadedStudyInterface::Connect() {
    if (connected_) return true;
    Release();
    if (fromSettings_) {
        path_.clear(), logging_ = false;
        if (auto key = platform::RegistryKey::Open(platform::Hive::LocalMachine, kStudyInterfaceKey)) {
            path_ = sitebase::GetRegLocalMachineStr(&*key, "Path", 0);
            logging_ = sitebase::GetRegLocalMachineInt(&*key, "HISRIS DLL Logging", 0) != 0;
        }
    }
    if (path_.empty()) return false;
    module_ = ::dlopen(path_.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module_) return false;
    for (const char* entry : kRequiredEntries)
        if (!::dlsym(module_, entry)) return false;  // loaded, not connected
    onStudyClose_ = reinterpret_cast<StudyCall>(::dlsym(module_, "OnStudyClose"));
    setStudyStatus_ = reinterpret_cast<StatusCall>(::dlsym(module_, "SetStudyStatus"));
    onStudyOpen_ = reinterpret_cast<StudyCall>(::dlsym(module_, "OnStudyOpen"));
    getStudyStatus_ = reinterpret_cast<StatusQuery>(::dlsym(module_, "GetStudyStatus"));
    viewReport_ = reinterpret_cast<StudyCall>(::dlsym(module_, "ViewReport"));
    createReport_ = reinterpret_cast<StudyCall>(::dlsym(module_, "CreateReport"));
    canExit_ = reinterpret_cast<std::int32_t (*)()>(::dlsym(module_, "CanExit"));
    setProperties_ = reinterpret_cast<std::int32_t (*)(std::uintptr_t)>(::dlsym(module_, "SetProperties"));
    filterDllMsg_ = reinterpret_cast<std::int32_t (*)(const KVSTUDYMSG*)>(::dlsym(module_, "FilterDllMsg"));
    connected_ = true;
    return true;
}

bool LoadedStudyInterface::OffersSetStudyStatus() const {
    return const_cast<LoadedStudyInterface*>(this)->Connect() && setStudyStatus_;
}

void LoadedStudyInterface::SetStudyStatus(const std::vector<StudyCloseRecord>& records) {
    lastResult_ = -1;
    if (!Connect() || !setStudyStatus_) return;
    std::vector<VEVUDEDIZAVUZUD> raw;
    raw.reserve(records.size());
    for (const StudyCloseRecord& r : records) raw.push_back(Raw(r));
    if (logging_) {
        std::string line = "HISRISInterface - SetStudyStatus(\n";
        for (const VEVUDEDIZAVUZUD& r : raw) line += "\t\t\t\t\t\t\t" + DescribeStudyRecord(r) + "\n";
        line += "\t\t\t\t\t\t\t, StudiesNumber=" + std::to_string(raw.size()) + ")";
        sitebase::Log(line, sitebase::APPIF);
    }
    lastResult_ = setStudyStatus_(raw.data(), static_cast<std::int32_t>(raw.size()));
}

void LoadedStudyInterface::OnStudyClose(const StudyCloseRecord& record) {
    lastResult_ = -1;
    if (!Connect()) return;
    const VEVUDEDIZAVUZUD raw = Raw(record);
    if (logging_) sitebase::Log("HISRISInterface - OnStudyClose(" + DescribeStudyRecord(raw) + ")", sitebase::APPIF);
    lastResult_ = onStudyClose_(raw);
}

int LoadedStudyInterface::CanExit() {
    lastResult_ = -1;
    if (!Connect()) return -1;
    if (logging_) sitebase::Log("HISRISInterface - CanExit()", sitebase::APPIF);
    lastResult_ = canExit_();
    return lastResult_;
}

int LoadedStudyInterface::SetProperties(std::uintptr_t parent) {
    lastResult_ = -1;
    if (!Connect()) return -1;
    if (logging_)
        sitebase::Log("HISRISInterface - SetProperties(WindowHandle=" + std::to_string(static_cast<int>(parent)) + ")",
                      sitebase::APPIF);
    lastResult_ = setProperties_(parent);
    return lastResult_;
}

int LoadedStudyInterface::FilterDllMsg(const KVSTUDYMSG& message) {
    if (!connected_ && !filterLookedFor_) {
        filterLookedFor_ = true;
        Connect();
    }
    if (!connected_ || !filterDllMsg_) return -1;
    return filterDllMsg_(&message);  // not logged: it sees the keys typed
}

void LoadedStudyInterface::OnStudyOpen(const StudyCloseRecord& record) {
    lastResult_ = -1;
    if (!Connect()) return;
    const VEVUDEDIZAVUZUD raw = Raw(record);
    if (logging_) sitebase::Log("HISRISInterface - OnStudyOpen(" + DescribeStudyRecord(raw) + ")", sitebase::APPIF);
    lastResult_ = onStudyOpen_(raw);
}

bool LoadedStudyInterface::GetStudyStatus(const StudyCloseRecord& record, std::string& status, std::string& user) {
    lastResult_ = -1;
    if (!Connect()) return false;
    const VEVUDEDIZAVUZUD raw = Raw(record);
    char statusText[64] = {}, userText[64] = {};
    std::uint32_t colour = 0;
    if (logging_)
        sitebase::Log("HISRISInterface - GetStudyStatus(" + DescribeStudyRecord(raw) + ", Status=" + statusText +
                          ", User=" + userText + ", COLORREF=(pointer)" +
                          std::to_string(reinterpret_cast<std::uintptr_t>(&colour)) + ")",
                      sitebase::APPIF);
    lastResult_ = getStudyStatus_(raw, statusText, userText, &colour);
    statusText[63] = userText[63] = '\0';  // a library that fills the whole buffer
    status = statusText, user = userText;
    return true;
}

int LoadedStudyInterface::CallReport(const char* name, StudyCall& entry, const StudyCloseRecord& record) {
    lastResult_ = -1;
    if (!Connect() || !entry) return -1;
    const VEVUDEDIZAVUZUD raw = Raw(record);
    if (logging_) sitebase::Log(std::string("HISRISInterface - ") + name + "(" + DescribeStudyRecord(raw) + ")", sitebase::APPIF);
    lastResult_ = entry(raw);
    return lastResult_;
}

LoadedStudyInterface& SiteStudyInterface() {
    static LoadedStudyInterface library;
    return library;
}

}  // namespace korvia::viewer::view::window
