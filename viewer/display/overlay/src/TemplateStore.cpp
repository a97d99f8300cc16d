// Template rows of one image: read, checked against the image's calibration, written back.
#include "korvia/viewer/overlay/TemplateStore.h"

// GCC 12 sees an uninitialised string inside copies of the parameter variants where there is
// none (its bug 107138 family); later compilers keep the warning.
#if defined(__GNUC__) && !defined(__clang__) && __GNUC__ < 13
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#endif

#include <algorithm>
#include <cstdlib>
#include <utility>

#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/Odbc.h"
#include "korvia/sitebase/Parser.h"
#include "korvia/sitebase/Settings.h"

namespace korvia::viewer {

namespace fs = std::filesystem;
using sitebase::odbc::Statement;
using sitebase::odbc::Value;

namespace {
// The order is binding. Results are read by position: 1 is the index, 2 the file name, 3 to 15 the
// numbers and 16 the checksum. SaveTemplates also cuts off the first 9 characters, which are the
// "Index" column with its quotes, comma and space.
constexpr const char* kColumns =
    "\"Index\", \"Filename\", \"OffsetX\", \"OffsetY\", \"Angle\", \"RotateAxisX\", \"RotateAxisY\", \"FlippedHorz\", "
    "\"FlippedVert\", \"Locked\", \"Labelled\", \"LabelX\", \"LabelY\", \"PixelSpacingColumn\", \"PixelSpacingRow\", "
    "\"CheckSum\"";
// Its three parameters must be bound in the order image, series, study, after any placeholders
// that come earlier in the statement.
constexpr const char* kImage = "\"SOPInstanceUID\" = ? AND \"SeriesInstanceUID\" = ? AND \"StudyInstanceUID\" = ?";

struct Row {
    int index = 0;
    std::string filename;
    // Positions 0 to 4 hold offsets, angle and rotation axis, 5 to 8 the four flags as numbers, 9
    // and 10 the label position, 11 and 12 the pixel spacing.
    double values[13] = {};  // OffsetX … PixelSpacingRow, in column order
    int checkSum = 0;
    double spacingColumn() const { return values[11]; }
    double spacingRow() const { return values[12]; }
};

// Strips spaces and tabs only; a name made up of them becomes empty, which path resolution
// refuses.
std::string Trim(const std::string& s) {
    const auto first = s.find_first_not_of(" \t");
    if (first == std::string::npos) return {};
    return s.substr(first, s.find_last_not_of(" \t") - first + 1);
}

// Parameters built one by one: GCC 12 misreads copies out of an initializer list of variants.
template <typename... T>
std::vector<Value> Params(T&&... values) {
    std::vector<Value> out;
    out.reserve(sizeof...(T));
    (out.emplace_back(std::forward<T>(values)), ...);
    return out;
}

void LogFailure(const std::string& what, const std::exception& e) {
    sitebase::Log("CTemplateStore::" + what + " -> " + e.what(), sitebase::DB);
}
}  // namespace

// Records the link on both sides, so one call per pair is enough and a second call would double
// it. The pointers do not own anything: both placements must live as long as the link is used.
void TemplatePlacement::Attach(TemplatePlacement& other, const std::string& ownPoint, const std::string& otherPoint) {
    attachments.push_back({ownPoint, &other, otherPoint});
    other.attachments.push_back({otherPoint, this, ownPoint});
}

CTemplateStore::CTemplateStore(sitebase::CDatabase& database, fs::path templateDir, TemplateIndexesInUse& inUse,
                               FileLoader loader, Messenger messenger)
    : db_(database), dir_(std::move(templateDir)), inUse_(inUse), loader_(std::move(loader)), message_(std::move(messenger)) {}

// Takes a function instead of a fixed folder; it is not called until the folder is first needed.
CTemplateStore::CTemplateStore(sitebase::CDatabase& database, std::function<fs::path()> templateDir,
                               TemplateIndexesInUse& inUse, FileLoader loader, Messenger messenger)
    : db_(database), dirSource_(std::move(templateDir)), inUse_(inUse), loader_(std::move(loader)),
      message_(std::move(messenger)) {}

const fs::path& CTemplateStore::Dir() const {
    // The exchange empties dirSource_ as it calls it, so the source is asked once and later calls
    // return the remembered folder.
    if (dirSource_) dir_ = std::exchange(dirSource_, nullptr)();
    return dir_;
}

// Trailing separators are dropped, so "T/" and "T" name the same folder. A missing setting gives
// an empty path, and then no template name resolves.
fs::path CTemplateStore::SettingsTemplateDir() {
    std::string dir = sitebase::GetRegLocalMachineStr("Template Dir", 0);
    while (!dir.empty() && (dir.back() == '\\' || dir.back() == '/')) dir.pop_back();
    return dir;
}

// Turns a stored name into a full path, or returns an empty path when it is blank, cannot be
// resolved or lies outside the template folder. Backslashes are accepted as separators, so "hip\a"
// and "hip/a" lead to the same file.
fs::path CTemplateStore::ResolveTemplatePath(const std::string& storedName) const {
    if (Dir().empty()) return {};
    std::string name = Trim(storedName);
    std::replace(name.begin(), name.end(), '\\', '/');
    while (!name.empty() && name.front() == '/' && !fs::path(name).is_absolute()) name.erase(0, 1);
    if (name.empty()) return {};
    std::error_code ec;
    // weakly_canonical resolves links and ".." in the part that exists and tolerates a missing
    // rest. A file that is absent therefore still resolves here, and the loader is what reports
    // it.
    const fs::path root = fs::weakly_canonical(Dir(), ec);
    if (ec) return {};
    const fs::path candidate = fs::weakly_canonical(fs::path(name).is_absolute() ? fs::path(name) : Dir() / name, ec);
    if (ec) return {};
    // Inside the folder, also after links are followed: a stored name is no way out of it.
    auto [r, c] = std::mismatch(root.begin(), root.end(), candidate.begin(), candidate.end());
    // The comparison goes by path component: root must be used up completely, so "/t/set2/a" is
    // not inside "/t/set". A candidate that is the folder itself is refused as well.
    if (r != root.end() || c == candidate.end()) return {};
    return candidate;
}

// Counterpart of ResolveTemplatePath: with the folder "/data/t", "/data/t/hip/a" is stored as
// "hip/a". A path without the folder is stored whole.
std::string CTemplateStore::StoredName(const std::string& filePath) const {
    const std::string folder = Dir().string();
    if (!folder.empty()) {
        const auto at = filePath.find(folder);
        if (at != std::string::npos) {
            std::string rest = filePath.substr(at + folder.size());
            while (!rest.empty() && (rest.front() == '/' || rest.front() == '\\')) rest.erase(0, 1);
            return rest;
        }
    }
    return filePath;
}

// Works in stages: read the rows, compare their calibration, load each file, delete rows of
// changed files, then link the attachments. Loaded placements are appended to templates. The two
// spacing pointers may be null, which skips the comparison with the image; otherwise the image's
// spacing can be overwritten with the templates'.
void CTemplateStore::LoadTemplates(const std::string& sop, const std::string& series, const std::string& study,
                                   double* columnSpacing, double* rowSpacing,
                                   std::vector<std::unique_ptr<TemplatePlacement>>& templates) {
    const std::vector<Value> image = Params(sop, series, study);
    std::vector<Row> rows;
    try {
        // run for every image first drawn: prepared once for the connection
        static const std::string select =
            std::string("SELECT ") + kColumns + " FROM \"Template\" WHERE " + kImage + " ORDER BY \"Index\"";
        sitebase::odbc::KeptStatement kept(db_, select);
        Statement& s = *kept;
        s.Execute(select, image);
        while (s.Fetch()) {
            Row row;
            row.index = static_cast<int>(s.Integer(1).value_or(0));
            row.filename = s.Text(2).value_or(std::string());
            // Reads columns 3 to 15, the last being PixelSpacingRow at i = 12. A database null
            // becomes 0.
            for (int i = 0; i < 13; ++i) row.values[i] = s.Real(3 + i).value_or(0.0);
            row.checkSum = static_cast<int>(s.Integer(16).value_or(0));
            // A template already shown elsewhere is neither checked nor loaded here.
            if (!inUse_.count(row.index)) rows.push_back(row);
        }
    } catch (const std::exception& e) {
        LogFailure("LoadTemplates", e);
        message_(59510, "Failed to open the template database.", 0);
        return;
    }
    if (rows.empty()) return;
    const Row& first = rows.front();
    // Compared exactly, without tolerance. The first row that differs ends the load with one
    // message and no template is added.
    for (const Row& row : rows)
        if (row.spacingColumn() != first.spacingColumn() || row.spacingRow() != first.spacingRow()) {
            // The rows stay: which calibration is right is the user's call, not a reason to lose them.
            message_(59505,
                     "Templates applied to the image disagree in calibration; they are not shown.", 0x10);
            return;
        }
    if (columnSpacing && rowSpacing && first.spacingColumn() != *columnSpacing && first.spacingRow() != *rowSpacing) {
        message_(59506,
                 "At least one template is applied to the image, but the image and template settings do not match. "
                 "The templates' calibration is restored.",
                 0x30);
        *columnSpacing = first.spacingColumn();
        *rowSpacing = first.spacingRow();
    }
    // Only collected here and deleted after the loop, once all files have been tried.
    std::vector<int> damaged;
    for (const Row& row : rows) {
        const fs::path file = ResolveTemplatePath(row.filename);
        auto t = std::make_unique<TemplatePlacement>();
        t->sopInstanceUID = sop;
        t->seriesInstanceUID = series;
        t->studyInstanceUID = study;
        t->checkSum = row.checkSum;
        int computed = 0;
        // An empty path stops the test before the loader is called, so the loader never sees a
        // name that failed to resolve.
        if (file.empty() || !loader_ || !loader_(file, *t, computed)) {
            // Missing or unreachable for now: the row is kept for when the file is back.
            message_(59508, "Cannot load template file: " + (Dir() / Trim(row.filename)).string() +
                                ". The file may not exist; the template is not shown.", 0x10);
            continue;
        }
        // Here the file was read but its checksum differs from the stored one. Unlike a missing
        // file, this costs the row its place in the database.
        if (row.checkSum != computed) {
            message_(59509, "Cannot load template file: " + file.string() +
                                ". It has been changed or damaged and must be placed again. The template is removed from the image.",
                     0x10);
            damaged.push_back(row.index);
            continue;
        }
        t->filePath = file.string();
        t->offsetX = row.values[0];
        t->offsetY = row.values[1];
        t->angle = row.values[2];
        t->rotateAxisX = row.values[3];
        t->rotateAxisY = row.values[4];
        t->flippedHorz = row.values[5] != 0;
        t->flippedVert = row.values[6] != 0;
        t->locked = row.values[7] != 0;
        t->labelled = row.values[8] != 0;
        t->labelX = row.values[9];
        t->labelY = row.values[10];
        t->pixelSpacingColumn = row.spacingColumn();
        t->pixelSpacingRow = row.spacingRow();
        t->checkSum = row.checkSum;
        t->index = row.index;
        // Marks the row as shown, so another load skips it until SaveTemplates releases the index.
        inUse_.insert(row.index);
        templates.push_back(std::move(t));
    }
    // Has its own try block: a failed delete is only logged, the loaded templates stay, and the
    // leftover rows are found again at the next load.
    try {
        Statement s(db_);
        for (int index : damaged) s.Execute("DELETE FROM \"Template\" WHERE \"Index\" = ?", Params(std::int64_t{index}));
    } catch (const std::exception& e) {
        LogFailure("LoadTemplates", e);
    }
    try {
        Statement s(db_);
        s.Execute(std::string("SELECT \"Index1\", \"Index2\", \"PointName1\", \"PointName2\" FROM \"TemplateAttachment\" WHERE ") +
                      kImage + " ORDER BY \"Index\"",
                  image);
        // Finds a placement by database index. Null is normal: the row may have been skipped,
        // missing its file or damaged.
        auto find = [&](std::int64_t index) -> TemplatePlacement* {
            for (auto& t : templates)
                if (t->index == index) return t.get();
            return nullptr;
        };
        while (s.Fetch()) {
            TemplatePlacement* a = find(s.Integer(1).value_or(-1));
            TemplatePlacement* b = find(s.Integer(2).value_or(-1));
            // A link needs both ends; if one was not loaded, the link is left out here but its
            // database row remains.
            if (a && b) a->Attach(*b, s.Text(3).value_or(std::string()), s.Text(4).value_or(std::string()));
        }
    } catch (const std::exception& e) {
        LogFailure("LoadTemplates", e);
        // The templates themselves remain loaded, only without some or all of their links.
        message_(187, "Failed to open the attached templates.", 0);
    }
}

// Takes the image's identity from the first template, or from the first deleted entry if that
// gives none, and applies it to all rows. Templates are written first because the attachments need
// their indexes. Each stage catches its own database errors, so a failure in one does not stop the
// next.
void CTemplateStore::SaveTemplates(std::vector<std::unique_ptr<TemplatePlacement>>& templates,
                                   std::vector<DeletedTemplateInfo>& deleted) {
    std::string sop, series, study;
    if (!templates.empty() && templates.front()) {
        sop = templates.front()->sopInstanceUID;
        series = templates.front()->seriesInstanceUID;
        study = templates.front()->studyInstanceUID;
    }
    const bool haveImage = !sop.empty() && !series.empty() && !study.empty();
    if (haveImage) {
        const std::vector<Value> image = Params(sop, series, study);
        try {
            Statement s(db_);
            for (auto& t : templates) {
                if (!t) continue;
                // Releases the index so that a later LoadTemplates can pick this row up again.
                inUse_.erase(t->index);
                // Follows the column order of the INSERT: three identifiers, then the file name
                // onward. The UPDATE reuses the list from the fourth value and adds the index and
                // the identifiers for its WHERE clause.
                std::vector<Value> values =
                    Params(sop, series, study, StoredName(t->filePath), t->offsetX, t->offsetY, t->angle, t->rotateAxisX,
                           t->rotateAxisY, std::int64_t{t->flippedHorz}, std::int64_t{t->flippedVert},
                           std::int64_t{t->locked}, std::int64_t{t->labelled}, t->labelX, t->labelY,
                           t->pixelSpacingColumn, t->pixelSpacingRow, std::int64_t{t->checkSum});
                long long changed = 0;
                // An index of -1 marks a placement that has no row yet.
                if (t->index != -1) {
                    std::vector<Value> update(values.begin() + 3, values.end());
                    update.push_back(std::int64_t{t->index});
                    update.insert(update.end(), image.begin(), image.end());
                    changed = s.Execute("UPDATE \"Template\" SET \"Filename\" = ?, \"OffsetX\" = ?, \"OffsetY\" = ?, "
                                        "\"Angle\" = ?, \"RotateAxisX\" = ?, \"RotateAxisY\" = ?, \"FlippedHorz\" = ?, "
                                        "\"FlippedVert\" = ?, \"Locked\" = ?, \"Labelled\" = ?, \"LabelX\" = ?, "
                                        "\"LabelY\" = ?, \"PixelSpacingColumn\" = ?, \"PixelSpacingRow\" = ?, "
                                        "\"CheckSum\" = ? WHERE \"Index\" = ? AND " +
                                            std::string(kImage),
                                        update);
                }
                // Reached by new placements and also by those whose row has meanwhile gone: an
                // UPDATE that changes nothing turns into an INSERT.
                if (changed <= 0) {
                    s.Execute("INSERT INTO \"Template\" (\"SOPInstanceUID\", \"SeriesInstanceUID\", \"StudyInstanceUID\", " +
                                  std::string(kColumns).substr(9) + ") VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                              values);
                    Statement last(db_);
                    // The INSERT leaves the index to the database, so it is read back as the
                    // highest one for this image. The attachments below refer to it.
                    last.Execute(std::string("SELECT MAX(\"Index\") FROM \"Template\" WHERE ") + kImage, image);
                    if (last.Fetch()) t->index = static_cast<int>(last.Integer(1).value_or(-1));
                }
            }
        } catch (const std::exception& e) {
            LogFailure("SaveTemplates", e);
            message_(59510, "Failed to open the template database.", 0);
        }
        try {
            Statement s(db_);
            // Attachments are not updated one by one: all links of the image are removed and the
            // current ones written anew.
            s.Execute(std::string("DELETE FROM \"TemplateAttachment\" WHERE ") + kImage, image);
            for (const auto& t1 : templates) {
                if (!t1) continue;
                for (const auto& a : t1->attachments) {
                    const TemplatePlacement* t2 = a.other;
                    // Each link is recorded on both placements, so it is written only from the one
                    // with the lower index. Between 4 and 7, the pass over 4 writes the row and
                    // the pass over 7 skips it.
                    if (!t2 || t2->index <= t1->index) continue;
                    // The partner's point name is taken from its own entry that leads back to t1.
                    std::string point2;
                    for (const auto& back : t2->attachments)
                        if (back.other == t1.get()) point2 = back.point;
                    s.Execute("INSERT INTO \"TemplateAttachment\" (\"SOPInstanceUID\", \"SeriesInstanceUID\", "
                              "\"StudyInstanceUID\", \"Index1\", \"Index2\", \"PointName1\", \"PointName2\") "
                              "VALUES (?, ?, ?, ?, ?, ?, ?)",
                              Params(sop, series, study, std::int64_t{t1->index}, std::int64_t{t2->index}, a.point, point2));
                }
            }
        } catch (const std::exception& e) {
            LogFailure("SaveTemplates", e);
            message_(187, "Failed to open the attached templates.", 0);
        }
    }
    // With no usable template left, for instance after the user removed the last one, the deleted
    // entries supply the identity.
    if (!haveImage && !deleted.empty()) {
        sop = deleted.front().sopInstanceUID;
        series = deleted.front().seriesInstanceUID;
        study = deleted.front().studyInstanceUID;
    }
    // Without all three identifiers nothing is deleted, and the list is kept.
    if (sop.empty() || series.empty() || study.empty()) return;
    try {
        Statement s(db_);
        for (const DeletedTemplateInfo& d : deleted) {
            // Was never stored, so there is no row to remove.
            if (d.index == -1) continue;
            s.Execute(std::string("DELETE FROM \"Template\" WHERE \"Index\" = ? AND ") + kImage,
                      Params(std::int64_t{d.index}, sop, series, study));
            inUse_.erase(d.index);
        }
        // Cleared only after every delete went through. After an error the list stays complete for
        // another attempt; deleting a row twice does no harm.
        deleted.clear();
    } catch (const std::exception& e) {
        LogFailure("SaveTemplates", e);
        message_(59510, "Failed to open the template database.", 0);
    }
}

// Needs two numbers at least; fields "12", "40" and "Left" give x = 12, y = 40 and the text
// "Left". When false is returned, x, y and text are unchanged.
bool ParseCommentAnnotation(const std::string& comment, int& x, int& y, std::string& text) {
    if (comment.empty()) return false;
    sitebase::CParser parser;
    std::vector<std::string> fields;
    if (!parser.MatchTemplate(comment, "(N,N)*", &fields) || fields.size() < 2) return false;
    x = std::atoi(fields[0].c_str());
    y = std::atoi(fields[1].c_str());
    // Without a third field the text is emptied, so a caller's earlier content does not linger.
    text = fields.size() > 2 ? fields[2] : std::string();
    return true;
}

}  // namespace korvia::viewer
