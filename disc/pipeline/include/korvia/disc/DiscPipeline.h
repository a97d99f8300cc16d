// CKorviaDiscPipeline: the export manager. A host creates it with the disc user interface and its
// message boxes, calls Initialize once with the installation's folders, then Run per export:
// dialogs, a basic package or the chosen packager plug-ins, one audit entry per exported study,
// the other files, the chosen burner plug-in, clean-up.
//
// Not thread-safe: one Run at a time per manager, on the caller's thread.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "korvia/disc/DiscContract.h"

namespace korvia::disc {

// Where the manager writes its audit entries: the suite's audit trail in the product
// (AuditTrailLog), a recorder in tests. A failure throws korvia::audit::KorviaException.
class DiscAuditLog {
public:
    virtual ~DiscAuditLog() = default;
    virtual void WriteLogEntry(std::uint32_t eventID, std::string studyUID, std::string accession,
                               std::string patientID, std::string patientName) = 0;
};

// The folders a host hands the manager, the same in a build tree and in an installation: the
// programs' folder, which holds the light viewer's folder (the install folder of the arguments),
// and the folder of the plug-in folders (the tools folder).
std::string DiscProgramFolder();
std::string DiscToolsFolder();

}  // namespace korvia::disc

namespace korvia::audit {
class AuditLog;
}

namespace korvia::disc {

// The suite's audit trail as the manager's audit log.
class AuditTrailLog : public DiscAuditLog {
public:
    explicit AuditTrailLog(audit::AuditLog& log) : log_(log) {}
    void WriteLogEntry(std::uint32_t eventID, std::string studyUID, std::string accession, std::string patientID,
                       std::string patientName) override;

private:
    audit::AuditLog& log_;
};

// The loader of one plug-in folder: every "*.dll" and "*.so" file that exports CreateObjectFactory.
class CCDPluginManager {
public:
    CCDPluginManager() = default;
    ~CCDPluginManager();
    CCDPluginManager(const CCDPluginManager&) = delete;
    CCDPluginManager& operator=(const CCDPluginManager&) = delete;

    void SetFolder(const std::string& folder) { folder_ = folder; }
    // The factory of the library, or null (the library is then not kept loaded).
    CCDObjectFactory* LoadPlugin(const std::string& path);
    // False when the folder is missing, or when it holds libraries and none of them loaded.
    bool LoadPlugins();
    int GetCount() const { return static_cast<int>(libraries_.size()); }
    CCDObjectFactory* GetFactory(int index) const;
    const std::string& GetPath(int index) const { return libraries_.at(index).path; }
    // Deletes every factory, then frees its library.
    void UnloadAll();

private:
    struct LIBINFO {
        void* handle = nullptr;
        std::string path;
        CCDObjectFactory* factory = nullptr;
    };
    std::string folder_;
    std::vector<LIBINFO> libraries_;
};

// Results of Run beyond those the host has always known (0, 1, 4): failures are no longer
// reported as success.
enum DiscRunResult {
    kRunDone = 0,
    kRunCancelledOrNoFolder = 1,
    kRunNoChoices = 4,
    kRunUIFailed = 5,
    kRunPackagingFailed = 6,
    kRunBurnFailed = 7,
};

class CKorviaDiscPipeline {
public:
    CKorviaDiscPipeline(IDiscUserInterface& ui, IDiscMessages& messages);
    virtual ~CKorviaDiscPipeline();
    CKorviaDiscPipeline(const CKorviaDiscPipeline&) = delete;
    CKorviaDiscPipeline& operator=(const CKorviaDiscPipeline&) = delete;

    // 0, 9 (install folder), 10 (tools folder), 11 (capacity).
    int Initialize(bool showUI, const CDUIARGUMENTS* arguments);
    int Run(CCDExportFile* exportFile, DiscAuditLog* audit, bool auditOn);
    void Destroy();
    CDCAPABILITYINFO* GetCapabilities() { return &capabilities_; }
    static bool SourceCDDirExists(const char* path);

    // Folder work, also used on its own.
    bool ExportFileMalFormed(CCDExportFile* exportFile);
    bool CopyDICOMFiles(CCDExportFile* exportFile, const std::string& root);
    void BasicPak(const CDUIRESULT* choices, std::vector<CDPACKAGERRESULT>& results);
    void WriteOtherFiles(CDUIRESULT* choices);
    void CleanUpOtherFiles(CDUIRESULT* choices);

    const std::vector<CCDPackager*>& Packagers() const { return packagers_; }
    const std::vector<CCDBurner*>& Burners() const { return burners_; }

private:
    bool CopyPatient(PATIENTNODE* patient, const std::string& folder);
    bool CopyStudy(STUDYNODE* study, const std::string& folder);
    bool CopySeries(SERIESNODE* series, const std::string& folder);
    void LoadFoldersToKeepList();
    bool IsPermFolder(const std::string& path) const;
    bool ClearFolderStructure(const std::string& path);

    void InitializePackagers(const CDUIRESULT* choices);
    bool PerformPackaging();
    void GetPackagerResults(std::vector<CDPACKAGERRESULT>& results);
    // False when no burner has the chosen identifier.
    bool InitializeBurners(const std::vector<CDPACKAGERRESULT>& results, const CDUIRESULT* choices);
    CDBURNERINIT ConstructBurnInfo(const CDUIRESULT* choices, const std::vector<CDPACKAGERRESULT>& results);
    std::string GetPakType(const std::string& id);
    bool PerformBurn();
    void Progress(const char* command, const std::string& message, const std::string& title, int upper,
                  int position);

    IDiscUserInterface& ui_;
    IDiscMessages& messages_;
    std::string otherFilesRoot_;
    std::set<std::string> permanentFolders_;
    CCDExportFile* current_ = nullptr;
    bool initialised_ = false;
    CDUIARGUMENTS arguments_;
    CDCAPABILITYINFO capabilities_;
    std::string toolsFolder_;
    CCDPluginManager burnerLoader_;
    CCDPluginManager packagerLoader_;
    std::vector<CCDBurner*> burners_;
    std::vector<CCDPackager*> packagers_;
    ProgressFunction progress_ = nullptr;
};

// Folder helpers shared by the pipeline's stages.
bool CreateDirectoryPath(const std::string& path);
bool DeleteFolderTree(const std::string& path);
// Every entry below `folder`, depth first; hidden entries (".name") are left out and not entered.
bool ListFolderEntries(const std::string& folder, std::vector<std::string>& entries);
// The texts of a "PermFolders.dat" list (a count, then length-prefixed texts).
std::vector<std::string> ReadPermFolders(const std::string& file);
void WritePermFolders(const std::string& file, const std::vector<std::string>& entries);

}  // namespace korvia::disc
