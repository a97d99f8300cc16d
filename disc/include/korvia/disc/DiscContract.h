// The records and interfaces that the export manager, the disc user interface and the disc
// plug-ins (packagers and burners) exchange. Records cross the module borders by pointer; every
// module is built against this one header and the same C++ runtime, so texts filled by one side
// are released by the other.
#pragma once

#include <string>
#include <vector>

namespace korvia::disc {

// The light viewer's folder: beside the programs in an installation and in a build tree alike
// (the build names it; the install rules put it there too), and on the disc at its root.
#ifndef KORVIA_LITE_FOLDER
#error "KORVIA_LITE_FOLDER comes with the DiscContract target"
#endif
inline constexpr const char* kLightViewerFolder = KORVIA_LITE_FOLDER;

// ---- the export file and its node tree ---------------------------------------------------------

struct NODE {
    explicit NODE(int level = 0) : nLevel(level) {}
    virtual ~NODE() = default;
    int nLevel;  // 0 patient, 1 study, 2 series, 3 image
};

struct IMAGENODE : NODE {
    IMAGENODE() : NODE(3) {}
    std::string strSOPInstanceUID;
    std::string strSecondText;  // copied, not used
    std::string strContentDate;
    std::string strSOPClassUID;
    std::string strInstanceNumber;
    std::string strContentTime;
    std::string strImageType;
    std::string strStoragePath;
    std::string strTransferSyntaxUID;
};

struct SERIESNODE : NODE {
    SERIESNODE() : NODE(2) {}
    std::string strSeriesInstanceUID;
    std::string strSeriesDescription;
    std::string strSeriesDate;
    std::string strSeriesNumber;
    std::string strSeriesTime;
    std::string strModality;
    std::vector<IMAGENODE> vImages;
};

struct STUDYNODE : NODE {
    STUDYNODE() : NODE(1) {}
    std::string strStudyInstanceUID;
    std::string strStudyDescription;
    std::string strStudyDate;
    std::string strStudyTime;
    std::string strStudyID;
    std::string strAccessionNumber;
    std::string strKeyImageDocument;  // XML written to the package unchanged
    std::vector<SERIESNODE> vSeries;
};

struct PATIENTNODE : NODE {
    PATIENTNODE() : NODE(0) {}
    std::string strPatientId;
    std::string strPatientName;
    std::string strBirthDate;
    std::string strSex;
    std::string strComments;
    // (0008,0005) of the patient's images: the set its texts, its studies' and its series' are in
    std::string strSpecificCharacterSet;
    std::vector<STUDYNODE> vStudies;
};

struct CCDExportFile {
    std::vector<PATIENTNODE> vPatients;
    float fSize = 0;
    std::string strExportFolder;
    std::string strWriteSpeed;
    bool bRemovePackage = false;
    bool bBeepAfter = true;
    bool bEjectAfter = true;
    bool bTestWrite = true;
    bool bIncludeKeyImages = false;
    bool bStructureFlag = true;
    bool bAnonymize = false;
    std::string strAnonymousName;
    bool bIncludeOtherFiles = false;
    std::string strOtherFilesFolder;
    bool bRemoveOtherFiles = false;
    std::string strTopLevelFolder;
    bool bCreateTopLevelFolder = false;
    int nMediaKind = 0;  // 0 CD, 1 DVD
};

// ---- progress ----------------------------------------------------------------------------------

struct PROGRESSBARINFO {
    std::string strWindowId;
    std::string strCommand;
    std::string strMessage;
    std::string strTitle;
    int nLower = 0;
    int nUpper = 0;
    int nPosition = 0;
};
using ProgressFunction = void (*)(PROGRESSBARINFO*);

inline constexpr const char* kProgressWindowId = "{D9478CB3-A0D8-4caf-87B2-335E3FFAADCE}";
inline constexpr const char* kProgressCreate = "{B1609538-FED1-43c9-9313-BB39172EAC28}";
inline constexpr const char* kProgressShow = "{F279B648-4664-4cb1-8C00-4DB9BDADC949}";
inline constexpr const char* kProgressUpdate = "{AEF8C282-75F5-4c25-854C-F658F6EA1C34}";
inline constexpr const char* kProgressHide = "{D2B8EE82-FA72-4bf8-ABE4-ADB7C3E785BA}";
inline constexpr const char* kProgressDestroy = "{16B06A9A-9F98-40b2-84B6-911AFC41CD14}";
// A Yes/No question to the user (strMessage, strTitle): the user interface answers in nPosition,
// 1 for Yes. A callback that does not know the command leaves 0, the No that needs no one.
inline constexpr const char* kProgressAsk = "{5B0E8D42-7C1A-4F3E-9A61-2D8B4C7E1F90}";

// ---- plug-in records ---------------------------------------------------------------------------

struct CDPACKAGERINFO {
    std::string strFileName;
    std::string strName;
    std::string strId;
    bool bKeepsSourceSyntax = false;
    bool bIncludesLightViewer = false;
    float fSize = 0;
};

struct CDBURNERINFO {
    std::string strFileName;
    std::string strName;
    std::string strId;
    std::string strLastMessage;
};

struct CDPACKAGERINIT {
    CCDExportFile* pExportFile = nullptr;
    ProgressFunction pfnProgress = nullptr;
    std::string strPackagerId;
    std::string strDiscFolder;
    bool bShowCompletion = false;
    bool bUnused = false;
    std::string strUnused;
    std::string strInstallFolder;
    bool bLimitProfile = false;
    bool bAllowAutorun = false;
};

struct CDPACKAGERRESULT {
    int nStatus = 0;
    float fSize = 0;
    std::string strOutputFolder;
    std::string strPackageFolder;
    std::string strDiscFolder;
    std::string strPackagerId;
    bool bSuccess = false;
    bool bLimitProfile = false;
    bool bAllowAutorun = false;
};

struct PACKAGEENTRY {
    std::string strPackageFolder;
    std::string strPackageType;
    std::string strPackagerId;
};

struct CDBURNERINIT {
    int nMediaKind = 0;
    std::string strDiscName;
    std::string strWriteSpeed;
    bool bRemovePackage = false;
    bool bBeepAfter = true;
    bool bEjectAfter = true;
    bool bTestWrite = true;
    bool bStructureFlag = true;
    std::vector<PACKAGEENTRY> vPackages;
    std::string strBurnerId;
    ProgressFunction pfnProgress = nullptr;
};

// ---- plug-in interfaces ------------------------------------------------------------------------

class CCDPackager {
public:
    virtual ~CCDPackager() = default;
    virtual int Initialize(CDPACKAGERINIT* init) = 0;
    virtual int Package() = 0;  // 0 success
    virtual void Reset() = 0;
    virtual void GetInfo(CDPACKAGERINFO* info) = 0;
    virtual void GetResult(CDPACKAGERRESULT* result) = 0;
    virtual bool IsInitialized() = 0;
    virtual CCDPackager* Clone() = 0;
};

class CCDBurner {
public:
    virtual ~CCDBurner() = default;
    virtual int Initialize(CDBURNERINIT* init) = 0;
    virtual int Burn() = 0;  // 0 success
    virtual void RemovePackage() = 0;
    virtual void GetInfo(CDBURNERINFO* info) = 0;
    virtual void Reset() = 0;
    virtual bool IsInitialized() = 0;
    virtual CCDBurner* Clone() = 0;
};

// What a plug-in library's CreateObjectFactory returns; CreateObject gives a CCDPackager or a
// CCDBurner, as the library's folder says.
class CCDObjectFactory {
public:
    virtual ~CCDObjectFactory() = default;
    virtual void* CreateObject() = 0;
};

using CreateObjectFactoryFunction = CCDObjectFactory* (*)();
inline constexpr const char* kFactoryExport = "CreateObjectFactory";

// ---- the user interface's records --------------------------------------------------------------

struct CDUIINIT {
    bool bShowUI = false;
    std::vector<CDPACKAGERINFO> vPackagerInfos;
    std::vector<CDBURNERINFO> vBurnerInfos;
    CCDExportFile* pExportFile = nullptr;
    bool bBurnersPresent = false;
    bool bUIOption = false;
    int wLangId = 1033;
    float fCapacity = 0;
};

struct CDUIRESULT {
    std::vector<std::string> vPackagerIds;
    std::string strBurnerId;
    std::string strDiscFolder;
    bool bPackageOnly = false;
    bool bBasicPackage = false;
    CCDExportFile* pExportFile = nullptr;
    ProgressFunction pfnProgress = nullptr;
    bool bLimitProfile = false;
    bool bAllowAutorun = false;
};

struct CDUIARGUMENTS {
    int bUIOption = 1;
    int wLangId = 1033;
    float fCapacity = 0;
    std::string strToolsFolder;
    std::string strInstallFolder;
    std::vector<std::string> vArgumentTexts;
};

struct CDCAPABILITYINFO {
    bool bBurnerLibsLoaded = false;
    bool bPackagerLibsLoaded = false;
    bool bUILibsLoaded = false;
    bool bBurnerObjectsCreated = false;
    bool bPackagerObjectsCreated = false;
    bool bUIObjectsCreated = false;
};

// The disc setup dialogs and progress window (DiscFront) as the export manager drives them.
class IDiscUserInterface {
public:
    virtual ~IDiscUserInterface() = default;
    virtual int Initialize(CDUIINIT* init) = 0;  // 0, or 5 when the export folder does not exist
    virtual void Uninitialize() = 0;
    virtual int DisplaySetup() = 0;               // 0 done, 2 setup cancelled, 3 disc space cancelled
    virtual int GetResult(CDUIRESULT* result) = 0;  // 0, or 1 for a null record
    virtual ProgressFunction Progress() = 0;       // the progress window's entry
};

// Message boxes of the export (error icon); Qt in the product, a fake in tests.
class IDiscMessages {
public:
    virtual ~IDiscMessages() = default;
    virtual void ShowError(const std::string& text) = 0;
    // Retry/Cancel box: true for Retry.
    virtual bool AskRetry(const std::string& text) = 0;
};

}  // namespace korvia::disc
