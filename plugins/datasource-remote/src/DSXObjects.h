// The plug-in's implementations of the DSX interfaces.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvia/dsx/DSXObjectFactory.h"
#include "korvia/studyservices/FindRoot.h"
#include "korvia/studyservices/StudyIndexSets.h"

namespace korvia::dsxnet {

class DSXLocalHeaderImpl;

// ---- the local store --------------------------------------------------------------------------

class DSXLocalStudyQuery final : public DSXStudyQuery {
public:
    DSXLocalStudyQuery();
    ~DSXLocalStudyQuery() override;
    int Open(const std::string& patientId, const std::string& studyUid, int deviceId, int* status) override;
    int GetNext(DSXStudyTagsRecord& record) override;

private:
    studyservices::CStudyQuerySet set_;
    bool open_ = false;
    int languageId_;
};

class DSXLocalSeriesQuery final : public DSXSeriesQuery {
public:
    DSXLocalSeriesQuery();
    ~DSXLocalSeriesQuery() override;
    int Open(const std::string& studyUid, const std::string& seriesUid, int deviceId, int* status) override;
    int GetNext(DSXSeriesRecord& record) override;

private:
    studyservices::CSeriesQuerySet set_;
    bool open_ = false;
    std::string seriesStudy_, seriesSet_;  // the study of the last row and its character set
};

class DSXLocalImageQuery final : public DSXImageQuery {
public:
    int Open(const std::string& studyUid, const std::string& seriesUid, const std::string& sopInstanceUid, int deviceId,
             int* status, int option) override;
    int GetNext(DSXHeader** header) override;

private:
    std::string study_, series_, sop_;
    std::vector<DSXLocalHeaderImpl*> headers_;  // this query's own cursor over the cache
    std::size_t next_ = 0;
};

class DSXLocalImageManager final : public DSXImageManager {
public:
    void NotifyVisibleRegion(const std::string&, double, Region) override {}
    void ImageRequestedAgain(const std::string&, const std::string&) override {}
    int LoadPixels(ImageLoadRequest* request) override;
    void RequestImages(const std::string&, const std::string*, int) override {}
    int RequestThumbnailImages(const std::string&, const std::string*, int) override { return 1; }
};

// ---- remote devices ---------------------------------------------------------------------------

// One [Server] row as the queries use it.
struct DeviceRow {
    std::string aeTitle, host, port, description;
};
// The row with that [Server ID]; nothing when it is missing or AE title, host or port is empty.
std::optional<DeviceRow> LookUpDevice(int serverId, bool withDescription = true);

// The text thrown when an association to the device failed.
std::string DeviceFailureText(const DeviceRow& device);
// Why a C-ECHO to the device failed, in the words of a failed search: `failure` is what the
// verification answered.
std::string EchoFailureReason(DK_STATUS failure, const DeviceRow& device, const std::string& localTitle);

class DSXRemoteStudyRootQuery final : public DSXStudyRootQuery {
public:
    DSXRemoteStudyRootQuery();
    ~DSXRemoteStudyRootQuery() override;
    int Open(StudyRootTags keys, int* status) override;
    int GetNext(StudyRootTags& record) override;
    int ConfirmQuery(const StudyRootTags& keys, int deviceCount) override;
    void SetShowErrors(int show) override { showErrors_ = show; }
    void SetQueryOption(int) override {}
    std::string FailureReason() const override { return failure_; }
    bool Prepare(const StudyRootTags& keys) override;
    void Cancel() override { cancel_ = true; }

    // The patient-name search keys: the name in DICOM form and, for a caret name, the carets dropped.
    static void NameForms(const std::string& name, std::string& dicomName, std::string& joinedName);
    // The modalities of a modality key ('CT' OR 'MR'), each without its apostrophes.
    static std::vector<std::string> Modalities(const std::string& key);

private:
    void Discard();
    std::unique_ptr<studyservices::CResultsArray> results_;
    bool open_ = false;
    int next_ = 0;
    std::string sourceName_;
    int languageId_;
    int showErrors_ = 1;
    std::string failure_;
    // What Prepare read for one device; Open reads it itself for any other.
    struct Prepared {
        int deviceId = 0;
        std::optional<DeviceRow> device;
        std::string localTitle;
        int wildcards = 0;
    };
    std::optional<Prepared> prepared_;
    std::atomic<bool> cancel_{false};
};

class DSXRemoteSeriesQuery final : public DSXSeriesQuery {
public:
    DSXRemoteSeriesQuery();
    ~DSXRemoteSeriesQuery() override;
    int Open(const std::string& studyUid, const std::string& seriesUid, int deviceId, int* status) override;
    int GetNext(DSXSeriesRecord& record) override;
    bool Prepare(int deviceId) override;

private:
    void Discard();
    std::unique_ptr<studyservices::CResultsArray> results_;
    bool open_ = false;
    int next_ = 0;
    std::string studyUid_;
    bool slowCounting_;
    // The device asked, as Prepare or Open read it; the series' images are counted there.
    int deviceId_ = -1;
    std::optional<DeviceRow> device_;
    std::string localTitle_;
};

class DSXRemoteImageQuery final : public DSXImageQuery {
public:
    ~DSXRemoteImageQuery() override;
    int Open(const std::string& studyUid, const std::string& seriesUid, const std::string& sopInstanceUid, int deviceId,
             int* status, int option) override;
    int GetNext(DSXHeader** header) override;
    // Open on a device already looked up.
    int OpenAt(const DeviceRow& device, const std::string& localTitle, const std::string& studyUid,
               const std::string& seriesUid);
    int ImageCount() const { return open_ && results_ ? results_->GetSize() : 0; }

private:
    void Discard();
    std::unique_ptr<studyservices::CResultsArray> results_;
    bool open_ = false;
    std::string studyUid_, seriesUid_;
};

// The images of a series on a device, by an image-level search; 0 when none could be found.
int CountSeriesImages(const std::string& studyUid, const std::string& seriesUid, const DeviceRow& device,
                      const std::string& localTitle);

// ---- events, configuration, the factory ------------------------------------------------------

class DSXRemoteEventHandler final : public DSXEventHandler {
public:
    int RegisterStudy(const std::string& studyUid, const std::string& modality, int deviceId, int noLoad,
                      DSXWindow window, int context, NotifyCallback callback) override;
    int UnregisterStudies(const std::string* studyUids, int count, int value, DSXWindow window) override;
    int RetrieveItems(void* const* records, int count, int level) override;
    int NotifyItems(int command, void* const* records, int count, int level, CEncryptInfo* encryption,
                    int flag) override;
    int CanExit(int force) override;

    static int EnsureImageReceiverRunning();
    // `behind`: a View opens the study it retrieves, and the queue must not cover its image.
    static int StartQueueMonitor(bool behind = false);
    // The slot of the item in the job queue, added as "Pending" when it is not there yet.
    static int AddRetrieveQueueItem(const std::string& identifier, const std::string& patientId,
                                    const std::string& patientName, const std::string& date, const std::string& type);
};

// How often and how far apart the receiver's pipe is tried per item (2000 times, 10 ms) and the
// receiver's start is awaited (1000 ms); tests shorten them.
void SetRetrievePacing(int attempts, std::chrono::milliseconds pipeWait, std::chrono::milliseconds receiverWait);

class DSXRemoteConfigManager final : public DSXConfigManager {
public:
    std::string GetName() override;
    int GetTabOrder() override { return 20; }
    void GetBitmap(DSXBitmap* bitmap) override;
    DSXDeviceCtrl* CreateDeviceCtrl() override;
    void GetSourceInfo(DSXSOURCEINFO& out) override;
    DSXPropertyPage* CreatePropertyPage() override;
    void GetCommands(DSXCommandEntry* entries, int count) override;
    void GetServersButton(DSXCommandEntry& entry) override;
};

class DSXNetObjectFactory final : public DSXObjectFactory {
public:
    std::string GetIdentifier() override;
    void SetDatabase(sitebase::CDatabase* database) override;
    void SetAuditTrail(audit::AuditLog* audit, unsigned char flag) override;
    DSXStudyRootQuery* CreateDSXStudyRootQuery() override;
    DSXStudyQuery* CreateDSXStudyQuery() override;
    DSXSeriesQuery* CreateDSXSeriesQuery(int remote) override;
    DSXImageQuery* CreateDSXImageQuery(int remote) override;
    DSXEventHandler* CreateDSXEventHandler() override;
    DSXImageManager* CreateDSXImageManager() override;
    DSXConfigManager* CreateDSXConfigManager() override;
    int SetUserName(const std::string& profileDir) override;
    int GetUserName(std::string* profileDir) override;
    void SetCallback(DSXRelayFunction relay) override { (void)relay; }
    void SetDICOMLibrary(objects::CDICOMLibrary* library) override;
};

}  // namespace korvia::dsxnet
