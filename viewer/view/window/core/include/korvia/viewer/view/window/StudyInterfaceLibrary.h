// The site's HIS/RIS interface library as the series window tells it of the studies it closes
// and the study manager of those it opens:
// the shared library named by "Path" under HKLM "SOFTWARE\Korvia Medical\Korvia\KorviaStudyInterface",
// loaded on first use as plug-ins are and kept until the program ends. Without a path, with a
// library that does not load or lacks one of the entries every interface library exports,
// nothing is told.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "korvia/viewer/view/window/SeriesWindow.h"

extern "C" {
// One study as the library sees it; texts are owned by the caller and live for the call.
struct VEVUDEDIZAVUZUD {
    std::uintptr_t WindowHandle;
    const char* PatientID;
    const char* PatientName;
    const char* PatientSex;
    const char* AccessionNumber;
    const char* Modality;
    const char* StudyDate;
    const char* StudyTime;
    const char* StudyDescription;
    const char* ReferringPhysician;
    const char* ReadingPhysician;
    const char* StudyUID;
    const char* Username;
    const char* Password;  // always the empty text
    std::int32_t IsCurrentStudy;
};
// One input message of the program as the library's message filter sees it, before the program
// handles it: the window it is for, the message code (keys 0x100 to 0x105, the mouse 0x200 to
// 0x20E), its two parameters, the time in milliseconds and the pointer on the screen.
struct KVSTUDYMSG {
    std::uintptr_t hwnd;
    std::uint32_t message;
    std::uintptr_t wParam;
    std::intptr_t lParam;
    std::uint32_t time;
    std::int32_t x, y;
};
}

namespace korvia::viewer::view::window {

inline constexpr const char* kStudyInterfaceKey = "SOFTWARE\\Korvia Medical\\Korvia\\KorviaStudyInterface";

class LoadedStudyInterface : public StudyCloseLibrary {
public:
    // The library and logging switch the key store names, read again at each try to connect.
    LoadedStudyInterface();
    // A given library; `logging`: every call goes to the log (category APPIF), the password never.
    LoadedStudyInterface(std::string path, bool logging);
    ~LoadedStudyInterface() override;
    LoadedStudyInterface(const LoadedStudyInterface&) = delete;
    LoadedStudyInterface& operator=(const LoadedStudyInterface&) = delete;

    // Loads the library once; true while it is connected. A library that lacks an entry stays
    // loaded but unconnected, and each call tries again.
    bool Connect();
    bool IsConnected() const { return connected_; }

    bool OffersSetStudyStatus() const override;
    void SetStudyStatus(const std::vector<StudyCloseRecord>& records) override;
    void OnStudyClose(const StudyCloseRecord& record) override;
    // The study manager's calls: a study opened, and the library's status and user of a study
    // (at most 63 characters each; false, texts untouched, when not connected).
    void OnStudyOpen(const StudyCloseRecord& record);
    bool GetStudyStatus(const StudyCloseRecord& record, std::string& status, std::string& user);
    // Whether the viewer may exit now: 0 when the library asks it to stay; -1 when no library
    // is connected (the viewer exits as usual).
    int CanExit();
    // The library's own settings dialog over the parent window; -1 when it is not connected.
    int SetProperties(std::uintptr_t parent);
    // The series view's report commands for a study; -1 when the library is not connected.
    int ViewReport(const StudyCloseRecord& record) { return CallReport("ViewReport", viewReport_, record); }
    int CreateReport(const StudyCloseRecord& record) { return CallReport("CreateReport", createReport_, record); }
    // The library's message filter: above 0, the library took the message and the program leaves
    // it; -1 when no library is connected or it has no filter. The library is looked for once
    // here: a filter that sees every message must not read the key store at each.
    int FilterDllMsg(const KVSTUDYMSG& message);
    // The library's results; -1 when it is not connected or lacks the entry.
    int LastResult() const { return lastResult_; }

private:
    using StudyCall = std::int32_t (*)(VEVUDEDIZAVUZUD);
    using StatusCall = std::int32_t (*)(VEVUDEDIZAVUZUD*, std::int32_t);
    using StatusQuery = std::int32_t (*)(VEVUDEDIZAVUZUD, char*, char*, std::uint32_t*);
    void Release();
    int CallReport(const char* name, StudyCall& entry, const StudyCloseRecord& record);

    bool fromSettings_ = false;
    std::string path_;
    bool logging_ = false;
    void* module_ = nullptr;
    bool connected_ = false;
    StudyCall onStudyClose_ = nullptr;
    StatusCall setStudyStatus_ = nullptr;
    StudyCall onStudyOpen_ = nullptr;
    StatusQuery getStudyStatus_ = nullptr;
    StudyCall viewReport_ = nullptr, createReport_ = nullptr;
    std::int32_t (*canExit_)() = nullptr;
    std::int32_t (*setProperties_)(std::uintptr_t) = nullptr;
    std::int32_t (*filterDllMsg_)(const KVSTUDYMSG*) = nullptr;
    bool filterLookedFor_ = false;
    int lastResult_ = -1;
};

// The process's library of the key store, connected on first use.
LoadedStudyInterface& SiteStudyInterface();

// The text of one record in the library's log lines; the password shows as stars.
std::string DescribeStudyRecord(const VEVUDEDIZAVUZUD& record);

}  // namespace korvia::viewer::view::window
