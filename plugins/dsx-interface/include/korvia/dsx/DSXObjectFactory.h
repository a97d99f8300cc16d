// The data-source plug-in interfaces: the factory a kvDSX* plug-in's CreateObjectFactory returns
// and the query, pixel, configuration and event objects it creates. Every object a factory
// creates belongs to the caller, who deletes it; only DSXHeader objects stay the source's.
#pragma once

#include <string>

#include "korvia/dsx/DSXConfig.h"
#include "korvia/dsx/DSXHeader.h"
#include "korvia/dsx/DSXRecords.h"
#include "korvia/dsx/ObjectFactory.h"

namespace korvia::sitebase {
class CDatabase;
}
namespace korvia::objects {
class CDICOMLibrary;
}
namespace korvia::audit {
class AuditLog;
}
class CEncryptInfo;

// Lists studies on a remote device.
class DSXStudyRootQuery {
public:
    virtual ~DSXStudyRootQuery() = default;
    // Non-zero when the device answered with at least one study; status 0 on success.
    virtual int Open(StudyRootTags match, int* status) = 0;
    // 1 when the next result was written, 0 when none is left.
    virtual int GetNext(StudyRootTags& out) = 0;
    virtual void SetShowErrors(int show) = 0;
    // Asked once before a search over `deviceCount` devices: non-zero when it may go ahead.
    virtual int ConfirmQuery(const StudyRootTags& keys, int deviceCount) {
        (void)keys;
        return deviceCount > 0;
    }
    virtual void SetQueryOption(int option) { (void)option; }
    // Why the last Open that failed with status 1 or 2 failed, as a sentence for the user (the
    // device refused the connection, rejected this station, did not answer...); empty when the
    // source does not say.
    virtual std::string FailureReason() const { return {}; }
    // Reads on the caller's thread what Open needs from the program's settings and index (the
    // device's address, this station's title) for `match`. True when Open then talks only to the
    // network and may run on a thread of its own; false when it must run on the caller's thread.
    virtual bool Prepare(const StudyRootTags& match) {
        (void)match;
        return false;
    }
    // Asks an Open running on another thread to end: its association is aborted as soon as the
    // device lets it, and it gives no studies.
    virtual void Cancel() {}
};

// One study's tags from the study index.
class DSXStudyQuery {
public:
    virtual ~DSXStudyQuery() = default;
    virtual int Open(const std::string& patientID, const std::string& studyUID, int deviceID, int* status) = 0;
    virtual int GetNext(DSXStudyTagsRecord& out) = 0;
};

// The series of one study (every series when the series UID is empty).
class DSXSeriesQuery {
public:
    virtual ~DSXSeriesQuery() = default;
    virtual int Open(const std::string& studyUID, const std::string& seriesUID, int deviceID, int* status) = 0;
    // 1 while records come.
    virtual int GetNext(DSXSeriesRecord& out) = 0;
    // As DSXStudyRootQuery::Prepare, for the series of device `deviceID`.
    virtual bool Prepare(int deviceID) {
        (void)deviceID;
        return false;
    }
};

// One header per stored instance. The headers stay the source's.
class DSXImageQuery {
public:
    virtual ~DSXImageQuery() = default;
    virtual int Open(const std::string& studyUID, const std::string& seriesUID, const std::string& sopInstanceUID,
                     int deviceID, int* status, int option) = 0;
    virtual int GetNext(DSXHeader** header) = 0;
};

// Pixel data. The viewer makes one for each use and deletes it at once.
class DSXImageManager {
public:
    struct Region {
        int left = 0, top = 0, right = 0, bottom = 0;
    };
    virtual ~DSXImageManager() = default;
    virtual void NotifyVisibleRegion(const std::string& sopInstanceUID, double scale, Region visible) = 0;
    virtual void ImageRequestedAgain(const std::string& studyUID, const std::string& sopInstanceUID) = 0;
    // Non-zero on success. May throw std::runtime_error with the source's status text.
    virtual int LoadPixels(ImageLoadRequest* request) = 0;
    // The images of one series (the key) that are about to be loaded.
    virtual void RequestImages(const std::string& key, const std::string* sopInstanceUIDs, int count) = 0;
    virtual int RequestThumbnailImages(const std::string& key, const std::string* sopInstanceUIDs, int count) = 0;
    // The images the viewer's windows show, and those that lie near them; a source may ignore
    // both. Every manager hears all the UIDs, its own and other sources'.
    virtual void SetDisplayedImages(const std::string* /*sopInstanceUIDs*/, int /*count*/) {}
    virtual void SetNearVisibleImages(const std::string* /*sopInstanceUIDs*/, int /*count*/) {}
    // A batch of the source's images; `load` clear: the viewer no longer needs their pixels.
    virtual void LoadImageBatch(const std::string* /*sopInstanceUIDs*/, int /*count*/, bool /*load*/) {}
};

// How a source presents itself.
class DSXConfigManager {
public:
    virtual ~DSXConfigManager() = default;
    virtual std::string GetName() = 0;
    virtual int GetTabOrder() = 0;
    virtual void GetBitmap(DSXBitmap* bitmap) = 0;
    // A new device panel, not yet shown, or null; the caller deletes it.
    virtual DSXDeviceCtrl* CreateDeviceCtrl() = 0;
    virtual void GetSourceInfo(DSXSOURCEINFO& out) = 0;
    // The source's options page, or null; the caller deletes it.
    virtual DSXPropertyPage* CreatePropertyPage() { return nullptr; }
    // Fills up to `count` entries of the source's commands (retrieve, queue ...).
    virtual void GetCommands(DSXCommandEntry* entries, int count) {
        (void)entries;
        (void)count;
    }
    virtual void GetServersButton(DSXCommandEntry& entry) { (void)entry; }
};

// Which studies the viewer's windows use.
class DSXEventHandler {
public:
    using NotifyCallback = int (*)(DSXWindow window, int context);
    virtual ~DSXEventHandler() = default;
    // 0 when the study is ready to be loaded from the source.
    virtual int RegisterStudy(const std::string& studyUID, const std::string& modality, int deviceID,
                              int headersReady, DSXWindow window, int context, NotifyCallback callback) = 0;
    virtual int UnregisterStudies(const std::string* studyUIDs, int count, int value, DSXWindow window) = 0;
    // level 1: the records are StudyRootTags, level 2: DSXSeriesRecord. The records stay the caller's.
    virtual int RetrieveItems(void* const* records, int count, int level) = 0;
    // A command of the source's command list (DSXCommandEntry::commandId) on the selected records.
    virtual int NotifyItems(int kind, void* const* records, int count, int level,
                            CEncryptInfo* encryption, int flag) = 0;
    // Asked before the viewer closes: zero keeps it open (force: the user agreed to close).
    virtual int CanExit(int force) {
        (void)force;
        return 1;
    }
};

class DSXObjectFactory : public CObjectFactory {
public:
    virtual void SetDatabase(korvia::sitebase::CDatabase* database) = 0;
    virtual void SetAuditTrail(korvia::audit::AuditLog* audit, unsigned char flag) = 0;
    virtual DSXStudyRootQuery* CreateDSXStudyRootQuery() = 0;
    virtual DSXStudyQuery* CreateDSXStudyQuery() = 0;
    // remote 0 reads the study index, any other value asks the remote device.
    virtual DSXSeriesQuery* CreateDSXSeriesQuery(int remote) = 0;
    virtual DSXImageQuery* CreateDSXImageQuery(int remote) = 0;
    virtual DSXEventHandler* CreateDSXEventHandler() = 0;
    virtual DSXImageManager* CreateDSXImageManager() = 0;
    virtual DSXConfigManager* CreateDSXConfigManager() = 0;
    // 1 when the name was taken.
    virtual int SetUserName(const std::string& userName) = 0;
    virtual int GetUserName(std::string* userName) = 0;
    virtual void SetCallback(DSXRelayFunction relay) = 0;
    virtual void SetDICOMLibrary(korvia::objects::CDICOMLibrary* library) = 0;
};
