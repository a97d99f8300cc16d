// The DICOMDIR packager plug-in: one code base, two deliverables. DiscIndexerViewer converts the
// images to explicit VR little endian and adds the light viewer; DiscIndexer keeps every image in
// its own transfer syntax.
//
// Not thread-safe: the export manager calls one packager at a time on its thread.
#pragma once

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "korvia/disc/DiscContract.h"

namespace korvia::disc {

// A UUID-derived UID under 2.25.
std::string UuidUID();

// One attribute read from a file, with the items of a sequence below it.
struct VRObject {
    std::uint32_t tag = 0;
    std::string value;
    int vr = -1;
    int item = 0;
    std::set<int> items;
    std::vector<VRObject> children;
};

struct DICOMDIRIMAGENODE : IMAGENODE {
    std::string strReferencedFileID;
    VRObject referencedImages;
};
struct DICOMDIRSERIESNODE : SERIESNODE {
    std::vector<std::unique_ptr<DICOMDIRIMAGENODE>> images;
};
struct DICOMDIRSTUDYNODE : STUDYNODE {
    std::vector<std::unique_ptr<DICOMDIRSERIESNODE>> series;
};
struct DICOMDIRPATIENTNODE : PATIENTNODE {
    std::vector<std::unique_ptr<DICOMDIRSTUDYNODE>> studies;
};
using PatientNodes = std::vector<std::unique_ptr<DICOMDIRPATIENTNODE>>;

// A failure of the image step; only the message is shown.
struct PackagerError {
    std::string message;
};

// The basic de-identification of one package: identifying attributes removed or emptied, UIDs
// replaced by new ones (the same old UID gets the same new one throughout the package).
class Deidentifier {
public:
    std::string MapUID(const std::string& uid);
    // Applies the profile to a message or file object; `name` is the patient's replacement name,
    // also used as the Patient ID.
    int Apply(int objectID, const std::string& name);

private:
    int ApplyTo(int objectID, int depth);
    std::map<std::string, std::string> uids_;
};

class CDICOMDIRCDPackager : public CCDPackager {
public:
    CDICOMDIRCDPackager();
    ~CDICOMDIRCDPackager() override;

    int Initialize(CDPACKAGERINIT* init) override;
    int Package() override;
    void Reset() override;
    void GetInfo(CDPACKAGERINFO* info) override;
    void GetResult(CDPACKAGERRESULT* result) override;
    bool IsInitialized() override { return initialised_; }

    virtual bool IncludesLightViewer() = 0;
    virtual bool CopyLightViewer() { return true; }
    virtual std::string GetDisplayName() = 0;
    virtual std::string GetModuleName() = 0;
    virtual std::string GetIdentifier() = 0;
    virtual std::string GetPackagerType() = 0;
    virtual float GetPackageSize() = 0;
    virtual bool KeepsSourceSyntax() = 0;

    // The steps, public for their tests.
    bool PackagePatients(PatientNodes& patients);
    bool CreateDICOMDIRFile(PatientNodes& patients);
    void Convert_Anonymize_andSave_DICOMFile(const std::string& source, const std::string& destination,
                                             int patientIndex, std::string& syntaxUID, DICOMDIRIMAGENODE* node);
    std::string MakeUniquePatientID(const std::string& id, int index);
    std::string MakeUniqueStudyID(const std::string& id, int patientIndex, int studyIndex);
    std::string RelativeFileID(const std::string& path) const;
    const std::string& PackageFolder() const { return packageFolder_; }
    int ResultState() const { return resultState_; }
    static std::string GenerateUID();

protected:
    void CopyStateTo(CDICOMDIRCDPackager& other) const;
    void Send();
    int ReportAndCloseProgress(const std::string& text);
    bool StartToolkit();
    void ReleaseToolkit();
    std::string AnonymousName(int index) const;

    ProgressFunction progress_ = nullptr;
    bool initialised_ = false;
    std::string resultFolder_;
    std::string packageFolder_;
    std::string keyImagesFolder_;
    CCDExportFile* exportFile_ = nullptr;
    bool showCompletion_ = false;
    std::string discFolder_;
    bool outOfService_ = false;
    int resultState_ = 1;
    PROGRESSBARINFO record_;
    int imageCounter_ = 0;
    int application_ = -1;
    std::string applicationTitle_;
    bool anonymize_ = false;
    std::string anonymousName_;
    bool limitProfile_ = false;
    bool allowAutorun_ = false;
    std::string installFolder_;
    std::set<std::string> usedPatientIDs_;
    std::set<std::string> usedStudyIDs_;
    Deidentifier deidentifier_;

private:
    bool PackagePatient(PATIENTNODE& source, DICOMDIRPATIENTNODE& node, const std::string& folder, int index,
                        const std::string& keyFolder);
    bool PackageStudy(STUDYNODE& source, DICOMDIRSTUDYNODE& node, const std::string& folder, int patientIndex);
    bool PackageSeries(SERIESNODE& source, DICOMDIRSERIESNODE& node, const std::string& folder, int patientIndex);
};

// DiscIndexerViewer's packager.
class CDICOMDIRCDPackagerLt : public CDICOMDIRCDPackager {
public:
    bool IncludesLightViewer() override { return true; }
    bool CopyLightViewer() override;
    std::string GetDisplayName() override { return "DICOMDIR with Korvia Lite"; }
    std::string GetModuleName() override { return "DiscIndexerViewer.so"; }
    std::string GetIdentifier() override { return "{53FBE16A-9681-49f1-8BA3-EE5B9240BC66}"; }
    std::string GetPackagerType() override { return "DICOMDIR_PAK_LT"; }
    float GetPackageSize() override;
    bool KeepsSourceSyntax() override { return false; }
    CCDPackager* Clone() override;
    std::string GetHostFolder();
};

// DiscIndexer's packager.
class CDICOMDIRCDPackagerNoLt : public CDICOMDIRCDPackager {
public:
    bool IncludesLightViewer() override { return false; }
    std::string GetDisplayName() override { return "DICOMDIR (Legacy)"; }
    std::string GetModuleName() override { return "Legacy_DiscIndexer.so"; }
    std::string GetIdentifier() override { return "{BAD61C22-D893-453a-BB09-B1AA7F71D692}"; }
    std::string GetPackagerType() override { return "LEGACY_PAK"; }
    float GetPackageSize() override { return 1.0f; }
    bool KeepsSourceSyntax() override { return true; }
    CCDPackager* Clone() override;
};

std::string PackagerText(unsigned id);

// The light viewer's files below its KorviaLite folder, in copy order.
const std::vector<std::string>& LightViewerFiles();

}  // namespace korvia::disc
