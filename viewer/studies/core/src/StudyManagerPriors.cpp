// The study manager's priors: a patient's earlier studies found on the sources, offline ones
// confirmed, added to the study's window, and the related-studies loader that finds them.
// Its siblings: StudyManager.cpp (tabs, filter, status, commands), StudyManagerSearch.cpp,
// StudyManagerOpen.cpp and StudyManagerShared.h.
#include "korvia/viewer/studies/StudyManager.h"

#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <functional>
#include <mutex>
#include <set>
#include <stdexcept>
#include <system_error>
#include <thread>
#include <tuple>

#include <algorithm>

#include <libxml/parser.h>

#include "StudyManagerShared.h"
#include "korvia/platform/WorkPool.h"
#include "korvia/sitebase/Database.h"
#include "korvia/sitebase/StringsConvHelper.h"
#include "korvia/viewer/studies/LocalStudySource.h"

namespace korvia::viewer::studies {

namespace {

// Finds a patient's earlier studies on the sources and brings them into a study window.
// QueryPriors gathers records, device by device where the source has a device control, and
// AddPriors sorts them, registers them and adds them to the window; SearchPriors runs the two in
// one go. QueueRelatedStudySearch hands the work to loader_ instead, and questions raised there
// come back through OnLoaderMessage, which must release the loader after each answer. Answers
// about unreachable servers land in ignored_, guarded by ignoredLock_, and in stopNonLocal_, which
// steer later queries. The offline helpers pick streaming studies that are not online out of the
// collected records.
constexpr const char* kPriorsContext = "CStudyManagerDlg::FindAndAddPrevious";

// The alphabetic component of a person name, its parts joined by blanks.
std::string EnglishName(const std::string& name) {
    // Keeps what precedes the first '=', or the whole name if there is none: "DOE^JANE^^=X"
    // becomes "DOE JANE". Trailing blanks left by empty parts are cut, and a name of blanks alone
    // gives an empty string.
    std::string english = name.substr(0, name.find('='));
    std::replace(english.begin(), english.end(), '^', ' ');
    auto last = english.find_last_not_of(' ');
    return last == std::string::npos ? std::string() : english.substr(0, last + 1);
}

}  // namespace

// ---- offline priors ----------------------------------------------------------------------------

std::vector<DSXStudyRecord> StudyManager::CollectOfflinePriors(const std::vector<DSXStudyRecord>& collection,
                                                               StudyWindow* window) const {
    // A null window is allowed and merely switches off the check for studies the window already
    // has.
    std::vector<DSXStudyRecord> target;
    for (const auto& r : collection)
        if (IsSource(r.Factory, dsx_source::kStreaming) && NotOnline(r) && !(window && window->HasStudy(r.StudyInstanceUID)))
            AddUniqueStudy(target, r);
    return target;
}

// Returns true wherever no offline list has to be shown, even after the message about an empty
// collection; otherwise the user's answer to the list is the result. The first record of a
// non-empty collection is taken to be the opened study.
bool StudyManager::ConfirmOfflinePriors(std::size_t selectedRows, int priors, StudyWindow* window,
                                        std::vector<DSXStudyRecord>& collection) {
    if (priors == 0 || selectedRows > 1) return true;
    if (collection.empty()) {
        prompts_.Message(Text(524, "The related offline studies could not be handled; their context menu is not "
                                   "available."));
        return true;
    }
    // The opened study itself is on its way online.
    std::vector<DSXStudyRecord> related = collection;
    // Changed on the copy only, so the caller's record keeps its real availability.
    if (IsSource(related.front().Factory, dsx_source::kStreaming)) related.front().InstanceAvailability = "ONLINE";
    std::vector<DSXStudyRecord> offline = CollectOfflinePriors(related, window);
    if (offline.empty()) return true;
    // Happens before the prompt, so the opened study leaves the caller's collection whatever the
    // answer. The earlier returns leave the collection untouched.
    collection.erase(collection.begin());
    return prompts_.ShowOfflineStudies(260, offline);
}

void StudyManager::AddOfflinePriors(const std::vector<DSXStudyRecord>& records, StudyWindow* window) {
    if (!window || records.empty()) return;
    std::vector<std::string> patientIDs;
    for (const auto& r : records) {
        std::string id = settings_.hospitalNumberPrefixes ? sitebase::StripPellan(r.PatientID) : r.PatientID;
        if (id.empty()) id = SubstitutePatientID(r.StudyInstanceUID);
        if (std::find(patientIDs.begin(), patientIDs.end(), id) == patientIDs.end()) patientIDs.push_back(id);
    }
    AddOfflinePriors(patientIDs, window);
}

void StudyManager::AddOfflinePriors(const std::vector<std::string>& patientIDs, StudyWindow* window) {
    if (!window || patientIDs.empty()) return;
    std::vector<DSXStudyRecord> offline = CollectOfflinePriors(loader_->Collection(window), window);
    // Oldest first, with the time deciding between studies of one date: 20200105 comes before
    // 20210301. Full ties keep the order in which they were collected.
    std::stable_sort(offline.begin(), offline.end(), [](const DSXStudyRecord& a, const DSXStudyRecord& b) {
        long long da = Number(a.StudyDate), db = Number(b.StudyDate);
        return da != db ? da < db : Number(a.StudyTime) < Number(b.StudyTime);
    });
    window->AddOfflineStudies(patientIDs, offline);
}

StudyManager::PriorsBox StudyManager::Priors() {
    PriorsBox box;
    // with protocols off the box keeps the number in use, greyed
    box.value = numberOfPriors;
    DSXObjectFactory* source = CurrentFactory();
    // These cases leave shown unset but still carry the number in value.
    if (!hangingProtocols || !source || IsSource(source, dsx_source::kRemoteDevices)) return box;
    box.shown = true;
    StudyListModel* list = CurrentList();
    std::size_t n = list ? list->Selection().size() : 0;
    if (n >= 2) {
        // Three selected rows, for example, give 2 priors, and the number cannot be edited because
        // the selection dictates it.
        box.value = static_cast<int>(n) - 1;  // the other selected studies are the priors
        box.editable = false;
    } else {
        box.value = numberOfPriors;
        box.editable = true;
    }
    return box;
}

// ---- priors ------------------------------------------------------------------------------------

void StudyManager::ApplyUnreachableAnswer(const DSXDeviceCtrl* control, int device, const UnreachableAnswer& a) {
    // Wait and NoMore are remembered per control and device, where QueryPriors looks before each
    // search; NoMore passes -1 in place of a number of minutes.
    switch (a.choice) {
        case UnreachableAnswer::Wait: {
            std::lock_guard hold(ignoredLock_);
            ignored_.Add(control, device, a.minutes);
            break;
        }
        case UnreachableAnswer::NoMore: {
            std::lock_guard hold(ignoredLock_);
            ignored_.Add(control, device, -1);
            break;
        }
        // Outlasts the running search: later QueryPriors calls on remote, Trellis or streaming
        // sources return empty at once.
        case UnreachableAnswer::WorkOffline: stopNonLocal_ = true; break;
        case UnreachableAnswer::ContinueNormally: break;
    }
}

int StudyManager::FindAndAddPrevious(StudyWindow* window, const std::string& patientID, DSXObjectFactory* source,
                                     std::vector<DSXStudyRecord>& collection) {
    return SearchPriors(window, patientID, source, collection, nullptr);
}

int StudyManager::SearchPriors(StudyWindow* window, const std::string& patientID, DSXObjectFactory* source,
                               std::vector<DSXStudyRecord>& collection, const std::vector<int>* devices) {
    // A null devices list is fine and means the devices currently selected in the source's
    // control. The result is the number of studies added, not the number found.
    if (patientID.empty() || !source || !window) return 0;
    // Asked here: the answer is applied at once.
    struct Direct : PriorQuestions {
        StudyManager& manager;
        explicit Direct(StudyManager& m) : manager(m) {}
        UnreachableAnswer AskServerUnreachable(const LoaderQuestion& q) override {
            UnreachableAnswer answer = manager.prompts_.AskServerUnreachable(q.address, q.port, q.description);
            manager.ApplyUnreachableAnswer(q.control, q.device, answer);
            return answer;
        }
    } direct(*this);
    std::vector<DSXStudyRecord> found = QueryPriors(patientID, source, devices, direct);
    return AddPriors(window, source, found, collection);
}

// Only gathers records and leaves windows alone; everything the user must see or answer goes
// through questions. A stop, or the choice to work offline, returns what was found up to then.
std::vector<DSXStudyRecord> StudyManager::QueryPriors(const std::string& patientID, DSXObjectFactory* source,
                                                      const std::vector<int>* devices, PriorQuestions& questions) {
    std::vector<DSXStudyRecord> found;
    if (patientID.empty() || !source) return found;
    bool nonLocal = IsSource(source, dsx_source::kRemoteDevices) || IsSource(source, dsx_source::kTrellis) ||
                    IsSource(source, dsx_source::kStreaming);
    if (stopNonLocal_ && nonLocal) return found;
    DSXStudyRecord key;
    // With prefixes in use, 12345 is asked for as 12345*, which also matches longer IDs. The IDs
    // that come back are put through StripPellan below.
    key.PatientID = settings_.hospitalNumberPrefixes ? patientID + "*" : patientID;
    Owned<DSXStudyRootQuery> query(source->CreateDSXStudyRootQuery());
    if (!query) return found;
    int tabIndex = FindTab(source);
    DSXDeviceCtrl* control = tabIndex >= 0 ? GetTab(tabIndex).device.get() : nullptr;

    // One device's search; false when the user chose to work offline.
    auto search = [&](int device) {
        key.DeviceID = device;
        int status = 0;
        LoaderQuestion where;
        bool opened = false;
        questions.Status(kTextQuerying);
        try {
            // If Open throws, opened stays false and the text is split into address, port and
            // description for the question that may follow.
            opened = query->Open(key, &status) != 0;
        } catch (const std::exception& e) {
            SplitServerText(e.what(), where);
        }
        // Other failures ask nothing: they yield no records and return true, so the next device
        // still gets its turn.
        if (control && !opened && (status == 1 || status == 2)) {
            where.control = control;
            where.device = device;
            return questions.AskServerUnreachable(where).choice != UnreachableAnswer::WorkOffline;
        }
        if (opened) questions.Status(kTextAddingStudies);
        DSXStudyRecord r;
        // The stop is checked before each fetch, so records already taken are kept.
        while (opened && !questions.Stopped() && query->GetNext(r)) {
            if (settings_.hospitalNumberPrefixes) r.PatientID = sitebase::StripPellan(r.PatientID);
            // Device and source are stamped here because AddUniqueStudy tells duplicates apart by
            // them.
            r.DeviceID = device;
            r.Factory = source;
            found.push_back(r);
            questions.StudyFound();
            // The same record is reused for the next fetch, so no field may linger from this one.
            Clear(r);
        }
        return true;
    };

    if (control) {
        // The selection is listed in full before any search, so the control's own first/next walk
        // is not left half done while a query or dialog runs. A number of 0 or less ends the walk.
        std::vector<int> selected;
        if (devices) selected = *devices;
        else
            for (int device = control->GetFirstSelected(); device > 0; device = control->GetNextSelected())
                selected.push_back(device);
        for (int device : selected) {
            if (questions.Stopped()) break;
            bool ignored = false;
            {
                // Held for the lookup only. The search may end in ApplyUnreachableAnswer on this
                // same thread, which takes this lock itself.
                std::lock_guard hold(ignoredLock_);
                ignored = ignored_.IsIgnored(control, device);
            }
            if (ignored) continue;
            if (!search(device)) break;
        }
    } else {
        // A source without a device control is searched once, under device number 0.
        search(0);
    }
    return found;
}

// The loaded flag makes ConfirmOfflineStudy run even for a source without a device control.
// Returns how many studies went through every step.
int StudyManager::AddPriors(StudyWindow* window, DSXObjectFactory* source, const std::vector<DSXStudyRecord>& found,
                            std::vector<DSXStudyRecord>& collection, bool loaded) {
    if (!window || !source) return 0;
    int tabIndex = FindTab(source);
    DSXDeviceCtrl* control = tabIndex >= 0 ? GetTab(tabIndex).device.get() : nullptr;
    int added = 0;
    std::vector<DSXStudyRecord> ordered = found;
    std::stable_sort(ordered.begin(), ordered.end(), LoadsBefore);
    for (const DSXStudyRecord& r : ordered) {
        // Caught per study, so a KorviaException costs only the study at hand and the rest still
        // load.
        try {
            // Comes before the checks, so the collection also holds studies that are then skipped
            // or declined.
            AddUniqueStudy(collection, r);
            if (control && window->HasStudy(r.StudyInstanceUID)) continue;
            if ((control || loaded) && !ConfirmOfflineStudy(source, r, true)) continue;
            if (Owned<DSXEventHandler> handler{source->CreateDSXEventHandler()}) {
                // A study may list several modalities parted by backslashes; only the first is
                // registered, so "CT\SR" gives "CT".
                std::string modality = r.Modality.substr(0, r.Modality.find('\\'));
                // Begin precedes RegisterStudy, which is given the progress context. The record is
                // captured by value so that the count does not depend on this loop's data.
                progress_.Begin([this, source, r] { return StudyImageCount(source, r); },
                                EnglishName(r.PatientsName) + " - " + FormatLocaleDate(r.StudyDate));
                try {
                    handler->RegisterStudy(r.StudyInstanceUID, modality, r.DeviceID, 1, window->Handle(),
                                           progress_.Context(), LoadProgress::Callback());
                } catch (const KorviaException&) {
                    window->KeyImagesFailed();  // the window hears of it as of key images
                } catch (const std::exception&) {
                    window->KeyImagesFailed();
                }
            }
            // Reached even when no handler was created or registration failed: the study is still
            // added to the window.
            window->AddPriorStudy(r, source);
            LoadKeyImages(window, r.StudyInstanceUID, source, !control);
            ++added;
        } catch (const KorviaException& e) {
            prompts_.ShowException(e, kPriorsContext);
        }
    }
    return added;
}

void StudyManager::QueueRelatedStudySearch(StudyWindow* window, const std::string& patientID,
                                           DSXObjectFactory* source, bool wait) {
    if (patientID.empty()) return;
    auto request = [&](DSXObjectFactory* factory) {
        RelatedStudyRequest r{window, patientID, factory, nullptr, {}, false};
        int tab = FindTab(factory);
        // The device numbers are copied into the request now, so the request carries its own list.
        // Without a device control the pointer stays null and the list empty.
        if (tab >= 0 && GetTab(tab).device) {
            r.devices = GetTab(tab).device.get();
            for (int d = r.devices->GetFirstSelected(); d > 0; d = r.devices->GetNextSelected())
                r.deviceNumbers.push_back(d);
        }
        loader_->Queue(std::move(r));
    };
    // The study's own source is queued first, and only on the patient's first request; the loop
    // then skips it, so it is never queued twice here.
    if (source && SourceInfo(source).Fields[8] != 0 && firstRequestOfPatient_) request(source);
    for (const Tab& tab : tabs_)
        if (tab.factory && tab.factory != source && SourceInfo(tab.factory).Fields[9] != 0) request(tab.factory);
    if (wait) loader_->Start(true);
}

void StudyManager::CancelRelatedStudies(StudyWindow* window) { loader_->Cancel(window); }

int StudyManager::OnLoaderMessage(unsigned message) {
    // Relies on the loader's message numbers being consecutive: whatever lies between the
    // exception and message box numbers is handled as an unreachable server.
    if (message < kLoaderExceptionMessage || message > kLoaderMessageBoxMessage) return 0;
    LoaderQuestion question = loader_->PendingQuestion();
    if (!question.asked) return 0;  // the question went with a stop
    if (message == kLoaderExceptionMessage) {
        prompts_.ShowException(KorviaException(question.text, 0, question.detail),
                               "CLoadReleatedStudiesThread::ShowExceptionDlg");
        loader_->Release(nullptr);
    } else if (message == kLoaderMessageBoxMessage) {
        prompts_.Message(question.text);
        loader_->Release(nullptr);
    } else {
        UnreachableAnswer answer = prompts_.AskServerUnreachable(question.address, question.port, question.description);
        // Applied before the release, so the loader already finds the new ignore entry or offline
        // state when it goes on.
        ApplyUnreachableAnswer(question.control, question.device, answer);
        loader_->Release(&answer);
    }
    return 0;
}

void InlineRelatedStudiesLoader::Start(bool) {
    // Searches may queue more requests: walk by index.
    for (std::size_t i = 0; i < queue_.size(); ++i) {
        if (queue_[i].done) continue;
        // Copied so that the request stays intact for the whole call even if the search adds to
        // the queue.
        RelatedStudyRequest request = queue_[i];
        // Requests for one window share one collection, created empty on first use.
        search_(request, collections_[request.window]);
        queue_[i].done = true;
    }
}

void InlineRelatedStudiesLoader::Pause(bool pause) {
    // Pauses nest: after two pauses the first resume leaves the depth at 1 and returns, and the
    // second reaches 0 and clears everything.
    depth_ += pause ? 1 : -1;
    if (depth_ > 0) return;
    // Nothing searches once the load is over, and its window may close unseen.
    depth_ = 0;
    queue_.clear();
    collections_.clear();
}

void InlineRelatedStudiesLoader::Cancel(StudyWindow* window) {
    // A null window cancels the requests and collections of all windows.
    if (!window) {
        queue_.clear();
        collections_.clear();
        return;
    }
    std::erase_if(queue_, [&](const RelatedStudyRequest& r) { return r.window == window; });
    collections_.erase(window);
}

// Expects address:port:description. "host:104:timed out" gives "host", "104" and "timed out";
// "host:104" has no second colon and sets only the address, and plain text without a colon sets
// nothing.
void SplitServerText(const std::string& text, LoaderQuestion& question) {
    std::size_t from = 0;
    std::size_t colon = std::string::npos;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        // Brackets protect colons inside an address: "[a:b]:104:timed out" gives "a:b". They count
        // only if a colon or the end follows; otherwise the text is split at its first colon.
        if (close != std::string::npos && (close + 1 == text.size() || text[close + 1] == ':')) {
            question.address = text.substr(1, close - 1);
            colon = close + 1 < text.size() ? close + 1 : std::string::npos;
            // Marks the address as taken, so the plain split below is passed over.
            from = std::string::npos;
        }
    }
    if (from != std::string::npos) {
        colon = text.find(':');
        if (colon == std::string::npos) return;
        question.address = text.substr(0, colon);
    }
    if (colon == std::string::npos) return;
    const std::size_t second = text.find(':', colon + 1);
    if (second == std::string::npos) return;
    question.port = text.substr(colon + 1, second - colon - 1);
    // Takes all the rest, including any further colons.
    question.description = text.substr(second + 1);
}

bool LoadsBefore(const DSXStudyRecord& a, const DSXStudyRecord& b) {
    // Compared as numbers, so study ID 9 comes before 10. Empty or non-numeric text counts as 0
    // and sorts ahead of positive values.
    const auto number = [](const std::string& text) { return std::strtod(text.c_str(), nullptr); };
    for (auto field : {&DSXStudyRecord::StudyDate, &DSXStudyRecord::StudyTime, &DSXStudyRecord::StudyID}) {
        const double x = number(a.*field), y = number(b.*field);
        if (x != y) return x < y;
    }
    // Equal records must compare false both ways, as stable_sort requires.
    return false;
}

// The first record wins. The same study UID on another device or source counts as a separate
// entry.
void AddUniqueStudy(std::vector<DSXStudyRecord>& collection, const DSXStudyRecord& record) {
    for (const auto& c : collection)
        if (c.Factory == record.Factory && c.DeviceID == record.DeviceID &&
            c.StudyInstanceUID == record.StudyInstanceUID)
            return;
    collection.push_back(record);
}

}  // namespace korvia::viewer::studies
