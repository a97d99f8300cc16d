// What a study load calls on the study model and the key-image store: the related-studies loader
// with the questions it asks through the study manager, a window's offline retrievals and the
// retrieval poller's pause, and a document's key images. The study manager works without any of
// them: its own loader searches on the interface thread, and windows retrieve and wait for nothing.
#pragma once

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/studies/StudyRecord.h"

class DSXDeviceCtrl;

namespace korvia::viewer::studies {

class StudyWindow;

// Messages the loader posts to the study manager for a question only its thread may ask.
inline constexpr unsigned kLoaderExceptionMessage = 0x416, kLoaderUnreachableMessage = 0x417,
                          kLoaderMessageBoxMessage = 0x418;

// The lines of the search's waiting box: what it does now, and a count.
inline constexpr unsigned kTextQuerying = 507, kTextRetrievingHeaders = 508, kTextAddingStudies = 509,
                          kTextStudiesAdded = 510, kTextQueueHead = 535;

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
    bool asked = false;  // false: nothing waits (a question posted before a stop finds none)
    std::string text;  // the message, or the exception's user message
    std::string detail;  // the exception's detail
    std::string address = "Unknown", port = "Unknown", description = "Unknown";
    const DSXDeviceCtrl* control = nullptr;  // the unreachable device
    int device = 0;
};

// The server-unreachable question's answer.
struct UnreachableAnswer {
    enum Choice { ContinueNormally, Wait, NoMore, WorkOffline } choice = ContinueNormally;
    int minutes = 15;
};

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

// What a search asks while it queries a source's devices.
class PriorQuestions {
public:
    virtual ~PriorQuestions() = default;
    // A device did not answer; the answer is applied by whoever asks the user.
    virtual UnreachableAnswer AskServerUnreachable(const LoaderQuestion& question) = 0;
    virtual bool Stopped() const { return false; }
    // What the search does now (a device queried, its answer read), and each study it found.
    virtual void Status(unsigned /*textId*/) {}
    virtual void StudyFound() {}
};

// The order in which found studies are loaded: by study date, study time and study ID, each
// compared as a number, smaller first.
bool LoadsBefore(const DSXStudyRecord& a, const DSXStudyRecord& b);

// The loader of the program: the searches' queries run on a thread of its own at idle priority,
// which asks its questions by posting 0x416 to 0x418 to the study manager and waits for the
// answer; the studies found are added on the interface thread (`Drain`, nudged by the thread).
// A stop (a pause, a closing window) ends a waiting question at once; the question posted for it
// then finds nothing to ask.
class RelatedStudiesThread : public RelatedStudiesLoader, public PriorQuestions {
public:
    struct Hooks {
        // On the thread: the studies the request's source holds for the patient.
        std::function<std::vector<DSXStudyRecord>(const RelatedStudyRequest&, RelatedStudiesThread&)> query;
        // On the interface thread: the found studies added to the request's window (and their
        // series loaded); gives how many were added.
        std::function<int(const RelatedStudyRequest&, const std::vector<DSXStudyRecord>&, std::vector<DSXStudyRecord>&)> add;
        std::function<void(unsigned message)> post;  // to the study manager, from the thread
        std::function<void()> nudge;                 // from the thread: Drain soon, on the interface thread
        std::function<void(bool pause)> pausePoller;  // the offline poller, for each pass
        // On the interface thread, for Start(true): a modal box that calls `start` once it is up
        // (false: nothing to search, the box goes) and stays until `running` says no more.
        std::function<void(const std::function<bool()>& start, const std::function<bool()>& running)> wait;
        std::function<void(StudyWindow*, const std::string& patientID)> patientDone;  // interface thread
        // On the interface thread, once every request is done: the window's patients are all searched.
        std::function<void(StudyWindow*)> windowDone;
        // From either thread: a line of the waiting box, the status (count < 0) or the count's.
        std::function<void(unsigned textId, int count)> progress;
    };
    explicit RelatedStudiesThread(Hooks hooks);
    ~RelatedStudiesThread() override;

    void Queue(RelatedStudyRequest request) override;
    void Start(bool wait) override;
    void Cancel(StudyWindow* window) override;
    void Pause(bool pause) override;
    std::vector<DSXStudyRecord>& Collection(StudyWindow* window) override;
    LoaderQuestion PendingQuestion() override;
    void Release(const UnreachableAnswer* answer) override;
    // The found studies waiting for the interface thread, added now.
    void Drain();
    bool IsRunning();
    void Stop();

    // ---- the thread's side
    UnreachableAnswer AskServerUnreachable(const LoaderQuestion& question) override;
    bool Stopped() const override { return stop_.load(); }
    void Status(unsigned textId) override;
    void StudyFound() override;

private:
    struct Found {
        std::uint64_t request;
        std::vector<DSXStudyRecord> studies;
    };
    struct Entry {
        std::uint64_t id;
        RelatedStudyRequest request;
    };
    void Run();
    bool StartThread();
    void Progress(unsigned textId, int count) {
        if (hooks_.progress) hooks_.progress(textId, count);
    }
    // Every request done: each window with requests hears so (interface thread).
    void FinishWindows();

    Hooks hooks_;
    std::mutex lock_;  // requests, found studies, the question
    std::condition_variable answered_;
    std::vector<Entry> requests_;
    std::deque<Found> found_;
    std::map<StudyWindow*, std::vector<DSXStudyRecord>> collections_;  // interface thread only
    LoaderQuestion question_;
    bool answer_ = false;
    UnreachableAnswer answerValue_;
    std::uint64_t nextId_ = 1;
    int depth_ = 0;
    int foundCount_ = 0;   // the pass's studies found (thread)
    int loadedCount_ = 0;  // the pass's studies loaded (interface thread)
    bool passDone_ = false;  // the thread ended with every request done; Drain finishes the windows
    std::mutex threadLock_;  // start and stop
    std::thread thread_;
    std::atomic<bool> stop_{false}, running_{false};
};

// Appends a copy unless the same source, device and study are there.
void AddUniqueStudy(std::vector<DSXStudyRecord>& collection, const DSXStudyRecord& record);

}  // namespace korvia::viewer::studies
