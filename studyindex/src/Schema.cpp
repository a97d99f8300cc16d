#include <fstream>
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

bool EnsureStudyIndexSchema(sitebase::CDatabase& database) {
    sitebase::odbc::Statement statement(database);
    sitebase::odbc::Kind kind = sitebase::odbc::KindOf(database);
    if (statement.TableExists("Patient")) {
        // without it the index still serves; its stations then free images as a single one does
        if (kind == sitebase::odbc::Kind::PostgreSQL) EnsureHolderTable(database);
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
    // All tables or none: a failed script leaves no half-made schema behind.
    bool transactional = kind == sitebase::odbc::Kind::PostgreSQL;
    try {
        if (transactional) sitebase::odbc::Begin(database);
        sitebase::odbc::ExecuteScript(database, script);
        if (transactional) sitebase::odbc::Commit(database);
    } catch (const sitebase::CDBException& e) {
        if (transactional) {
            try {
                sitebase::odbc::Rollback(database);
            } catch (...) {
            }
        }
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
