#include <algorithm>
#include <fstream>
#include <optional>
#include <regex>
#include <sstream>

#include "korvia/platform/DataRoot.h"
#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/Stations.h"
#include "korvia/studyindex/DatabaseUpdater.h"

namespace korvia::studyindex {

std::string SchemaScript(sitebase::odbc::Kind kind) {
    const char* name = kind == sitebase::odbc::Kind::PostgreSQL ? "postgresql.sql" : "sqlite.sql";
    std::ifstream in(platform::ShareDir() / "studyindex" / name, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

bool EnsureHolderTable(sitebase::CDatabase& database) {
    if (sitebase::odbc::Statement(database).TableExists("ImageHolder")) return true;
    try {
        // under the set-up lock: stations starting at once would race for the catalogue's row
        sitebase::odbc::Begin(database);
        sitebase::odbc::Statement(database).Execute("SELECT pg_advisory_xact_lock(?)",
                                                    {sitebase::odbc::Value(sitebase::kIndexSetupLock)});
        // as the schema script makes it
        sitebase::odbc::Statement(database).Execute(
            "CREATE TABLE IF NOT EXISTS \"ImageHolder\" (\"SOPInstanceUID\" TEXT NOT NULL, \"Station\" TEXT NOT NULL, "
            "PRIMARY KEY (\"SOPInstanceUID\", \"Station\"))");
        sitebase::odbc::Commit(database);
    } catch (const sitebase::CDBException& e) {
        try {
            sitebase::odbc::Rollback(database);
        } catch (...) {
        }
        sitebase::Log(std::string("The table of the images' holders could not be made: ") + e.what(), sitebase::DB);
    }
    return sitebase::odbc::Statement(database).TableExists("ImageHolder");
}

namespace {

using sitebase::odbc::Statement;

// The comment on a PostgreSQL index's Patient table once its texts are the values' bytes, one
// character each (the client encoding LATIN1 every connection sets). Earlier builds wrote them
// as UTF-8 text, which a UTF8 database cannot give back in LATIN1 beyond Latin-1.
constexpr const char* kBytesMark = "Korvia study index: texts are bytes, one character each";
// The advisory lock the set-up steps of every station take: one at a time makes the tables or
// converts the texts, the next finds them done.
constexpr std::int64_t kSetupLock = sitebase::kIndexSetupLock;

std::string FirstText(sitebase::CDatabase& database, const std::string& sql) {
    Statement statement(database);
    statement.Execute(sql);
    if (!statement.Fetch()) return {};
    return statement.Text(1).value_or("");
}

// The tables the schema script makes, in its order.
std::vector<std::string> ScriptTables(const std::string& script) {
    static const std::regex create(R"re(CREATE TABLE "([^"]+)")re");
    std::vector<std::string> tables;
    for (auto it = std::sregex_iterator(script.begin(), script.end(), create); it != std::sregex_iterator(); ++it)
        tables.push_back((*it)[1].str());
    return tables;
}

// Whether a text is an earlier build's: not ASCII; or, of rows added after the index was marked,
// beyond Latin-1, which this build, writing bytes, never writes.
std::string Changes(const std::string& column, bool lateOnly) {
    if (lateOnly) return column + " ~ '[^\\x01-\\xff]'";
    return "octet_length(" + column + ") <> char_length(" + column + ")";
}

// A text of an earlier build as this build keeps it: its UTF-8 bytes, one character each.
std::string Converted(const std::string& column) {
    return "convert_from(convert_to(" + column + ", 'UTF8'), 'LATIN1')";
}

// Rows this build wrote into the index before it was converted are bytes already: a Patient row
// whose name and ID are what an earlier row's become is that patient again, received by this
// build. The earlier row is merged into it (its studies move), and the patient's own studies,
// series and images, this build's, are kept out of the conversion (the temporary tables
// "KorviaKeptPatient" and "KorviaKeptStudy"). Returns the patients merged.
long long MergeReturningPatients(sitebase::CDatabase& database, bool lateOnly) {
    const std::string earlierKey = "(" + Changes("p.\"PatientID\"", lateOnly) + " OR " +
                                   Changes("p.\"PatientsName\"", lateOnly) + ")";
    Statement(database).Execute(
        "CREATE TEMPORARY TABLE \"KorviaMerged\" ON COMMIT DROP AS SELECT p.\"PatientUID\" AS \"Earlier\", "
        "MIN(q.\"PatientUID\") AS \"Kept\" FROM \"Patient\" p JOIN \"Patient\" q ON q.\"PatientUID\" <> p.\"PatientUID\" "
        "AND q.\"PatientID\" IS NOT DISTINCT FROM " +
        Converted("p.\"PatientID\"") + " AND q.\"PatientsName\" IS NOT DISTINCT FROM " +
        Converted("p.\"PatientsName\"") + " WHERE " + earlierKey + " GROUP BY p.\"PatientUID\"");
    Statement(database).Execute(
        "CREATE TEMPORARY TABLE \"KorviaKeptPatient\" ON COMMIT DROP AS SELECT DISTINCT \"Kept\" AS \"PatientUID\" "
        "FROM \"KorviaMerged\"");
    Statement(database).Execute(
        "CREATE TEMPORARY TABLE \"KorviaKeptStudy\" ON COMMIT DROP AS SELECT \"StudyInstanceUID\" FROM \"Study\" "
        "WHERE \"PatientUID\" IN (SELECT \"PatientUID\" FROM \"KorviaKeptPatient\")");
    Statement(database).Execute(
        "UPDATE \"Study\" SET \"PatientUID\" = m.\"Kept\" FROM \"KorviaMerged\" m WHERE \"Study\".\"PatientUID\" = "
        "m.\"Earlier\"");
    return std::max(0LL, Statement(database).Execute(
                             "DELETE FROM \"Patient\" WHERE \"PatientUID\" IN (SELECT \"Earlier\" FROM \"KorviaMerged\")"));
}

// What of a table the conversion leaves: the rows MergeReturningPatients found this build's.
std::string KeptOut(const std::string& table) {
    if (table == "Patient")
        return " AND NOT EXISTS (SELECT 1 FROM \"KorviaKeptPatient\" k WHERE k.\"PatientUID\" = \"Patient\".\"PatientUID\")";
    const char* column = table == "Study" || table == "Image" ? "StudyInstanceUID"
                         : table == "Series"                  ? "ReferencedStudyComponent"
                                                              : nullptr;
    if (!column) return {};
    return " AND NOT EXISTS (SELECT 1 FROM \"KorviaKeptStudy\" k WHERE k.\"StudyInstanceUID\" = \"" + table + "\".\"" +
           column + "\")";
}

struct Conversion {
    long long rows = 0;
    long long merged = 0;
};

// Every text column of the index's tables to its UTF-8 bytes, one character each: what this
// build reads back as the bytes the file held. Only rows with a non-ASCII text change. Inside the
// caller's transaction, with every table locked against writers first, so that no row a writer
// adds meanwhile is taken for an earlier one. Tables an older index lacks are left.
Conversion ConvertEarlierTexts(sitebase::CDatabase& database, const std::vector<std::string>& tables,
                               bool lateOnly = false) {
    using sitebase::odbc::Dialect;
    std::vector<std::string> updates, outs;
    bool patients = false;
    for (const std::string& table : tables) {
        Statement columns(database);
        columns.Execute(
            "SELECT column_name FROM information_schema.columns WHERE table_schema = current_schema() AND "
            "table_name = ? AND data_type IN ('text', 'character varying', 'character') ORDER BY ordinal_position",
            {sitebase::odbc::Value(table)});
        std::string set, where;
        while (columns.Fetch()) {
            std::string column = Dialect::Quote(columns.Text(1).value_or(""));
            set += (set.empty() ? "" : ", ") + column + " = " + Converted(column);
            where += (where.empty() ? "" : " OR ") + Changes(column, lateOnly);
        }
        if (set.empty()) continue;
        patients = patients || table == "Patient";
        Statement(database).Execute("LOCK TABLE " + Dialect::Quote(table) + " IN EXCLUSIVE MODE");
        updates.push_back("UPDATE " + Dialect::Quote(table) + " SET " + set + " WHERE (" + where + ")");
        outs.push_back(table);
    }
    Conversion done;
    if (patients) done.merged = MergeReturningPatients(database, lateOnly);
    for (std::size_t i = 0; i < updates.size(); ++i)
        done.rows += std::max(0LL, Statement(database).Execute(updates[i] + (patients ? KeptOut(outs[i]) : "")));
    return done;
}

// The PostgreSQL index, shared by stations that may start at once: under the set-up lock, in one
// transaction, the tables made (and marked) when missing, or an earlier build's texts converted
// once on a UTF8 database. All of it or nothing. A conversion that fails leaves the index as it
// was, to be read as it is (Unconverted).
enum class SharedIndex { Ready, Unconverted, Failed };
SharedIndex EnsureSharedIndex(sitebase::CDatabase& database) {
    using namespace sitebase::odbc;
    const std::string mark = std::string("COMMENT ON TABLE \"Patient\" IS '") + kBytesMark + "'";
    std::optional<Conversion> converted;
    bool present = false;
    try {
        Begin(database);
        Statement(database).Execute("SELECT pg_advisory_xact_lock(?)", {Value(kSetupLock)});
        present = Statement(database).TableExists("Patient");
        const bool earlier =
            present && FirstText(database, "SELECT current_setting('server_encoding')") == "UTF8" &&
            FirstText(database, "SELECT obj_description('\"Patient\"'::regclass, 'pg_class')") != kBytesMark;
        if (!present || earlier) {
            std::string script = SchemaScript(Kind::PostgreSQL);
            if (script.empty()) {
                Rollback(database);
                sitebase::Log(
                    "The study index schema script is missing from " + (platform::ShareDir() / "studyindex").string(),
                    sitebase::DB);
                return SharedIndex::Failed;
            }
            if (present)
                converted = ConvertEarlierTexts(database, ScriptTables(script));
            else
                ExecuteScript(database, script);
            Statement(database).Execute(mark);
        }
        Commit(database);
        if (converted)
            sitebase::Log(
                "The study index's texts an earlier build wrote as UTF-8 are now their bytes, one character "
                "each (" +
                        std::to_string(converted->rows) + " rows changed" +
                    (converted->merged > 0 ? ", " + std::to_string(converted->merged) +
                                                 " patients received again meanwhile merged into one row each"
                                           : std::string()) +
                    ").",
                sitebase::DB);
    } catch (const sitebase::CDBException& e) {
        try {
            Rollback(database);
        } catch (...) {
        }
        if (!present) {
            sitebase::Log(std::string("The study index could not be set up (nothing of it was changed): ") + e.what(),
                          sitebase::DB);
            return SharedIndex::Failed;
        }
        sitebase::Log(std::string("The study index's texts an earlier build wrote could not be converted to their "
                                  "bytes (nothing of it was changed): ") +
                          e.what() +
                          "\nThe index is read as it is; this build's receivers keep what they receive in their "
                          "journal until it is converted. Mend the cause and run korvia-index-setup again.",
                      sitebase::DB);
        return SharedIndex::Unconverted;
    }
    return Statement(database).TableExists("Patient") ? SharedIndex::Ready : SharedIndex::Failed;
}

// The study list sorted by name: the name as the list shows it (no carets around it, the others
// as blanks), letters without case, then with it. The viewer's first screenful walks it in order.
// A new index gets it right after its script, an index an earlier build made when it is opened.
constexpr const char* kNameOrderIndex =
    "CREATE INDEX IF NOT EXISTS \"PatientListName\" ON \"Patient\" (replace(trim(\"PatientsName\", ' ^'), "
    "'^', ' ') COLLATE NOCASE, replace(trim(\"PatientsName\", ' ^'), '^', ' '))";

// The study's character set, which an index made by an earlier build lacks: added where missing.
// Its rows keep no set until their study's next image; their texts are read as before.
void AddCharacterSetColumn(sitebase::CDatabase& database) {
    try {
        Statement statement(database);
        const std::vector<std::string> columns = statement.Columns("Study");
        if (columns.empty() || std::find(columns.begin(), columns.end(), "SpecificCharacterSet") != columns.end()) return;
        statement.Execute(sitebase::odbc::KindOf(database) == sitebase::odbc::Kind::PostgreSQL
                              ? "ALTER TABLE \"Study\" ADD COLUMN IF NOT EXISTS \"SpecificCharacterSet\" TEXT"
                              : "ALTER TABLE \"Study\" ADD COLUMN \"SpecificCharacterSet\" TEXT");
    } catch (const sitebase::CDBException& e) {
        sitebase::Log(std::string("The study index's character-set column could not be added: ") + e.what(),
                      sitebase::DB);
    }
}

// The indexes an index made by an earlier build lacks. Without them the index still serves, only
// slower: a failure (another writer holds it, a read-only file) is logged and the next open tries
// again.
void AddLaterIndexes(sitebase::CDatabase& database) {
    try {
        Statement(database).Execute(kNameOrderIndex);
    } catch (const sitebase::CDBException& e) {
        sitebase::Log(std::string("The study index's name order could not be added: ") + e.what(), sitebase::DB);
    }
}

}  // namespace

bool EnsureStudyIndexSchema(sitebase::CDatabase& database) {
    if (sitebase::odbc::KindOf(database) == sitebase::odbc::Kind::PostgreSQL) {
        if (EnsureSharedIndex(database) == SharedIndex::Failed) return false;
        AddCharacterSetColumn(database);
        // without it the index still serves; its stations then free images as a single one does
        EnsureHolderTable(database);
        return true;
    }
    sitebase::odbc::Statement statement(database);
    sitebase::odbc::Kind kind = sitebase::odbc::KindOf(database);
    if (statement.TableExists("Patient")) {
        if (kind == sitebase::odbc::Kind::SQLite) AddLaterIndexes(database);
        AddCharacterSetColumn(database);
        return true;
    }
    if (kind == sitebase::odbc::Kind::Other) {
        sitebase::Log("The study index database is of an unknown kind (" + database.DbmsName() + "): no schema made.",
                      sitebase::DB);
        return false;
    }
    std::string script = SchemaScript(kind);
    if (script.empty()) {
        sitebase::Log("The study index schema script is missing from " + (platform::ShareDir() / "studyindex").string(),
                      sitebase::DB);
        return false;
    }
    try {
        sitebase::odbc::ExecuteScript(database, script);
        if (kind == sitebase::odbc::Kind::SQLite) statement.Execute(kNameOrderIndex);
    } catch (const sitebase::CDBException& e) {
        sitebase::Log(std::string("The study index schema could not be made: ") + e.what(), sitebase::DB);
        return false;
    }
    return statement.TableExists("Patient");
}

bool ConvertLateTexts(sitebase::CDatabase& database) {
    using namespace sitebase::odbc;
    if (KindOf(database) != Kind::PostgreSQL) return true;
    try {
        Begin(database);
        Statement(database).Execute("SELECT pg_advisory_xact_lock(?)", {Value(kSetupLock)});
        if (FirstText(database, "SELECT current_setting('server_encoding')") != "UTF8" ||
            !Statement(database).TableExists("Patient")) {
            Rollback(database);
            return true;
        }
        Conversion done = ConvertEarlierTexts(database, ScriptTables(SchemaScript(Kind::PostgreSQL)), true);
        Commit(database);
        if (done.rows > 0)
            sitebase::Log("The study index's rows an earlier build wrote after it was converted are now their bytes "
                          "too (" +
                              std::to_string(done.rows) + " rows changed).",
                          sitebase::DB);
        return true;
    } catch (const sitebase::CDBException& e) {
        try {
            Rollback(database);
        } catch (...) {
        }
        sitebase::Log(std::string("The rows an earlier build wrote after the conversion could not be converted "
                                  "(nothing of it was changed): ") +
                          e.what(),
                      sitebase::DB);
        return false;
    }
}

bool EnsureConvertedIndex(sitebase::CDatabase& database) {
    if (sitebase::odbc::KindOf(database) != sitebase::odbc::Kind::PostgreSQL) return true;
    return EnsureSharedIndex(database) == SharedIndex::Ready;
}

bool EnsureCollaborationTables(sitebase::CDatabase& database) {
    // The same definitions as the schema scripts.
    static const char* statements[] = {
        "CREATE TABLE IF NOT EXISTS \"XMPPRoster\" (\"UserGUID\" TEXT NOT NULL, \"Nick\" TEXT)",
        "CREATE TABLE IF NOT EXISTS \"XMPPAccess\" (\"UserGUID\" TEXT PRIMARY KEY, \"AccessType\" CHAR(1))",
        "CREATE TABLE IF NOT EXISTS \"XMPPPatientAccess\" (\"UserGUID\" TEXT NOT NULL, \"PatientID\" TEXT NOT NULL)",
        "CREATE INDEX IF NOT EXISTS \"XMPPPatientAccessUser\" ON \"XMPPPatientAccess\" (\"UserGUID\", \"PatientID\")",
    };
    try {
        sitebase::odbc::Statement statement(database);
        for (const char* sql : statements) statement.Execute(sql);
        return true;
    } catch (const sitebase::CDBException& e) {
        sitebase::Log(std::string("The collaboration tables could not be made: ") + e.what(), sitebase::DB);
        return false;
    }
}

}  // namespace korvia::studyindex
