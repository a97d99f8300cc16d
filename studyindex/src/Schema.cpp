#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "korvia/platform/DataRoot.h"
#include "korvia/sitebase/Log.h"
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
    sitebase::odbc::Statement statement(database);
    if (statement.TableExists("ImageHolder")) return true;
    try {
        // as the schema script makes it
        statement.Execute(
            "CREATE TABLE IF NOT EXISTS \"ImageHolder\" (\"SOPInstanceUID\" TEXT NOT NULL, \"Station\" TEXT NOT NULL, "
            "PRIMARY KEY (\"SOPInstanceUID\", \"Station\"))");
    } catch (const sitebase::CDBException& e) {
        // another station may have made it meanwhile
        sitebase::Log(std::string("The table of the images' holders could not be made: ") + e.what(), sitebase::DB);
    }
    return statement.TableExists("ImageHolder");
}

namespace {

using sitebase::odbc::Statement;

// The comment on a PostgreSQL index's Patient table once its texts are the values' bytes, one
// character each (the client encoding LATIN1 every connection sets). Earlier builds wrote them
// as UTF-8 text, which a UTF8 database cannot give back in LATIN1 beyond Latin-1.
constexpr const char* kBytesMark = "Korvia study index: texts are bytes, one character each";
// The advisory lock the set-up steps of every station take: one at a time makes the tables or
// converts the texts, the next finds them done.
constexpr std::int64_t kSetupLock = 0x4b56494e44455831;  // "KVINDEX1"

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

// Every text column of the index's tables to its UTF-8 bytes, one character each: what this
// build reads back as the bytes the file held. Only rows with a non-ASCII text change. Inside the
// caller's transaction, with every table locked against writers first, so that no row a writer
// of this build adds meanwhile is taken for an earlier one. Tables an older index lacks are left.
long long ConvertEarlierTexts(sitebase::CDatabase& database, const std::vector<std::string>& tables) {
    using sitebase::odbc::Dialect;
    std::vector<std::string> updates;
    for (const std::string& table : tables) {
        Statement columns(database);
        columns.Execute(
            "SELECT column_name FROM information_schema.columns WHERE table_schema = current_schema() AND "
            "table_name = ? AND data_type IN ('text', 'character varying', 'character') ORDER BY ordinal_position",
            {sitebase::odbc::Value(table)});
        std::string set, where;
        while (columns.Fetch()) {
            std::string column = Dialect::Quote(columns.Text(1).value_or(""));
            set += (set.empty() ? "" : ", ") + column + " = convert_from(convert_to(" + column + ", 'UTF8'), 'LATIN1')";
            where += (where.empty() ? "" : " OR ") + std::string("octet_length(") + column + ") <> char_length(" +
                     column + ")";
        }
        if (set.empty()) continue;
        Statement(database).Execute("LOCK TABLE " + Dialect::Quote(table) + " IN EXCLUSIVE MODE");
        updates.push_back("UPDATE " + Dialect::Quote(table) + " SET " + set + " WHERE " + where);
    }
    long long changed = 0;
    for (const std::string& update : updates) changed += std::max(0LL, Statement(database).Execute(update));
    return changed;
}

// The PostgreSQL index, shared by stations that may start at once: under the set-up lock, in one
// transaction, the tables made (and marked) when missing, or an earlier build's texts converted
// once on a UTF8 database. All of it or nothing.
bool EnsureSharedIndex(sitebase::CDatabase& database) {
    using namespace sitebase::odbc;
    const std::string mark = std::string("COMMENT ON TABLE \"Patient\" IS '") + kBytesMark + "'";
    long long converted = -1;  // rows, once converted
    try {
        Begin(database);
        Statement(database).Execute("SELECT pg_advisory_xact_lock(?)", {Value(kSetupLock)});
        const bool present = Statement(database).TableExists("Patient");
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
                return false;
            }
            if (present)
                converted = ConvertEarlierTexts(database, ScriptTables(script));
            else
                ExecuteScript(database, script);
            Statement(database).Execute(mark);
        }
        Commit(database);
        if (converted >= 0)
            sitebase::Log(
                "The study index's texts an earlier build wrote as UTF-8 are now their bytes, one character "
                "each (" +
                    std::to_string(converted) + " rows changed).",
                sitebase::DB);
    } catch (const sitebase::CDBException& e) {
        try {
            Rollback(database);
        } catch (...) {
        }
        sitebase::Log(std::string("The study index could not be set up (nothing of it was changed): ") + e.what(),
                      sitebase::DB);
        return false;
    }
    return Statement(database).TableExists("Patient");
}

// The study list sorted by name: the name as the list shows it (no carets around it, the others
// as blanks), letters without case, then with it. The viewer's first screenful walks it in order.
// A new index gets it right after its script, an index an earlier build made when it is opened.
constexpr const char* kNameOrderIndex =
    "CREATE INDEX IF NOT EXISTS \"PatientListName\" ON \"Patient\" (replace(trim(\"PatientsName\", ' ^'), "
    "'^', ' ') COLLATE NOCASE, replace(trim(\"PatientsName\", ' ^'), '^', ' '))";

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
        if (!EnsureSharedIndex(database)) return false;
        // without it the index still serves; its stations then free images as a single one does
        EnsureHolderTable(database);
        return true;
    }
    sitebase::odbc::Statement statement(database);
    sitebase::odbc::Kind kind = sitebase::odbc::KindOf(database);
    if (statement.TableExists("Patient")) {
        if (kind == sitebase::odbc::Kind::SQLite) AddLaterIndexes(database);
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
