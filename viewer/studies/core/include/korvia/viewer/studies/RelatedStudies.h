// What a study load calls on the study model and the key-image store: the related-studies loader
// with the questions it asks through the study manager, a window's offline retrievals and the
// retrieval poller's pause, and a document's key images. The study manager works without any of
// them: its own loader searches on the interface thread, and windows retrieve and wait for nothing.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/studies/StudyRecord.h"

class DSXDeviceCtrl;

namespace korvia::viewer::studies {

class StudyWindow;

// Messages the loader posts to the study manager for a question only its thread may ask.
inline constexpr unsigned kLoaderExceptionMessage = 0x416, kLoaderUnreachableMessage = 0x417,
                          kLoaderMessageBoxMessage = 0x418;

// One queued search for the patient's other studies on one source.
struct RelatedStudyRequest {
    StudyWindow* window = nullptr;
    std::string patientID;
    DSXObjectFactory* factory = nullptr;
    DSXDeviceCtrl* devices = nullptr;  // null: the source has no device list
    std::vector<int> deviceNumbers;
    bool done = false;  // done already: kept with the window, never searched
};

// The question the loader's thread waits on.
struct LoaderQuestion {
    std::string text;  // the message, or the exception's user message
    std::string detail;  // the exception's detail
    std::string address = "Unknown", port = "Unknown", description = "Unknown";
    const DSXDeviceCtrl* control = nullptr;  // the unreachable device
    int device = 0;
};

struct UnreachableAnswer;

// Host, port and description of the text an unreachable source throws ("host:port:description";
// a host with colons, IPv6, comes bracketed and is given without its brackets). Parts that are
// not there stay "Unknown".
void SplitServerText(const std::string& text, LoaderQuestion& question);

class RelatedStudiesLoader {
public:
    virtual ~RelatedStudiesLoader() = default;
    virtual void Queue(RelatedStudyRequest request) = 0;
    // Searches the requests not done yet; `wait` until they are.
    virtual void Start(bool wait) = 0;
    // Drops the requests and the studies collected for a window that closes (null: all).
    virtual void Cancel(StudyWindow* window) = 0;
    // Held for the whole of a load.
    virtual void Pause(bool pause) = 0;
    // The studies found for the window's document so far.
    virtual std::vector<DSXStudyRecord>& Collection(StudyWindow* window) = 0;
    // The pending question of its thread, read under its lock.
    virtual LoaderQuestion PendingQuestion() = 0;
    // Releases the waiting thread; `answer` only after the unreachable question.
    virtual void Release(const UnreachableAnswer* answer) = 0;
};

// A series window's retrievals of studies that are not online.
class OfflineRetrievals {
public:
    virtual ~OfflineRetrievals() = default;
    // Acts only on NEARLINE or OFFLINE studies.
    virtual void RequestStudy(const DSXStudyRecord& record, bool streamingNewWindow, bool firstOfNewWindow) = 0;
    // Until the pending retrievals are online; false when the user cancelled.
    virtual bool WaitForRetrievals() = 0;
};

// Retrieves and waits for nothing: the studies of a window without retrievals are online.
class NoOfflineRetrievals : public OfflineRetrievals {
public:
    void RequestStudy(const DSXStudyRecord&, bool, bool) override {}
    bool WaitForRetrievals() override { return true; }
    static NoOfflineRetrievals& Instance() {
        static NoOfflineRetrievals none;
        return none;
    }
};

// The thread that polls offline retrievals; paused while a load runs, except while it waits.
class RetrievalPoller {
public:
    virtual ~RetrievalPoller() = default;
    virtual void Pause(bool pause) = 0;
};

// A document's key images.
class KeyImages {
public:
    virtual ~KeyImages() = default;
    // Throws when the study's key images cannot be loaded.
    virtual void Load(const std::string& studyInstanceUID, bool quiet) = 0;
    // What a key-image command hands the source with each study.
    virtual std::string StoreText() const = 0;
};

// The loader of a study manager without the study model's: requests are searched on the
// interface thread when a load waits for them, so no question is ever posted. It keeps requests
// and found studies only for the load that made them.
class InlineRelatedStudiesLoader : public RelatedStudiesLoader {
public:
    using Search = std::function<void(RelatedStudyRequest&, std::vector<DSXStudyRecord>& collection)>;
    explicit InlineRelatedStudiesLoader(Search search) : search_(std::move(search)) {}
    void Queue(RelatedStudyRequest request) override { queue_.push_back(std::move(request)); }
    void Start(bool wait) override;
    void Cancel(StudyWindow* window) override;
    // The end of the outermost pause ends the load.
    void Pause(bool pause) override;
    std::vector<DSXStudyRecord>& Collection(StudyWindow* window) override { return collections_[window]; }
    LoaderQuestion PendingQuestion() override { return {}; }
    void Release(const UnreachableAnswer*) override {}
    const std::vector<RelatedStudyRequest>& Requests() const { return queue_; }

private:
    Search search_;
    std::vector<RelatedStudyRequest> queue_;
    std::map<StudyWindow*, std::vector<DSXStudyRecord>> collections_;
    int depth_ = 0;
};

// Appends a copy unless the same source, device and study are there.
void AddUniqueStudy(std::vector<DSXStudyRecord>& collection, const DSXStudyRecord& record);

}  // namespace korvia::viewer::studies
