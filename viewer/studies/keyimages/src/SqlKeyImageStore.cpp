/*
 * Keeps key images, their series and their presentation states in two SQL tables reached through
 * ODBC. Added images first wait in pending_ under their study, and a later PutKeyImageSeries call
 * writes them into a new or existing series; removals go to the database at once. For reading,
 * OpenStudy or Search loads the series list, NextSeries loads the images of the series it returns,
 * NextImage picks the current image and GetPresentationState decodes its state. changed_ remembers
 * the studies written to since they were last opened or closed.
 */
#include "korvia/viewer/keyimages/SqlKeyImageStore.h"

#include <chrono>
#include <cstdio>
#include <ctime>
#include <random>

#include "korvia/sitebase/Odbc.h"

namespace korvia::viewer::keyimages {

namespace odbc = sitebase::odbc;

namespace {

// The order is a contract: LoadSeries reads these columns by number from 1 to 7, and the INSERT in
// PutKeyImageSeries binds its values in the same sequence.
constexpr const char* kSeriesColumns =
    "SeriesUID, StudyUID, PatientID, PatientName, Creator, Stored, Updated";

// Whole seconds since the system clock's epoch, the scale on which Search compares its bounds with
// the Stored column.
StoreTime Now() {
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
}

// Every database failure leaves as the store's own error, with the driver's words.
template <class F>
auto Guard(const char* where, F&& f) {
    try {
        return f();
    } catch (const KeyImageStoreError&) {
        // Passed on unchanged, so a message such as "belongs to another user" does not get a
        // second prefix.
        throw;
    } catch (const std::exception& e) {
        throw KeyImageStoreError(std::string(where) + ": " + e.what());
    }
}

// A NULL column reads as an empty text here and as 0 in Int, so callers cannot tell NULL from
// those values.
std::string Text(odbc::Statement& s, int column) { return s.Text(column).value_or(std::string()); }
std::int64_t Int(odbc::Statement& s, int column) { return s.Integer(column).value_or(0); }

// Separators of the state text; a text's own '%', RS and US are escaped.
constexpr char kRecord = '\x1e', kUnit = '\x1f';
std::string Escape(const std::string& t) {
    std::string out;
    for (char c : t) {
        // The percent sign must be escaped too, or a text that really contains "%1E" would come
        // back as a separator. It is stored as "%251E" and decodes to "%1E" again.
        if (c == '%' || c == kRecord || c == kUnit) {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", static_cast<unsigned char>(c));
            out += hex;
        } else {
            out += c;
        }
    }
    return out;
}
std::string Unescape(const std::string& t) {
    std::string out;
    for (std::size_t i = 0; i < t.size(); ++i) {
        // Expects text made by Escape, where two hex digits follow each percent sign. The scan
        // moves past the digits it has used, so a decoded percent sign is not decoded again. A
        // percent sign with fewer than two characters after it is kept as it is.
        if (t[i] == '%' && i + 2 < t.size()) {
            out += static_cast<char>(std::stoi(t.substr(i + 1, 2), nullptr, 16));
            i += 2;
        } else {
            out += t[i];
        }
    }
    return out;
}
std::vector<std::string> Split(const std::string& t, char separator) {
    // Starts with one part, so an empty text gives one empty part and n separators give n + 1
    // parts, with empty fields preserved in their places.
    std::vector<std::string> parts(1);
    for (char c : t) {
        if (c == separator) parts.emplace_back();
        else parts.back() += c;
    }
    return parts;
}

}  // namespace

// Existing tables are kept with their contents, so a store can be constructed repeatedly on one
// database. No foreign key links the tables, so the code itself must remove the images of a
// deleted series. A failure here throws, and no store is made.
SqlKeyImageStore::SqlKeyImageStore(sitebase::CDatabase& database) : db_(database) {
    Guard("creating the key-image tables", [&] {
        odbc::Statement s(db_);
        s.Execute(
            "CREATE TABLE IF NOT EXISTS KeyImageSeries (SeriesUID VARCHAR(64) PRIMARY KEY, StudyUID VARCHAR(64) NOT NULL, "
            "PatientID VARCHAR(64), PatientName VARCHAR(256), Creator VARCHAR(256) NOT NULL, Stored BIGINT NOT NULL, "
            "Updated BIGINT NOT NULL)");
        s.Execute(
            "CREATE TABLE IF NOT EXISTS KeyImage (ImageID VARCHAR(64) PRIMARY KEY, SeriesUID VARCHAR(64) NOT NULL, "
            "SOPInstanceUID VARCHAR(64) NOT NULL, SOPClassUID VARCHAR(64), StudyUID VARCHAR(64) NOT NULL, "
            "SeriesInstanceUID VARCHAR(64), Updated BIGINT NOT NULL, Position BIGINT NOT NULL, State TEXT)");
        return 0;
    });
}

// Opens nothing: it reports whether the database is already open, and of the address it checks
// only that it is not empty.
bool SqlKeyImageStore::Connect(const std::string& address) {
    connected_ = db_.IsOpen() && !address.empty();
    return connected_;
}

std::string SqlKeyImageStore::NewUID() {
    // One generator serves every store in the process and is not locked, so calls from several
    // threads must not overlap. The shift leaves 63 bits, at most 19 digits, so with its prefix
    // the UID has at most 24 characters and fits the VARCHAR(64) columns.
    static std::mt19937_64 random{std::random_device{}()};
    return "2.25." + std::to_string(random() >> 1);
}

// Scope 1 drops the images waiting to be stored, scope 2 the loaded lists and the reading
// position; another value does nothing. The change marks in changed_ survive both.
void SqlKeyImageStore::Reset(int scope) {
    if (scope == 1) pending_.clear();
    if (scope == 2) {
        series_.clear(), images_.clear(), states_.clear();
        nextSeries_ = nextImage_ = 0;
        current_.reset();
    }
}

// Images added for this study but not yet written by PutKeyImageSeries are discarded here.
void SqlKeyImageStore::CloseStudy(const std::string& studyUID) {
    pending_.erase(studyUID);
    changed_.erase(studyUID);
}

void SqlKeyImageStore::PutKeyImage(const KEY_IMAGE_INFO& info, const PRESENTATION_STATE_INFO& state, std::string* id) {
    if (info.action == kActionRemove) {
        Guard("removing a key image", [&] {
            odbc::Statement s(db_);
            // Works on stored rows only; an image still waiting in pending_ is not affected by its
            // id.
            s.Execute("DELETE FROM KeyImage WHERE ImageID = ?", {info.id});
            return 0;
        });
        // The study is marked even if no row had that id, since the number of deleted rows is not
        // looked at.
        changed_.insert(info.studyInstanceUID);
        if (id) *id = info.id;
        return;
    }
    if (info.action != kActionAdd) throw KeyImageStoreError("PutKeyImage: unknown action " + std::to_string(info.action));
    if (info.sopInstanceUID.empty() || info.studyInstanceUID.empty())
        throw KeyImageStoreError("PutKeyImage: the image has no SOP or study instance UID");
    Pending p{info, state};
    // The id is given now, before anything is stored, and later becomes the ImageID. The caller
    // can therefore keep it from this call on; an id already in info is ignored.
    p.info.id = NewUID();
    if (id) *id = p.info.id;
    pending_[info.studyInstanceUID].push_back(std::move(p));
    changed_.insert(info.studyInstanceUID);
}

// A series that does not exist counts 0, just like one without images.
int SqlKeyImageStore::ImageCount(const std::string& seriesUID) {
    return Guard("counting key images", [&] {
        odbc::Statement s(db_);
        s.Execute("SELECT COUNT(*) FROM KeyImage WHERE SeriesUID = ?", {seriesUID});
        return s.Fetch() ? static_cast<int>(Int(s, 1)) : 0;
    });
}

void SqlKeyImageStore::PutKeyImageSeries(const KEY_IMAGE_SERIES_INFO& info) {
    const StoreTime now = Now();
    if (info.action != kActionAdd && info.action != kActionAppend) {
        // A record after removals: a series left without images goes.
        if (!info.seriesUID.empty() && ImageCount(info.seriesUID) == 0) DeleteSeries(info);
        return;
    }
    auto found = pending_.find(info.studyInstanceUID);
    // With nothing waiting the call ends quietly, so no series without images is created.
    if (found == pending_.end() || found->second.empty()) return;
    if (info.creator.empty()) throw KeyImageStoreError("PutKeyImageSeries: the series has no creator");
    Guard("storing a key-image series", [&] {
        odbc::Statement s(db_);
        std::string uid = info.seriesUID;
        int position = 0;
        if (info.action == kActionAppend) {
            s.Execute("SELECT Creator, StudyUID FROM KeyImageSeries WHERE SeriesUID = ?", {uid});
            if (!s.Fetch()) throw KeyImageStoreError("PutKeyImageSeries: no key-image series " + uid);
            const std::string creator = Text(s, 1), study = Text(s, 2);
            // The cursor is closed before the statement is used again, because ODBC refuses a new
            // execution while one is open. Both texts were copied out before that.
            s.Close();
            if (creator != info.creator)
                throw KeyImageStoreError("PutKeyImageSeries: the series " + uid + " belongs to another user");
            if (study != info.studyInstanceUID)
                throw KeyImageStoreError("PutKeyImageSeries: the series " + uid + " belongs to another study");
            s.Execute("SELECT MAX(Position) FROM KeyImage WHERE SeriesUID = ?", {uid});
            // New images go after the stored ones: a highest position of 4 makes the next one 5.
            // MAX over no rows is NULL, which Int reads as 0, so numbering then starts at 1; a new
            // series starts at 0.
            if (s.Fetch()) position = static_cast<int>(Int(s, 1)) + 1;
            s.Close();
            // Only Updated moves. Stored keeps the time of creation, so the series holds its place
            // in the list ordered by Stored.
            s.Execute("UPDATE KeyImageSeries SET Updated = ? WHERE SeriesUID = ?", {now, uid});
        } else {
            uid = NewUID();
            s.Execute("INSERT INTO KeyImageSeries (" + std::string(kSeriesColumns) + ") VALUES (?, ?, ?, ?, ?, ?, ?)",
                      {uid, info.studyInstanceUID, info.patientID, info.patientName, info.creator, now, now});
        }
        // Images get their positions in the order in which they were added, and LoadImages returns
        // them in that order.
        for (const Pending& p : found->second)
            s.Execute("INSERT INTO KeyImage (ImageID, SeriesUID, SOPInstanceUID, SOPClassUID, StudyUID, "
                      "SeriesInstanceUID, Updated, Position, State) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?)",
                      {p.info.id, uid, p.info.sopInstanceUID, p.info.sopClassUID, p.info.studyInstanceUID,
                       p.info.seriesInstanceUID, now, static_cast<std::int64_t>(position++), EncodeState(p.state)});
        return 0;
    });
    // Reached only when every statement succeeded; an exception leaves the waiting images in the
    // queue. The iterator is still valid because nothing in between changes pending_.
    pending_.erase(found);
    changed_.insert(info.studyInstanceUID);
}

void SqlKeyImageStore::DeleteSeries(const KEY_IMAGE_SERIES_INFO& info) {
    Guard("deleting a key-image series", [&] {
        odbc::Statement s(db_);
        // Images go first. If the second statement fails, the series is still listed, and no
        // images are left without a series row.
        s.Execute("DELETE FROM KeyImage WHERE SeriesUID = ?", {info.seriesUID});
        s.Execute("DELETE FROM KeyImageSeries WHERE SeriesUID = ?", {info.seriesUID});
        return 0;
    });
    changed_.insert(info.studyInstanceUID);
}

// The where text is pasted into the statement, so it must consist of fixed conditions with a ? for
// each value, in the order of values. The old lists and the current image are dropped before the
// query runs.
void SqlKeyImageStore::LoadSeries(const std::string& where, const std::vector<std::string>& values) {
    series_.clear(), images_.clear(), states_.clear();
    nextSeries_ = nextImage_ = 0;
    current_.reset();
    Guard("reading key-image series", [&] {
        odbc::Statement s(db_);
        std::vector<odbc::Value> parameters(values.begin(), values.end());
        // a bound named in `where` as a number
        for (auto& p : parameters)
            if (const auto* t = std::get_if<std::string>(&p); t && !t->empty() && t->front() == '#')
                p = static_cast<std::int64_t>(std::stoll(t->substr(1)));
        // Stored counts whole seconds, so the UID settles the order of series stored within the
        // same second.
        s.Execute("SELECT " + std::string(kSeriesColumns) + " FROM KeyImageSeries" + where + " ORDER BY Stored, SeriesUID",
                  parameters);
        while (s.Fetch()) {
            KEY_IMAGE_SERIES_INFO r;
            r.seriesUID = Text(s, 1), r.studyInstanceUID = Text(s, 2), r.patientID = Text(s, 3);
            r.patientName = Text(s, 4), r.creator = Text(s, 5), r.stored = Int(s, 6), r.lastUpdate = Int(s, 7);
            series_.push_back(r);
        }
        s.Close();
        // Counting waits until all the series are read, because the one statement cannot run a
        // second query while its first cursor is open.
        for (auto& r : series_) {
            s.Execute("SELECT COUNT(*) FROM KeyImage WHERE SeriesUID = ?", {r.seriesUID});
            r.count = s.Fetch() ? static_cast<int>(Int(s, 1)) : 0;
            s.Close();
        }
        return 0;
    });
}

void SqlKeyImageStore::LoadImages(const std::string& seriesUID) {
    images_.clear(), states_.clear();
    nextImage_ = 0;
    current_.reset();
    Guard("reading key images", [&] {
        odbc::Statement s(db_);
        s.Execute("SELECT ImageID, SeriesUID, SOPInstanceUID, SOPClassUID, StudyUID, SeriesInstanceUID, Updated, State "
                  "FROM KeyImage WHERE SeriesUID = ? ORDER BY Position, ImageID",
                  {seriesUID});
        while (s.Fetch()) {
            KEY_IMAGE_INFO r;
            r.id = Text(s, 1), r.seriesUID = Text(s, 2), r.sopInstanceUID = Text(s, 3), r.sopClassUID = Text(s, 4);
            r.studyInstanceUID = Text(s, 5), r.seriesInstanceUID = Text(s, 6), r.lastUpdate = Int(s, 7);
            r.action = kActionAdd;
            images_.push_back(r);
            // states_ runs parallel to images_, with the same index for the same image. The text
            // stays encoded until GetPresentationState asks for it.
            states_.push_back(Text(s, 8));
        }
        return 0;
    });
}

void SqlKeyImageStore::OpenStudy(const std::string& studyUID, bool) {
    LoadSeries(" WHERE StudyUID = ?", {studyUID});
    // The mark is cleared after loading, so a failed load leaves the study marked as changed.
    changed_.erase(studyUID);
}

bool SqlKeyImageStore::HasChanges(const std::string& studyUID) { return changed_.count(studyUID) != 0; }

// Rewinds the list without querying again; the result tells whether there is anything to step
// through.
bool SqlKeyImageStore::FirstSeries() {
    nextSeries_ = 0;
    return !series_.empty();
}

bool SqlKeyImageStore::NextSeries(KEY_IMAGE_SERIES_INFO& info) {
    if (nextSeries_ >= series_.size()) return false;
    info = series_[nextSeries_++];
    // Replaces the images of the previous series and rewinds to the first one, so NextImage can
    // follow directly. There is no current image until it does.
    LoadImages(info.seriesUID);
    return true;
}

bool SqlKeyImageStore::FirstImage() {
    nextImage_ = 0;
    return !images_.empty();
}

bool SqlKeyImageStore::NextImage(KEY_IMAGE_INFO& info) {
    if (nextImage_ >= images_.size()) return false;
    // Remembers the index before it advances, for GetPresentationState. When the list runs out,
    // the last image returned stays current.
    current_ = nextImage_;
    info = images_[nextImage_++];
    return true;
}

void SqlKeyImageStore::GetPresentationState(PRESENTATION_STATE_INFO& state) {
    // Every place that clears states_ also resets current_, so an index held here is valid in
    // states_.
    if (!current_) throw KeyImageStoreError("GetPresentationState: no current key image");
    state = DecodeState(states_[*current_]);
}

// An empty argument sets no condition, so four empty ones list every series. Both time bounds are
// inclusive. A malformed time throws before LoadSeries runs, which leaves the earlier result in
// place.
void SqlKeyImageStore::Search(const std::string& studyUID, const std::string& user, const std::string& from,
                              const std::string& to) {
    std::string where;
    std::vector<std::string> values;
    auto add = [&](const std::string& condition, const std::string& value) {
        where += where.empty() ? " WHERE " : " AND ";
        where += condition;
        values.push_back(value);
    };
    if (!studyUID.empty()) add("StudyUID = ?", studyUID);
    if (!user.empty()) add("Creator = ?", user);
    for (const auto& [text, condition] : {std::pair{from, "Stored >= ?"}, std::pair{to, "Stored <= ?"}}) {
        if (text.empty()) continue;
        const std::optional<StoreTime> t = ParseLocalTime(text);
        if (!t) throw KeyImageStoreError("Search: the date-time \"" + text + "\" is not YYYY-MM-DD hh:mm:ss");
        // Stored is a BIGINT column, so the bound must reach the database as a number. The leading
        // # tells LoadSeries to convert it: "#1700000000" is bound as the integer 1700000000.
        add(condition, "#" + std::to_string(*t));
    }
    LoadSeries(where, values);
}

void SqlKeyImageStore::ClearSearch() {
    series_.clear(), images_.clear(), states_.clear();
    nextSeries_ = nextImage_ = 0;
    current_.reset();
}

std::optional<StoreTime> SqlKeyImageStore::ParseLocalTime(const std::string& text) {
    std::tm tm{};
    int consumed = 0;
    // %n records how many characters were read and is not counted among the six results. Comparing
    // it with the length rejects text after the seconds.
    if (std::sscanf(text.c_str(), "%4d-%2d-%2d %2d:%2d:%2d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour,
                    &tm.tm_min, &tm.tm_sec, &consumed) != 6 ||
        consumed != static_cast<int>(text.size()))
        return std::nullopt;
    // tm counts years from 1900 and months from 0, so 2024-03-05 becomes 124 and 2. The -1 lets
    // mktime work out whether daylight saving time applies.
    tm.tm_year -= 1900, tm.tm_mon -= 1, tm.tm_isdst = -1;
    const std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return static_cast<StoreTime>(t);
}

// The text is a sequence of records: six head fields, the number of texts, each text, the number
// of graphics, each graphic. One text and no graphics make four records: head, "1", the text, "0".
// The field order must match DecodeState, and stored rows depend on it too.
std::string SqlKeyImageStore::EncodeState(const PRESENTATION_STATE_INFO& st) {
    auto units = [](std::initializer_list<const std::string*> fields) {
        std::string r;
        bool first = true;
        for (const std::string* f : fields) {
            if (!first) r += kUnit;
            first = false;
            r += Escape(*f);
        }
        return r;
    };
    std::string out = units({&st.areaTopLeft, &st.areaBottomRight, &st.rotation, &st.flip, &st.windowWidth, &st.windowCentre});
    out += kRecord + std::to_string(st.texts.size());
    for (const auto& t : st.texts)
        out += kRecord + units({&t.boxUnits, &t.anchorUnits, &t.text, &t.boxTopLeft, &t.boxBottomRight, &t.justification,
                                &t.anchor, &t.visibility});
    out += kRecord + std::to_string(st.graphics.size());
    for (const auto& g : st.graphics)
        out += kRecord + units({&g.units, &g.dimensions, &g.points, &g.data, &g.type, &g.filled});
    return out;
}

PRESENTATION_STATE_INFO SqlKeyImageStore::DecodeState(const std::string& text) {
    PRESENTATION_STATE_INFO st;
    if (text.empty()) return st;
    const std::vector<std::string> records = Split(text, kRecord);
    auto fields = [&](std::size_t r, std::size_t n) {
        // Splitting comes before unescaping, since a decoded field may itself contain a separator.
        // A missing record or field becomes an empty text, and surplus fields are dropped.
        std::vector<std::string> f = r < records.size() ? Split(records[r], kUnit) : std::vector<std::string>{};
        f.resize(n);
        for (auto& x : f) x = Unescape(x);
        return f;
    };
    std::vector<std::string> head = fields(0, 6);
    st.areaTopLeft = head[0], st.areaBottomRight = head[1], st.rotation = head[2], st.flip = head[3];
    st.windowWidth = head[4], st.windowCentre = head[5];
    std::size_t r = 1;
    // Takes the next record as a number and steps past it; when no record is left it gives 0.
    auto count = [&] { return r < records.size() ? static_cast<std::size_t>(std::strtoul(records[r++].c_str(), nullptr, 10)) : 0; };
    // The second condition ends the loop at the last record, so a count larger than what follows
    // cannot read past the end.
    for (std::size_t i = 0, n = count(); i < n && r < records.size(); ++i) {
        std::vector<std::string> f = fields(r++, 8);
        // The fields fill the struct by the order of its members, so rearranging the members of
        // TEXT_OBJECT_INFO would misplace stored values. The same holds for GRAPHIC_OBJECT_INFO
        // below.
        st.texts.push_back({f[0], f[1], f[2], f[3], f[4], f[5], f[6], f[7]});
    }
    for (std::size_t i = 0, n = count(); i < n && r < records.size(); ++i) {
        std::vector<std::string> f = fields(r++, 6);
        st.graphics.push_back({f[0], f[1], f[2], f[3], f[4], f[5]});
    }
    return st;
}

}  // namespace korvia::viewer::keyimages
