// The study manager's searches: a tab's source asked with the filter's keys, the index's query
// opened ahead at the login, a list shown from its top while the rest is read, and the failures
// told. Its siblings: StudyManager.cpp (tabs, filter, status, commands), StudyManagerOpen.cpp,
// StudyManagerPriors.cpp and StudyManagerShared.h.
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

// One device's part of a search (see RunDeviceQuery): its answers into the tab's list. What the
// search settled before its first device, and what the answers did to the list, are the
// search's own, held here by reference.
struct StudyManager::DeviceQuery {
    StudyManager& manager;
    DSXObjectFactory* factory;
    bool replace;
    std::unique_ptr<PreparedIndexQuery>& prepared;
    bool early;
    bool readAhead;
    std::shared_ptr<DSXStudyRootQuery>& query;
    DSXStudyRecord& key;
    int tabIndex;
    Tab& tab;
    StudyListModel& list;
    bool askStatus;
    bool onThisThread;
    int column;
    bool& sortedAhead;       // the list read ahead is in place, sorted
    bool& cleared;           // the list, emptied for the first answers when they replace it
    bool& cancelled;         // the user cancelled the search of a device
    std::thread& lettingGo;  // the reader, letting go of the query (see ReadBeside)
    int device;
    int status = 0;
    std::string failure;
    bool failed = false;

    void Run();
    // Opens the query: false (the failure kept) when the source failed it.
    bool Open();
    void Read(const std::function<void(std::vector<DSXStudyRecord>&&)>& hand,
              const std::function<std::vector<DSXStudyRecord>()>& room = {});
    // An answer as its row holds it; false for one the list leaves out.
    bool Admit(DSXStudyRecord& r);
    void Take(std::vector<DSXStudyRecord>& batch);
    // The list read ahead: its top now, or the whole list in place of the tab's.
    void TakeEarly();
    void TakeReadAhead();
    // A source asked on this thread, or a device on the host's query thread; false when the user
    // cancelled it.
    bool AskHere();
    // The index, its answers read beside the rows added.
    void AskIndex();
    std::vector<DSXStudyRecord> ReadTop(std::unique_ptr<DSXStudyRootQuery>& top);
    void ShowTop(std::vector<DSXStudyRecord>& rows);
    void ReadInPlace();
    void ReadBeside(std::unique_ptr<DSXStudyRootQuery>& top, bool openThere);
};

void StudyManager::DeviceQuery::Run() {
    key.DeviceID = device;
    if (early) {
        TakeEarly();
    } else if (readAhead && prepared) {
        TakeReadAhead();
    } else if (onThisThread) {
        if (!AskHere()) return;
    } else {
        AskIndex();
    }
    if (failed) manager.ReportQueryFailure(factory, failure, status, query.get());
}

bool StudyManager::DeviceQuery::Open() {
    if (prepared) {
        status = prepared->status;
        failed = prepared->failed;
        failure = prepared->failure;
        prepared.reset();
        return !failed;
    }
    return OpenStudyQuery(*query, key, status, failed, failure);
}

void StudyManager::DeviceQuery::Read(const std::function<void(std::vector<DSXStudyRecord>&&)>& hand,
                                     const std::function<std::vector<DSXStudyRecord>()>& room) {
    ReadAnswers(*query, [&](std::vector<DSXStudyRecord>&& b) {
        hand(std::move(b));
        return true;
    }, failed, failure, room);
}

bool StudyManager::DeviceQuery::Admit(DSXStudyRecord& r) {
    r.DeviceID = device;
    if (!r.Factory) r.Factory = factory;
    if (manager.japaneseFilter_ && !manager.MatchJapaneseName(r)) return false;
    if (askStatus) manager.RefreshStudyStatus(r);
    else AsIndexRow(r, device, factory);
    return true;
}

void StudyManager::DeviceQuery::Take(std::vector<DSXStudyRecord>& batch) {
    if (replace && !cleared) {
        list.Clear();  // only once answers are in: a cancelled search leaves the list as it was
        cleared = true;
    }
    for (DSXStudyRecord& r : batch)
        if (Admit(r)) list.Add(std::move(r), !replace);
}

void StudyManager::DeviceQuery::TakeEarly() {
    // the top now, the list read ahead in its place once all is in
    Take(prepared->top);
    list.Sort(column);
    sortedAhead = true;
    manager.filling_ = std::move(prepared);
}

void StudyManager::DeviceQuery::TakeReadAhead() {
    // read ahead into a list of its own: put in place of the tab's
    std::unique_ptr<StudyListModel> ahead = std::move(prepared->list);
    Open();
    list = std::move(*ahead);
    cleared = true;
    if (list.SortColumn() != column) list.SortAsFilled(column);
    sortedAhead = true;
}

bool StudyManager::DeviceQuery::AskHere() {
    // The remote devices' answers come over the network: the device is asked on the host's
    // query thread, the rows are added here once all are in. The status library is asked
    // for each row here, beside nothing else that uses the index.
    std::vector<std::vector<DSXStudyRecord>> batches;
    auto keep = [&](std::vector<DSXStudyRecord>&& b) { batches.push_back(std::move(b)); };
    // What the device is asked on a thread of its own reads nothing of the index: what it
    // needs is read here first. The thread owns what it uses: a search the user cancels
    // ends there on its own.
    if (manager.runQuery && IsSource(factory, dsx_source::kRemoteDevices) && query->Prepare(key)) {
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
        const bool finished = manager.runQuery(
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
            return false;
        }
        status = asking->status;
        failed = asking->failed;
        failure = std::move(asking->failure);
        batches = std::move(asking->batches);
    } else if (manager.runQuery && IsSource(factory, dsx_source::kRemoteDevices)) {
        // a device searched in the index itself: nothing else may use it meanwhile
        if (Open()) Read(keep);
    } else if (Open()) {
        Read(keep);
    }
    for (auto& b : batches) Take(b);
    return true;
}

void StudyManager::DeviceQuery::AskIndex() {
    // The index's answers are read on a thread of their own while the rows read so far
    // are added here: a long list costs the longer of the two, not both. The query is
    // opened here, where the driver keeps the answers it holds until the rows are read.
    // A new list of the index shows its top first: the rows it starts with are read by a
    // query of their own beside the search, which then opens on the reader's thread.
    std::unique_ptr<DSXStudyRootQuery> top;
    if (replace && !prepared && manager.listStarted && manager.settings_.languageId != 1041)
        if (auto* local = dynamic_cast<LocalStudySource*>(factory))
            top.reset(local->CreateTopStudiesQuery(list.Columns()[static_cast<std::size_t>(column)].value,
                                                   kTopRows, key));
    const bool oneCpu = platform::AllowedCpus() < 2;
    if (top && oneCpu) {
        // On one CPU a query beside the search only takes turns with it: the top, which the
        // index gives at once there, is read and shown first, and then the search.
        std::vector<DSXStudyRecord> rows = ReadTop(top);
        if (!rows.empty()) ShowTop(rows);
    }
    const bool openThere = top != nullptr;
    if (!openThere && oneCpu) ReadInPlace();
    else if (openThere || Open()) ReadBeside(top, openThere);
}

// The top's rows as read; none when its query failed.
std::vector<DSXStudyRecord> StudyManager::DeviceQuery::ReadTop(std::unique_ptr<DSXStudyRootQuery>& top) {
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
}

void StudyManager::DeviceQuery::ShowTop(std::vector<DSXStudyRecord>& rows) {
    Take(rows);
    list.Sort(column);
    manager.listStarted(tabIndex);
    cleared = false;  // the whole answer replaces them
}

void StudyManager::DeviceQuery::ReadInPlace() {
    // On one CPU a reader of its own only takes turns with this thread: the answers are
    // read here, each straight into the row it makes (its texts keep their room from
    // the last list). Nothing cancels this search: the list is emptied once it opens.
    if (Open()) {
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
            if (Admit(r)) list.AddRead(!replace);
        }
        // what the driver still holds of a long list's answers goes now; a failed one
        // stays for its reason
        if (!tab.device && IsSource(factory, dsx_source::kLocalDatabase) && !failed) query.reset();
    }
}

// `top`: the query of the list's first rows, read here while the reader reads the whole list;
// `openThere`: the search's query is opened on the reader's thread.
void StudyManager::DeviceQuery::ReadBeside(std::unique_ptr<DSXStudyRootQuery>& top, bool openThere) {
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
    // the search's own query: the reader lets go of it after this part has ended
    std::shared_ptr<DSXStudyRootQuery>* held = &query;
    std::thread reader([&, letGo, openThere, held] {
        if (!openThere || Open()) Read([&](std::vector<DSXStudyRecord>&& b) {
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
        if (release) held->reset();
    });
    try {
        if (top) {
            std::vector<DSXStudyRecord> rows = ReadTop(top);
            bool whole = false;  // the search has read all its answers already
            {
                std::lock_guard<std::mutex> hold(lock);
                whole = done;
            }
            if (!whole && !rows.empty()) ShowTop(rows);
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
            Take(b);
        }
    } catch (...) {
        reader.join();
        throw;
    }
    if (letGo) lettingGo = std::move(reader);
    else reader.join();
}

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
    std::thread lettingGo;  // the reader, letting go of the query (see DeviceQuery::ReadBeside)
    struct Joined {
        std::thread& thread;
        ~Joined() {
            if (thread.joinable()) thread.join();
        }
    } joined{lettingGo};
    auto run = [&](int device) {
        DeviceQuery{.manager = *this, .factory = factory, .replace = replace, .prepared = prepared, .early = early,
                    .readAhead = readAhead, .query = query, .key = key, .tabIndex = tabIndex, .tab = tab,
                    .list = list, .askStatus = askStatus, .onThisThread = onThisThread, .column = column,
                    .sortedAhead = sortedAhead, .cleared = cleared, .cancelled = cancelled, .lettingGo = lettingGo,
                    .device = device}
            .Run();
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

}  // namespace korvia::viewer::studies
