// CStoreRoot: the C-STORE provider. Serves one storage request a call: the received object becomes
// a DICOM file under <Storage Dir>/<study>/<series>/<SOP>.dcm, is answered, added to the study
// index, reported to the job queue, the viewer's SOP queue and the audit trail. What the storage
// of an association keeps from one request to the next is its StoreAssociation, which the
// association's handler owns: the handler reads every request and hands the storage ones here.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_set>

#include "dicora/dicora.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/platform/NamedEvent.h"
#include "korvia/sitebase/QueueManager.h"
#include "korvia/studyservices/ReceiverContext.h"

namespace korvia::sitebase {
class CDatabase;
}
namespace korvia::objects {
class CDICOMLibrary;
}
namespace korvia::audit {
class AuditLog;
}
namespace korvia::studyindex {
class DatabaseUpdater;
}

namespace korvia::studyservices {

class StoreJournal;
class KeyChangeWatch;
class StoreAssociation;

// The receiver's one audit record, shared by the storage and move providers.
struct SingleUseAudit {
    audit::AuditLog* auditLog = nullptr;  // null when auditing is off
    std::mutex lock;
};

class CStoreRoot {
public:
    struct StudySavingInfo {
        char studyInstanceUID[65];
        char seriesInstanceUID[65];
        char sopInstanceUID[65];
        char sopClassUID[65];
        char accessionNumber[65];
        char patientName[256];
        char patientID[256];
        char studyDate[256];
    };
    enum StoreQueueStatus { StoreQueueImageStored = 0, StoreQueueAssociationEnded = 1, StoreQueueFailed = 2 };

    // `context`: what the receiver's associations share, the server's.
    CStoreRoot(sitebase::CDatabase* database, objects::CDICOMLibrary* library, ReceiverContext& context);
    virtual ~CStoreRoot();
    CStoreRoot(const CStoreRoot&) = delete;
    CStoreRoot& operator=(const CStoreRoot&) = delete;

    void SetAuditor(SingleUseAudit* auditor) { m_auditor = auditor; }

    // Serves one C-STORE request of `association` (read with ReadRequest, `partial` when its
    // pixel data still wait on the association); the message is freed here. A refused image is
    // answered with its status. False when the association cannot go on: End follows.
    bool Store(StoreAssociation& association, int messageID, const char* serviceName, bool partial);
    // Ends the storage of `association`: its last images filed, the association aborted unless
    // it is over already, its queue entry told. The status of its last failure (0 when none).
    std::uint16_t End(StoreAssociation& association);

    // Reads an association's next request: a storage request up to its pixel data (`partial`:
    // the rest still waits on the association), any other whole. When a whole read after the
    // head fails the association is gone: `message` is -1 and `dropped` set.
    static DK_STATUS ReadRequest(int associationID, int timeout, int& message, char*& serviceName,
                                 unsigned short& command, bool& partial, bool& dropped);

    bool GetSuspendReceiveOperationsReg();
    // The "Store From Known AEs Only" setting: 1 accepts storage only from the Server table's
    // entities (host checked where the row names one); any other value accepts every peer.
    bool GetStoreFromKnownAEsOnlyReg();

    static const char* GetRoleDescription(int role);
    static const char* GetSyntaxDescription(TRANSFER_SYNTAX syntax);

    static DK_STATUS FileObjToMedia(const char* fileName, void* userData, int blockSize, void* block, int first,
                                    int last);

private:
    friend class StoreAssociation;

    DK_STATUS GetSavingInfo(StoreAssociation& a, StudySavingInfo& info);
    DK_STATUS SendResponseMessage(StoreAssociation& a, std::uint16_t status, const char* sopClassUID,
                                  const char* sopInstanceUID);
    // Makes the message of a received image its file object (`made`) and sets the file's meta
    // group (`partial`: without the pixels' group length, its pixels to be streamed to the file).
    DK_STATUS ToStoredFile(const StoreAssociation& a, TRANSFER_SYNTAX syntax, int messageID,
                           const std::string& fileName, const StudySavingInfo& saving, bool partial, bool& made);
    // What writing an image's file came to.
    struct MediaOutcome {
        DK_STATUS status = DK_NORMAL_COMPLETION;
        bool partial = false;       // the message's rest still waits on the association
        int writeError = 0;         // errno of the failed file write
        bool encapsulated = false;  // the data set has encapsulated pixels in a native syntax
        bool cutShort = false;      // the data set did not add up to what arrived
        std::string temporary;      // the whole file's temporary name; empty when it is unnamed or in its place
        int wholeFd = -1;           // the whole unnamed file, until LinkWhole names it
        std::string wholeSpare;     // the name it takes in its folder when it cannot go to its place
    };
    // Writes the image of `messageID` (`partial`: read up to its pixel data, the rest read here
    // into the file as it arrives) under a temporary name, or into the spare the association holds.
    MediaOutcome WriteToMedia(StoreAssociation& a, const std::string& fileName, int& messageID, TRANSFER_SYNTAX syntax,
                              const StudySavingInfo& saving, bool partial);
    bool CreateSavingFolder(StoreAssociation& a, const char* studyUID, const char* seriesUID, const char* sopUID,
                            std::string& fileName);
    bool MakeSavingFolders(const std::string& series);
    bool MakeStorageFolder(StoreAssociation& a);  // <Storage Dir> itself, once per association
    // Moves the answered `temporary` file to `fileName` (nothing when empty: it is there),
    // making its series folders; false (and logged) when it cannot, and then it stays in the
    // journal for the next start.
    bool PlaceFile(StoreAssociation& a, const std::string& fileName, const std::string& temporary);
    // Names the whole unnamed file WriteToMedia left (`written.wholeFd`) and notes it in the
    // journal: at `fileName` (`written.temporary` left empty) or under a temporary name; 0, or
    // the refusal.
    std::uint16_t LinkWhole(StoreAssociation& a, StoreJournal& journal, const std::string& fileName,
                            MediaOutcome& written);
    const platform::RegistryKey* Settings();
    // Whether the viewer runs, to be told of each new image through the SOP queue.
    bool ViewerRunning();
    void WriteToSOPQueue(const StudySavingInfo& info);
    // `images`: the stored images of `info`'s study the entry counts more (StoreQueueImageStored)
    void UpdateQueue(const StoreAssociation& a, sitebase::QUEUEITEM* item, StoreQueueStatus status,
                     const StudySavingInfo* info, const char* message, int images = 1);

protected:
    void WriteToAuditor(std::uint32_t eventCode, const StudySavingInfo& info);

private:
    // The entries WriteToAuditor makes while the filer files a batch wait here and go out
    // together in one write (SendHeldAudit).
    struct HeldAudit;
    HeldAudit* m_heldAudit = nullptr;
    void SendHeldAudit();
    // The association's first storage request: its peer checked, its journal and filer made;
    // false when storage cannot begin.
    bool Begin(StoreAssociation& a);
    void FreeMessage(StoreAssociation& a);  // the message being served, if any
    // Checks, writes and journals the current request's image; 0 when its file is stored, else
    // the status to refuse it with.
    // `temporary`: the file's name until it is placed (empty when it is in its place).
    std::uint16_t StoreRequest(StoreAssociation& a, StudySavingInfo& saving, StoreJournal& journal,
                               std::string& fileName, std::string& temporary);
    // Answers the current request with a failure and lets it go; false when the association
    // cannot go on.
    bool Refuse(StoreAssociation& a, std::uint16_t status);
    bool SameInstance(const StoreAssociation& a, const StudySavingInfo& saving);
    // Reads the rest of a message read to its pixel data into nothing (a refused image), so the
    // association can answer it and go on; false when the association went down meanwhile.
    bool DrainMessage(StoreAssociation& a);
    static DK_STATUS StreamToMedia(int messageID, void* userData, int blockSize, void* block, int first, int last);
    // writes the streamed blocks it held before the toolkit receives over them
    static void ReleaseHeld(void* userData);
    // Makes the next image's temporary file after an answer, while the peer sends that image,
    // as an entry of `journal`; nothing when it cannot.
    void MakeSpare(StoreAssociation& a, StoreJournal& journal);
    // Removes an unused spare; its journal entry is settled when `journal` is given.
    static void DropSpare(StoreAssociation& a, StoreJournal* journal);

    sitebase::CDatabase* m_database;
    objects::CDICOMLibrary* m_library;
    store::ReceiverParts& m_parts;
    std::string m_storageFolder;
    int m_loggingLevel;
    platform::NamedEvent* m_newImageEvent = nullptr;  // the receiver's own, kept till it ends
    SingleUseAudit* m_auditor = nullptr;
    std::string m_lastStudy, m_lastPatientName, m_lastPatientID, m_lastAccession;
    int m_language;
    // Opened once per association: settings read for every image then cost one look at the file.
    std::optional<platform::RegistryKey> m_settings;
    const platform::RegistryKey* m_queueSettings = nullptr;  // m_settings for the filer's thread
    // The settings read for every image are read again only after the key changed: one watch
    // for the reading thread (suspension) and one for the filer's (the viewer's process ID).
    std::unique_ptr<KeyChangeWatch> m_suspendWatch, m_viewerWatch;
    bool m_suspendSetting = false;
    int m_viewerPID = 0;
};

// What the storage of one association keeps from one C-STORE request to the next: the request
// being served, how the association stands, the spare files, and the journal, index connection
// and filer of its stored images. The association's handler owns it from its first storage
// request to its end, reads every request, and tells it when the association failed or is over.
class StoreAssociation {
public:
    StoreAssociation(ReceiverContext& context, int applicationID, int associationID, DK_Assoc_Info* info);
    ~StoreAssociation();
    StoreAssociation(const StoreAssociation&) = delete;
    StoreAssociation& operator=(const StoreAssociation&) = delete;

    // The association's work failed (`why`: the toolkit's status of a failed read, if any): its
    // queue entry says so when it ends.
    void Failed(DK_STATUS why = DK_NORMAL_COMPLETION);
    // The association is over (released, aborted or dropped): nothing more to end.
    void Gone() { m_associationGone = true; }
    // Whether an image was refused because receiving was suspended.
    bool ReceivingSuspended() const { return m_suspended; }

private:
    friend class CStoreRoot;
    struct Filing;  // the journal, the index lease and the filer (StoreRoot.cpp)

    store::ReceiverParts& m_parts;

    int m_applicationID;
    int m_associationID;
    DK_Assoc_Info* m_info;
    int m_messageID = -1;
    const char* m_serviceName = nullptr;
    std::uint16_t m_status = 0;  // of the association's last failure
    DK_STATUS m_lastToolkitStatus = DK_NORMAL_COMPLETION;
    CStoreRoot::StudySavingInfo m_saving{};  // of the last image
    sitebase::QUEUEITEM m_item{};            // the association's queue entry
    std::unique_ptr<Filing> m_filing;
    bool m_began = false;
    // The series folder the last image went to, where the next spare goes; empty when none.
    std::string m_lastSeriesFolder;
    // Series folders this association placed files in: another one is made before its first
    // file goes there, rather than found missing by a failed move first.
    std::unordered_set<std::string> m_placedSeries;
    std::string m_partSuffix;  // ".<pid>.<association>.part", of the temporary files
    std::string m_gather;      // the writes' gathering buffer, the receiver's again at the end
    int m_spareFd = -1;        // the spare temporary file, open and empty, or -1
    // the pipe a streamed rest's fragments pass through from the socket to the file, made at the
    // first one (-1: none), empty between images, and its size
    int m_pipe[2] = {-1, -1};
    std::size_t m_pipeSize = 0;
    std::string m_spare;       // its name, or the name it takes when it cannot go to its place at once
    bool m_spareUnnamed = false;   // the spare has no name yet: it is linked when whole
    bool m_lastSeriesNew = false;  // the last image was the first this association placed in its series
    bool m_storageFolderMade = false;  // <Storage Dir> itself, made once per association
    // The message was read up to its pixel data, which still waits on the association: the
    // file's head is written first, then the rest goes to the file as it arrives.
    bool m_partial = false;
    // The last image's rest, its pixel data on, went to its file as it arrived: the message
    // holds none of it.
    bool m_streamed = false;
    bool m_associationGone = false;  // released, aborted or dropped: nothing more to end
    bool m_suspended = false;
    bool m_peerRefused = false;
};

}  // namespace korvia::studyservices
