/*
 * Backs a list in which a user searches and deletes the key images found under their user name. A
 * load reads the user's series from the store, keeps the image and presentation state records in a
 * cache and turns them into rows; a later search rebuilds the rows alone. A deletion takes row
 * indexes, finds the cached records by key image id and hands them to KeyImageManager, then drops
 * the rows and refreshes studies open in the tree. A load must therefore come first, or a deletion
 * finds nothing in the cache.
 */
#include "korvia/viewer/keyimages/KeyImageDeleteManager.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <set>

#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/StudyNode.h"
#include "korvia/viewer/Tree.h"

namespace korvia::viewer::keyimages {

namespace {

std::string UpdatedText(StoreTime t) {
    const std::time_t tt = static_cast<std::time_t>(t);
    std::tm tm{};
    localtime_r(&tt, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}

// The clock text is appended as given, which lets Find turn a day into its start or its end.
std::string DateText(const CalendarDate& d, const char* clock) {
    char text[40];
    std::snprintf(text, sizeof text, "%04d-%02d-%02d %s", d.year, d.month, d.day, clock);
    return text;
}

KeyImageRow RowOf(const KEY_IMAGE_SERIES_INFO& series, const KEY_IMAGE_INFO& image) {
    KeyImageRow row;
    row.studyUID = image.studyInstanceUID;
    row.user = series.creator;
    row.keyImageID = image.id;
    return row;
}

// Overwrites what the row held, so in ListOnce a matching study wins over the patient data of the
// series record.
void FromStudy(KeyImageRow& row, const KeyImageStudy& study) {
    row.patientID = study.patientID, row.patientsName = study.patientsName;
    row.modality = study.modality, row.description = study.description;
}

}  // namespace

KeyImageDeleteManager::KeyImageDeleteManager(KeyImageHost& host, KeyImageManager& manager, KeyImageStudySource& source)
    : host_(host), manager_(manager), source_(source) {}

// Null when the manager is not connected or its store does not implement the query interface, so
// callers must test the result.
IKeyImageStoreQuery* KeyImageDeleteManager::Query() {
    if (!manager_.IsConnected()) return nullptr;
    return dynamic_cast<IKeyImageStoreQuery*>(manager_.GetStore());
}

// Keeps the first word of the filter: "  DOE JOHN" gives "DOE", or "DOE*" with wildcards. A blank
// filter stays empty and gets no asterisk.
std::string KeyImageDeleteManager::NameKey(const std::string& filter, bool wildcards) {
    std::size_t b = 0;
    while (b < filter.size() && filter[b] == ' ') ++b;
    std::string key = filter.substr(b);
    if (const std::size_t blank = key.find(' '); blank != std::string::npos) key.resize(blank);
    if (wildcards && !key.empty()) key += '*';
    return key;
}

std::string KeyImageDeleteManager::Caption() const {
    const std::size_t n = rows_.size();
    return ViewerText(kTextDeleteTitle) + " - " + std::to_string(n) + " " +
           ViewerText(n < 2 ? kTextFoundSingular : kTextFoundPlural);
}

// Visits the images of the current search, so Search has to run first. The index given to the
// callback is the position within the series and starts again at 0 for the next one. A NextSeries
// or NextImage that fails early ends its loop even if the count promised more.
void KeyImageDeleteManager::Walk(IKeyImageStoreQuery& query,
                                 const std::function<void(const KEY_IMAGE_SERIES_INFO&, const KEY_IMAGE_INFO&, int)>& image) {
    const long count = query.GetSeriesCount();
    if (!query.FirstSeries()) return;
    for (long s = 0; s < count; ++s) {
        KEY_IMAGE_SERIES_INFO series;
        if (!query.NextSeries(series)) break;
        if (!query.FirstImage()) continue;
        const long images = query.GetImageCount();
        for (long i = 0; i < images; ++i) {
            KEY_IMAGE_INFO info;
            if (!query.NextImage(info)) break;
            image(series, info, static_cast<int>(i));
        }
    }
}

// The index comes from a single series, so rows of a later series land before or among those
// already listed. Clamping keeps the position valid: with 2 rows, index 5 appends at 2 and index
// -1 inserts at 0.
void KeyImageDeleteManager::Insert(KeyImageRow row, int index) {
    const std::size_t at = std::min(static_cast<std::size_t>(std::max(index, 0)), rows_.size());
    rows_.insert(rows_.begin() + static_cast<long>(at), std::move(row));
}

// Adds one row per study record with the image's study UID: none without a match, two if the UID
// is listed twice. With keepNames the patient names are collected too, without duplicates.
void KeyImageDeleteManager::ListEveryMatch(const KEY_IMAGE_SERIES_INFO& series, const KEY_IMAGE_INFO& image, int index,
                                           const std::vector<KeyImageStudy>& studies, bool keepNames) {
    for (const KeyImageStudy& study : studies) {
        if (study.studyUID != image.studyInstanceUID) continue;
        KeyImageRow row = RowOf(series, image);
        FromStudy(row, study);
        row.lastUpdated = UpdatedText(image.lastUpdate > 0 ? image.lastUpdate : series.lastUpdate);
        if (keepNames && std::find(names_.begin(), names_.end(), study.patientsName) == names_.end())
            names_.push_back(study.patientsName);
        Insert(std::move(row), index);
    }
}

// Adds exactly one row, even when no study matches; it then keeps the patient data of the series
// record. If several studies share the UID, the last one wins.
void KeyImageDeleteManager::ListOnce(const KEY_IMAGE_SERIES_INFO& series, const KEY_IMAGE_INFO& image, int index,
                                     const std::vector<KeyImageStudy>& studies) {
    KeyImageRow row = RowOf(series, image);
    row.patientID = series.patientID, row.patientsName = series.patientName;
    for (const KeyImageStudy& study : studies)
        if (study.studyUID == image.studyInstanceUID) FromStudy(row, study);
    row.lastUpdated = UpdatedText(image.lastUpdate);
    Insert(std::move(row), index);
}

// The three lists are cleared before the connection is tested, so without a store no rows remain
// and names_ holds just the all-patients entry.
void KeyImageDeleteManager::LoadKeyImages() {
    cache_.clear();
    rows_.clear();
    names_.assign(1, kAllPatients);
    IKeyImageStoreQuery* query = Query();
    if (!query) return;
    try {
        query->ClearSearch();
        query->Search("", host_.UserName(), "", "");
        std::vector<KeyImageStudy> studies;
        if (!source_.Studies("", studies)) studies.clear();
        const long count = query->GetSeriesCount();
        if (!query->FirstSeries()) return;
        for (long s = 0; s < count; ++s) {
            CachedSeries entry;
            if (!query->NextSeries(entry.series)) break;
            if (!query->FirstImage()) continue;
            const long images = query->GetImageCount();
            for (long i = 0; i < images; ++i) {
                KEY_IMAGE_INFO info;
                if (!query->NextImage(info)) break;
                PRESENTATION_STATE_INFO state;
                // The call takes no image id, so it has to follow the NextImage whose state is
                // wanted. Images and states grow in step, because Delete picks a state by its
                // image's position.
                query->GetPresentationState(state);
                entry.images.push_back(info);
                entry.states.push_back(std::move(state));
                ListEveryMatch(entry.series, info, static_cast<int>(i), studies, true);
            }
            cache_.push_back(std::move(entry));
        }
    } catch (...) {
        RethrowLoadFailure(host_);
    }
}

// RethrowLoadFailure turns any failure during the load into a KorviaException, so this one catch
// covers store errors too.
void KeyImageDeleteManager::Start() {
    try {
        LoadKeyImages();
    } catch (const KorviaException&) {
        source_.LoadFailedNotice();
    }
}

// Returns a text id for a rejected date range and 0 otherwise. A 0 does not mean that something
// was found: a missing store and a failed search give it as well. The rows are emptied before the
// dates are tested, so a rejected range also leaves an empty list.
unsigned KeyImageDeleteManager::Find(const std::string& patientFilter, std::optional<CalendarDate> from,
                                     std::optional<CalendarDate> to, CalendarDate today) {
    const std::string filter = patientFilter == kAllPatients ? std::string() : patientFilter;
    IKeyImageStoreQuery* query = Query();
    if (!query) return 0;
    rows_.clear();
    try {
        query->ClearSearch();
        std::vector<KeyImageStudy> patient;
        if (!source_.Studies(NameKey(filter, source_.DicomWildcards()), patient)) return 0;
        std::vector<std::string> uids;
        for (const KeyImageStudy& s : patient)
            if (std::find(uids.begin(), uids.end(), s.studyUID) == uids.end()) uids.push_back(s.studyUID);
        // Both days are inclusive, so today is allowed and both ends may be the same day. For 5
        // March 2024 alone the search runs from "2024-03-05 00:00:00" to "2024-03-05 23:59:59".
        if (from && *from > today) return kTextFromInFuture;
        if (to && *to > today) return kTextToInFuture;
        if (from && to && *from > *to) return kTextInvalidRange;
        const std::string fromText = from ? DateText(*from, "00:00:00") : std::string();
        const std::string toText = to ? DateText(*to, "23:59:59") : std::string();
        std::vector<KeyImageStudy> all;
        if (!source_.Studies("", all)) all.clear();
        const std::string user = host_.UserName();
        if (uids.empty()) {
            query->Search("", user, fromText, toText);
            Walk(*query, [&](const KEY_IMAGE_SERIES_INFO& s, const KEY_IMAGE_INFO& i, int index) {
                ListEveryMatch(s, i, index, all, false);
            });
            return 0;
        }
        for (const std::string& uid : uids) {
            query->Search(uid, user, fromText, toText);
            const bool found = query->GetSeriesCount() > 0;
            Walk(*query, [&](const KEY_IMAGE_SERIES_INFO& s, const KEY_IMAGE_INFO& i, int index) { ListOnce(s, i, index, all); });
            if (found) query->ClearSearch();
        }
    } catch (...) {
        // a failed search ends with what it listed
        host_.SetLoadFailed();
    }
    return 0;
}

bool KeyImageDeleteManager::StudyIsOpen(const std::string& studyUID) {
    CTree* tree = host_.Tree();
    for (int p = 0; tree && p < tree->GetPatientCount(); ++p)
        if (CPatientNode* patient = tree->GetPatient(p); patient && patient->FindStudy(studyUID)) return true;
    return false;
}

// Load reports its failures as KorviaException, which is why no store error is caught here.
void KeyImageDeleteManager::ReloadCurrent() {
    if (manager_.CurrentStudy().empty()) return;
    try {
        manager_.Load(manager_.CurrentStudy(), true);
    } catch (const KorviaException&) {
        host_.Message("Failed to reload Key Images from server.");
    }
}

// Takes indexes into rows_ in any order; duplicates and those out of range are dropped first, so
// with 5 rows {3, 1, 3, -1} becomes {1, 3}. Rows are handled one by one, and a store error can end
// the run partway. A row whose image was not deleted stays listed.
void KeyImageDeleteManager::Delete(std::vector<int> selected) {
    std::sort(selected.begin(), selected.end());
    selected.erase(std::unique(selected.begin(), selected.end()), selected.end());
    selected.erase(std::remove_if(selected.begin(), selected.end(),
                                  [&](int r) { return r < 0 || static_cast<std::size_t>(r) >= rows_.size(); }),
                   selected.end());
    if (selected.empty()) return;
    IKeyImageStoreQuery* query = Query();
    if (!query) return;
    if (!host_.AskYesNo(ViewerText(kTextConfirmDelete))) return;

    // Rows are noted here and erased after the loop, since erasing at once would shift the indexes
    // still waiting. The ordered set lets them go from the highest down: for rows 1 and 3, erasing
    // 1 first would move row 3 to 2.
    std::set<int> deletedRows;
    std::string lastName;
    for (int r : selected) {
        const KeyImageRow row = rows_[static_cast<std::size_t>(r)];
        lastName = row.patientsName;
        bool deleted = false;
        KEY_IMAGE_SERIES_INFO seriesRecord;
        // Starts as the store's series count for the study and drops by one when this deletion
        // takes the last image of a series. One series with one image goes from 1 to 0, and the
        // series record is deleted below; two such series go from 2 to 1, and it is not.
        long studySeries = 0;
        try {
            // the study's series as the store has them now, with their counts
            query->ClearSearch();
            query->OpenStudy(row.studyUID, true);
            studySeries = query->GetSeriesCount();
            std::vector<KEY_IMAGE_SERIES_INFO> work;
            if (query->FirstSeries())
                for (long s = 0; s < studySeries; ++s) {
                    KEY_IMAGE_SERIES_INFO info;
                    if (!query->NextSeries(info)) break;
                    info.count = static_cast<int>(query->GetImageCount());
                    work.push_back(info);
                }
            // A row carries just the key image id, while the manager also needs the series record
            // and presentation state, which come from the cache. An id not found there leaves the
            // row undeleted.
            for (auto entry = cache_.begin(); entry != cache_.end() && !deleted; ++entry) {
                auto image = std::find_if(entry->images.begin(), entry->images.end(),
                                          [&](const KEY_IMAGE_INFO& i) { return i.id == row.keyImageID; });
                if (image == entry->images.end()) continue;
                // This has to be a copy: the cache entry may be erased below, while DeleteSeries
                // still needs the record.
                seriesRecord = entry->series;
                auto listed = std::find_if(work.begin(), work.end(),
                                           [&](const KEY_IMAGE_SERIES_INFO& w) { return w.seriesUID == seriesRecord.seriesUID; });
                // a series the store no longer lists for the study keeps the cached count
                if (listed != work.end()) seriesRecord.count = listed->count;
                const std::size_t at = static_cast<std::size_t>(image - entry->images.begin());
                if (!manager_.Delete(*image, seriesRecord, entry->states[at])) break;
                deleted = true;
                if (listed != work.end() && --listed->count == 0) --studySeries;
                entry->images.erase(image);
                entry->states.erase(entry->states.begin() + static_cast<long>(at));
                // Erasing invalidates the iterator, so the loop must be left right after it.
                if (entry->images.empty()) cache_.erase(entry);
                break;
            }
        } catch (const KorviaException&) {
            throw;
        } catch (const KeyImageStoreError& e) {
            // the store failed while the row's study was read: nothing of this row was changed
            host_.Message(std::string("COM Key Image Exception (Delete): ") + e.what());
            break;
        }
        // Noted before the series record is deleted: the image removal has already been accepted,
        // so the row must go even if that next step fails and ends the loop.
        if (deleted) deletedRows.insert(r);
        if (deleted && studySeries <= 0) {
            try {
                seriesRecord.action = kActionRemove;
                query->DeleteSeries(seriesRecord);
            } catch (const KeyImageStoreError& e) {
                host_.Message(std::string("COM Key Image Exception (Save): ") + e.what());
                break;
            } catch (...) {
                host_.Message("Key Image Exception:  Unable to delete Key Images.");
            }
        }
        try {
            manager_.Reset(1);
        } catch (const KeyImageStoreError& e) {
            host_.Message(std::string("COM Key Image Exception (Reset): ") + e.what());
        }
        if (deleted && StudyIsOpen(row.studyUID)) {
            try {
                // The order matters, because Load adds missing images but removes none. Without
                // the refresh before it, the deleted image would stay in the tree.
                manager_.RefreshAfterDelete(row.studyUID);
                manager_.Load(row.studyUID, true);
            } catch (...) {
                host_.Message("Failed to reload Key Images from server.");
            }
        }
    }
    // exactly the rows whose key image went leave the list
    for (auto it = deletedRows.rbegin(); it != deletedRows.rend(); ++it) rows_.erase(rows_.begin() + *it);
    // When no remaining row shows the patient handled last, the full load runs again and rebuilds
    // names_, so a name without key images disappears. It also replaces a filtered list by the
    // full one.
    const bool nameLeft = std::any_of(rows_.begin(), rows_.end(), [&](const KeyImageRow& k) { return k.patientsName == lastName; });
    if (!deletedRows.empty() && !nameLeft) Start();
    ReloadCurrent();
}

void KeyImageDeleteManager::Close() { ReloadCurrent(); }

void KeyImageDeleteManager::Destroyed() {
    CTree* tree = host_.Tree();
    for (int p = 0; tree && p < tree->GetPatientCount(); ++p)
        if (CPatientNode* patient = tree->GetPatient(p))
            for (int s = 0; s < patient->GetStudyCount(); ++s)
                if (CStudyNode* study = patient->GetStudy(s)) {
                    // A store error is swallowed per study, so the studies after it are still
                    // closed.
                    try {
                        manager_.CloseStudy(study->GetStudyUID());
                    } catch (const KeyImageStoreError&) {
                    }
                }
}

}  // namespace korvia::viewer::keyimages
