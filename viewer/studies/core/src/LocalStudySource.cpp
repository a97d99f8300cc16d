// The local source's queries over the study index: the study-root query run and its rows read
// (in parts on connections of their own for a long list), the series query, the event handler
// and configuration of the source, and the source's objects. Siblings: LocalStoreOnline.cpp
// (whether the store holds a study), LocalNameKeys.cpp (the name keys), LocalPackedRows.cpp (rows
// read packed), LocalStudySearch.cpp (the study search's SQL).
#include "korvia/viewer/studies/LocalStudySource.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "LocalNameKeys.h"
#include "LocalPackedRows.h"
#include "LocalStoreOnline.h"
#include "LocalStudySearch.h"
#include "korvia/platform/WorkPool.h"
#include "korvia/sitebase/DicomText.h"
#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/QueueManager.h"
#include "korvia/viewer/studies/SearchConditions.h"
#include "korvia/viewer/studies/StudyList.h"
#include "korvia/viewer/studies/StudyRecord.h"

namespace korvia::viewer::studies {

namespace odbc = sitebase::odbc;

namespace {
// A search the index refused lists nothing: the DB log says why (a key the search cannot take
// is the user's, not the index's).
void LogRefusedSearch(const char* search, const std::exception& e) {
    if (dynamic_cast<const sitebase::CDBException*>(&e))
        sitebase::Log(std::string(search) + " failed: " + e.what(), sitebase::DB);
}

// The studies whose last retrieve ended before all its images came, each with the network
// queue's words for how far it got: "212 of 400 images arrived".
std::unordered_map<std::string, std::string> PartlyArrived() {
    std::unordered_map<std::string, std::string> partial;
    static constexpr std::string_view kArrived = " images arrived.";
    sitebase::QUEUEITEM row{};
    for (int slot = -1; sitebase::CQueueManager::GetNextItem(&slot, &row);) {
        if (std::strcmp(row.szStatus, "Failed") != 0 || std::strcmp(row.szType, "Receive") != 0 || !row.szIdentifier[0])
            continue;  // a failed send leaves the study whole here
        const std::string_view message(row.szMessage, ::strnlen(row.szMessage, sizeof row.szMessage));
        const std::size_t words = message.rfind(": ");
        if (message.ends_with(kArrived) && words != std::string_view::npos && message.find(" of ", words) != std::string_view::npos)
            partial[row.szIdentifier] = std::string(message.substr(words + 2, message.size() - words - 3));
        else if (row.nImageCount > 0)  // a retrieve that failed part way: the images that came
            partial[row.szIdentifier] = "the retrieve failed after " + std::to_string(row.nImageCount) + " images";
    }
    return partial;
}

void TuneForSearches(sitebase::CDatabase& database);
}  // namespace

// Connections of the study index beside a query's own, on which it reads its parts (below); made
// the first time each is needed, on the part's thread. One query at a time holds them.
class PartConnections {
public:
    explicit PartConnections(std::string connect) : connect_(std::move(connect)) {}
    // Room for `parts` parts; false while another query holds them.
    bool Lease(std::size_t parts) {
        if (held_.exchange(true, std::memory_order_acquire)) return false;
        if (connections_.size() + 1 < parts) connections_.resize(parts - 1);
        return true;
    }
    void Release() { held_.store(false, std::memory_order_release); }
    // The connection of part `k` (from 1) of the lease, made now when it is not yet; null when it
    // cannot be. Each part's thread asks for its own only.
    sitebase::CDatabase* Connection(std::size_t k) {
        std::unique_ptr<sitebase::CDatabase>& slot = connections_[k - 1];
        if (slot && slot->IsOpen()) return slot.get();
        auto made = std::make_unique<sitebase::CDatabase>();
        try {
            if (!made->OpenEx(connect_)) return nullptr;
        } catch (const std::exception&) {
            return nullptr;
        }
        TuneForSearches(*made);
        slot = std::move(made);
        return slot.get();
    }

private:
    std::string connect_;
    std::vector<std::unique_ptr<sitebase::CDatabase>> connections_;
    std::atomic<bool> held_{false};
};

namespace {
// Whether the index keeps the studies' character sets: an index an earlier build made gets the
// column when it is opened, unless its user may not add it. Once seen it stays, so `seen` (the
// source's, for its one index) spares the next searches the question.
bool KeepsCharacterSets(sitebase::CDatabase& database, std::atomic<bool>& seen) {
    if (seen.load(std::memory_order_relaxed)) return true;
    try {
        const std::vector<std::string> columns = odbc::Statement(database).Columns("Study");
        if (std::find(columns.begin(), columns.end(), "SpecificCharacterSet") == columns.end()) return false;
    } catch (const std::exception&) {
        return false;
    }
    seen.store(true, std::memory_order_relaxed);
    return true;
}

// `sql` for an index without the set column: its texts read as before.
std::string WithoutSets(std::string sql) {
    for (const std::string_view column : {"s.\"SpecificCharacterSet\"", "st.\"SpecificCharacterSet\""})
        for (std::size_t at = sql.find(column); at != std::string::npos; at = sql.find(column, at))
            sql.replace(at, column.size(), "NULL");
    return sql;
}

class StudyRootQuery : public DSXStudyRootQuery {
public:
    StudyRootQuery(sitebase::CDatabase& database, std::string storage, std::shared_ptr<StoreFindings> findings,
                   std::shared_ptr<std::atomic<bool>> keepsSets)
        : database_(database), statement_(Kept(database)), kind_(odbc::KindOf(database)),
          storage_(std::move(storage)), findings_(std::move(findings)), keepsSets_(std::move(keepsSets)) {}
    // On a connection of its own, closed after the statement.
    StudyRootQuery(std::unique_ptr<sitebase::CDatabase> own, std::string storage, std::shared_ptr<StoreFindings> findings,
                   std::shared_ptr<std::atomic<bool>> keepsSets)
        : own_(std::move(own)), database_(*own_), statement_(Kept(*own_)),
          kind_(odbc::KindOf(*own_)), storage_(std::move(storage)),
          findings_(std::move(findings)), keepsSets_(std::move(keepsSets)) {}

    int Open(StudyRootTags key, int* status) override {
        open_ = false;
        reason_.clear();
        sets_ = KeepsCharacterSets(database_, *keepsSets_);  // here: the parts' threads only read it
        nameKey_ = HasWildcard(key.PatientsName) && !Typed(key.PatientsName) ? NameMatch(key.PatientsName) : NameMatch();
        // keys with letters beyond ASCII: the index finds their ASCII start, the rows are matched here
        typedName_ = Typed(key.PatientsName) ? key.PatientsName : std::string();
        typedReferring_ = Typed(key.ReferringPhysiciansName) ? key.ReferringPhysiciansName : std::string();
        typedTexts_.clear();
        if (Typed(key.AccessionNumber)) typedTexts_.emplace_back(6, sitebase::FoldedCase(key.AccessionNumber));
        if (Typed(key.StudyDescription)) typedTexts_.emplace_back(7, sitebase::FoldedCase(key.StudyDescription));
        partial_ = PartlyArrived();  // before the parts' threads, which read it
        for (bool again = true;; again = false) {
            try {
                StudyIndexQuery q = topOrder_.empty() ? BuildStudyIndexQuery(key, kind_)
                                                      : BuildTopStudiesQuery(key, topOrder_, topRows_);
                CloseParts();
                listing_ = std::make_shared<StoreListing>();
                Search().Close();
                reader_ = &Search();
                if (!topOrder_.empty() || !OpenParts(key)) {
                    packed_ = Run(Search(), q);
                }
                open_ = true;
                break;
            } catch (const std::exception& e) {
                // A connection the index's server dropped (it was restarted) is made again, once
                // for this search; an index that still does not answer is told.
                if (again && !Answers() && Reconnect()) continue;
                LogRefusedSearch("The study search", e);
                reason_ = std::string("the study index does not answer (") + e.what() + ")";
                if (status) *status = 3;
                return 0;
            }
        }
        store_ = std::make_unique<StoreFolder>(storage_, findings_.get(), listing_);
        if (status) *status = 0;
        return 1;
    }

    int GetNext(StudyRootTags& r) override {
        if (!open_) return 0;
        for (;;) {
            if (!reader_) {
                if (Take(*rows_[reading_ - 1], r)) return 1;
            } else {
                while (reader_->Fetch())
                    if (Record(*reader_, packed_, *store_, r)) return 1;
            }
            if (reading_ < parts_.size()) {
                reader_ = Part(++reading_);
                continue;
            }
            // The answers the driver still holds (a long list's many values) are let go by the
            // next Open or with the query, where its owner chooses, not here after the last row.
            store_.reset();
            open_ = false;
            return 0;
        }
    }

    void SetShowErrors(int) override {}
    int ConfirmQuery(const StudyRootTags&, int) override { return 1; }
    std::string FailureReason() const override { return reason_; }

    // Asks for the first `rows` studies in `order` only.
    void Top(std::string order, int rows) {
        topOrder_ = std::move(order);
        topRows_ = rows;
    }

    sitebase::CDatabase& Database() { return database_; }

    // May read a long search in parts on these connections (BuildStudyIndexParts).
    void PartsOn(std::shared_ptr<PartConnections> connections) { partConnections_ = std::move(connections); }

    ~StudyRootQuery() override { CloseParts(); }

private:
    static std::unique_ptr<odbc::KeptStatement> Kept(sitebase::CDatabase& database) {
        return std::make_unique<odbc::KeptStatement>(database, "study search");
    }
    odbc::Statement& Search() const { return **statement_; }

    // The records a part's thread has made of its rows, in their order, taken as they come.
    struct PartRows {
        std::mutex lock;
        std::condition_variable more;
        std::deque<std::vector<StudyRootTags>> batches;
        std::vector<StudyRootTags> taking;  // the batch rows are taken from now
        std::size_t next = 0;
        bool opened = false;  // or failed to: failedOpen
        bool failedOpen = false;
        bool done = false;
        std::exception_ptr failure;  // told after the rows before it
    };

    // Runs `q` on `statement` with its columns bound; whether packed into one (SQLite).
    bool Run(odbc::Statement& statement, const StudyIndexQuery& given) const {
        auto ran = [this](std::string sql) { return sets_ ? sql : WithoutSets(std::move(sql)); };
        StudyIndexQuery q = given;
        q.sql = ran(given.sql);
        if (kind_ == odbc::Kind::SQLite && !unpacked.load(std::memory_order_relaxed)) {
            try {
                statement.Execute(ran(Packed(given.sql)), q.parameters);
                statement.BindTexts({kPackedWidth});
                return true;
            } catch (const std::exception&) {
                statement.Execute(q.sql, q.parameters);  // one that fails too is the index's failure
                unpacked.store(true, std::memory_order_relaxed);
            }
        } else {
            statement.Execute(q.sql, q.parameters);
        }
        statement.BindTexts(kColumnWidths);  // one driver call a row, not one a column
        return false;
    }

    using Values = std::array<std::string_view, 18>;  // of kSelect's columns, from 1

    // The values of the row `reader` is on, as Run opened it.
    static void Read(odbc::Statement& reader, bool packed, Values& v, std::vector<std::string>& decoded) {
        if (!packed) {
            for (std::size_t c = 1; c < v.size(); ++c) v[c] = reader.WholeText(static_cast<int>(c)).value_or(std::string_view());
            return;
        }
        if (!Unpack(reader.WholeText(1).value_or(std::string_view()), v, decoded))
            throw std::runtime_error("the study index gave a row that cannot be read");
    }

    // Makes the record of the row `reader` is on; false when the name key leaves it out.
    bool Record(odbc::Statement& reader, bool packed, StoreFolder& store, StudyRootTags& r) const {
        Values v;
        std::vector<std::string> decoded;
        Read(reader, packed, v, decoded);
        // every text set here, the others emptied: as Clear, without making a record to do it
        // a null (most of a row's) only empties; the others copy without assign's overlap checks;
        // inlined, as a call for each of a row's values cost it some 90 instructions
        auto set = [&](std::string& text, int c) __attribute__((always_inline)) {
            const std::string_view value = v[static_cast<std::size_t>(c)];
            text.clear();
            if (!value.empty()) text.append(value.data(), value.size());
        };
        // the texts in the character set their study's images were written in, read as the
        // program's text; ASCII (most rows) is taken as it stands
        const std::string_view characterSet = v[17];
        auto text = [&](std::string& field, int c) __attribute__((always_inline)) {
            const std::string_view value = v[static_cast<std::size_t>(c)];
            if (!sitebase::NeedsDecoding(value)) set(field, c);
            else field = sitebase::DicomTextToUtf8(value, characterSet);
        };
        set(r.PatientsName, 3);
        // a key in the index's bytes (an ASCII or a Japanese one) matches the stored name
        if (nameKey_.Any() && !nameKey_.Matches(r.PatientsName)) return false;
        if (sitebase::NeedsDecoding(v[3])) r.PatientsName = sitebase::DicomTextToUtf8(v[3], characterSet);
        if (!typedName_.empty() && !MatchPersonNameText(typedName_, r.PatientsName)) return false;
        r.DeviceID = 0;
        r.Reserved = 0;
        r.Factory = nullptr;
        r.SourceText.clear();
        const std::uint64_t uidHash = store.Prepare(v[1]);
        set(r.StudyInstanceUID, 1);
        set(r.PatientID, 2);
        set(r.PatientsSex, 4);
        set(r.PatientsBirthDate, 5);
        text(r.AccessionNumber, 6);
        text(r.StudyDescription, 7);
        for (const auto& [field, key] : typedTexts_)
            if (!Glob(key, sitebase::FoldedCase(field == 6 ? r.AccessionNumber : r.StudyDescription))) return false;
        set(r.StudyDate, 8);
        set(r.StudyTime, 9);
        text(r.StudyID, 10);
        set(r.Modality, 11);
        text(r.NameOfPhysicianReadingStudy, 12);
        text(r.ReferringPhysiciansName, 13);
        if (!typedReferring_.empty() && !MatchPersonNameText(typedReferring_, r.ReferringPhysiciansName)) return false;
        text(InstitutionalDepartmentName(r), 14);
        text(InstitutionName(r), 15);
        if (auto at = partial_.empty() ? partial_.end() : partial_.find(r.StudyInstanceUID); at != partial_.end())
            ReservedText(r) = at->second;
        else
            ReservedText(r).clear();
        Status(r).clear();
        set(ReadStatus(r), 16);
        User(r).clear();
        r.InstanceAvailability.assign(store.Availability(r.StudyInstanceUID, uidHash));
        return true;
    }

    // Part `k`'s rows made into records on its thread, a batch at a time, until they end or the
    // query closes.
    void MakeRecords(std::size_t k) {
        PartRows& rows = *rows_[k - 1];
        constexpr std::size_t kBatch = 256;
        try {
            StoreFolder store(storage_, findings_.get(), listing_);
            odbc::Statement& reader = *parts_[k - 1];
            const bool packed = partPacked_[k - 1];
            std::vector<StudyRootTags> batch;
            batch.reserve(kBatch);
            StudyRootTags r;
            while (!closing_.load(std::memory_order_relaxed) && reader.Fetch()) {
                if (!Record(reader, packed, store, r)) continue;
                batch.push_back(std::move(r));
                r = StudyRootTags();
                if (batch.size() < kBatch) continue;
                {
                    std::lock_guard hold(rows.lock);
                    rows.batches.push_back(std::move(batch));
                }
                rows.more.notify_one();
                batch = std::vector<StudyRootTags>();
                batch.reserve(kBatch);
            }
            std::lock_guard hold(rows.lock);
            if (!batch.empty()) rows.batches.push_back(std::move(batch));
            rows.done = true;
        } catch (...) {
            std::lock_guard hold(rows.lock);
            rows.failure = std::current_exception();
            rows.done = true;
        }
        rows.more.notify_one();
    }

    // The next record of a part read on its thread; false once its rows have all been taken.
    static bool Take(PartRows& rows, StudyRootTags& r) {
        if (rows.next == rows.taking.size()) {
            std::unique_lock hold(rows.lock);
            rows.more.wait(hold, [&] { return rows.done || !rows.batches.empty(); });
            if (rows.batches.empty()) {
                if (rows.failure) std::rethrow_exception(std::exchange(rows.failure, nullptr));
                return false;
            }
            rows.taking = std::move(rows.batches.front());
            rows.batches.pop_front();
            rows.next = 0;
        }
        r = std::move(rows.taking[rows.next++]);
        return true;
    }

    // The parts at most: a few connections make the most of the CPUs a list is read on.
    static constexpr std::size_t kMostParts = 4;

    // Opens the search's parts, the first here on this query's statement, the others each on its
    // own connection and thread, which the rows wait for only when they come to that part; false
    // (nothing open) where the search is read whole.
    bool OpenParts(const StudyRootTags& key) {
        if (!partConnections_ || kind_ != odbc::Kind::SQLite) return false;
        const std::size_t count = std::min<std::size_t>(platform::AllowedCpus(), kMostParts);
        if (count < 2) return false;
        std::vector<StudyIndexQuery> plan;
        try {
            plan = BuildStudyIndexParts(key, database_, count);
        } catch (const std::exception&) {
        }
        if (plan.size() != count || !partConnections_->Lease(count)) return false;
        leased_ = true;
        partQueries_ = std::move(plan);
        parts_.resize(count - 1);
        partPacked_.assign(count - 1, 0);
        rows_.clear();
        for (std::size_t k = 1; k < count; ++k) rows_.push_back(std::make_unique<PartRows>());
        closing_.store(false, std::memory_order_relaxed);
        try {
            for (std::size_t k = 1; k < count; ++k)
                partThreads_.emplace_back([this, k] {
                    PartRows& rows = *rows_[k - 1];
                    try {
                        sitebase::CDatabase* connection = partConnections_->Connection(k);
                        if (!connection) throw std::runtime_error("no connection");
                        parts_[k - 1] = std::make_unique<odbc::Statement>(*connection);
                        partPacked_[k - 1] = Run(*parts_[k - 1], partQueries_[k]);
                    } catch (const std::exception&) {
                        {
                            std::lock_guard hold(rows.lock);
                            rows.opened = rows.failedOpen = true;  // read after the others on this query's connection
                        }
                        rows.more.notify_one();
                        return;
                    }
                    {
                        std::lock_guard hold(rows.lock);
                        rows.opened = true;
                    }
                    // the rows are made into records here while the parts before are read
                    MakeRecords(k);
                });
        } catch (const std::exception&) {
            CloseParts();  // no thread for a part: read whole
            return false;
        }
        try {
            packed_ = Run(Search(), partQueries_[0]);
        } catch (const std::exception&) {
            CloseParts();
            throw;
        }
        reading_ = 0;
        return true;
    }

    // The statement part `k` (from 1) is read on where its thread could not open it; its
    // records are taken from its thread otherwise (null here).
    odbc::Statement* Part(std::size_t k) {
        PartRows& rows = *rows_[k - 1];
        {
            std::unique_lock hold(rows.lock);
            rows.more.wait(hold, [&] { return rows.opened; });
            if (!rows.failedOpen) return nullptr;
        }
        if (partThreads_[k - 1].joinable()) partThreads_[k - 1].join();
        // the first part has been read: this one is asked on its statement
        parts_[k - 1].reset();
        Search().Close();
        packed_ = Run(Search(), partQueries_[k]);
        return &Search();
    }

    // Lets go of the parts' answers, each on a thread of its own (a long list's take a while),
    // and of their connections.
    void CloseParts() {
        closing_.store(true, std::memory_order_relaxed);
        for (auto& thread : partThreads_)
            if (thread.joinable()) thread.join();
        partThreads_.clear();
        std::vector<std::thread> frees;
        for (auto& part : parts_) {
            if (!part) continue;
            try {
                frees.emplace_back([owned = std::move(part)]() mutable { owned.reset(); });
            } catch (const std::exception&) {
                part.reset();
            }
        }
        if (statement_) Search().Close();  // the first part's, meanwhile
        for (auto& thread : frees) thread.join();
        parts_.clear();
        rows_.clear();
        reading_ = 0;
        if (leased_) partConnections_->Release();
        leased_ = false;
    }

    bool Answers() {
        try {
            odbc::Statement probe(database_);
            probe.Execute("SELECT 1");
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
    bool Reconnect() {
        const std::string connect = database_.ConnectText();
        if (connect.empty()) return false;
        statement_.reset();  // its handle belongs to the connection that goes
        bool opened = false;
        try {
            opened = database_.OpenEx(connect);
        } catch (const std::exception&) {
        }
        statement_ = Kept(database_);
        if (opened) sitebase::Log("The study index connection was made again.", sitebase::PROCESS);
        return opened;
    }

    std::unique_ptr<sitebase::CDatabase> own_;  // before the statement: it outlives it
    sitebase::CDatabase& database_;
    // The search's statement, kept by the connection: a search asked again (the same kind of
    // key) runs the text prepared by the last one, not prepared again.
    std::unique_ptr<odbc::KeptStatement> statement_;
    std::string reason_;
    odbc::Kind kind_;
    std::string storage_;
    std::shared_ptr<StoreFindings> findings_;
    std::shared_ptr<std::atomic<bool>> keepsSets_;
    std::unique_ptr<StoreFolder> store_;
    std::shared_ptr<StoreListing> listing_;  // of this Open's parts
    std::unordered_map<std::string, std::string> partial_;  // PartlyArrived, at Open
    bool open_ = false;
    NameMatch nameKey_;  // matched on each row the index gives
    bool sets_ = true;   // the index keeps the studies' character sets
    std::string typedName_, typedReferring_;  // keys beyond ASCII, matched on each row read
    std::vector<std::pair<int, std::u32string>> typedTexts_;  // column, folded key
    std::string topOrder_;  // set: the first topRows_ studies in this order
    int topRows_ = 0;
    std::shared_ptr<PartConnections> partConnections_;  // before the parts' statements: they close first
    bool leased_ = false;  // the connections are this query's until CloseParts
    std::vector<StudyIndexQuery> partQueries_;
    std::vector<std::unique_ptr<odbc::Statement>> parts_;  // the second part's on, on those connections
    std::vector<char> partPacked_;  // of each of parts_, as Run opened it
    bool packed_ = false;  // statement_'s rows, as Run opened it
    std::vector<std::unique_ptr<PartRows>> rows_;  // of the second part's on, made on their threads
    std::atomic<bool> closing_{false};  // the parts' threads stop making records
    std::vector<std::thread> partThreads_;  // opening and reading the second part's on
    std::size_t reading_ = 0;  // the part read now: 0 the first, on statement_
    odbc::Statement* reader_ = nullptr;  // the statement of the part read now
};

class SeriesQuery : public DSXSeriesQuery {
public:
    SeriesQuery(sitebase::CDatabase& database, std::shared_ptr<std::atomic<bool>> keepsSets)
        : statement_(database), database_(&database), keepsSets_(std::move(keepsSets)) {}

    int Open(const std::string& studyUID, const std::string& seriesUID, int, int* status) override {
        open_ = false;
        std::string sql =
            "SELECT \"SeriesInstanceUID\", \"Modality\", \"SeriesNumber\", \"SeriesDate\", \"SeriesTime\", "
            "\"SeriesDescription\", \"ReferencedStudyComponent\", (SELECT st.\"SpecificCharacterSet\" FROM \"Study\" st "
            "WHERE st.\"StudyInstanceUID\" = \"Series\".\"ReferencedStudyComponent\") FROM \"Series\" "
            "WHERE \"ReferencedStudyComponent\" = ?";
        std::vector<odbc::Value> p{studyUID};
        if (!seriesUID.empty()) {
            sql += " AND \"SeriesInstanceUID\" = ?";
            p.emplace_back(seriesUID);
        }
        try {
            statement_.Close();
            statement_.Execute(KeepsCharacterSets(*database_, *keepsSets_) ? sql : WithoutSets(sql), p);
            open_ = true;
        } catch (const std::exception& e) {
            LogRefusedSearch("The series search", e);
            if (status) *status = 3;
            return 0;
        }
        if (status) *status = 0;
        return 1;
    }

    int GetNext(DSXSeriesRecord& r) override {
        if (!open_) return 0;
        if (!statement_.Fetch()) {
            statement_.Close();
            open_ = false;
            return 0;
        }
        auto t = [&](int c) { return statement_.Text(c).value_or(std::string()); };
        bool countWanted = r.Tags[DSX_SERIES_IMAGE_COUNT] == "QUERY";
        r.Tags[DSX_SERIES_INSTANCE_UID] = t(1);
        r.Tags[DSX_SERIES_MODALITY] = t(2);
        r.Tags[DSX_SERIES_NUMBER] = t(3);
        r.Tags[DSX_SERIES_DATE] = t(4);
        r.Tags[DSX_SERIES_TIME] = t(5);
        r.Tags[DSX_SERIES_DESCRIPTION] = sitebase::DicomTextToUtf8(t(6), t(8));  // in its study's set
        r.Tags[DSX_SERIES_STUDY_UID] = t(7);
        if (countWanted)
            r.Tags[DSX_SERIES_IMAGE_COUNT] = std::to_string(odbc::QueryInteger(
                *database_, "SELECT COUNT(*) FROM \"Image\" WHERE \"SeriesInstanceUID\" = ?",
                {r.Tags[DSX_SERIES_INSTANCE_UID]}));
        return 1;
    }

private:
    odbc::Statement statement_;
    sitebase::CDatabase* database_;
    std::shared_ptr<std::atomic<bool>> keepsSets_;
    bool open_ = false;
};

// Stored studies need no retrieval and open at once. The image store keeps the headers of a
// study while a window uses it, so it hears which windows do.
class EventHandler : public DSXEventHandler {
public:
    explicit EventHandler(DSXEventHandler* store) : store_(store) {}
    int RegisterStudy(const std::string& studyUID, const std::string& modality, int deviceID, int headersReady,
                      DSXWindow window, int context, NotifyCallback callback) override {
        return store_ ? store_->RegisterStudy(studyUID, modality, deviceID, headersReady, window, context, callback)
                      : 0;
    }
    int UnregisterStudies(const std::string* studyUIDs, int count, int value, DSXWindow window) override {
        return store_ ? store_->UnregisterStudies(studyUIDs, count, value, window) : 1;
    }
    int RetrieveItems(void* const*, int, int) override { return 1; }
    int NotifyItems(int, void* const*, int, int, CEncryptInfo*, int) override { return 0; }

private:
    std::unique_ptr<DSXEventHandler> store_;
};

class ConfigManager : public DSXConfigManager {
public:
    explicit ConfigManager(std::string name) : name_(std::move(name)) {}
    std::string GetName() override { return name_; }
    int GetTabOrder() override { return 0; }
    void GetBitmap(DSXBitmap*) override {}
    DSXDeviceCtrl* CreateDeviceCtrl() override { return nullptr; }
    void GetSourceInfo(DSXSOURCEINFO& out) override {
        out = DSXSOURCEINFO{};
        for (int f : {0, 1, 2, 3, 4, 5, 6, 7, 8}) out.Fields[static_cast<std::size_t>(f)] = 1;
        out.Fields[10] = 1;     // its images may be burned to disc: the files are here
        out.Fields[16] = 4097;  // the tab's group in the user profile
    }
    // The stored patients may be shown to collaboration partners: the study manager opens its
    // share dialog for command 5.
    void GetCommands(DSXCommandEntry* entries, int count) override {
        if (!entries || count < 1) return;
        entries[0].caption = "Share...";
        entries[0].commandId = 5;
        entries[0].statusText = "Choose the collaboration partners who may see the selected patient";
        entries[0].switches = {0, 1, 0, 0};  // study rows only
        entries[0].reserved2 = 1;
        for (int i = 1; i < count; ++i) entries[i].commandId = -1;
    }

private:
    std::string name_;
};

// Typed searches walk the index and the study rows at random: keep their pages in the
// connection's cache too (every connection reads the file mapped).
void TuneForSearches(sitebase::CDatabase& database) {
    if (odbc::KindOf(database) != odbc::Kind::SQLite) return;
    try {
        odbc::ExecuteScript(database, "PRAGMA cache_size = -65536;\n");
    } catch (const std::exception&) {
    }
}
}  // namespace

DSXStudyRootQuery* LocalStudySource::CreateDSXStudyRootQuery() {
    if (!tuned_) {
        TuneForSearches(*database_);
        tuned_ = true;
    }
    if (!findings_) findings_ = std::make_shared<StoreFindings>();
    auto* query = new StudyRootQuery(*database_, storage_, findings_, keepsSets_);
    if (odbc::KindOf(*database_) == odbc::Kind::SQLite && database_->IsOpen() && !database_->ConnectText().empty()) {
        if (!parts_ || partsConnect_ != database_->ConnectText()) {
            partsConnect_ = database_->ConnectText();
            parts_ = std::make_shared<PartConnections>(partsConnect_);
        }
        query->PartsOn(parts_);
    }
    return query;
}

std::function<DSXStudyRootQuery*()> LocalStudySource::ApartStudyRootQueryMaker() {
    if (!database_->IsOpen() || database_->ConnectText().empty()) return {};
    if (!findings_) findings_ = std::make_shared<StoreFindings>();
    return [connect = database_->ConnectText(), storage = storage_, findings = findings_,
            keepsSets = keepsSets_]() -> DSXStudyRootQuery* {
        auto own = std::make_unique<sitebase::CDatabase>();
        try {
            if (!own->OpenEx(connect)) return nullptr;
        } catch (const std::exception&) {
            return nullptr;  // the list's own query then asks on the program's connection
        }
        TuneForSearches(*own);
        auto* query = new StudyRootQuery(std::move(own), storage, findings, keepsSets);
        query->PartsOn(std::make_shared<PartConnections>(connect));  // its parts' own, closed with it
        return query;
    };
}

std::string LocalStudySource::TopOrder(int column, int rows) const {
    if (rows <= 0 || odbc::KindOf(*database_) != odbc::Kind::SQLite) return {};
    // on one CPU the top's query only takes turns with the search, and the whole list comes later:
    // only the name order's index gives a top cheaply (SQLite sorts all the rows before the first
    // otherwise), and only for some searches (TopWalk)
    if (platform::AllowedCpus() < 2 && column != kColName) return {};
    return StudyListOrder(column);
}

std::function<DSXStudyRootQuery*()> LocalStudySource::ApartTopStudiesQueryMaker(int column, int rows,
                                                                                const StudyRootTags& key) {
    std::string order = TopOrder(column, rows);
    const bool walked = platform::AllowedCpus() < 2;
    if (order.empty() || (walked && TopWalk(key) < 0)) return {};
    std::function<DSXStudyRootQuery*()> apart = ApartStudyRootQueryMaker();
    if (!apart) return {};
    return [apart = std::move(apart), order = std::move(order), rows, key, walked]() -> DSXStudyRootQuery* {
        std::unique_ptr<DSXStudyRootQuery> query(apart());
        auto* own = dynamic_cast<StudyRootQuery*>(query.get());
        if (!own || (walked && !PlanWalks(own->Database(), key, rows))) return nullptr;
        own->Top(order, rows);
        return query.release();
    };
}

LocalStudySource::~LocalStudySource() {
    if (topMaker_.joinable()) topMaker_.join();
}

DSXStudyRootQuery* LocalStudySource::CreateTopStudiesQuery(int column, int rows, const StudyRootTags& key) {
    std::string order = TopOrder(column, rows);
    if (order.empty()) return nullptr;
    if (!topMade_.load(std::memory_order_acquire)) {
        // made once, beside the program: a connection takes longer to make than a search
        if (!topMaker_.joinable() && database_->IsOpen() && !database_->ConnectText().empty())
            topMaker_ = std::thread([this, connect = database_->ConnectText()] {
                auto own = std::make_unique<sitebase::CDatabase>();
                try {
                    if (own->OpenEx(connect)) {
                        TuneForSearches(*own);
                        top_ = std::move(own);
                    }
                } catch (const std::exception&) {
                }
                topMade_.store(true, std::memory_order_release);
            });
        return nullptr;
    }
    if (topMaker_.joinable()) topMaker_.join();
    if (!top_) return nullptr;
    if (platform::AllowedCpus() < 2) {
        // the plan stays as long as the connection's schema: asked once for each walk
        const int walk = TopWalk(key);
        if (walk < 0) return nullptr;
        std::optional<bool>& walks = topWalks_[static_cast<std::size_t>(walk)];
        if (!walks) walks = PlanWalks(*top_, key, rows);
        if (!*walks) return nullptr;
    }
    if (!findings_) findings_ = std::make_shared<StoreFindings>();
    auto* query = new StudyRootQuery(*top_, storage_, findings_, keepsSets_);
    query->Top(std::move(order), rows);
    return query;
}

DSXSeriesQuery* LocalStudySource::CreateDSXSeriesQuery(int) { return new SeriesQuery(*database_, keepsSets_); }

DSXEventHandler* LocalStudySource::CreateDSXEventHandler() {
    return new EventHandler(store_ ? store_->CreateDSXEventHandler() : nullptr);
}

DSXStudyQuery* LocalStudySource::CreateDSXStudyQuery() { return store_ ? store_->CreateDSXStudyQuery() : nullptr; }

DSXImageQuery* LocalStudySource::CreateDSXImageQuery(int) { return store_ ? store_->CreateDSXImageQuery(0) : nullptr; }

DSXImageManager* LocalStudySource::CreateDSXImageManager() {
    return store_ ? store_->CreateDSXImageManager() : nullptr;
}

DSXConfigManager* LocalStudySource::CreateDSXConfigManager() { return new ConfigManager(name_); }

}  // namespace korvia::viewer::studies
