/*
 * Refills the study index from the image files in a three-level folder store, walking that store
 * twice through one routine. The first walk counts images and gathers the study folder names; the
 * count goes into the question and the progress range, the names tell a server index which studies
 * to empty. The second walk runs inside a transaction that also holds the emptying, and hands each
 * image to the updater. A cancel or an exception there rolls back both. The counting walk must
 * come first and run once, since its totals are added up and not reset.
 */
#include "Rebuild.h"

#include <strings.h>

#include <cstdio>
#include <filesystem>
#include <vector>

#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/Odbc.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/sitebase/Stations.h"
#include "korvia/studyindex/DataProvider.h"
#include "kvdkt/kvdkt.h"

namespace fs = std::filesystem;

namespace korvia::tools {

namespace {

void LogDb(const std::string& text) { sitebase::Log(text, sitebase::DB); }

// Gives the folder's entries without throwing on a file system error: a folder that cannot be
// opened yields an empty list, and an error midway ends the list there.
std::vector<fs::directory_entry> Entries(const fs::path& folder) {
    std::vector<fs::directory_entry> entries;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) entries.push_back(*it);
    return entries;
}

// A format with one %d may leave out `second`: printf ignores surplus arguments. Text beyond 255
// characters is cut.
std::string Formatted(const char* format, int first, int second = 0) {
    char text[256];
    std::snprintf(text, sizeof text, format, first, second);
    return text;
}

}  // namespace

// "a.DCM" has 5 characters and is compared from offset 1. The length test refuses a bare ".dcm"
// and keeps the offset from wrapping below zero on shorter names.
bool IsImageName(const std::string& name) {
    return name.size() > 4 && ::strcasecmp(name.c_str() + name.size() - 4, ".dcm") == 0;
}

CRebuild::CRebuild(studyindex::IndexContext& index, int applicationID, const std::string& connectionString,
                   std::function<bool(const std::string&)> ask,
                   std::function<std::unique_ptr<ProgressWindow>(CProgressBar&)> window)
    : applicationID_(applicationID), ask_(std::move(ask)) {
    storageDir_ = sitebase::GetRegLocalMachineStr("Storage Dir", 1);
    progress_ = std::make_unique<CProgressBar>(std::move(window));
    updater_ = std::make_unique<studyindex::DatabaseUpdater>(index, connectionString);
    LogDb("Rebuilding database...");
}

CRebuild::~CRebuild() {
    updater_.reset();
    progress_.reset();
}

void CRebuild::Run() {
    progress_->Start("Rebuild Database - Searching Directories...", 0, 100, 1, 0);
    if (!WalkStore(Walk::Counting)) return;
    if (ask_) {
        progress_->EnableCancel(false);
        bool yes = ask_(Formatted("There are %d images to add to the database.  This could take several minutes.  Proceed?",
                                  total_));
        progress_->EnableCancel(true);
        if (!yes) {
            LogDb("Rebuild cancelled: the index keeps its rows");
            return;
        }
    }
    sitebase::CDatabase& db = updater_->Connection();
    bool sharedStore = false;
    if (updater_->KeepsHolders()) {
        // Two stations under one title are one holder: a rebuild of either would drop the other's.
        auto claim = sitebase::ClaimStationTitle(db, updater_->StationTitle(), storageDir_);
        if (!claim.otherPlace.empty()) {
            const std::string text =
                sitebase::SharedTitleText(updater_->StationTitle(), claim.otherPlace, "The index is not rebuilt");
            LogDb(text);
            throw RebuildRefused(text);
        }
        sharedStore = claim.sharedStore;
    }
    const std::vector<sitebase::odbc::Value> station = {updater_->StationTitle()};
    // Other stations' receivers write the shared index meanwhile: a transaction the server
    // chose as a deadlock's victim, or that met another writer's rows, is tried again.
    constexpr int kAttempts = 5;
    for (int attempt = 1;; ++attempt) {
        // A rollback also removes the temporary table made below, so the next attempt can create
        // it under the same name.
        sitebase::odbc::Begin(db);
        try {
            progress_->SetTitle("Rebuild Database - Emptying tables...");
            // In a store other stations share, the files only they hold are theirs: walking them
            // makes this station no holder of them.
            if (sharedStore)
                sitebase::odbc::Statement(db).Execute(
                    "CREATE TEMPORARY TABLE \"KorviaOthers\" ON COMMIT DROP AS SELECT DISTINCT h.\"SOPInstanceUID\" "
                    "FROM \"ImageHolder\" h WHERE h.\"Station\" <> ? AND NOT EXISTS (SELECT 1 FROM \"ImageHolder\" m "
                    "WHERE m.\"SOPInstanceUID\" = h.\"SOPInstanceUID\" AND m.\"Station\" = ?)",
                    {station[0], station[0]});
            // `studies_` has the folder names from the counting walk, including folders without an
            // image; the rows of such a study go and none replace them.
            if (updater_->Kind() == sitebase::odbc::Kind::SQLite)
                updater_->EmptyDatabase();
            else
                updater_->EmptyStudies(studies_);
            // Set anew on each attempt, because a failed one leaves the bar and `running_` where
            // it stopped.
            progress_->SetRange(0, total_);
            progress_->SetPos(0);
            running_ = 0;
            progress_->SetTitle("Rebuild Database - Adding Images...");
            if (!WalkStore(Walk::Adding)) {
                sitebase::odbc::Rollback(db);
                LogDb("Rebuild cancelled: the index keeps its rows");
                return;
            }
            // The list had to be taken before the walk, which makes this station a holder of what
            // it adds. Say X is held by another station alone and Y by both: only X is listed, so
            // after the walk this station's holding of X is deleted and that of Y stays.
            if (sharedStore)
                sitebase::odbc::Statement(db).Execute(
                    "DELETE FROM \"ImageHolder\" WHERE \"Station\" = ? AND \"SOPInstanceUID\" IN (SELECT "
                    "\"SOPInstanceUID\" FROM \"KorviaOthers\")",
                    station);
            // Inside the try, so a conflict reported only at commit is also tried again.
            sitebase::odbc::Commit(db);
            break;
        } catch (const sitebase::CDBException& e) {
            // A rollback that fails too must not hide the first error, which the `throw` below
            // passes on.
            try {
                sitebase::odbc::Rollback(db);
            } catch (...) {
            }
            // Attempts 1 to 4 go round again on PostgreSQL, the fifth passes the error on; other
            // databases get one attempt.
            if (updater_->Kind() != sitebase::odbc::Kind::PostgreSQL || attempt >= kAttempts) throw;
            LogDb(std::string("The rebuild is tried again after a conflict with another writer: ") + e.what());
        } catch (...) {
            try {
                sitebase::odbc::Rollback(db);
            } catch (...) {
            }
            throw;
        }
    }
    LogDb("Rebuilding database complete");
    // Compacting needs the writers stopped and no transaction open: after the swap.
    if (updater_->Kind() != sitebase::odbc::Kind::PostgreSQL) {
        progress_->SetText("Compacting database...");
        updater_->CompactDatabase();
    }
}

// Returns false only on a cancel.
bool CRebuild::WalkStore(Walk kind) {
    for (const auto& study : Entries(storageDir_)) {
        std::error_code ec;
        if (!study.is_directory(ec)) continue;
        if (kind == Walk::Counting) studies_.push_back(study.path().filename().string());
        for (const auto& series : Entries(study.path())) {
            if (!series.is_directory(ec)) continue;
            for (const auto& image : Entries(series.path())) {
                // Asked before the name test, so a cancel also takes effect among files that are
                // not images.
                if (progress_->IsCancelled()) return false;
                if (!image.is_regular_file(ec) || !IsImageName(image.path().filename().string())) continue;
                if (kind == Walk::Counting) {
                    ++total_;
                    progress_->SetText(Formatted("Total images: %d", total_));
                } else {
                    // Counted before the file is read, so a damaged one still moves the bar and
                    // the text on.
                    ++running_;
                    AddImage(image.path().string());
                    progress_->SetText(Formatted("Adding image: %d of %d", running_, total_));
                    progress_->StepIt();
                }
            }
        }
    }
    return true;
}

void CRebuild::AddImage(const std::string& path) {
    try {
        kvdkt::CDICOMFile file(applicationID_);
        file.Open(path, true);
        studyindex::DICOMFileDataProvider provider(file);
        updater_->UpdateDatabase(provider, false);
    } catch (const kvdkt::CDICOMException& e) {
        // An unreadable file costs only its own rows. Database errors are not caught here: they
        // must reach `Run`, which rolls back.
        LogDb("There was an error processing the file: " + path + " \nError:\t" + e.GetMessageString());
    }
}

}  // namespace korvia::tools
