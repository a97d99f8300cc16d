// The plug-in module: its application object, the module-wide values every object of the plug-in
// reads, the settings readers and writers behind them, its texts and the prompt it asks the user
// through. Not thread-safe: the values are set at start, by the factory's setters and by the
// servers page, all on the viewer's user-interface thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

#include "korvia/platform/TextResources.h"

namespace korvia::sitebase {
class CDatabase;
}
namespace korvia::objects {
class CDICOMLibrary;
}
namespace korvia::audit {
class AuditLog;
}

namespace korvia::dsxnet {

class StudyHeaderCache;

// The texts of the module's string table.
enum DSXText : unsigned {
    IDS_COL_DESCRIPTION = 100,
    IDS_COL_AE_TITLE = 101,
    IDS_COL_IP_ADDRESS = 102,
    IDS_COL_PORT = 103,
    IDS_COL_TYPE = 104,
    IDS_COL_DEFAULT = 105,
    IDS_RETRIEVE = 106,
    IDS_RETRIEVE_STATUS = 107,
    IDS_QUEUE = 108,
    IDS_QUEUE_STATUS = 109,
    IDS_SERVERS = 110,
    IDS_SERVERS_STATUS = 111,
    IDS_SOURCE_NAME = 112,
    IDS_REMOTE_SERVERS = 113,
    IDS_NO_FILTER = 114,
    IDS_NO_FILTER_SERVERS = 115,
    IDS_APP_TITLE = 57344,
};

// How the plug-in asks and tells the user. The default shows message boxes when the program has
// a Qt application and otherwise logs the text and takes the question's default answer.
class DSXPrompt {
public:
    enum Icon { Information, Question, Warning, Stop };
    virtual ~DSXPrompt() = default;
    // True for Yes.
    virtual bool AskYesNo(const std::string& text, Icon icon, bool defaultYes) = 0;
    virtual void Tell(const std::string& text, Icon icon) = 0;
    // Polls `done` until it answers true, showing `text` with a Cancel button when the wait is
    // not over at once; false when the user stopped waiting. This one polls without a window.
    virtual bool Wait(const std::string& text, const std::function<bool()>& done);
};

struct DSXModuleSettings {
    std::string storageFolder;
    std::string lastUpdateTime;
    int deviceListChoice = 0;  // 0 local and remote devices, 1 remote only, 2 local only
    int autoUpdateDeviceList = 1;
    std::uint32_t decompIgnorePlanarConfig = 0;
    bool sqlServer = false;
    sitebase::CDatabase* database = nullptr;
    objects::CDICOMLibrary* library = nullptr;
    audit::AuditLog* auditLog = nullptr;
    unsigned char auditFlag = 0;
    std::string profileDir;
};

class CDSXApp {
public:
    // The module's one application object, started (InitInstance) at its first use.
    static CDSXApp& Instance();
    // The application object when it has been started, else null.
    static CDSXApp* IfStarted();

    bool InitInstance();
    int ExitInstance();

    DSXModuleSettings settings;
    StudyHeaderCache& Cache() { return *cache_; }
    const std::string& Text(unsigned id);
    unsigned LanguageId() const { return languageId_; }

    DSXPrompt& Prompt();
    // Replaces the prompt (null: the default); the object stays the caller's.
    void SetPrompt(DSXPrompt* prompt) { prompt_ = prompt; }

    static std::string ReadAETitle();
    static int ReadDICOMWildcards();
    static int ReadRUZ();
    static int ReadUseLocalOrRemoteDeviceList();
    static int ReadAutoUpdateDeviceList();
    static std::string ReadLastDBUpdateTime();
    static bool ReadUseSlowImageCounting();
    static std::uint32_t ReadDecompIgnorePlanarConfig();
    // The DWORD "Language ID" when it is 4 bytes long, else the text tables' fallback.
    static int ReadLanguageId();
    void WriteLastDBUpdateTime() const;
    void WriteUseLocalOrRemoteDeviceList() const;
    void WriteAutoUpdateDeviceList() const;

    // The toolkit application id of the host's DICOM library, -1 without one.
    int ApplicationId() const;

    ~CDSXApp();

private:
    CDSXApp();
    std::unique_ptr<StudyHeaderCache> cache_;
    platform::TextTable texts_;
    std::string empty_;
    unsigned languageId_ = platform::kFallbackLanguage;
    DSXPrompt* prompt_ = nullptr;
};

inline DSXModuleSettings& Module() { return CDSXApp::Instance().settings; }

// The module's log category for DICOM file access.
inline constexpr int kDicomCategory = 3;

}  // namespace korvia::dsxnet
