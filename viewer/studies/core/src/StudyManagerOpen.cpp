// The study manager opening studies: the selected rows into the active window or a new one,
// their series asked of the source, retrieves and key images. Its siblings: StudyManager.cpp
// (tabs, filter, status, commands), StudyManagerSearch.cpp, StudyManagerPriors.cpp and
// StudyManagerShared.h.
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

constexpr const char* kLoadContext = "CStudyManagerDlg::LoadStudies";

// Where a series record carries its study's patient and date for the retrieve queue.
constexpr std::size_t kSeriesPatientID = 12, kSeriesPatientsName = 7, kSeriesStudyDate = 2;

}  // namespace

// ---- opening -----------------------------------------------------------------------------------

bool StudyManager::ConfirmOfflineStudy(DSXObjectFactory* source, const DSXStudyRecord& r, bool quiet) {
    // Only studies from streaming and remote sources can need waiting for; others pass at once.
    // With quiet set, an offline study is refused without a question.
    if (!IsSource(source, dsx_source::kStreaming) && !IsSource(source, dsx_source::kRemoteDevices)) return true;
    if (!NotOnline(r)) return true;
    if (quiet) return false;
    std::string format = Text(264,
                              "One of the selected studies (%s, %s, %s, %s, %s) is offline. Retrieving it may take a "
                              "long time. Do you want to wait until it is online?");
    char text[1024];
    // A translated format has to take five strings in this order: patient ID, name, date,
    // modality, description. Longer text is cut at 1023 characters.
    std::snprintf(text, sizeof text, format.c_str(), r.PatientID.c_str(), r.PatientsName.c_str(), r.StudyDate.c_str(),
                  r.Modality.c_str(), r.StudyDescription.c_str());
    return prompts_.AskYesNo(text);
}

void StudyManager::OpenSelectedStudies(bool addToCurrent, bool closeCurrent, bool askUser) {
    StudyListModel* list = CurrentList();
    if (!list) return;
    std::vector<DSXStudyRecord> accepted;
    for (int row : list->Selection()) {
        DSXStudyRecord record = list->Row(row).Record();
        std::string before = Status(record);
        RefreshStudyStatus(record);
        // An unchanged status leads only to the offline question. A changed one is asked about
        // first, and a study then refused gets its row refilled with the new status, so the next
        // try compares against what the user has now seen.
        if (Status(record) == before) {
            if (ConfirmOfflineStudy(CurrentFactory(), record, false)) accepted.push_back(record);
            continue;
        }
        std::string format =
            "The status of this study has changed from %s to %s since the last time your study list was refreshed. "
            "Do you still wish to open this study?";
        char text[1024];
        std::snprintf(text, sizeof text, format.c_str(), before.empty() ? Text(5123, "none").c_str() : before.c_str(),
                      Status(record).c_str());
        if (prompts_.AskYesNo(text)) {
            if (ConfirmOfflineStudy(CurrentFactory(), record, false)) accepted.push_back(record);
        } else {
            list->Refill(row, record);
        }
    }
    if (!accepted.empty()) LoadStudies(accepted, CurrentFactory(), addToCurrent, closeCurrent, askUser);
    if (streamingCommand_)
        if (StudyWindow* active = windows_.Active()) active->PreloadFlaggedStudyImages();
}

void StudyManager::OnView() {
    // Cleared before the open, so this open is not treated as a streaming command. OnDoubleClick
    // clears it afterwards and so opens with the flag as the last command left it.
    streamingCommand_ = false;
    OpenSelectedStudies(false, false, true);
}

void StudyManager::OnDoubleClick() {
    OpenSelectedStudies(false, false, true);
    streamingCommand_ = false;
}

std::vector<DSXSeriesRecord> StudyManager::SeriesOf(DSXObjectFactory* source, const DSXStudyRecord& study,
                                                   bool remote) {
    Owned<DSXSeriesQuery> query(source->CreateDSXSeriesQuery(remote ? 1 : 0));
    if (!query) return {};
    std::vector<DSXSeriesRecord> out;
    // The answer is handed out through the captured variable because ask returns nothing. A source
    // without a series query and a study without series both give an empty list.
    AskSeries(source, *query, study.DeviceID, [&] { out = SeriesOf(*query, study); });
    return out;
}

void StudyManager::AskSeries(DSXObjectFactory* source, DSXSeriesQuery& query, int deviceID,
                             const std::function<void()>& ask) {
    // A device's answer is waited for on the host's query thread, with what the query needs of
    // the index read here first: nothing else may use the program's connection there.
    if (!runQuery || !IsSource(source, dsx_source::kRemoteDevices) || !query.Prepare(deviceID)) {
        // Asked directly on the calling thread when the host set no query thread, the source is
        // not a remote device, or Prepare declines.
        ask();
        return;
    }
    std::exception_ptr failure;
    // runQuery has to return only once the function has run: the lambda refers to failure and ask
    // on this stack, and failure is read right after. Rethrowing here lets the caller's own
    // handlers catch the error as if the query had run directly.
    runQuery(
        [&] {
            try {
                ask();
            } catch (...) {
                failure = std::current_exception();  // told here, not on the query thread
            }
        },
        nullptr);
    if (failure) std::rethrow_exception(failure);
}

std::vector<DSXSeriesRecord> StudyManager::SeriesOf(DSXSeriesQuery& query, const DSXStudyRecord& study) {
    std::vector<DSXSeriesRecord> out;
    // A query that cannot be opened gives an empty list, which the caller cannot tell from a study
    // without series.
    if (!query.Open(study.StudyInstanceUID, "", study.DeviceID, nullptr)) return out;
    DSXSeriesRecord r;
    while (query.GetNext(r)) {
        r.Leading = study.DeviceID;
        // The retrieve queue shows whose series are coming.
        r.Tags[kSeriesPatientID] = study.PatientID;
        r.Tags[kSeriesPatientsName] = study.PatientsName;
        r.Tags[kSeriesStudyDate] = study.StudyDate;
        out.push_back(r);
        // Starts the next series from an empty record, so a field the source leaves out does not
        // keep the previous series' value.
        r = DSXSeriesRecord{};
    }
    return out;
}

namespace {

// Holds a pause for as long as it lives; Release and Hold step out of it and back.
class Pause {
public:
    explicit Pause(std::function<void(bool)> pause) : pause_(std::move(pause)) { Hold(); }
    ~Pause() { Release(); }
    // Not copyable, as each copy would end the same pause once more in its destructor.
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;
    // held_ makes repeated calls harmless: a second Hold or Release does not reach the function,
    // so each pause is matched by one resume. Without a function only the flag changes.
    void Hold() {
        if (pause_ && !held_) pause_(true);
        held_ = true;
    }
    void Release() {
        if (pause_ && held_) pause_(false);
        held_ = false;
    }

private:
    std::function<void(bool)> pause_;
    bool held_ = false;
};

// A protocol list worth handing on holds at least one protocol element.
bool HoldsProtocol(const std::string& list) {
    if (list.empty()) return false;
    // Parsed without network access and with errors kept quiet. Text that is not well-formed XML
    // gives no document and counts as holding no protocol; the unique_ptr frees the tree on every
    // return.
    std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> doc(
        xmlReadMemory(list.data(), static_cast<int>(list.size()), nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR |
                                                                                          XML_PARSE_NOWARNING),
        xmlFreeDoc);
    if (!doc) return false;
    // A std::function because the lambda calls itself. It walks siblings in the loop and children
    // by recursion, and a null node, as under a leaf, ends the search with false.
    std::function<bool(xmlNode*)> find = [&](xmlNode* node) {
        for (; node; node = node->next) {
            // The test is on the prefix as written, not on the namespace address: an element
            // hp:Protocol with hp declared matches, a plain Protocol or one under another prefix
            // does not.
            if (node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST "Protocol") == 0 && node->ns &&
                node->ns->prefix && xmlStrcmp(node->ns->prefix, BAD_CAST "hp") == 0)
                return true;
            if (find(node->children)) return true;
        }
        return false;
    };
    return find(xmlDocGetRootElement(doc.get()));
}

}  // namespace

// Settles which window to use, retrieves remote studies, closes or creates the window, registers
// and adds each study, waits for retrievals and then lays out. False means that the user cancelled
// or a step failed. Errors in the loop over the studies are shown and that loop goes on with the
// next one, so true does not promise that each study was added.
bool StudyManager::LoadStudies(const std::vector<DSXStudyRecord>& records, DSXObjectFactory* source,
                               bool addToCurrent, bool closeCurrent, bool askUser, bool initialise,
                               const LoadOptions* options, bool markReplaced, bool laterAreAdditions) {
    if (records.empty()) return false;
    // Without a common source each record has to name its own factory. This is checked before
    // anything is asked or opened.
    if (!source)
        for (const auto& r : records)
            if (!r.Factory) return false;

    StudyWindow* active = windows_.Active();
    // At most one of these becomes true. Yes to the first question closes the active window, No
    // and then Yes joins it, and No twice opens a separate window beside it. Cancel at either
    // question ends the call with nothing changed.
    bool add = false, closeActive = false;
    if (active && active->HoldsStudy()) {
        if (askUser) {
            auto close = prompts_.AskYesNoCancel(906);
            if (close == StudyPrompts::Answer::Cancel) return false;
            if (close == StudyPrompts::Answer::Yes) {
                closeActive = true;
            } else {
                auto join = prompts_.AskYesNoCancel(907);
                if (join == StudyPrompts::Answer::Cancel) return false;
                add = join == StudyPrompts::Answer::Yes;
            }
        } else if (closeCurrent) {
            closeActive = true;
        } else {
            add = addToCurrent;
        }
    }
    // A study of a remote device is retrieved before any window closes or opens: when the
    // device refuses or fails (the source tells why), the study being read stays and no empty
    // window is made.
    std::vector<bool> retrievedFirst(records.size(), false);
    // A device may leave the modalities out of its study answer; its series name them, and the
    // window's tools and layout follow them as for a study of the local index.
    std::vector<std::string> seriesModalities(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        DSXStudyRecord copy = records[i];
        DSXObjectFactory* src = copy.Factory ? copy.Factory : source;
        if (!IsSource(src, dsx_source::kRemoteDevices)) continue;
        copy.Factory = src;
        if (copy.Modality.empty()) {
            std::vector<DSXSeriesRecord> series;
            try {
                series = SeriesOf(src, copy, true);
            } catch (const std::exception&) {
            } catch (const KorviaException&) {
            }  // without its series the study opens as the device described it
            std::vector<std::string> seen;
            for (const DSXSeriesRecord& s : series) {
                const std::string& m = s.Tags[DSX_SERIES_MODALITY];
                if (!m.empty() && std::find(seen.begin(), seen.end(), m) == seen.end()) seen.push_back(m);
            }
            // The distinct modalities are joined with a backslash, as DICOM separates multiple
            // values. Series of CT, SR and CT give CT\SR, and the loop below registers the study
            // under CT, the part before the first backslash.
            for (const std::string& m : seen) seriesModalities[i] += (seriesModalities[i].empty() ? "" : "\\") + m;
        }
        // Starts at 0 so an exception counts as a refusal. RetrieveStudy gives -1 when the source
        // has nothing to retrieve with; that does not stop the load, but the study stays unmarked
        // in retrievedFirst and is tried again after it has been added.
        int retrieved = 0;
        try {
            retrieved = RetrieveStudy(src, copy);
        } catch (const KorviaException& e) {
            prompts_.ShowException(e, kLoadContext);
        } catch (const std::exception& e) {
            prompts_.ShowException(KorviaException(e.what()), kLoadContext);
        }
        if (retrieved == 0) {
            if (showDialog) showDialog(true);
            return false;
        }
        retrievedFirst[i] = retrieved > 0;
    }
    if (closeActive) {
        // Closing may be refused, and then nothing more is opened. After it active is cleared,
        // since that window is gone; add is false on this path, so a new window is made.
        if (!windows_.CloseActive(markReplaced)) return false;
        active = nullptr;
    }

    // The loader finds nothing while the studies go into the tree.
    Pause loaderPause([this](bool pause) { loader_->Pause(pause); });
    LoadOptions opts = options ? *options : LoadOptions{hangingProtocols, numberOfPriors, true, {}};
    StudyWindow* window = add ? active : windows_.Create(false);
    if (!window) return false;
    bool newWindow = !add;
    // Undoes the load. Only a window made here is cancelled in the loader and then destroyed, in
    // that order, so no queued search is left for a window that is gone. A window the studies were
    // joining stays open.
    auto fail = [&](bool showAgain) {
        if (newWindow) {
            loader_->Cancel(window);
            windows_.Destroy(window);
        }
        if (showAgain) {
            CheckDiskUsage();
            if (showDialog) showDialog(true);
        }
        return false;
    };
    OfflineRetrievals* offline = window->OfflineRetrieval();
    if (!offline) return fail(false);
    if (newWindow) window->SetStreamingCommand(streamingCommand_);
    // The poller rests while studies are registered and added, and is let go around each
    // WaitForRetrievals so that it can run during the wait. Both pauses end by themselves on every
    // return.
    Pause polling([this](bool pause) {
        if (retrievalPoller) retrievalPoller->Pause(pause);
    });
    std::vector<DSXStudyRecord>& collection = loader_->Collection(window);
    std::size_t selectedRows = options ? 1 : (CurrentList() ? CurrentList()->Selection().size() : records.size());
    std::set<std::string> patients;

    for (std::size_t i = 0; i < records.size(); ++i) {
        try {
            DSXStudyRecord copy = records[i];
            DSXObjectFactory* src = copy.Factory ? copy.Factory : source;
            copy.Factory = src;
            if (copy.Modality.empty()) copy.Modality = seriesModalities[i];
            AddUniqueStudy(collection, copy);
            std::string modality = copy.Modality.substr(0, copy.Modality.find('\\'));
            // The prefix goes first, as stripping may leave nothing; an empty ID is then replaced
            // by one made from the study UID. The final ID is the one used to count patients, add
            // the study and search for priors, so these steps have to stay ahead of them.
            if (settings_.hospitalNumberPrefixes) copy.PatientID = sitebase::StripPellan(copy.PatientID);
            if (copy.PatientID.empty()) copy.PatientID = SubstitutePatientID(copy.StudyInstanceUID);
            // True the first time this call meets the patient: with two studies of one patient,
            // the first sets it and the second clears it.
            firstRequestOfPatient_ = patients.insert(copy.PatientID).second;
            bool addition = i > 0 && laterAreAdditions;
            bool first = newWindow && i == 0;
            bool streamingNew = IsSource(src, dsx_source::kStreaming) && newWindow;
            offline->RequestStudy(copy, streamingNew, first);

            if (Owned<DSXEventHandler> handler{src->CreateDSXEventHandler()}) {
                // Begin comes before RegisterStudy, which is given the progress context. The
                // function holds its own copies of the source pointer and the record, so it does
                // not depend on this turn of the loop.
                progress_.Begin([this, src, copy] { return StudyImageCount(src, copy); });
                int answer = handler->RegisterStudy(copy.StudyInstanceUID, modality, copy.DeviceID, addition ? 1 : 0,
                                                    window->Handle(), progress_.Context(), LoadProgress::Callback());
                if (answer == 2) return fail(false);
                // An answer of 1 means the study is not online though its record did not say so.
                // It is marked offline and requested again so the retrieval list knows; a record
                // already marked offline was requested that way above. An answer of 2 gives up the
                // whole load.
                if (answer == 1 && !NotOnline(copy)) {
                    copy.InstanceAvailability = "OFFLINE";
                    offline->RequestStudy(copy, streamingNew, first);
                }
            }
            if (studyInterface) studyInterface->OnStudyOpen(BuildStudyInfo(copy, window->Handle()));
            window->AddStudy(copy, src, first, addition);
            // Kept with the window so the loader never searches this study's own source for it.
            loader_->Queue({window, copy.PatientID, src, nullptr, {}, true});

            // Key images are read only for a study that the window took and that is online.
            if (window->HasStudy(copy.StudyInstanceUID) && !window->IsStudyOffline(copy.StudyInstanceUID))
                LoadKeyImages(window, copy.StudyInstanceUID, src, false);
            RefreshStudyRow(copy.StudyInstanceUID);

            // With one selected row, protocols on and a new window, 2 priors means waiting for the
            // study and then queueing the search with true; 0 priors queues it with false. Several
            // selected rows under protocols only select the patient, without a search for priors.
            if (!opts.applyPriors) {
                window->SelectPatient(copy.PatientID);
            } else if (opts.useHangingProtocols && newWindow && selectedRows > 1) {
                window->SelectPatient(copy.PatientID);
            } else if (opts.useHangingProtocols && newWindow && opts.numberOfPriors > 0) {
                polling.Release();
                bool online = offline->WaitForRetrievals();
                polling.Hold();
                if (!online) return fail(true);
                if (showDialog) showDialog(false);
                QueueRelatedStudySearch(window, copy.PatientID, src, true);
            } else {
                QueueRelatedStudySearch(window, copy.PatientID, src, false);
            }

            // Studies of remote devices were mostly fetched before the window opened; asking again
            // would retrieve them twice. A refusal here ends the whole load, while -1 lets it go
            // on.
            if (!retrievedFirst[i] && RetrieveStudy(src, copy) == 0) return fail(true);
        } catch (const KorviaException& e) {
            prompts_.ShowException(e, kLoadContext);
        } catch (const std::exception& e) {
            prompts_.ShowException(KorviaException(e.what()), kLoadContext);
        }
    }

    polling.Release();
    bool online = offline->WaitForRetrievals();
    polling.Hold();
    if (!online) return fail(true);
    CheckDiskUsage();
    if (showDialog) showDialog(false);
    AddOfflinePriors(records, window);

    // Remote studies are still arriving: their window lays itself out as images come.
    DSXObjectFactory* current = source ? source : CurrentFactory();
    // A successful protocol lays out the window and returns without Initialize. If it fails, the
    // error is shown and the code falls through to the plain layout below, so the studies can
    // still be read.
    if (newWindow && opts.useHangingProtocols && !settings_.protocolServerDisabled &&
        !IsSource(current, dsx_source::kRemoteDevices)) {
        if (!ConfirmOfflinePriors(selectedRows, opts.numberOfPriors, window, collection)) return fail(true);
        if (protocolApplicator) {
            std::string failure;
            try {
                if (HoldsProtocol(opts.protocolList))
                    protocolApplicator->ApplyList(*window, opts.protocolList, opts.numberOfPriors);
                else
                    protocolApplicator->Apply(*window, opts.numberOfPriors);
                return true;
            } catch (const KorviaException& e) {
                failure = e.GetMessage();
            } catch (const std::exception& e) {
                failure = e.what();
            }
            prompts_.ShowException(
                KorviaException("Failed to load studies.", 0, "CStudyManagerDlg::LoadStudies --> " + failure),
                kLoadContext);
        }
    }
    // A joined window that already has presentation groups keeps the layout it has.
    if (add && window->HasPresentationGroups()) return true;
    window->Initialize(add, initialise);
    return true;
}

// Gives 1 when the source took the request, 0 when it refused, and -1 when there is no event
// handler or, for separate series, no series query. Callers treat only 0 as failure.
int StudyManager::RetrieveStudy(DSXObjectFactory* source, DSXStudyRecord& study) {
    Owned<DSXEventHandler> handler{source->CreateDSXEventHandler()};
    if (!handler) return -1;
    if (IsSource(source, dsx_source::kRemoteDevices) && settings_.retrieveSeparateSeries) {
        // Made only to learn whether the source offers series queries at all; SeriesOf gives an
        // empty list both for that and for a study without series.
        Owned<DSXSeriesQuery> probe(source->CreateDSXSeriesQuery(1));
        if (!probe) return -1;
        std::vector<DSXSeriesRecord> series = SeriesOf(source, study, true);
        std::vector<void*> items;
        for (auto& s : series) items.push_back(&s);
        return handler->RetrieveItems(items.data(), static_cast<int>(items.size()), 2) ? 1 : 0;
    }
    void* item = &study;
    return handler->RetrieveItems(&item, 1, 1) ? 1 : 0;
}

int StudyManager::StudyImageCount(DSXObjectFactory* source, const DSXStudyRecord& study) {
    if (!source) return 0;
    Owned<DSXSeriesQuery> query(source->CreateDSXSeriesQuery(SourceInfo(source).Fields[17]));
    if (!query || !query->Open(study.StudyInstanceUID, "", study.DeviceID, nullptr)) return 0;
    int total = 0;
    DSXSeriesRecord r;
    r.Tags[DSX_SERIES_IMAGE_COUNT] = "QUERY";
    while (query->GetNext(r)) {
        const std::string& count = r.Tags[DSX_SERIES_IMAGE_COUNT];
        // One missing or non-numeric count makes the total 0 instead of a partial sum: counts of
        // 120 and 30 give 150, while 120 and an empty count give 0.
        if (count.empty() || count.find_first_not_of("0123456789") != std::string::npos) return 0;
        total += static_cast<int>(Number(count));
        // The record is emptied so no field carries over, and the count request, which the answer
        // has overwritten, is set again.
        r = DSXSeriesRecord{};
        r.Tags[DSX_SERIES_IMAGE_COUNT] = "QUERY";
    }
    return total;
}

void StudyManager::LoadKeyImages(StudyWindow* window, const std::string& uid, DSXObjectFactory* source, bool quiet) {
    if (!IsSource(source, dsx_source::kLocalDatabase) && !IsSource(source, dsx_source::kStreaming)) return;
    KeyImages* keys = window->KeyImageManager();
    if (!keys) return;
    try {
        keys->Load(uid, quiet);
    } catch (const KorviaException&) {
        // The failure is told to the window and not passed on, so a study whose key images cannot
        // be read still opens.
        window->KeyImagesFailed();
    } catch (const std::exception&) {
        window->KeyImagesFailed();
    }
}

}  // namespace korvia::viewer::studies
