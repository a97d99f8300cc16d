// The local database source of the study manager: study-root and series queries over the study
// index, every key value bound as a parameter. The images of its studies (headers, pixels, and
// the per-window keeping of their headers) come from the image store: the data-source plug-in's
// objects that read the local store. The other objects answer for a source whose studies are
// all stored here.
#pragma once

#include <array>
#include <atomic>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "korvia/dsx/DSXObjectFactory.h"
#include "korvia/sitebase/Odbc.h"

namespace korvia::viewer::studies {

// The SQL of a study-root key: the WHERE conditions and their values in order. Throws
// std::invalid_argument for a modality key that is not a list of quoted codes.
struct StudyIndexQuery {
    std::string sql;
    std::vector<sitebase::odbc::Value> parameters;
};
StudyIndexQuery BuildStudyIndexQuery(const StudyRootTags& key, sitebase::odbc::Kind kind);

// The SQL order of the texts a study list shows in a column (StudyColumn), as the list sorts
// them: letters without case, then with it. Empty for a column whose texts the list makes
// otherwise (dates, numbers) or that the index has no column for.
std::string StudyListOrder(int column);

// The same search's first `rows` studies in `order` (StudyListOrder), for SQLite: the studies are
// picked by what the indexes hold, and only theirs are read whole. A top the name order's index
// gives comes in the index's order, the studies without a patient first, and is not sorted again.
StudyIndexQuery BuildTopStudiesQuery(const StudyRootTags& key, const std::string& order, int rows);

// The same search as `parts` queries on SQLite whose rows, one query's after another's, are the
// rows of the whole search in the order it gives them: ranges of the study rows, for a search
// that walks them all in their order. Empty where the search is not cut so (a condition an index
// may serve, or fewer rows than parts pay for).
std::vector<StudyIndexQuery> BuildStudyIndexParts(const StudyRootTags& key, sitebase::CDatabase& database,
                                                  std::size_t parts);

// A DICOM matching value ("*" any run, "?" one character) as a LIKE pattern with "!" escaping.
std::string LikePattern(const std::string& value);

// "ONLINE" when the study's folder below the store holds a file in a series folder, else
// "OFFLINE"; "ONLINE" without a store folder to look in.
std::string LocalAvailability(const std::string& storage, const std::string& studyUID);

// A person-name key against a stored name, component by component: the key's family part
// matches the family part, its given part the given part, and so on; an empty or "*" part
// matches anything. Letters match regardless of case. A key without "=" groups is tried on each
// group of the name. A key with groups compares group by group.
bool MatchPersonName(const std::string& key, const std::string& name);
// The same for a key and a name that are the program's text (UTF-8), letters without case in
// every script the study sets hold.
bool MatchPersonNameText(const std::string& key, const std::string& name);

class StoreFindings;
class PartConnections;

class LocalStudySource : public DSXObjectFactory {
public:
    explicit LocalStudySource(sitebase::CDatabase& database, std::string name = "Local")
        : database_(&database), name_(std::move(name)) {}
    ~LocalStudySource() override;

    std::string GetIdentifier() override { return dsx_source::kLocalDatabase; }
    void SetDatabase(sitebase::CDatabase* database) override {
        if (database) database_ = database;
    }
    void SetAuditTrail(korvia::audit::AuditLog*, unsigned char) override {}
    DSXStudyRootQuery* CreateDSXStudyRootQuery() override;
    // Made here, called on any thread: a study query on a connection of its own to the same
    // database, closed with the query, so that it may open while this source's connection serves
    // the program. It gives null when that connection cannot be made.
    std::function<DSXStudyRootQuery*()> ApartStudyRootQueryMaker();
    // A query of the first `rows` studies the search `key` finds, in the order the list shows
    // them sorted by `column`, on a connection of this source's own kept for them: it may run
    // while the search itself reads on the program's connection. Null where no such order can be
    // asked (not SQLite, a column the list orders otherwise; on one CPU, a top the name order's
    // index does not give at once) or while that connection is still being made (the first call
    // starts making it).
    DSXStudyRootQuery* CreateTopStudiesQuery(int column, int rows, const StudyRootTags& key);
    // The same top as a query made by the maker on any thread, on a connection of its own
    // (closed with it), as ApartStudyRootQueryMaker's; an empty maker where none can be asked,
    // and on one CPU a maker that gives null where the index does not give the top at once.
    std::function<DSXStudyRootQuery*()> ApartTopStudiesQueryMaker(int column, int rows, const StudyRootTags& key);
    DSXStudyQuery* CreateDSXStudyQuery() override;
    DSXSeriesQuery* CreateDSXSeriesQuery(int remote) override;
    // Null without an image store: the study then opens with no images.
    DSXImageQuery* CreateDSXImageQuery(int remote) override;
    DSXEventHandler* CreateDSXEventHandler() override;
    DSXImageManager* CreateDSXImageManager() override;
    DSXConfigManager* CreateDSXConfigManager() override;
    int SetUserName(const std::string& userName) override {
        userName_ = userName;
        return 1;
    }
    int GetUserName(std::string* userName) override {
        if (userName) *userName = userName_;
        return userName ? 1 : 0;
    }
    void SetCallback(DSXRelayFunction) override {}
    void SetDICOMLibrary(korvia::objects::CDICOMLibrary*) override {}

    // The factory whose local objects (remote 0) read the stored files; it stays the caller's.
    void SetImageStore(DSXObjectFactory* store) { store_ = store; }
    DSXObjectFactory* ImageStore() const { return store_; }

    // The store's folder, where each study has a folder named by its UID. Set, a study whose
    // folder holds no file (its files were deleted) is listed "OFFLINE" instead of "ONLINE".
    void SetStorageFolder(std::string folder) { storage_ = std::move(folder); }
    const std::string& StorageFolder() const { return storage_; }

    sitebase::CDatabase& Database() { return *database_; }
    const std::string& Name() const { return name_; }

private:
    // The ORDER BY of a top read apart by `rows` rows of that column; empty where none is.
    std::string TopOrder(int column, int rows) const;
    sitebase::CDatabase* database_;
    DSXObjectFactory* store_ = nullptr;
    std::string name_;
    std::string storage_;
    std::string userName_;
    bool tuned_ = false;
    std::shared_ptr<StoreFindings> findings_;  // what the queries found in the store, kept across them
    // whether its index was seen keeping the studies' character sets (then it always does)
    std::shared_ptr<std::atomic<bool>> keepsSets_ = std::make_shared<std::atomic<bool>>(false);
    // the connections on which the queries read long searches in parts, kept across them
    std::shared_ptr<PartConnections> parts_;
    std::string partsConnect_;
    // the connection of the top studies' queries, made on a thread of its own
    std::unique_ptr<sitebase::CDatabase> top_;
    std::thread topMaker_;
    std::atomic<bool> topMade_{false};
    // on one CPU, whether top_'s plans of the top by name walk its index: the whole list's, a typed start's
    std::array<std::optional<bool>, 2> topWalks_;
};

}  // namespace korvia::viewer::studies
