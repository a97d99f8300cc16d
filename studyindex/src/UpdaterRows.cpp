// A file's values into the rows of the study index's four tables (Patient, Study, Series, Image):
// what is there already, what is inserted and what is updated, and what a transaction remembers
// of it. Its siblings: DatabaseUpdater.cpp (the connection and the transactions), WriterGroup.cpp
// (the SQLite writers' shared writer), IndexFailureLog.cpp (how failures are logged).
#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "IndexFailureLog.h"
#include "IndexParts.h"
#include "UpdaterState.h"
#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/sitebase/Stations.h"

namespace korvia::studyindex {

using sitebase::odbc::OdbcError;
using sitebase::odbc::Statement;
using sitebase::odbc::Value;

namespace {

const char* const kStudyStatusKept = "CASE WHEN \"Status\" IN ('1VIEWED', '3LOCKED') THEN \"Status\" ELSE ? END";
// A study keeps every modality of its series, backslash-separated as Modalities in Study: an
// image of a modality not listed yet adds it, instead of the last series received replacing the
// study's modality. Parameters: the listed-already pattern, then the modality twice.
const char* const kStudyModalitiesJoined =
    "CASE WHEN ('\\' || COALESCE(\"Modality\", '') || '\\') LIKE ? ESCAPE '!' THEN \"Modality\" "
    "WHEN COALESCE(\"Modality\", '') = '' THEN ? ELSE \"Modality\" || '\\' || ? END";

// The LIKE pattern (escape '!') of one whole value of a backslash-separated list.
std::string ListedValuePattern(const std::string& value) {
    std::string out = "%\\";
    for (char c : value) {
        if (c == '%' || c == '_' || c == '!') out += '!';
        out += c;
    }
    return out + "\\%";
}

// A statement with its values as one text, to be compared with another.
std::string StatementKey(const std::string& sql, const std::vector<Value>& parameters) {
    std::string key = sql;
    for (const Value& value : parameters) {
        std::string text;
        if (const auto* string = std::get_if<std::string>(&value)) text = *string;
        else if (const auto* integer = std::get_if<std::int64_t>(&value)) text = std::to_string(*integer);
        else if (const auto* real = std::get_if<double>(&value)) text = std::to_string(*real);
        key += '\0' + std::to_string(value.index()) + ':' + std::to_string(text.size()) + ':' + text;
    }
    return key;
}

}  // namespace

bool DatabaseUpdater::KnownRow(const std::string& table, const std::string& key) const {
    if (!known_) return false;
    std::string row = table + '\0' + key;
    return known_->pending.rows.count(row) || known_->committed.rows.count(row);
}

void DatabaseUpdater::Remember(const std::string& table, const std::string& key) const {
    if (known_) known_->pending.rows.insert(table + '\0' + key);
}

void DatabaseUpdater::UpdateDatabaseTables(const DataProvider& provider, bool update) {
    std::int64_t patientUID = -1;
    // A file that can have no Patient row is refused before it writes any row: outside a
    // transaction nothing would take back its image and series.
    std::string patientID;
    if (!provider.GetData(patientID, "PatientID") || patientID.empty()) PatientIDSubstitute(provider);
    if (holders_) {
        // this station holds it, whether its rows are new or another station's already
        std::string sop;
        if (provider.GetData(sop, "SOPInstanceUID") && !sop.empty()) {
            const std::string sql =
                "INSERT INTO \"ImageHolder\" (\"SOPInstanceUID\", \"Station\") VALUES (?, ?) ON CONFLICT DO NOTHING";
            RetryWhileBusy([&] { Prepared(sql).Execute(sql, {Value(sop), Value(station_)}); }, Attempts());
        }
    }
    // In our own transaction the image's insert tells in one statement whether it was there.
    // One that met a constraint is asked as ever: not only the key refuses an insert.
    bool inserted = false;
    // PostgreSQL: the image and, with it, its series go in in one statement (see
    // InsertImageAndSeries); -1 when it does not apply.
    int together = dialect_.kind == sitebase::odbc::Kind::PostgreSQL ? InsertImageAndSeries(provider) : -1;
    if (together >= 0) inserted = together > 0;
    if (together > 0) {
        provider.GetData(made_.image, "SOPInstanceUID");
        if (together == 3) provider.GetData(made_.series, "SeriesInstanceUID");
    }
    if (known_ && together < 0) {
        std::string sop;
        provider.GetData(sop, "SOPInstanceUID");
        inserted = !KnownRow("Image", sop) && UpdateTable("Image", imageColumns_, provider, false);
    }
    if (!inserted) {
        if (DoesEntryAlreadyExist("Image", provider)) {
            if (!update) return;
            UpdateTable("Image", imageColumns_, provider, true);
            UpdateTable("Series", seriesColumns_, provider, true);
            UpdatePatientTable(provider, patientUID, true);
            UpdateStudyTable(provider, patientUID, true);
            return;
        }
        // A writer that inserts a row another writer has just inserted meets the unique key:
        // the row then counts as one that was there already.
        if (!UpdateTable("Image", imageColumns_, provider, false)) return;
    }
    newRows_ = 1;
    // The series' insert, too, tells whether it was there (its key is its one unique column).
    std::string series;
    auto seriesThere = [&] {
        if (!known_) return DoesEntryAlreadyExist("Series", provider);
        provider.GetData(series, "SeriesInstanceUID");
        return KnownRow("Series", series);
    };
    const bool seriesMade = together >= 0 ? together == 3 : !seriesThere() && UpdateTable("Series", seriesColumns_, provider, false);
    if (!seriesMade) {
        // One the insert met is known to the transaction's other images too: each failed
        // insert costs a thrown error, and most images of a batch come to one series.
        if (!series.empty()) Remember("Series", series);
        if (!update) return;
        UpdateTable("Series", seriesColumns_, provider, true);
        UpdatePatientTable(provider, patientUID, true);
        UpdateStudyTable(provider, patientUID, true);
        return;
    }
    newRows_ = 3;
    if (DoesEntryAlreadyExist("Study", provider)) {
        if (!update) {
            // a new series of a study indexed already (a rebuild's PT after its CT) still lists
            // its modality on the study
            ColumnInfo modality;
            for (const std::string& column : studyColumns_.names)
                if (column == "StudyInstanceUID" || column == "Modality") modality.names.push_back(column);
            UpdateTable("Study", modality, provider, true, patientUID);
            return;
        }
        UpdatePatientTable(provider, patientUID, true);
        UpdateStudyTable(provider, patientUID, true);
        return;
    }
    UpdatePatientTable(provider, patientUID, false);
    if (UpdateStudyTable(provider, patientUID, false)) newRows_ = 7;
}

std::string DatabaseUpdater::PatientIDSubstitute(const DataProvider& provider) const {
    std::string study;
    if (provider.GetData(study, "StudyInstanceUID") && !study.empty()) return "U" + study.substr(1);
    throw OdbcError("E_FAIL: the instance has neither a Patient ID nor a Study Instance UID", "HY000", 0);
}

bool DatabaseUpdater::UpdatePatientTable(const DataProvider& provider, std::int64_t& patientUID, bool update) const {
    if (DoesPatientAlreadyExist(provider, patientUID)) {
        if (update) UpdateTable("Patient", patientColumns_, provider, true, patientUID);
        return true;
    }
    UpdateTable("Patient", patientColumns_, provider, false);  // false: another writer made it just now
    return DoesPatientAlreadyExist(provider, patientUID);
}

std::vector<std::pair<std::string, std::string>> DatabaseUpdater::RowValues(const ColumnInfo& columns,
                                                                           const DataProvider& provider) const {
    std::vector<std::pair<std::string, std::string>> values;
    for (const std::string& column : columns.names) {
        std::string value;
        // The patient's ID and name are always written, with their stand-ins when the file has
        // none, so the row is the one DoesPatientAlreadyExist finds again.
        bool identity = column == "PatientsName" || column == "PatientID";
        if (!provider.GetData(value, column) && !identity) continue;
        if (value.empty()) {
            if (column == "PatientsName") value = "UNKNOWN";
            else if (column == "PatientID") value = PatientIDSubstitute(provider);
            else continue;
        }
        values.emplace_back(column, value);
    }
    return values;
}

int DatabaseUpdater::InsertImageAndSeries(const DataProvider& provider) const {
    using Dialect = sitebase::odbc::Dialect;
    // Each statement is a round trip to the server, and most of an image's time: the image's
    // insert, and its series' insert when the image is new, are one statement. ON CONFLICT DO
    // NOTHING takes the place of the unique-key error, which would end a caller's transaction.
    auto image = RowValues(imageColumns_, provider);
    auto series = RowValues(seriesColumns_, provider);
    const std::string seriesKey = GetPrimaryKey("Series");
    if (image.empty() || std::none_of(series.begin(), series.end(), [&](const auto& v) { return v.first == seriesKey; }))
        return -1;  // asked and written one by one, as ever
    std::vector<Value> parameters;
    auto list = [&](const std::vector<std::pair<std::string, std::string>>& values, std::string& names,
                    std::string& marks) {
        for (const auto& [column, value] : values) {
            names += std::string(names.empty() ? "" : ", ") + Dialect::Quote(column);
            marks += std::string(marks.empty() ? "" : ", ") + "?";
            parameters.emplace_back(value);
        }
    };
    std::string imageNames, imageMarks, seriesNames, seriesMarks;
    list(image, imageNames, imageMarks);
    list(series, seriesNames, seriesMarks);
    const std::string sql =
        "WITH \"image\" AS (INSERT INTO \"Image\" (" + imageNames + ") VALUES (" + imageMarks +
        ") ON CONFLICT DO NOTHING RETURNING 1), \"series\" AS (INSERT INTO \"Series\" (" + seriesNames +
        ") SELECT * FROM (VALUES (" + seriesMarks +
        ")) AS \"row\" WHERE EXISTS (SELECT 1 FROM \"image\") ON CONFLICT DO NOTHING RETURNING 1) "
        "SELECT (SELECT COUNT(*) FROM \"image\"), (SELECT COUNT(*) FROM \"series\")";
    std::int64_t images = 0, made = 0;
    RetryWhileBusy([&] {
        Statement& statement = Prepared(sql);
        statement.Execute(sql, parameters);
        const bool row = statement.Fetch();
        images = row ? statement.Integer(1).value_or(0) : 0;
        made = row ? statement.Integer(2).value_or(0) : 0;
        statement.Close();
    }, Attempts());
    return images == 0 ? 0 : made > 0 ? 3 : 1;
}

bool DatabaseUpdater::UpdateTable(const std::string& table, const ColumnInfo& columns, const DataProvider& provider,
                                  bool update, std::int64_t patientUID) const {
    using Dialect = sitebase::odbc::Dialect;
    std::vector<std::pair<std::string, std::string>> values = RowValues(columns, provider);
    bool study = table == "Study";
    // A study whose image names no character set is kept apart from one indexed before the
    // column was (NULL): its set is known to be none, the other's is not known.
    constexpr const char* kSet = "SpecificCharacterSet";
    if (!update && study && std::find(columns.names.begin(), columns.names.end(), kSet) != columns.names.end() &&
        std::none_of(values.begin(), values.end(), [&](const auto& v) { return v.first == kSet; }))
        values.emplace_back(kSet, "");
    std::vector<Value> parameters;
    std::string sql;
    if (!update) {
        std::string names, marks;
        for (const auto& [column, value] : values) {
            if (!names.empty()) {
                names += ", ";
                marks += ", ";
            }
            names += Dialect::Quote(column);
            marks += "?";
            parameters.emplace_back(value);
        }
        if (study) {
            names += std::string(names.empty() ? "" : ", ") + Dialect::Quote("PatientUID");
            marks += std::string(marks.empty() ? "" : ", ") + "?";
            parameters.emplace_back(patientUID);
        }
        if (names.empty()) return false;
        sql = "INSERT INTO " + Dialect::Quote(table) + " (" + names + ") VALUES (" + marks + ")";
        // PostgreSQL: the unique key's error would end the transaction the insert runs in.
        const bool postgres = dialect_.kind == sitebase::odbc::Kind::PostgreSQL;
        if (postgres) sql += " ON CONFLICT DO NOTHING";
        try {
            if (Run(sql, parameters) == 0 && postgres) return false;
        } catch (const OdbcError& e) {
            if (e.IsUniqueViolation()) return false;
            throw;
        }
        if (table != "Patient") {
            std::string key = GetPrimaryKey(table);
            for (const auto& [column, value] : values)
                if (column == key) Remember(table, value);
        }
        return true;
    }
    std::string set, where;
    std::vector<Value> whereParameters;
    std::string key;
    if (table == "Patient") {
        std::int64_t uid = patientUID;  // the row the caller found, else looked up here
        if (uid < 0 && !DoesPatientAlreadyExist(provider, uid)) return false;
        where = " WHERE \"PatientUID\" = ?";
        whereParameters.emplace_back(uid);
    } else {
        key = GetPrimaryKey(table);
    }
    // On SQLite a row that already holds every value is left alone: each image of a series names
    // its series, study and patient again, and an update that changes nothing still rewrites
    // the row's pages (and those of its indexes) into the log.
    bool unchangedKept = dialect_.kind == sitebase::odbc::Kind::SQLite;
    std::string keyValue;
    bool anySet = false;
    for (const auto& [column, value] : values) {
        if (column != key) {
            anySet = true;
        } else {
            where = " WHERE " + Dialect::Quote(column) + " = ?";
            whereParameters = {Value(value)};
            keyValue = value;
        }
    }
    if (!anySet || where.empty()) return false;  // nothing to write, or no row named
    std::string row = known_ ? StatementKey(table, whereParameters) : std::string();  // the key alone
    // The same values again would find every one in place (the Status case keeps its answer
    // too), unless another write to the row came between. The statement follows from the row's
    // table and the columns written: their names and values are what is compared, before the
    // statement is made.
    std::string statement;
    const std::string* last = nullptr;
    if (known_) {
        for (const auto& [column, value] : values) {
            if (column == key) continue;
            statement.append(column).append(1, '\0').append(std::to_string(value.size())).append(1, ':').append(value);
        }
        last = known_->LastUpdate(row);
        if (last && *last == statement) return false;
    }
    std::string changed;
    std::vector<Value> changedParameters;
    for (const auto& [column, value] : values) {
        if (column == key) continue;
        const bool modalities = study && column == "Modality";
        if (modalities && value.empty()) continue;  // an image without one takes none away
        if (!set.empty()) set += ", ";
        // A new arrival never takes a viewed or locked study back to "2NEW".
        std::string newValue = "?";
        std::vector<Value> valueParameters{Value(value)};
        if (study && column == "Status") {
            newValue = kStudyStatusKept;
        } else if (modalities) {
            newValue = kStudyModalitiesJoined;
            valueParameters = {Value(ListedValuePattern(value)), Value(value), Value(value)};
        }
        set += Dialect::Quote(column) + " = " + newValue;
        parameters.insert(parameters.end(), valueParameters.begin(), valueParameters.end());
        if (unchangedKept) {
            changed += std::string(changed.empty() ? "" : " OR ") + Dialect::Quote(column) + " IS NOT (" + newValue + ")";
            changedParameters.insert(changedParameters.end(), valueParameters.begin(), valueParameters.end());
        }
    }
    if (set.empty()) return false;
    if (unchangedKept) {
        where += " AND (" + changed + ")";
        whereParameters.insert(whereParameters.end(), changedParameters.begin(), changedParameters.end());
    }
    parameters.insert(parameters.end(), whereParameters.begin(), whereParameters.end());
    sql = "UPDATE " + Dialect::Quote(table) + " SET " + set + where;
    if (!known_) return Run(sql, parameters) != 0;
    bool written = Run(sql, parameters) != 0;
    // Nothing written: the row holds these values already, or there is no row, which must not
    // be remembered (an insert may make it yet). Rows are not deleted here; a patient's was found.
    // PostgreSQL's other writers go on beside this transaction: an update is skipped only on a
    // row this transaction holds, as it updated it.
    const bool held = written || last;
    if (dialect_.kind == sitebase::odbc::Kind::PostgreSQL ? held : held || table == "Patient" || KnownRow(table, keyValue)) {
        known_->pending.updates[row] = std::move(statement);
    }
    // Under Pellan a patient is found by a prefix of its ID, without case, and this may have
    // changed the ID: the patients found so far are asked again.
    if (written && table == "Patient") {
        known_->pending.patients.clear();
        known_->committed.patients.clear();
    }
    return written;
}

bool DatabaseUpdater::UpdateStudyTable(const DataProvider& provider, std::int64_t patientUID, bool update) const {
    return UpdateTable("Study", studyColumns_, provider, update, patientUID);
}

bool DatabaseUpdater::DoesPatientAlreadyExist(const DataProvider& provider, std::int64_t& patientUID) const {
    std::string id, name;
    provider.GetData(id, "PatientID");
    provider.GetData(name, "PatientsName");
    if (name.empty()) name = "UNKNOWN";
    if (id.empty()) id = PatientIDSubstitute(provider);
    std::string sql;
    std::vector<Value> parameters;
    if (pellan_) {
        sql = "SELECT \"PatientUID\" FROM \"Patient\" WHERE \"PatientID\" LIKE ? ESCAPE '\\' AND \"PatientsName\" = ?";
        parameters = {Value(sitebase::odbc::Dialect::LikePrefix(sitebase::StripPellan(id))), Value(name)};
    } else {
        sql = "SELECT \"PatientUID\" FROM \"Patient\" WHERE \"PatientID\" = ? AND \"PatientsName\" = ?";
        parameters = {Value(id), Value(name)};
    }
    // The first row the database returns wins: the oldest, so every writer picks the same one.
    sql += " ORDER BY \"PatientUID\"";
    std::string lookup = StatementKey(sql, parameters);
    if (const std::int64_t* uid = known_ ? known_->Patient(lookup) : nullptr) {
        patientUID = *uid;
        return true;
    }
    bool found = false;
    try {
        RetryWhileBusy([&] {
            Statement& statement = Prepared(sql);
            statement.Execute(sql, parameters);
            found = statement.Fetch();
            patientUID = found ? statement.Integer(1).value_or(-1) : -1;
            statement.Close();
        }, Attempts());
    } catch (const DatabaseError& e) {
        LogDatabaseFailure(Parts().outage, e, Cut(ErrorText(e)));
        throw;
    }
    // A found patient stays the one found: rows are not deleted here and a new one comes after
    // it in PatientUID order. One not found may be made yet, so that answer is not kept.
    if (found && known_) known_->pending.patients[lookup] = patientUID;
    return found;
}

bool DatabaseUpdater::DoesEntryAlreadyExist(const std::string& table, const DataProvider& provider) const {
    std::string key = GetPrimaryKey(table);
    std::string value;
    provider.GetData(value, key);
    if (KnownRow(table, value)) return true;
    std::string sql = "SELECT COUNT(*) FROM " + sitebase::odbc::Dialect::Quote(table) + " WHERE " +
                      sitebase::odbc::Dialect::Quote(key) + " = ?";
    std::int64_t count = 0;
    try {
        RetryWhileBusy([&] {
            Statement& statement = Prepared(sql);
            statement.Execute(sql, {Value(value)});
            count = statement.Fetch() ? statement.Integer(1).value_or(0) : 0;
            statement.Close();
        }, Attempts());
    } catch (const DatabaseError& e) {
        LogDatabaseFailure(Parts().outage, e, Cut(ErrorText(e)));
        throw;
    }
    if (count > 0) Remember(table, value);
    return count > 0;
}

}  // namespace korvia::studyindex
