// The local source's study search in SQL: a search's keys as the conditions of one statement, every value bound as a
// parameter (a typed start asked by its range over a case-free index), the top of a list by name, and a long search cut
// into parts of the study rows. Siblings: LocalStudySource.cpp (the source's queries), LocalStoreOnline.cpp,
// LocalNameKeys.cpp, LocalPackedRows.cpp.
#include "LocalStudySearch.h"

#include <cstdint>
#include <stdexcept>
#include <string>
#include <vector>

#include "LocalNameKeys.h"
#include "korvia/viewer/studies/SearchConditions.h"
#include "korvia/viewer/studies/StudyList.h"
#include "korvia/viewer/studies/StudyRecord.h"

namespace korvia::viewer::studies {

namespace odbc = sitebase::odbc;

bool HasWildcard(const std::string& v) { return v.find_first_of("*?") != std::string::npos; }

namespace {
// The literal start of a matching value, before its first wildcard.
std::string LiteralPrefix(const std::string& v) { return v.substr(0, v.find_first_of("*?")); }

// The first text after every text that starts with `prefix`, for a range over a NOCASE index;
// empty when there is none to give. NOCASE compares texts with their ASCII letters folded to
// lower case, so the end is made in that folding: "RAMIREZ" ends before "ramire{", not "RAMIRE[",
// which sorts below every lower-case letter.
std::string PrefixEnd(std::string prefix) {
    for (char& c : prefix)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xFF) prefix.pop_back();
    if (prefix.empty()) return {};
    prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
    return prefix;
}

class Conditions {
public:
    explicit Conditions(odbc::Kind kind) : kind_(kind) {}

    // `rangeEnough`: a value that is a literal start and a run of anything takes the range alone,
    // which holds exactly its matches; its rows are matched again as they are read. A LIKE of a
    // bound pattern makes SQLite prepare the statement again each time the pattern is bound.
    void Match(const std::string& column, const std::string& value, bool caseless, bool rangeEnough = false) {
        if (value.empty()) return;
        if (!HasWildcard(value)) {
            Add(caseless && kind_ == odbc::Kind::PostgreSQL ? "UPPER(" + column + ") = UPPER(?)" : column + " = ?",
                {value});
            return;
        }
        std::string prefix = LiteralPrefix(value);
        std::string end = PrefixEnd(prefix);
        // A range on the literal start lets SQLite walk its case-free index instead of the table.
        if (kind_ == odbc::Kind::SQLite && !end.empty()) {
            const bool exact = rangeEnough && TypedStart(value) == prefix.size() &&
                               static_cast<unsigned char>(prefix.back()) != 0xFF;
            Add(column + " >= ? COLLATE NOCASE AND " + column + " < ? COLLATE NOCASE", {prefix, end});
            if (exact) return;
        }
        Add(column + (kind_ == odbc::Kind::PostgreSQL ? " ILIKE ? ESCAPE '!'" : " LIKE ? ESCAPE '!'"),
            {LikePattern(value)});
    }

    void Add(const std::string& condition, std::vector<odbc::Value> values) {
        sql_ += (sql_.empty() ? " WHERE " : " AND ") + ("(" + condition + ")");
        for (auto& v : values) parameters_.push_back(std::move(v));
    }

    StudyIndexQuery Done() { return {kSelect + sql_, std::move(parameters_)}; }

private:
    odbc::Kind kind_;
    std::string sql_;
    std::vector<odbc::Value> parameters_;
};

// The fewest studies a search is cut into parts for: a search of a few thousand rows read in
// parts came no sooner, and took more CPU.
constexpr std::int64_t kPartRowsAtLeast = 8192;

// Whether SQLite walks the query's rows first as `walk` says (its plan's first step): the order of
// its rows then is that walk's.
bool Walks(sitebase::CDatabase& database, const StudyIndexQuery& q, const std::string& walk) {
    odbc::Statement plan(database);
    plan.Execute("EXPLAIN QUERY PLAN " + q.sql, q.parameters);
    if (!plan.Fetch()) return false;
    const std::string detail = plan.Text(4).value_or(std::string());
    return detail == walk || detail.starts_with(walk + " (");
}
}  // namespace

std::vector<StudyIndexQuery> BuildStudyIndexParts(const StudyRootTags& key, sitebase::CDatabase& database,
                                                  std::size_t parts) {
    std::vector<StudyIndexQuery> plan;
    // a condition another index may serve makes the walk the planner's choice
    const bool dated = !key.StudyDate.empty() && key.StudyDate != "-";
    if (parts < 2 || !key.StudyInstanceUID.empty() || !key.PatientID.empty() || !key.PatientsName.empty() || dated)
        return plan;
    if (odbc::KindOf(database) != odbc::Kind::SQLite) return plan;
    const StudyIndexQuery whole = BuildStudyIndexQuery(key, odbc::Kind::SQLite);
    // every study row walked in its order: ranges of rows
    const std::int64_t last = odbc::QueryInteger(database, "SELECT max(rowid) FROM \"Study\"");
    if (last < kPartRowsAtLeast) return plan;
    if (!Walks(database, whole, "SCAN s")) return plan;
    const bool where = whole.sql.size() > kSelect.size();
    const auto bound = [&](std::size_t k) { return last / static_cast<std::int64_t>(parts) * static_cast<std::int64_t>(k); };
    for (std::size_t k = 0; k < parts; ++k) {
        StudyIndexQuery q = whole;
        q.sql += where ? " AND " : " WHERE ";
        if (k == 0) {
            q.sql += "(s.rowid <= ?)";
            q.parameters.emplace_back(bound(1));
        } else if (k + 1 < parts) {
            q.sql += "(s.rowid > ? AND s.rowid <= ?)";
            q.parameters.emplace_back(bound(k));
            q.parameters.emplace_back(bound(k + 1));
        } else {
            q.sql += "(s.rowid > ?)";  // and the rows made since
            q.parameters.emplace_back(bound(k));
        }
        plan.push_back(std::move(q));
    }
    return plan;
}

namespace {
// `startRange`: a typed start of the name is asked by its range alone (Conditions::Match).
StudyIndexQuery IndexQuery(const StudyRootTags& key, odbc::Kind kind, bool startRange) {
    Conditions c(kind);
    c.Match("s.\"StudyInstanceUID\"", key.StudyInstanceUID, false);
    c.Match("s.\"PatientID\"", key.PatientID, false);
    // A wildcard name is matched part by part on the rows this finds.
    const std::string name = AsciiStart(HasWildcard(key.PatientsName) ? NameSuperset(key.PatientsName) : key.PatientsName);
    c.Match("p.\"PatientsName\"", name, true, startRange && HasWildcard(name) && !Typed(key.PatientsName));
    c.Match("s.\"AccessionNumber\"", AsciiStart(key.AccessionNumber), true);
    c.Match("s.\"StudyDescription\"", AsciiStart(key.StudyDescription), true);
    c.Match("s.\"ReferringPhysiciansName\"", AsciiStart(key.ReferringPhysiciansName), true);
    c.Match("s.\"StudyID\"", key.StudyID, false);

    auto modalities = ParseModalityKey(key.Modality);
    if (!modalities) throw std::invalid_argument("modality key is not a list of quoted codes");
    if (!modalities->empty()) {
        std::string any;
        std::vector<odbc::Value> values;
        for (const auto& m : *modalities) {
            // Modalities in study are backslash-separated values; match one whole value.
            any += std::string(any.empty() ? "" : " OR ") + "('\\' || s.\"Modality\" || '\\') LIKE ? ESCAPE '!'";
            values.emplace_back("%\\" + LikePattern(m) + "\\%");
        }
        c.Add(any, std::move(values));
    }

    const std::string& date = key.StudyDate;
    auto dash = date.find('-');
    if (dash == std::string::npos) {
        c.Match("s.\"StudyDate\"", date, false);
    } else {
        std::string from = date.substr(0, dash), to = date.substr(dash + 1);
        if (!from.empty()) c.Add("s.\"StudyDate\" >= ?", {from});
        if (!to.empty()) c.Add("s.\"StudyDate\" <= ?", {to});
    }

    const std::string& read = ReadStatus(key);
    if (!read.empty()) {
        bool unread = read.size() == 6 && (read == "Unread" || read == "UNREAD" || read == "unread");
        if (unread) c.Add("s.\"ReadStatus\" IS NULL OR s.\"ReadStatus\" = ''", {});
        else c.Add("s.\"ReadStatus\" = ?", {read});
    }
    return c.Done();
}
}  // namespace

StudyIndexQuery BuildStudyIndexQuery(const StudyRootTags& key, odbc::Kind kind) { return IndexQuery(key, kind, false); }

std::string StudyListOrder(int column) {
    switch (column) {
        // the name as the list shows it: without the carets around it, the others as blanks
        case kColName: return "replace(trim(p.\"PatientsName\", ' ^'), '^', ' ')";
        case kColAccession: return "s.\"AccessionNumber\"";
        case kColModality: return "s.\"Modality\"";
        case kColDescription: return "s.\"StudyDescription\"";
        default: return {};
    }
}

namespace {
// The patients walked first, in the order of their index "PatientListName", each with its studies:
// SQLite keeps a CROSS JOIN's order, where a small index's plan would otherwise scan the studies.
constexpr const char* kFromPatients =
    "FROM \"Patient\" p CROSS JOIN \"Study\" s ON s.\"PatientUID\" = p.\"PatientUID\"";

// The start every name a wildcard name key matches has as the list shows it, for a range over
// the name order's index; empty when there is none. The index's LIKE holds the name to the
// literal start of the key's first part: up to a caret or blank, neither trimmed nor replaced.
std::string ShownNameStart(const std::string& key) {
    if (!HasWildcard(key)) return {};
    const std::string start = LiteralPrefix(AsciiStart(NameSuperset(key)));
    return start.substr(0, start.find_first_of(" ^"));
}
}  // namespace

// Which top by name the index walks to its rows and no further: 0 the whole list's, 1 a typed
// start's, which every patient of the walked range answers; -1 another search's, where another
// condition may leave the walk going past most patients for each row it keeps.
int TopWalk(const StudyRootTags& key) {
    StudyRootTags others = key;
    others.PatientsName.clear();
    try {
        if (BuildStudyIndexQuery(others, odbc::Kind::SQLite).sql.size() != kSelect.size()) return -1;
    } catch (const std::invalid_argument&) {
        return -1;
    }
    if (key.PatientsName.empty()) return 0;
    return TypedStart(key.PatientsName) ? 1 : -1;
}

StudyIndexQuery BuildTopStudiesQuery(const StudyRootTags& key, const std::string& order, int rows) {
    // asked again as the user types: the same statement then runs without being prepared again
    StudyIndexQuery q = IndexQuery(key, odbc::Kind::SQLite, true);
    const std::string where = q.sql.substr(kSelect.size());
    // NOCASE folds ASCII letters as the list does; equal that way, the texts compare as bytes
    const std::string by = " ORDER BY " + order + " COLLATE NOCASE, " + order;
    const std::string limit = " LIMIT " + std::to_string(rows);
    // By name the patients' index gives the studies in order and the walk ends at the top's rows,
    // soon only where every patient walked answers the search (TopWalk): past another condition
    // few studies meet, it goes through most of the index, slower than sorting what the other
    // indexes find. The studies without a patient (their names empty, first) are looked up apart.
    // A patient row goes only with its last study, so those are the ones without a PatientUID.
    if (order != StudyListOrder(kColName) || TopWalk(key) < 0) {
        q.sql = kSelect + " WHERE s.rowid IN (SELECT s.rowid " + kFrom + where + by + limit + ")" + by;
        return q;
    }
    std::string walk = where;
    std::vector<odbc::Value> walkValues = q.parameters;
    const std::string start = ShownNameStart(key.PatientsName);
    const std::string end = PrefixEnd(start);
    if (!start.empty() && !end.empty()) {
        walk += (walk.empty() ? " WHERE (" : " AND (") + order + " >= ? COLLATE NOCASE AND " + order +
                " < ? COLLATE NOCASE)";
        walkValues.emplace_back(start);
        walkValues.emplace_back(end);
    }
    // The rows as they come, not sorted again (the list sorts its top): the studies without a
    // patient, whose empty names go first, then the walk's. Sorting the top's rows by their name
    // took as long again as the walk.
    q.sql = kSelect + where + (where.empty() ? " WHERE " : " AND ") +
            "(s.\"PatientUID\" IS NULL) UNION ALL SELECT * FROM (" + kColumns + kFromPatients + walk + by + limit +
            ")" + limit;
    for (auto& v : walkValues) q.parameters.push_back(std::move(v));
    return q;
}

// Whether SQLite's plan of the top walks the name order's index, sorting only the top's rows.
bool PlanWalks(sitebase::CDatabase& database, const StudyRootTags& key, int rows) {
    try {
        const StudyIndexQuery q = BuildTopStudiesQuery(key, StudyListOrder(kColName), rows);
        odbc::Statement plan(database);
        plan.Execute("EXPLAIN QUERY PLAN " + q.sql, q.parameters);
        bool walks = false;
        while (plan.Fetch()) {
            const std::string detail = plan.Text(4).value_or(std::string());
            if (detail.starts_with("SCAN p USING INDEX PatientListName") ||
                detail.starts_with("SEARCH p USING INDEX PatientListName ("))
                walks = true;
            // the outer sort has the top's rows only
            else if (detail.starts_with("USE TEMP B-TREE") && plan.Integer(2).value_or(0) != 0)
                return false;
        }
        return walks;
    } catch (const std::exception&) {
        return false;
    }
}

}  // namespace korvia::viewer::studies
