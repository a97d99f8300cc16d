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

#include "korvia/platform/WorkPool.h"
#include "korvia/sitebase/Database.h"
#include "korvia/sitebase/StringsConvHelper.h"
#include "korvia/viewer/studies/LocalStudySource.h"

namespace korvia::viewer::studies {

namespace {

constexpr const char* kLoadContext = "CStudyManagerDlg::LoadStudies";
constexpr const char* kCommandContext = "CStudyManagerDlg::SendButtonMessage";
constexpr const char* kPriorsContext = "CStudyManagerDlg::FindAndAddPrevious";

std::string Text(unsigned id, const char* fallback) {
    std::string text = ViewerText(id);
    return text.empty() ? fallback : text;
}

bool IsSource(DSXObjectFactory* f, const char* id) { return f && f->GetIdentifier() == id; }

// The alphabetic component of a person name, its parts joined by blanks.
std::string EnglishName(const std::string& name) {
    std::string english = name.substr(0, name.find('='));
    std::replace(english.begin(), english.end(), '^', ' ');
    auto last = english.find_last_not_of(' ');
    return last == std::string::npos ? std::string() : english.substr(0, last + 1);
}

bool NotOnline(const DSXStudyRecord& r) {
    return r.InstanceAvailability == "OFFLINE" || r.InstanceAvailability == "NEARLINE";
}

// Where a series record carries its study's patient and date for the retrieve queue.
constexpr std::size_t kSeriesPatientID = 12, kSeriesPatientsName = 7, kSeriesStudyDate = 2;

// Each created DSX object belongs to its caller.
template <class T>
using Owned = std::unique_ptr<T>;

// Whether two query keys ask the same of a source.
bool SameQueryKey(const DSXStudyRecord& a, const DSXStudyRecord& b) {
    auto tie = [](const DSXStudyRecord& r) {
        return std::tie(r.DeviceID, r.SourceText, r.Reserved, r.Factory, r.PatientID, r.PatientsName, r.PatientsSex,
                        r.PatientsBirthDate, r.AccessionNumber, r.StudyDescription, r.StudyDate, r.StudyTime, r.StudyID,
                        r.Modality, r.NameOfPhysicianReadingStudy, r.ReferringPhysiciansName, r.StudyInstanceUID,
                        r.SourceTexts, r.InstanceAvailability, r.FurtherTexts);
    };
    return tie(a) == tie(b);
}

// Reads a query's answers in batches, each handed on whole, until the answers end or `hand`
// says no more. A record the source fails in the middle of writing is left out, the failure kept.
// `room`, where given, gives each batch after the first: one handed back, whose records' texts
// keep their room, so that a long list's answers make no texts of their own.
void ReadAnswers(DSXStudyRootQuery& query, const std::function<bool(std::vector<DSXStudyRecord>&&)>& hand,
                 bool& failed, std::string& failure,
                 const std::function<std::vector<DSXStudyRecord>()>& room = {}) {
    constexpr std::size_t kBatch = 512;
    std::vector<DSXStudyRecord> batch;
    batch.reserve(kBatch);
    std::size_t filled = 0;  // the batch's records that hold answers; the rest wait to be used
    try {
        // each answer read straight into its place: a long list is not copied row by row
        for (;;) {
            if (filled == batch.size()) batch.emplace_back();
            else Clear(batch[filled]);
            if (!query.GetNext(batch[filled])) break;
            if (++filled < kBatch) continue;
            if (!hand(std::move(batch))) return;
            batch = room ? room() : std::vector<DSXStudyRecord>();
            if (batch.capacity() < kBatch) batch.reserve(kBatch);
            filled = 0;
        }
    } catch (const std::exception& e) {
        failed = true;  // the record being written is left out
        failure = e.what();
    }
    batch.resize(filled);
    if (!batch.empty()) hand(std::move(batch));
}

// An answer of the index as its list row holds it: the source's row without a status library.
void AsIndexRow(DSXStudyRecord& r, int device, DSXObjectFactory* factory) {
    r.DeviceID = device;
    if (!r.Factory) r.Factory = factory;
    Status(r).clear();
    User(r).clear();
}

}  // namespace

// An index query opened ahead on its own thread; its owner joins it before reading the result.
// For the index's own list its answers are read too, into a list of its own sorted as the tab's
// was, and the query let go of there: the login then only puts that list in place.
struct PreparedIndexQuery {
    DSXObjectFactory* factory = nullptr;
    DSXStudyRecord key;
    Owned<DSXStudyRootQuery> query;
    int status = 0;
    bool failed = false;
    std::string failure;
    std::unique_ptr<StudyListModel> list;  // null: only opened
    bool read = false;                     // the answers are all in the list
    std::thread opener;
    std::atomic<bool> opened{false};  // set by the opener as it ends
    std::atomic<bool> stop{false};    // no longer wanted: the opener stops reading
    std::atomic<bool> awaited{false}; // the login waits for the list: the opener does only what it needs
    std::uint32_t tick = 0;           // when it was opened
    // The list's first rows, read by a query of their own beside the whole list's: the list may
    // be shown from them while the rest is still read.
    std::thread topper;
    std::vector<DSXStudyRecord> top;
    bool topRead = false;  // top holds the rows, all of them
    std::mutex gate;       // over topRead and ended
    std::condition_variable told;
    bool ended = false;    // the opener's work is done
    void Tell(bool& what) {
        {
            std::lock_guard<std::mutex> hold(gate);
            what = true;
        }
        told.notify_all();
    }
    ~PreparedIndexQuery() {
        stop.store(true, std::memory_order_relaxed);
        if (opener.joinable()) opener.join();  // which starts the topper
        if (topper.joinable()) topper.join();
    }
};

StudyManager::StudyManager(StudyPrompts& prompts, StudyWindows& windows, StudyManagerSettings settings,
                           TickClock clock, std::function<CivilDate()> today, DiskUsageMonitor::SpaceQuery space)
    : prompts_(prompts), windows_(windows), settings_(settings), today_(std::move(today)),
      ignored_(clock), disk_(std::move(space)), clock_(std::move(clock)) {
    SetRelatedStudiesLoader(nullptr);
}

RelatedStudiesThread& StudyManager::UseRelatedStudiesThread(RelatedStudiesThread::Hooks hooks) {
    hooks.query = [this](const RelatedStudyRequest& request, RelatedStudiesThread& thread) {
        return QueryPriors(request.patientID, request.factory, request.devices ? &request.deviceNumbers : nullptr, thread);
    };
    // Studies found offline go to the patient's related-study records, which the view menu
    // offers for retrieval.
    hooks.add = [this](const RelatedStudyRequest& request, const std::vector<DSXStudyRecord>& found,
                       std::vector<DSXStudyRecord>& collection) {
        const int added = AddPriors(request.window, request.factory, found, collection, true);
        if (!found.empty()) AddOfflinePriors(std::vector<std::string>{request.patientID}, request.window);
        return added;
    };
    // the patient's node is chosen once its searches are done, and every patient of the window
    // once all of them are
    hooks.patientDone = [host = std::move(hooks.patientDone)](StudyWindow* window, const std::string& patientID) {
        if (window) window->SelectPatient(patientID);
        if (host) host(window, patientID);
    };
    hooks.windowDone = [host = std::move(hooks.windowDone)](StudyWindow* window) {
        if (window) window->SelectAllPatients();
        if (host) host(window);
    };
    if (ownThread_) ownThread_->Stop();
    ownThread_ = std::make_unique<RelatedStudiesThread>(std::move(hooks));
    loader_ = ownThread_.get();
    return *ownThread_;
}

void StudyManager::SetRelatedStudiesLoader(RelatedStudiesLoader* loader) {
    if (loader) {
        loader_ = loader;
        return;
    }
    if (!ownLoader_)
        ownLoader_ = std::make_unique<InlineRelatedStudiesLoader>(
            [this](RelatedStudyRequest& request, std::vector<DSXStudyRecord>& collection) {
                SearchPriors(request.window, request.patientID, request.factory, collection,
                             request.devices ? &request.deviceNumbers : nullptr);
            });
    loader_ = ownLoader_.get();
}

StudyManager::~StudyManager() { StopRelatedStudies(); }  // its searches use this manager

// ---- tabs --------------------------------------------------------------------------------------

int StudyManager::AddTab(DSXObjectFactory* factory) {
    Tab tab;
    tab.factory = factory;
    tab.filter = NewTabFilter(today_());
    tab.options = NewFilterOptions(today_());
    bool local = IsSource(factory, dsx_source::kLocalDatabase);
    tab.list = std::make_unique<StudyListModel>(LayoutForLanguage(settings_.languageId), local);
    if (factory) {
        Owned<DSXConfigManager> config(factory->CreateDSXConfigManager());
        if (config) {
            tab.name = config->GetName();
            tab.device.reset(config->CreateDeviceCtrl());
        }
    }
    tabs_.push_back(std::move(tab));
    if (current_ < 0) SelectTab(0);
    return TabCount() - 1;
}

int StudyManager::FindTab(const DSXObjectFactory* factory) const {
    for (int i = 0; i < TabCount(); ++i)
        if (tabs_[static_cast<std::size_t>(i)].factory == factory) return i;
    return -1;
}

void StudyManager::RefreshSource(DSXObjectFactory* factory, bool relayout) {
    const int index = FindTab(factory);
    if (index < 0 || !relayout) return;
    if (DSXDeviceCtrl* device = GetTab(index).device.get()) device->Refresh(0);
}

void StudyManager::SaveFilter() {
    if (current_ < 0) return;
    TabFilterRecord& r = GetTab(current_).filter;
    r.modalities = fields_.modalities;
    r.useFromDate = fields_.useFromDate;
    r.useToDate = fields_.useToDate;
    r.fromDate = fields_.fromDate;
    r.toDate = fields_.toDate;
    r.readStatusIndex = fields_.readStatus == "Read" ? 1 : fields_.readStatus == "Unread" ? 2 : 0;
}

void StudyManager::LoadFilter() {
    if (current_ < 0) return;
    const TabFilterRecord& r = GetTab(current_).filter;
    fields_.modalities = r.modalities;
    fields_.useFromDate = r.useFromDate;
    fields_.useToDate = r.useToDate;
    fields_.fromDate = r.fromDate;
    fields_.toDate = r.toDate;
    // Only the local index knows whether a study was read.
    bool local = IsSource(GetTab(current_).factory, dsx_source::kLocalDatabase);
    static const char* kRead[] = {"Any", "Read", "Unread"};
    fields_.readStatus = local && r.readStatusIndex >= 0 && r.readStatusIndex < 3 ? kRead[r.readStatusIndex] : "Any";
}

void StudyManager::SelectTab(int index) {
    if (index < 0 || index >= TabCount()) return;
    SaveFilter();
    current_ = index;
    LoadFilter();
}

DSXObjectFactory* StudyManager::CurrentFactory() { return current_ < 0 ? nullptr : GetTab(current_).factory; }
StudyListModel* StudyManager::CurrentList() { return current_ < 0 ? nullptr : GetTab(current_).list.get(); }

DSXSOURCEINFO StudyManager::SourceInfo(DSXObjectFactory* factory) const {
    DSXSOURCEINFO info;
    if (!factory) return info;
    Owned<DSXConfigManager> config(factory->CreateDSXConfigManager());
    if (config) config->GetSourceInfo(info);
    return info;
}

std::array<DSXCommandEntry, kUserButtons> StudyManager::UserButtons(DSXObjectFactory* factory) const {
    std::array<DSXCommandEntry, kUserButtons> entries;
    for (auto& e : entries) {
        e.commandId = 0;
        e.reserved2 = 1;  // a new definition may act on several studies
    }
    if (!factory) return entries;
    Owned<DSXConfigManager> config(factory->CreateDSXConfigManager());
    if (config) config->GetCommands(entries.data(), kUserButtons);
    return entries;
}

std::string StudyManager::Title() const {
    if (current_ < 0) return {};
    const Tab& tab = tabs_[static_cast<std::size_t>(current_)];
    std::string name = tab.name;
    for (char& c : name) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    std::string format = Text(5122, "Study Manager - Found %d studies in %s");
    char text[512];
    std::snprintf(text, sizeof text, format.c_str(), tab.list->RowCount(), name.c_str());
    return text;
}

// ---- filter ------------------------------------------------------------------------------------

void StudyManager::ReloadFilterSettings(_xmlDoc* profile) {
    std::array<FilterOptionRecord, kStoredFilterOptions> options;
    std::vector<TabFilterRecord> filters;
    for (int i = 0; i < kStoredFilterOptions; ++i) {
        options[static_cast<std::size_t>(i)] = i < TabCount() ? GetTab(i).options : NewFilterOptions(today_());
        filters.push_back(i < TabCount() ? GetTab(i).filter : NewTabFilter(today_()));
    }
    try {
        ReadFilterSettingsFromXML(profile, options, filters);
    } catch (const KorviaException& e) {
        prompts_.ShowException(e, "CStudyManagerDlg::ReadFilterSettingsFromXML");
    }
    for (int i = 0; i < kStoredFilterOptions && i < TabCount(); ++i) {
        GetTab(i).options = options[static_cast<std::size_t>(i)];
        GetTab(i).filter = filters[static_cast<std::size_t>(i)];
    }
    LoadFilter();
}

void StudyManager::SaveFilterSettings(_xmlDoc* profile) {
    std::array<FilterOptionRecord, kStoredFilterOptions> options;
    for (int i = 0; i < kStoredFilterOptions; ++i)
        options[static_cast<std::size_t>(i)] = i < TabCount() ? GetTab(i).options : NewFilterOptions(today_());
    try {
        WriteFilterSettingsToXML(profile, options);
    } catch (const KorviaException& e) {
        prompts_.ShowException(e, "CStudyManagerDlg::WriteFilterSettingsToXML");
    }
}

FilterOptionRecord StudyManager::CurrentFilterOptions() const {
    return current_ >= 0 ? tabs_[static_cast<std::size_t>(current_)].options : NewFilterOptions(today_());
}

void StudyManager::ApplyFilterOptions(const FilterOptionRecord& options) {
    if (current_ < 0) return;
    SaveFilter();  // what the dialog shows now, the read status with it
    Tab& tab = GetTab(current_);
    tab.options = options;
    tab.filter.modalities = options.modalities;
    if (options.dateEnabled) {
        tab.filter.fromDate = options.fromDate;
        tab.filter.toDate = options.toDate;
    }
    tab.filter.useFromDate = tab.filter.useToDate = options.dateEnabled;
    LoadFilter();
    QueryDevice(tab.factory, true);
}

void StudyManager::SetModality(int box, bool checked) {
    if (box < 0 || box >= kModalityBoxes) return;
    bool several = SourceInfo(CurrentFactory()).Fields[5] != 0;
    if (!several && checked) fields_.modalities.fill(false);
    fields_.modalities[static_cast<std::size_t>(box)] = checked;
    SaveFilter();
}

void StudyManager::ClearFilter() {
    CivilDate today = today_();
    bool several = SourceInfo(CurrentFactory()).Fields[5] != 0;
    fields_ = SearchFields{};
    fields_.modalities.fill(several);
    fields_.fromDate = fields_.toDate = today;
    fields_.readStatus = "Any";
    SaveFilter();
}

DSXStudyRecord StudyManager::BuildQuery() const {
    return studies::BuildQuery(fields_, {settings_.languageId, settings_.dicomWildcards});
}

// ---- queries -----------------------------------------------------------------------------------

bool StudyManager::QueryDevice(DSXObjectFactory* factory, bool replace) {
    if (!factory) return false;
    if (querying_) {
        for (auto& queued : queuedQueries_)
            if (queued.first == factory) {
                queued.second = queued.second || replace;
                return false;
            }
        queuedQueries_.emplace_back(factory, replace);
        return false;
    }
    querying_ = true;
    bool done = false;
    try {
        done = RunDeviceQuery(factory, replace);
    } catch (...) {
        querying_ = false;
        throw;
    }
    querying_ = false;
    auto queued = std::move(queuedQueries_);
    queuedQueries_.clear();
    for (auto& [source, again] : queued)
        if (FindTab(source) >= 0) QueryDevice(source, again);
    return done;
}

namespace {
bool OpenStudyQuery(DSXStudyRootQuery& query, const DSXStudyRecord& key, int& status, bool& failed,
                    std::string& failure);
}  // namespace

// The rows of a new list drawn while the rest are read: a screenful and more.
constexpr int kTopRows = 64;

bool StudyManager::Fresh(const PreparedIndexQuery& prepared) const {
    return static_cast<std::uint32_t>(clock_() - prepared.tick) <= kOpenedAheadMs;
}

void StudyManager::DropStalePreparedQuery() {
    if (prepared_ && !Fresh(*prepared_) && prepared_->opened.load(std::memory_order_acquire)) prepared_.reset();
}

void StudyManager::PrepareDeviceQuery(DSXObjectFactory* factory) {
    if (prepared_ && prepared_->factory == factory && Fresh(*prepared_)) {
        DSXStudyRecord key = BuildQuery();
        key.DeviceID = 0;
        if (SameQueryKey(prepared_->key, key)) return;  // opened for this very query
    }
    prepared_.reset();  // one query of the index at a time
    if (!factory || querying_) return;
    const int tabIndex = FindTab(factory);
    if (tabIndex < 0 || GetTab(tabIndex).device) return;
    if (IsSource(factory, dsx_source::kRemoteDevices) || (studyInterface && studyInterface->Connected())) return;
    if (ValidateDates(fields_, today_()) != DateCheck::Valid) return;  // the query itself tells the user
    auto prepared = std::make_unique<PreparedIndexQuery>();
    // The index's own query opens on a connection of its own: the program's connection serves
    // one thread at a time, and the login goes on using it meanwhile.
    std::function<DSXStudyRootQuery*()> apart;
    if (auto* local = dynamic_cast<LocalStudySource*>(factory)) {
        apart = local->ApartStudyRootQueryMaker();
        if (!apart) return;  // the list asks on the program's connection when it comes
    } else {
        prepared->query.reset(factory->CreateDSXStudyRootQuery());
        if (!prepared->query) return;
    }
    prepared->factory = factory;
    prepared->key = BuildQuery();
    prepared->key.DeviceID = 0;
    prepared->tick = clock_();
    // The list is filled ahead where its rows are the answers as they come: the index's own
    // list, with no name filter of a Japanese interface (it reads the fields as they are then).
    const bool namesFiltered = settings_.languageId == 1041 && (!fields_.familyName.empty() || !fields_.givenName.empty());
    if (IsSource(factory, dsx_source::kLocalDatabase) && !namesFiltered) {
        prepared->list = std::make_unique<StudyListModel>(LayoutForLanguage(settings_.languageId), true);
        prepared->list->Sort(GetTab(tabIndex).list->SortColumn());
        prepared->list->Clear();  // the sort keys are made as the rows come
    }
    // The top's query runs beside the whole list's, giving way to the program's start.
    std::function<DSXStudyRootQuery*()> top;
    if (prepared->list)
        if (auto* local = dynamic_cast<LocalStudySource*>(factory))
            top = local->ApartTopStudiesQueryMaker(
                prepared->list->Columns()[static_cast<std::size_t>(prepared->list->SortColumn())].value, kTopRows,
                prepared->key);
    prepared->opener = std::thread([p = prepared.get(), apart = std::move(apart), top = std::move(top)] {
        if (top && p->list) {
            try {
                p->topper = std::thread([p, top] {
                    platform::YieldToOtherThreads();  // the program's start comes first
                    bool failed = false;
                    std::string failure;
                    std::vector<DSXStudyRecord> rows;
                    try {
                        std::unique_ptr<DSXStudyRootQuery> query(top());
                        int status = 0;
                        if (query && OpenStudyQuery(*query, p->key, status, failed, failure))
                            ReadAnswers(*query, [&](std::vector<DSXStudyRecord>&& b) {
                                for (DSXStudyRecord& r : b) rows.push_back(std::move(r));
                                return !p->stop.load(std::memory_order_relaxed);
                            }, failed, failure);
                        failed = failed || !query;
                    } catch (const std::exception&) {
                        failed = true;
                    }
                    if (failed || p->stop.load(std::memory_order_relaxed)) return;  // the whole list comes as before
                    p->top = std::move(rows);
                    p->Tell(p->topRead);
                });
            } catch (const std::system_error&) {
            }
        }
        // The whole list, beyond the screenful its top gives, gives way to the login's, the
        // list's and the first image's pictures: the threads it starts from here do the same.
        platform::RunOnSpareTime();
        try {
            if (apart) p->query.reset(apart());
            if (p->query && !p->query->Open(p->key, &p->status)) p->failed = !p->query->FailureReason().empty();
        } catch (const std::exception& e) {
            p->failed = true;
            p->failure = e.what();
        }
        if (p->list && p->query && !p->failed) {
            auto add = [p](std::vector<DSXStudyRecord>& batch) {
                for (DSXStudyRecord& r : batch) {
                    AsIndexRow(r, 0, p->factory);
                    p->list->Add(std::move(r), false);
                }
            };
            // With a CPU to spare, the answers are read on a thread of their own while the rows
            // read so far are added here: a long list costs the longer of the two, not both.
            std::mutex lock;
            std::condition_variable more;
            std::deque<std::vector<DSXStudyRecord>> ready;
            bool done = false;
            std::thread reader;
            // The first open looks its study up: the reader, which waits for the driver more than
            // it works, makes the rows' UID index as the answers pass (each is added, in order).
            std::unordered_map<std::string, int> uids;
            std::size_t passed = 0;
            if (platform::AllowedCpus() >= 2) {
                try {
                    reader = std::thread([&] {
                        ReadAnswers(*p->query, [&](std::vector<DSXStudyRecord>&& batch) {
                            for (const DSXStudyRecord& r : batch)
                                uids.emplace(r.StudyInstanceUID, static_cast<int>(passed++));
                            {
                                std::lock_guard<std::mutex> hold(lock);
                                ready.push_back(std::move(batch));
                            }
                            more.notify_one();
                            return !p->stop.load(std::memory_order_relaxed);
                        }, p->failed, p->failure);
                        {
                            std::lock_guard<std::mutex> hold(lock);
                            done = true;
                        }
                        more.notify_one();
                        // what the driver still holds of a long list's answers is let go of here,
                        // while the last rows are added and sorted (a failed query stays for its reason)
                        if (!p->failed) p->query.reset();
                    });
                } catch (const std::system_error&) {
                }
            }
            if (reader.joinable()) {
                std::string failure;
                try {
                    for (;;) {
                        std::vector<DSXStudyRecord> batch;
                        {
                            std::unique_lock<std::mutex> hold(lock);
                            more.wait(hold, [&] { return done || !ready.empty(); });
                            if (ready.empty()) break;
                            batch = std::move(ready.front());
                            ready.pop_front();
                        }
                        add(batch);
                    }
                } catch (const std::exception& e) {
                    failure = e.what();
                    p->stop.store(true, std::memory_order_relaxed);
                }
                reader.join();
                if (!failure.empty()) {
                    p->failed = true;
                    p->failure = failure;
                } else {
                    p->list->TakeRowIndex(std::move(uids), passed);
                }
            } else {
                ReadAnswers(*p->query, [&](std::vector<DSXStudyRecord>&& batch) {
                    add(batch);
                    return !p->stop.load(std::memory_order_relaxed);
                }, p->failed, p->failure);
            }
            p->list->Sort(p->list->SortColumn());
            // the first open looks its study up: its entries are made here while no one waits for the list
            if (!p->awaited.load(std::memory_order_relaxed)) p->list->IndexRows();
            p->read = true;
            if (!p->failed) p->query.reset();  // a failed one stays for its reason
        }
        p->opened.store(true, std::memory_order_release);
        p->Tell(p->ended);
    });
    prepared_ = std::move(prepared);
}

namespace {

// Opens a study query: false (the failure kept) when the source failed it.
bool OpenStudyQuery(DSXStudyRootQuery& query, const DSXStudyRecord& key, int& status, bool& failed,
                    std::string& failure) {
    try {
        // a source that failed without throwing gives its reason
        if (!query.Open(key, &status) && !query.FailureReason().empty()) {
            failed = true;
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        failed = true;
        failure = e.what();
        return false;
    }
}

}  // namespace

bool StudyManager::RunDeviceQuery(DSXObjectFactory* factory, bool replace) {
    // A query opened ahead has ended before this one starts, taken or not.
    // A list still coming in is whole before the index is asked again.
    SettleList();
    std::unique_ptr<PreparedIndexQuery> prepared = std::move(prepared_);
    // A list read ahead whose top is in, and the rest not yet, is shown from its top: the rest is
    // put in place later, on this thread (see PollFilling), while the user may open a study.
    bool early = false;
    if (prepared && prepared->list && replace && later && listStarted && prepared->factory == factory &&
        Fresh(*prepared) && FindTab(factory) >= 0 && !GetTab(FindTab(factory)).device &&
        GetTab(FindTab(factory)).list->SortColumn() == prepared->list->SortColumn()) {
        std::unique_lock<std::mutex> hold(prepared->gate);
        prepared->told.wait(hold, [&] { return prepared->ended || prepared->topRead; });
        early = !prepared->ended && !prepared->top.empty();
    }
    if (prepared && !early) {
        prepared->awaited.store(true, std::memory_order_relaxed);
        if (prepared->opener.joinable()) prepared->opener.join();
        if (prepared->factory != factory || (!prepared->query && !prepared->read) || !Fresh(*prepared))
            prepared.reset();
    }
    const bool readAhead = !early && prepared && prepared->read;
    // shared: a search the user cancelled ends on its own thread, holding its query. The query of a
    // list still coming in stays with its reader.
    std::shared_ptr<DSXStudyRootQuery> query(early ? nullptr
                                             : prepared ? std::move(prepared->query)
                                                        : Owned<DSXStudyRootQuery>(factory->CreateDSXStudyRootQuery()));
    if (!query && !readAhead && !early) {
        prompts_.Message("Unable to query device.");
        return false;
    }
    DateCheck check = ValidateDates(fields_, today_());
    if (check != DateCheck::Valid) {
        const char* fallback = check == DateCheck::FromInFuture ? "The From date is in the future."
                               : check == DateCheck::ToInFuture ? "The To date is in the future."
                                                                : "The date range is invalid.";
        prompts_.Message(Text(static_cast<unsigned>(check), fallback));
        return false;
    }
    DSXStudyRecord key = BuildQuery();
    int tabIndex = FindTab(factory);
    if (tabIndex < 0) return false;
    Tab& tab = GetTab(tabIndex);
    StudyListModel& list = *tab.list;

    // Whether a library answers is asked once for the list, not once for each of its rows.
    const bool askStatus = studyInterface && studyInterface->Connected();
    const bool onThisThread = askStatus || (runQuery && IsSource(factory, dsx_source::kRemoteDevices));
    // The query opened ahead serves only the very query asked now: else a new one is opened.
    DSXStudyRecord asked = key;
    asked.DeviceID = 0;  // as the index is asked without devices
    // A list read ahead stands for a list replaced by it; rows added to those shown ask anew.
    if (prepared && (onThisThread || tab.device || !SameQueryKey(prepared->key, asked) || (readAhead && !replace))) {
        prepared.reset();
        early = false;
        query.reset(factory->CreateDSXStudyRootQuery());
        if (!query) {
            prompts_.Message("Unable to query device.");
            return false;
        }
    }
    const int column = list.SortColumn();
    bool sortedAhead = false;  // the list read ahead is in place, sorted
    bool cleared = false;      // the list, emptied for the first answers when they replace it
    bool cancelled = false;    // the user cancelled the search of a device
    std::thread lettingGo;  // the reader, letting go of the query (below)
    struct Joined {
        std::thread& thread;
        ~Joined() {
            if (thread.joinable()) thread.join();
        }
    } joined{lettingGo};
    auto run = [&](int device) {
        key.DeviceID = device;
        int status = 0;
        std::string failure;
        bool failed = false;
        // Opens the query: false (the failure kept) when the source failed it.
        auto open = [&] {
            if (prepared) {
                status = prepared->status;
                failed = prepared->failed;
                failure = prepared->failure;
                prepared.reset();
                return !failed;
            }
            return OpenStudyQuery(*query, key, status, failed, failure);
        };
        auto read = [&](const std::function<void(std::vector<DSXStudyRecord>&&)>& hand,
                        const std::function<std::vector<DSXStudyRecord>()>& room = {}) {
            ReadAnswers(*query, [&](std::vector<DSXStudyRecord>&& b) {
                hand(std::move(b));
                return true;
            }, failed, failure, room);
        };
        // An answer as its row holds it; false for one the list leaves out.
        auto admit = [&](DSXStudyRecord& r) {
            r.DeviceID = device;
            if (!r.Factory) r.Factory = factory;
            if (japaneseFilter_ && !MatchJapaneseName(r)) return false;
            if (askStatus) RefreshStudyStatus(r);
            else AsIndexRow(r, device, factory);
            return true;
        };
        auto take = [&](std::vector<DSXStudyRecord>& batch) {
            if (replace && !cleared) {
                list.Clear();  // only once answers are in: a cancelled search leaves the list as it was
                cleared = true;
            }
            for (DSXStudyRecord& r : batch)
                if (admit(r)) list.Add(std::move(r), !replace);
        };
        if (early) {
            // the top now, the list read ahead in its place once all is in
            take(prepared->top);
            list.Sort(column);
            sortedAhead = true;
            filling_ = std::move(prepared);
        } else if (readAhead && prepared) {
            // read ahead into a list of its own: put in place of the tab's
            std::unique_ptr<StudyListModel> ahead = std::move(prepared->list);
            open();
            list = std::move(*ahead);
            cleared = true;
            if (list.SortColumn() != column) list.SortAsFilled(column);
            sortedAhead = true;
        } else if (onThisThread) {
            // The remote devices' answers come over the network: the device is asked on the host's
            // query thread, the rows are added here once all are in. The status library is asked
            // for each row here, beside nothing else that uses the index.
            std::vector<std::vector<DSXStudyRecord>> batches;
            auto keep = [&](std::vector<DSXStudyRecord>&& b) { batches.push_back(std::move(b)); };
            // What the device is asked on a thread of its own reads nothing of the index: what it
            // needs is read here first. The thread owns what it uses: a search the user cancels
            // ends there on its own.
            if (runQuery && IsSource(factory, dsx_source::kRemoteDevices) && query->Prepare(key)) {
                struct Asking {
                    std::shared_ptr<DSXStudyRootQuery> query;
                    DSXStudyRecord key;
                    int status = 0;
                    bool failed = false;
                    std::string failure;
                    std::vector<std::vector<DSXStudyRecord>> batches;
                };
                auto asking = std::make_shared<Asking>();
                asking->query = query;
                asking->key = key;
                const bool finished = runQuery(
                    [asking] {
                        Asking& a = *asking;
                        if (OpenStudyQuery(*a.query, a.key, a.status, a.failed, a.failure))
                            ReadAnswers(*a.query, [&a](std::vector<DSXStudyRecord>&& b) {
                                a.batches.push_back(std::move(b));
                                return true;
                            }, a.failed, a.failure);
                    },
                    [asking] { asking->query->Cancel(); });
                if (!finished) {
                    cancelled = true;
                    return;
                }
                status = asking->status;
                failed = asking->failed;
                failure = std::move(asking->failure);
                batches = std::move(asking->batches);
            } else if (runQuery && IsSource(factory, dsx_source::kRemoteDevices)) {
                // a device searched in the index itself: nothing else may use it meanwhile
                if (open()) read(keep);
            } else if (open()) {
                read(keep);
            }
            for (auto& b : batches) take(b);
        } else {
            // The index's answers are read on a thread of their own while the rows read so far
            // are added here: a long list costs the longer of the two, not both. The query is
            // opened here, where the driver keeps the answers it holds until the rows are read.
            // A new list of the index shows its top first: the rows it starts with are read by a
            // query of their own beside the search, which then opens on the reader's thread.
            std::unique_ptr<DSXStudyRootQuery> top;
            if (replace && !prepared && listStarted && settings_.languageId != 1041)
                if (auto* local = dynamic_cast<LocalStudySource*>(factory))
                    top.reset(local->CreateTopStudiesQuery(list.Columns()[static_cast<std::size_t>(column)].value,
                                                           kTopRows, key));
            // The top's rows as read; none when its query failed.
            auto readTop = [&] {
                int topStatus = 0;
                bool topFailed = false;
                std::string topFailure;
                std::vector<DSXStudyRecord> rows;
                if (OpenStudyQuery(*top, key, topStatus, topFailed, topFailure))
                    ReadAnswers(*top, [&](std::vector<DSXStudyRecord>&& b) {
                        for (DSXStudyRecord& r : b) rows.push_back(std::move(r));
                        return true;
                    }, topFailed, topFailure);
                top.reset();
                if (topFailed) rows.clear();
                return rows;
            };
            auto showTop = [&](std::vector<DSXStudyRecord>& rows) {
                take(rows);
                list.Sort(column);
                listStarted(tabIndex);
                cleared = false;  // the whole answer replaces them
            };
            const bool oneCpu = platform::AllowedCpus() < 2;
            if (top && oneCpu) {
                // On one CPU a query beside the search only takes turns with it: the top, which the
                // index gives at once there, is read and shown first, and then the search.
                std::vector<DSXStudyRecord> rows = readTop();
                if (!rows.empty()) showTop(rows);
            }
            const bool openThere = top != nullptr;
            if (!openThere && oneCpu) {
                // On one CPU a reader of its own only takes turns with this thread: the answers are
                // read here, each straight into the row it makes (its texts keep their room from
                // the last list). Nothing cancels this search: the list is emptied once it opens.
                if (open()) {
                    if (replace && !cleared) {
                        list.Clear();
                        cleared = true;
                    }
                    for (;;) {
                        DSXStudyRecord& r = list.ReadRoom();
                        Clear(r);
                        bool got = false;
                        try {
                            got = query->GetNext(r) != 0;
                        } catch (const std::exception& e) {
                            failed = true;
                            failure = e.what();
                        }
                        if (!got) break;
                        if (admit(r)) list.AddRead(!replace);
                    }
                    // what the driver still holds of a long list's answers goes now; a failed one
                    // stays for its reason
                    if (!tab.device && IsSource(factory, dsx_source::kLocalDatabase) && !failed) query.reset();
                }
            } else if (openThere || open()) {
                std::mutex lock;
                std::condition_variable more;
                std::deque<std::vector<DSXStudyRecord>> ready;
                // the batches added, handed back: their records hold the texts the list's rows had
                // (a row takes a record's texts and leaves it its own), read into again
                std::vector<std::vector<DSXStudyRecord>> added;
                bool done = false;
                // The index's query of a list without devices then lets go of what it still holds
                // (a long list's answers, in the driver) on the reader's thread, while the last
                // rows are added and sorted; it has ended before anything else may use the index.
                const bool letGo = !tab.device && IsSource(factory, dsx_source::kLocalDatabase);
                std::thread reader([&, letGo, openThere] {
                    if (!openThere || open()) read([&](std::vector<DSXStudyRecord>&& b) {
                        {
                            std::lock_guard<std::mutex> hold(lock);
                            ready.push_back(std::move(b));
                        }
                        more.notify_one();
                    }, [&] {
                        std::lock_guard<std::mutex> hold(lock);
                        std::vector<DSXStudyRecord> b;
                        if (!added.empty()) {
                            b = std::move(added.back());
                            added.pop_back();
                        }
                        return b;
                    });
                    bool release = false;
                    {
                        std::lock_guard<std::mutex> hold(lock);
                        release = letGo && !failed;  // a failed one stays for its reason
                        done = true;
                        // told while held: once this thread lets go, this run's own state may go
                        more.notify_one();
                    }
                    if (release) query.reset();
                });
                try {
                    if (top) {
                        std::vector<DSXStudyRecord> rows = readTop();
                        bool whole = false;  // the search has read all its answers already
                        {
                            std::lock_guard<std::mutex> hold(lock);
                            whole = done;
                        }
                        if (!whole && !rows.empty()) showTop(rows);
                    }
                    std::vector<DSXStudyRecord> b;
                    for (;;) {
                        {
                            std::unique_lock<std::mutex> hold(lock);
                            if (!b.empty()) added.push_back(std::move(b));
                            more.wait(hold, [&] { return done || !ready.empty(); });
                            if (ready.empty()) break;
                            b = std::move(ready.front());
                            ready.pop_front();
                        }
                        take(b);
                    }
                } catch (...) {
                    reader.join();
                    throw;
                }
                if (letGo) lettingGo = std::move(reader);
                else reader.join();
            }
        }
        if (failed) ReportQueryFailure(factory, failure, status, query.get());
    };

    if (tab.device) {
        int first = tab.device->GetFirstSelected();
        if (!query->ConfirmQuery(key, tab.device->GetSelectedCount())) return false;
        for (int device = first; device > 0 && !cancelled; device = tab.device->GetNextSelected()) run(device);
        tab.device->Refresh(0);
    } else {
        japaneseFilter_ = true;
        run(0);
        japaneseFilter_ = false;
    }
    if (cancelled) {
        if (listChanged) listChanged(tabIndex);
        return false;
    }
    if (replace && !cleared) list.Clear();
    if (!sortedAhead) list.Sort(column);
    if (lettingGo.joinable()) lettingGo.join();
    if (filling_) {
        listStarted(tabIndex);
        // a query under way (a device's, with its windows painted meanwhile) ends first
        later([this] { return !filling_ || (!querying_ && filling_->opened.load(std::memory_order_acquire)); },
              [this] { SettleList(); });
        return true;
    }
    if (listChanged) listChanged(tabIndex);
    return true;
}

void StudyManager::ReportQueryFailure(DSXObjectFactory* factory, const std::string& failure, int status,
                                      DSXStudyRootQuery* query) {
    // The source names the device as "address:port:description"; the status says why.
    LoaderQuestion where;
    SplitServerText(failure, where);
    std::string text = IsSource(factory, dsx_source::kLocalDatabase) ? "Unable to search the local studies"
                                                                       : "Unable to query device";
    if (!failure.empty() && where.description != "Unknown")
        text += " " + where.description + " (" + where.address + ":" + where.port + ")";
    const std::string reason = query ? query->FailureReason() : std::string();
    if (!reason.empty())
        text += ": " + reason;
    else if (status == 1)
        text += ": it cannot be reached, or it refused this station (is it running, and does it know this "
                "station's AE title?).";
    else if (status == 2)
        text += ": it did not answer the query in time, or it failed it.";
    else
        text += ".";
    prompts_.Message(text);
}

void StudyManager::SettleList() {
    if (!filling_) return;
    std::unique_ptr<PreparedIndexQuery> p = std::move(filling_);
    const std::vector<std::string> refreshed = std::move(refreshedWhileFilling_);
    refreshedWhileFilling_.clear();
    p->awaited.store(true, std::memory_order_relaxed);
    if (p->opener.joinable()) p->opener.join();
    if (p->topper.joinable()) p->topper.join();
    const int tabIndex = FindTab(p->factory);
    if (tabIndex < 0) return;
    StudyListModel& list = *GetTab(tabIndex).list;
    if (!p->read && !p->failed) {
        QueryDevice(p->factory, true);  // its own connection could not be made: asked on the program's
        return;
    }
    if (!p->read) {
        // the whole list's query failed: what the top showed goes, as a failed search leaves none
        list.Clear();
        ReportQueryFailure(p->factory, p->failure, p->status, p->query.get());
        if (listChanged) listChanged(tabIndex);
        return;
    }
    // what the user chose among the top's rows stays chosen, by study, in the whole list
    std::vector<std::string> chosen;
    for (int row : list.Selection()) chosen.push_back(list.Row(row).Record().StudyInstanceUID);
    const std::string expanded = list.SeriesStudy();
    std::vector<CSeriesData> series = list.SeriesRows();
    const int column = list.SortColumn();
    list = std::move(*p->list);
    if (list.SortColumn() != column) list.SortAsFilled(column);
    for (const std::string& uid : chosen)
        if (int row = list.FindStudyRow(uid); row >= 0) list.Select(row, true);
    if (!expanded.empty() && list.FindStudyRow(expanded) >= 0) list.SetSeriesRows(expanded, std::move(series));
    for (const std::string& uid : refreshed) RefreshRow(list, uid);
    if (p->failed) ReportQueryFailure(p->factory, p->failure, p->status, p->query.get());
    if (listFilledIn) listFilledIn(tabIndex);
    else if (listChanged) listChanged(tabIndex);
}

namespace {

std::string TrimStarsAndBlanks(const std::string& text) {
    auto first = text.find_first_not_of("* ");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of("* ") - first + 1);
}

std::string Upper(std::string text) {
    for (char& c : text) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return text;
}

// The JIS form of a text without the escape sequence that opens it when the form differs.
std::string JisForm(std::string text) {
    std::string copy = text;
    std::string converted = sitebase::CStringsConvHelper::ConvertToJapanese(copy);
    if (converted.size() != text.size() && converted.size() >= 3) return converted.substr(3);
    return converted;
}

}  // namespace

bool StudyManager::MatchJapaneseName(const DSXStudyRecord& record) const {
    if (settings_.languageId != 1041) return true;
    std::string first = TrimStarsAndBlanks(fields_.familyName), second = TrimStarsAndBlanks(fields_.givenName);
    if (first.empty() && second.empty()) return true;
    if (!first.empty()) first = JisForm(Upper(first));
    if (!second.empty()) second = JisForm(Upper(second));
    std::string name = record.PatientsName;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = name.find('=', start);
        std::string component = name.substr(start, end == std::string::npos ? std::string::npos : end - start);
        std::replace(component.begin(), component.end(), '^', ' ');
        component = Upper(TrimStarsAndBlanks(component));
        std::string before, after;
        auto blank = component.find(' ');
        if (blank != std::string::npos) {
            before = component.substr(0, blank);
            after = component.substr(blank + 1);
        } else {
            std::string jis = JisForm(component);
            auto space = jis.find("!!");  // the ideographic space in the JIS form
            before = space == std::string::npos ? jis : jis.substr(0, space);
            after = space == std::string::npos ? std::string() : jis.substr(space + 2);
        }
        bool firstOk = first.empty() || before.find(first) != std::string::npos;
        bool secondOk = second.empty() || after.find(second) != std::string::npos;
        if (!component.empty() && firstOk && secondOk) return true;
        if (end == std::string::npos) return false;
        start = end + 1;
    }
}

void StudyManager::OnFind() { QueryDevice(CurrentFactory(), true); }

void StudyManager::OnToday() {
    fields_.useFromDate = fields_.useToDate = true;
    fields_.fromDate = fields_.toDate = today_();
    SaveFilter();
    QueryDevice(CurrentFactory(), true);
}

void StudyManager::OnYesterday() {
    fields_.useFromDate = fields_.useToDate = true;
    fields_.fromDate = fields_.toDate = AddDays(today_(), -1);
    SaveFilter();
    QueryDevice(CurrentFactory(), true);
}

// ---- opening -----------------------------------------------------------------------------------

bool StudyManager::ConfirmOfflineStudy(DSXObjectFactory* source, const DSXStudyRecord& r, bool quiet) {
    if (!IsSource(source, dsx_source::kStreaming) && !IsSource(source, dsx_source::kRemoteDevices)) return true;
    if (!NotOnline(r)) return true;
    if (quiet) return false;
    std::string format = Text(264,
                              "One of the selected studies (%s, %s, %s, %s, %s) is offline. Retrieving it may take a "
                              "long time. Do you want to wait until it is online?");
    char text[1024];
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
    AskSeries(source, *query, study.DeviceID, [&] { out = SeriesOf(*query, study); });
    return out;
}

void StudyManager::AskSeries(DSXObjectFactory* source, DSXSeriesQuery& query, int deviceID,
                             const std::function<void()>& ask) {
    // A device's answer is waited for on the host's query thread, with what the query needs of
    // the index read here first: nothing else may use the program's connection there.
    if (!runQuery || !IsSource(source, dsx_source::kRemoteDevices) || !query.Prepare(deviceID)) {
        ask();
        return;
    }
    std::exception_ptr failure;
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
    if (!query.Open(study.StudyInstanceUID, "", study.DeviceID, nullptr)) return out;
    DSXSeriesRecord r;
    while (query.GetNext(r)) {
        r.Leading = study.DeviceID;
        // The retrieve queue shows whose series are coming.
        r.Tags[kSeriesPatientID] = study.PatientID;
        r.Tags[kSeriesPatientsName] = study.PatientsName;
        r.Tags[kSeriesStudyDate] = study.StudyDate;
        out.push_back(r);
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
    Pause(const Pause&) = delete;
    Pause& operator=(const Pause&) = delete;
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
    std::unique_ptr<xmlDoc, void (*)(xmlDoc*)> doc(
        xmlReadMemory(list.data(), static_cast<int>(list.size()), nullptr, nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR |
                                                                                          XML_PARSE_NOWARNING),
        xmlFreeDoc);
    if (!doc) return false;
    std::function<bool(xmlNode*)> find = [&](xmlNode* node) {
        for (; node; node = node->next) {
            if (node->type == XML_ELEMENT_NODE && xmlStrcmp(node->name, BAD_CAST "Protocol") == 0 && node->ns &&
                node->ns->prefix && xmlStrcmp(node->ns->prefix, BAD_CAST "hp") == 0)
                return true;
            if (find(node->children)) return true;
        }
        return false;
    };
    return find(xmlDocGetRootElement(doc.get()));
}

// The study date and time as numbers, for ordering studies; no number counts as 0.
long long Number(const std::string& text) {
    long long value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        value = value * 10 + (c - '0');
    }
    return value;
}

}  // namespace

bool StudyManager::LoadStudies(const std::vector<DSXStudyRecord>& records, DSXObjectFactory* source,
                               bool addToCurrent, bool closeCurrent, bool askUser, bool initialise,
                               const LoadOptions* options, bool markReplaced, bool laterAreAdditions) {
    if (records.empty()) return false;
    if (!source)
        for (const auto& r : records)
            if (!r.Factory) return false;

    StudyWindow* active = windows_.Active();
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
            for (const std::string& m : seen) seriesModalities[i] += (seriesModalities[i].empty() ? "" : "\\") + m;
        }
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
        if (!windows_.CloseActive(markReplaced)) return false;
        active = nullptr;
    }

    // The loader finds nothing while the studies go into the tree.
    Pause loaderPause([this](bool pause) { loader_->Pause(pause); });
    LoadOptions opts = options ? *options : LoadOptions{hangingProtocols, numberOfPriors, true, {}};
    StudyWindow* window = add ? active : windows_.Create(false);
    if (!window) return false;
    bool newWindow = !add;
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
            if (settings_.hospitalNumberPrefixes) copy.PatientID = sitebase::StripPellan(copy.PatientID);
            if (copy.PatientID.empty()) copy.PatientID = SubstitutePatientID(copy.StudyInstanceUID);
            firstRequestOfPatient_ = patients.insert(copy.PatientID).second;
            bool addition = i > 0 && laterAreAdditions;
            bool first = newWindow && i == 0;
            bool streamingNew = IsSource(src, dsx_source::kStreaming) && newWindow;
            offline->RequestStudy(copy, streamingNew, first);

            if (Owned<DSXEventHandler> handler{src->CreateDSXEventHandler()}) {
                progress_.Begin([this, src, copy] { return StudyImageCount(src, copy); });
                int answer = handler->RegisterStudy(copy.StudyInstanceUID, modality, copy.DeviceID, addition ? 1 : 0,
                                                    window->Handle(), progress_.Context(), LoadProgress::Callback());
                if (answer == 2) return fail(false);
                if (answer == 1 && !NotOnline(copy)) {
                    copy.InstanceAvailability = "OFFLINE";
                    offline->RequestStudy(copy, streamingNew, first);
                }
            }
            if (studyInterface) studyInterface->OnStudyOpen(BuildStudyInfo(copy, window->Handle()));
            window->AddStudy(copy, src, first, addition);
            // Kept with the window so the loader never searches this study's own source for it.
            loader_->Queue({window, copy.PatientID, src, nullptr, {}, true});

            if (window->HasStudy(copy.StudyInstanceUID) && !window->IsStudyOffline(copy.StudyInstanceUID))
                LoadKeyImages(window, copy.StudyInstanceUID, src, false);
            RefreshStudyRow(copy.StudyInstanceUID);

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
    if (add && window->HasPresentationGroups()) return true;
    window->Initialize(add, initialise);
    return true;
}

int StudyManager::RetrieveStudy(DSXObjectFactory* source, DSXStudyRecord& study) {
    Owned<DSXEventHandler> handler{source->CreateDSXEventHandler()};
    if (!handler) return -1;
    if (IsSource(source, dsx_source::kRemoteDevices) && settings_.retrieveSeparateSeries) {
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
        if (count.empty() || count.find_first_not_of("0123456789") != std::string::npos) return 0;
        total += static_cast<int>(Number(count));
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
        window->KeyImagesFailed();
    } catch (const std::exception&) {
        window->KeyImagesFailed();
    }
}

// ---- offline priors ----------------------------------------------------------------------------

std::vector<DSXStudyRecord> StudyManager::CollectOfflinePriors(const std::vector<DSXStudyRecord>& collection,
                                                               StudyWindow* window) const {
    std::vector<DSXStudyRecord> target;
    for (const auto& r : collection)
        if (IsSource(r.Factory, dsx_source::kStreaming) && NotOnline(r) && !(window && window->HasStudy(r.StudyInstanceUID)))
            AddUniqueStudy(target, r);
    return target;
}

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
    if (IsSource(related.front().Factory, dsx_source::kStreaming)) related.front().InstanceAvailability = "ONLINE";
    std::vector<DSXStudyRecord> offline = CollectOfflinePriors(related, window);
    if (offline.empty()) return true;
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
    std::stable_sort(offline.begin(), offline.end(), [](const DSXStudyRecord& a, const DSXStudyRecord& b) {
        long long da = Number(a.StudyDate), db = Number(b.StudyDate);
        return da != db ? da < db : Number(a.StudyTime) < Number(b.StudyTime);
    });
    window->AddOfflineStudies(patientIDs, offline);
}

// ---- study status -----------------------------------------------------------------------------

StudyInfo BuildStudyInfo(const DSXStudyRecord& r, DSXWindow activeWindow) {
    StudyInfo i;
    i.window = activeWindow;
    i.patientID = r.PatientID;
    i.patientName = r.PatientsName;
    i.patientSex = r.PatientsSex;
    i.accessionNumber = r.AccessionNumber;
    i.modality = r.Modality;
    i.studyDate = r.StudyDate;
    i.studyTime = r.StudyTime;
    i.studyDescription = r.StudyDescription;
    i.referringPhysician = r.ReferringPhysiciansName;
    i.readingPhysician = r.NameOfPhysicianReadingStudy;
    i.studyUID = r.StudyInstanceUID;
    i.username = User(r);
    return i;
}

void StudyManager::RefreshStudyStatus(DSXStudyRecord& record) {
    Status(record).clear();
    User(record).clear();
    if (!studyInterface) return;
    StudyWindow* active = windows_.Active();
    std::string status, user;
    if (!studyInterface->GetStudyStatus(BuildStudyInfo(record, active ? active->Handle() : 0), status, user)) return;
    Status(record) = status.substr(0, 63);
    User(record) = user.substr(0, 63);
}

bool StudyManager::RefreshRow(StudyListModel& list, const std::string& uid) {
    int row = list.FindStudyRow(uid);
    if (row < 0) return false;
    DSXStudyRecord record = list.Row(row).Record();
    RefreshStudyStatus(record);
    list.Refill(row, record);
    return true;
}

void StudyManager::RefreshStudyRow(const std::string& uid) {
    StudyListModel* list = CurrentList();
    if (!list) return;
    // a study opened from a list still coming in: its row there is refreshed again once whole
    if (filling_ && FindTab(filling_->factory) == current_) refreshedWhileFilling_.push_back(uid);
    if (!RefreshRow(*list, uid)) return;
    if (listChanged) listChanged(current_);
}

void StudyManager::ChangeStudyStatus() {
    SettleList();
    StudyListModel* list = CurrentList();
    if (!list || list->Selection().empty()) return;
    StudyWindow* active = windows_.Active();
    DSXWindow window = active ? active->Handle() : 0;
    std::vector<DSXStudyRecord> chosen;
    std::vector<std::string> refuse;
    for (int row : list->Selection()) {
        DSXStudyRecord record = list->Row(row).Record();
        std::string before = Status(record);
        RefreshStudyStatus(record);
        if (Status(record) != before) {
            char text[1024];
            std::snprintf(text, sizeof text,
                          "The status of this study has changed from %s to %s since the last time your study list was "
                          "refreshed. Do you still wish to change the status of this study?",
                          before.empty() ? Text(5123, "none").c_str() : before.c_str(), Status(record).c_str());
            if (!prompts_.AskYesNo(text)) {
                refuse.push_back(record.StudyInstanceUID);
                list->Refill(row, record);
                continue;
            }
        }
        chosen.push_back(record);
    }
    for (const auto& uid : refuse) RefreshStudyRow(uid);
    if (chosen.empty() || !studyInterface) return;
    std::vector<StudyInfo> infos;
    for (const auto& r : chosen) {
        StudyInfo info = BuildStudyInfo(r, window);
        info.username = loggedInUser;
        info.password.clear();
        infos.push_back(info);
    }
    std::string inUse = Text(5124, "In Use");
    std::vector<bool> heldAlready;
    for (const auto& info : infos) {
        std::string status, user;
        studyInterface->GetStudyStatus(info, status, user);
        // Held by this user means the viewer's login, not the account the program runs under.
        heldAlready.push_back(status.substr(0, 63) == inUse && !loggedInUser.empty() &&
                              user.substr(0, 63) == loggedInUser);
        studyInterface->OnStudyOpen(info);
    }
    studyInterface->SetStudyStatus(infos);
    for (std::size_t i = 0; i < infos.size(); ++i)
        if (!heldAlready[i]) studyInterface->OnStudyClose(infos[i]);
    for (const auto& info : infos) RefreshStudyRow(info.studyUID);
}

// ---- series, keys, menu, priors ---------------------------------------------------------------

std::vector<CSeriesData> StudyManager::LoadSeriesRows(int studyRow) {
    std::vector<CSeriesData> rows;
    StudyListModel* list = CurrentList();
    DSXObjectFactory* source = CurrentFactory();
    if (!list || !source || studyRow < 0 || studyRow >= list->RowCount()) return rows;
    const DSXStudyRecord& study = list->Row(studyRow).Record();
    Owned<DSXSeriesQuery> query(source->CreateDSXSeriesQuery(SourceInfo(source).Fields[17]));
    if (!query) return rows;
    AskSeries(source, *query, study.DeviceID, [&] {
        if (!query->Open(study.StudyInstanceUID, "", study.DeviceID, nullptr)) return;
        DSXSeriesRecord r;
        r.Tags[DSX_SERIES_IMAGE_COUNT] = "QUERY";  // asks the source to count each series' images
        r.Leading = study.DeviceID;
        while (query->GetNext(r)) {
            r.Leading = study.DeviceID;
            rows.emplace_back().SetSeries(r);
            r.Tags[DSX_SERIES_IMAGE_COUNT] = "QUERY";
        }
    });
    return rows;
}

void StudyManager::ExpandRow(int studyRow) {
    StudyListModel* list = CurrentList();
    if (!list) return;
    std::vector<CSeriesData> rows = LoadSeriesRows(studyRow);
    list->SetSeriesRows(studyRow >= 0 && studyRow < list->RowCount() ? list->Row(studyRow).Record().StudyInstanceUID : "",
                        std::move(rows));
}

void StudyManager::OnKey(int virtualKey) {
    if (virtualKey == 13) {
        OnView();
        return;
    }
    auto buttons = UserButtons(CurrentFactory());
    for (int i = 0; i < kUserButtons; ++i)
        if (buttons[static_cast<std::size_t>(i)].reserved1 == virtualKey && virtualKey != 0) RunUserButton(i);
}

bool StudyManager::AnswersKey(int virtualKey) {
    if (virtualKey == 13) return true;
    if (virtualKey == 0) return false;
    auto buttons = UserButtons(CurrentFactory());
    return std::any_of(buttons.begin(), buttons.end(), [&](const DSXCommandEntry& e) { return e.reserved1 == virtualKey; });
}

std::vector<StudyManager::MenuItem> StudyManager::ContextMenu(bool viewEnabled) {
    std::vector<MenuItem> items{{1001, -1, Text(909, "View"), viewEnabled}};
    auto buttons = UserButtons(CurrentFactory());
    StudyListModel* list = CurrentList();
    std::size_t selected = list ? list->Selection().size() : 0;
    static constexpr int kIds[kUserButtons] = {1497, 1498, 1499, 1500, 1501, 1523, 1502};
    for (int i = 0; i < kUserButtons; ++i) {
        const DSXCommandEntry& e = buttons[static_cast<std::size_t>(i)];
        if (e.caption.empty() || e.commandId == -1) continue;
        bool enabled = i >= 5 || ((e.switches[0] != 0 || (e.switches[1] != 0 && selected > 0)) &&
                                  (e.reserved2 != 0 || selected <= 1));
        items.push_back({kIds[i], i, e.caption, enabled});
    }
    return items;
}

StudyManager::PriorsBox StudyManager::Priors() {
    PriorsBox box;
    DSXObjectFactory* source = CurrentFactory();
    if (!hangingProtocols || !source || IsSource(source, dsx_source::kRemoteDevices)) return box;
    box.shown = true;
    StudyListModel* list = CurrentList();
    std::size_t n = list ? list->Selection().size() : 0;
    if (n >= 2) {
        box.value = static_cast<int>(n) - 1;  // the other selected studies are the priors
        box.editable = false;
    } else {
        box.value = numberOfPriors;
        box.editable = true;
    }
    return box;
}

// ---- commands ----------------------------------------------------------------------------------

void StudyManager::RunUserButton(int index) {
    SettleList();
    if (index < 0 || index >= kUserButtons) return;
    DSXObjectFactory* source = CurrentFactory();
    if (!source) return;
    auto buttons = UserButtons(source);
    const DSXCommandEntry& entry = buttons[static_cast<std::size_t>(index)];
    if (entry.commandId == -1) return;
    if (index == 0 && IsSource(source, dsx_source::kTrellis)) {
        ChangeStudyStatus();
        return;
    }
    if (index == 0 && IsSource(source, dsx_source::kStreaming)) {
        streamingCommand_ = true;
        OpenSelectedStudies(false, false, true);
        return;
    }
    if (index == 4 && IsSource(source, dsx_source::kLocalDatabase) && entry.caption == "Change Status") {
        ChangeStudyStatus();
        if (listChanged) listChanged(current_);
        return;
    }
    SendButtonMessage(index, entry.switches[0] != 0);
}

void StudyManager::SendButtonMessage(int index, bool direct) {
    SettleList();
    DSXObjectFactory* source = CurrentFactory();
    StudyListModel* list = CurrentList();
    if (!source) return;
    auto buttons = UserButtons(source);
    int command = buttons[static_cast<std::size_t>(index)].commandId;
    if (direct) {
        if (Owned<DSXEventHandler> handler{source->CreateDSXEventHandler()})
            handler->NotifyItems(command, nullptr, 0, 1, nullptr, 0);
        return;
    }
    if (!list || list->Selection().empty()) return;
    Owned<DSXEventHandler> handler{source->CreateDSXEventHandler()};
    if (!handler) return;
    bool remote = IsSource(source, dsx_source::kRemoteDevices);
    bool separate = remote && (command == kCommandRetrieve || command == kCommandQueue) &&
                    settings_.retrieveSeparateSeries;
    StudyWindow* active = windows_.Active();
    int answered = 0;
    try {
        // The key-image command reads key images through a window nobody sees; it goes with the
        // command.
        struct Hidden {
            StudyWindows& windows;
            StudyWindow* window = nullptr;
            ~Hidden() {
                if (window) windows.Destroy(window);
            }
        } hidden{windows_};
        if (command == kCommandKeyImages) hidden.window = windows_.Create(true);

        std::vector<DSXStudyRecord> kept;
        std::vector<SharePatient> patients;
        for (int row : list->Selection()) {
            DSXStudyRecord record = list->Row(row).Record();
            patients.push_back({WithoutCarets(record.PatientsName), record.PatientID});  // as the list shows it
            if (remote && command == kCommandRetrieve && !ConfirmOfflineStudy(source, record, false)) continue;
            record.Reserved = active && active->HasStudy(record.StudyInstanceUID) ? 1 : 0;
            KeyImages* keys = hidden.window ? hidden.window->KeyImageManager() : nullptr;
            if (command == kCommandKeyImages && keys) {
                try {
                    keys->Load(record.StudyInstanceUID, false);
                    ReservedText(record) = keys->StoreText();
                } catch (const KorviaException&) {
                    hidden.window->KeyImagesFailed();
                } catch (const std::exception&) {
                    hidden.window->KeyImagesFailed();
                }
            }
            kept.push_back(record);
        }
        if (kept.empty()) return;
        if (command == kCommandShare) {
            prompts_.ShowShareDialog(patients);
            return;
        }
        std::vector<DSXSeriesRecord> series;
        if (separate)
            for (const auto& study : kept) {
                auto more = SeriesOf(source, study, true);
                series.insert(series.end(), more.begin(), more.end());
            }
        std::vector<void*> items;
        if (separate && !series.empty()) {
            for (auto& s : series) items.push_back(&s);
            answered = handler->NotifyItems(command, items.data(), static_cast<int>(items.size()), 2, nullptr, 0);
        } else {
            for (auto& k : kept) items.push_back(&k);
            answered = handler->NotifyItems(command, items.data(), static_cast<int>(items.size()), 1, nullptr, 0);
        }
    } catch (const KorviaException& e) {
        prompts_.ShowException(e, kCommandContext);
        answered = 1;
    } catch (const std::exception& e) {
        prompts_.ShowException(KorviaException(e.what()), kCommandContext);
        answered = 1;
    }
    if (answered == 1) OnFind();
}

bool StudyManager::CanStepStudy(int step) {
    StudyListModel* list = CurrentList();
    if (!list || list->RowCount() == 0 || list->Selection().empty()) return false;
    int target = list->Selection().front() + step;
    // rows still coming in follow those shown: the step itself waits for them
    return target >= 0 && (target < list->RowCount() || filling_);
}

bool StudyManager::OpenAdjacentStudy(int step) {
    SettleList();
    streamingCommand_ = false;
    StudyWindow* active = windows_.Active();
    if (!active || !active->ClosePlugins()) return false;
    if (!active->RemoveGraphics()) return false;
    if (!active->ConfirmClose()) return false;
    if (!CanStepStudy(step)) return false;
    StudyListModel* list = CurrentList();
    int row = list->Selection().front();
    list->Select(row, false);
    list->Select(row + step, true);
    active->MarkReplaced();
    OpenSelectedStudies(false, true, false);
    return true;
}

// ---- priors ------------------------------------------------------------------------------------

void StudyManager::ApplyUnreachableAnswer(const DSXDeviceCtrl* control, int device, const UnreachableAnswer& a) {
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

std::vector<DSXStudyRecord> StudyManager::QueryPriors(const std::string& patientID, DSXObjectFactory* source,
                                                      const std::vector<int>* devices, PriorQuestions& questions) {
    std::vector<DSXStudyRecord> found;
    if (patientID.empty() || !source) return found;
    bool nonLocal = IsSource(source, dsx_source::kRemoteDevices) || IsSource(source, dsx_source::kTrellis) ||
                    IsSource(source, dsx_source::kStreaming);
    if (stopNonLocal_ && nonLocal) return found;
    DSXStudyRecord key;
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
            opened = query->Open(key, &status) != 0;
        } catch (const std::exception& e) {
            SplitServerText(e.what(), where);
        }
        if (control && !opened && (status == 1 || status == 2)) {
            where.control = control;
            where.device = device;
            return questions.AskServerUnreachable(where).choice != UnreachableAnswer::WorkOffline;
        }
        if (opened) questions.Status(kTextAddingStudies);
        DSXStudyRecord r;
        while (opened && !questions.Stopped() && query->GetNext(r)) {
            if (settings_.hospitalNumberPrefixes) r.PatientID = sitebase::StripPellan(r.PatientID);
            r.DeviceID = device;
            r.Factory = source;
            found.push_back(r);
            questions.StudyFound();
            Clear(r);
        }
        return true;
    };

    if (control) {
        std::vector<int> selected;
        if (devices) selected = *devices;
        else
            for (int device = control->GetFirstSelected(); device > 0; device = control->GetNextSelected())
                selected.push_back(device);
        for (int device : selected) {
            if (questions.Stopped()) break;
            bool ignored = false;
            {
                std::lock_guard hold(ignoredLock_);
                ignored = ignored_.IsIgnored(control, device);
            }
            if (ignored) continue;
            if (!search(device)) break;
        }
    } else {
        search(0);
    }
    return found;
}

int StudyManager::AddPriors(StudyWindow* window, DSXObjectFactory* source, const std::vector<DSXStudyRecord>& found,
                            std::vector<DSXStudyRecord>& collection, bool loaded) {
    if (!window || !source) return 0;
    int tabIndex = FindTab(source);
    DSXDeviceCtrl* control = tabIndex >= 0 ? GetTab(tabIndex).device.get() : nullptr;
    int added = 0;
    std::vector<DSXStudyRecord> ordered = found;
    std::stable_sort(ordered.begin(), ordered.end(), LoadsBefore);
    for (const DSXStudyRecord& r : ordered) {
        try {
            AddUniqueStudy(collection, r);
            if (control && window->HasStudy(r.StudyInstanceUID)) continue;
            if ((control || loaded) && !ConfirmOfflineStudy(source, r, true)) continue;
            if (Owned<DSXEventHandler> handler{source->CreateDSXEventHandler()}) {
                std::string modality = r.Modality.substr(0, r.Modality.find('\\'));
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
        if (tab >= 0 && GetTab(tab).device) {
            r.devices = GetTab(tab).device.get();
            for (int d = r.devices->GetFirstSelected(); d > 0; d = r.devices->GetNextSelected())
                r.deviceNumbers.push_back(d);
        }
        loader_->Queue(std::move(r));
    };
    if (source && SourceInfo(source).Fields[8] != 0 && firstRequestOfPatient_) request(source);
    for (const Tab& tab : tabs_)
        if (tab.factory && tab.factory != source && SourceInfo(tab.factory).Fields[9] != 0) request(tab.factory);
    if (wait) loader_->Start(true);
}

void StudyManager::CancelRelatedStudies(StudyWindow* window) { loader_->Cancel(window); }

int StudyManager::OnLoaderMessage(unsigned message) {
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
        ApplyUnreachableAnswer(question.control, question.device, answer);
        loader_->Release(&answer);
    }
    return 0;
}

void InlineRelatedStudiesLoader::Start(bool) {
    // Searches may queue more requests: walk by index.
    for (std::size_t i = 0; i < queue_.size(); ++i) {
        if (queue_[i].done) continue;
        RelatedStudyRequest request = queue_[i];
        search_(request, collections_[request.window]);
        queue_[i].done = true;
    }
}

void InlineRelatedStudiesLoader::Pause(bool pause) {
    depth_ += pause ? 1 : -1;
    if (depth_ > 0) return;
    // Nothing searches once the load is over, and its window may close unseen.
    depth_ = 0;
    queue_.clear();
    collections_.clear();
}

void InlineRelatedStudiesLoader::Cancel(StudyWindow* window) {
    if (!window) {
        queue_.clear();
        collections_.clear();
        return;
    }
    std::erase_if(queue_, [&](const RelatedStudyRequest& r) { return r.window == window; });
    collections_.erase(window);
}

void SplitServerText(const std::string& text, LoaderQuestion& question) {
    std::size_t from = 0;
    std::size_t colon = std::string::npos;
    if (!text.empty() && text.front() == '[') {
        const std::size_t close = text.find(']');
        if (close != std::string::npos && (close + 1 == text.size() || text[close + 1] == ':')) {
            question.address = text.substr(1, close - 1);
            colon = close + 1 < text.size() ? close + 1 : std::string::npos;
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
    question.description = text.substr(second + 1);
}

bool LoadsBefore(const DSXStudyRecord& a, const DSXStudyRecord& b) {
    const auto number = [](const std::string& text) { return std::strtod(text.c_str(), nullptr); };
    for (auto field : {&DSXStudyRecord::StudyDate, &DSXStudyRecord::StudyTime, &DSXStudyRecord::StudyID}) {
        const double x = number(a.*field), y = number(b.*field);
        if (x != y) return x < y;
    }
    return false;
}

void AddUniqueStudy(std::vector<DSXStudyRecord>& collection, const DSXStudyRecord& record) {
    for (const auto& c : collection)
        if (c.Factory == record.Factory && c.DeviceID == record.DeviceID &&
            c.StudyInstanceUID == record.StudyInstanceUID)
            return;
    collection.push_back(record);
}

// ---- disk --------------------------------------------------------------------------------------

DiskGauge StudyManager::CheckDiskUsage() {
    return disk_.Check([this] { return prompts_.ShowDiskWarning(); });
}

}  // namespace korvia::viewer::studies
