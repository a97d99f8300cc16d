// What the study index tests and bench share: a started toolkit, DICOM files made in code, an
// embedded SQLite index in a fresh data root, and a PostgreSQL server of their own.
#pragma once

#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "korvia/test/Tools.h"
#include "Config.h"
#include "StandardSyntaxes.h"
#include "dicora/BuiltinTables.h"
#include "dicora/dicora.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/platform/Process.h"
#include "korvia/sitebase/Database.h"
#include "korvia/sitebase/Odbc.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/studyindex/DatabaseUpdater.h"
#include "korvia/studyindex/IndexContext.h"
#include "korvia/test/TempRoot.h"

namespace korvia::studyindex::test {

namespace fs = std::filesystem;

inline DkConfigRecord g_record;

inline DkConfigRecord* Configuration() {
    dicora::DKI_SetConfigDefaults(&g_record);
    DicoraBuiltinServices(&g_record);
    dicora::DKI_SetStandardSyntaxUIDs(&g_record);
    g_record.version = DK_VERSION_TEXT;
    g_record.LOG_FILE = "/dev/null";
    for (int& destination : g_record.logDestination) destination = DK_LOG_DEST_OFF;
    return &g_record;
}

// The toolkit, started for one test and released after it.
struct Toolkit {
    int app = -1;
    Toolkit() {
        if (DK_Library_Initialization(Configuration, DicoraBuiltinDictionary, nullptr) != DK_NORMAL_COMPLETION) {
            throw std::runtime_error("the toolkit does not start");
        }
        DK_Register_Application(&app, "INDEX_TEST");
    }
    ~Toolkit() { DK_Library_Release(); }
};

inline platform::RegistryKey SettingsKey() {
    auto key = platform::RegistryKey::Create(platform::Hive::LocalMachine, sitebase::kSettingsKey);
    if (!key) throw std::runtime_error("cannot create the settings key");
    return *key;
}
inline void SetText(const std::string& name, const std::string& text) { SettingsKey().SetString(name, text); }
inline void SetNumber(const std::string& name, std::uint32_t value) { SettingsKey().SetDword(name, value); }

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

using Attributes = std::map<std::uint32_t, std::string>;

inline DK_STATUS WriteToStream(const char*, void* user, int size, void* data, int, int) {
    static_cast<std::ofstream*>(user)->write(static_cast<const char*>(data), size);
    return DK_NORMAL_COMPLETION;
}

// The toolkit file object of a small CT image: the given attributes (text values), a meta group
// and `pixelBytes` of pixel data (none for 0). The caller frees it.
inline int MakeObject(const fs::path& path, const Attributes& attributes, std::size_t pixelBytes = 32) {
    int id = -1;
    if (DK_Create_Empty_File(&id, path.c_str()) != DK_NORMAL_COMPLETION) throw std::runtime_error("no file object");
    Attributes all = {
        {0x00020002, "1.2.840.10008.5.1.4.1.1.2"}, {0x00020010, "1.2.840.10008.1.2.1"},
        {0x00080016, "1.2.840.10008.5.1.4.1.1.2"}, {0x00080060, "CT"},
        {0x00280002, "1"}, {0x00280004, "MONOCHROME2"}, {0x00280010, "4"}, {0x00280011, "4"},
        {0x00280100, "16"}, {0x00280101, "12"}, {0x00280102, "11"}, {0x00280103, "0"},
    };
    for (const auto& [tag, value] : attributes) all[tag] = value;
    if (all.count(0x00080018)) all[0x00020003] = all[0x00080018];
    for (const auto& [tag, value] : all) {
        DK_Add_Standard_Attribute(id, tag);
        if (value == "<absent>") {
            DK_Delete_Attribute(id, tag);
            continue;
        }
        if (!value.empty()) DK_Set_Value_From_String(id, tag, value.c_str());
        else DK_Set_Value_To_Empty(id, tag);
    }
    const unsigned char version[2] = {0, 1};
    DK_Add_Standard_Attribute(id, 0x00020001);
    DK_Set_Value_From_Buffer(id, 0x00020001, version, 2);
    if (pixelBytes > 0) {
        std::vector<unsigned char> pixels(pixelBytes, 7);
        for (std::size_t i = 0; i < pixelBytes; i += 97) pixels[i] = static_cast<unsigned char>(i / 97);
        DK_Add_Standard_Attribute(id, 0x7FE00010);
        DK_Set_Value_From_Buffer(id, 0x7FE00010, pixels.data(), pixels.size());
    }
    return id;
}

// The same image written to `path`.
inline void MakeFile(const fs::path& path, const Attributes& attributes, std::size_t pixelBytes = 32) {
    int id = MakeObject(path, attributes, pixelBytes);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    DK_STATUS status = DK_Write_File(id, 0, &out, WriteToStream);
    DK_Free_File(&id);
    if (status != DK_NORMAL_COMPLETION) throw std::runtime_error(std::string("write: ") + DK_Error_Message(status));
}

// An image of the given attributes whose pixel data are `pixels` (as stored, little-endian).
inline void MakeFile(const fs::path& path, const Attributes& attributes, const std::vector<unsigned char>& pixels) {
    int id = MakeObject(path, attributes, 0);
    DK_Add_Standard_Attribute(id, 0x7FE00010);
    DK_Set_Value_From_Buffer(id, 0x7FE00010, pixels.data(), pixels.size());
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    DK_STATUS status = DK_Write_File(id, 0, &out, WriteToStream);
    DK_Free_File(&id);
    if (status != DK_NORMAL_COMPLETION) throw std::runtime_error(std::string("write: ") + DK_Error_Message(status));
}

// The attributes of one image of patient/study/series/image numbers.
inline Attributes Image(const std::string& patient, int study, int series, int image) {
    std::string s = "1.2.826.0.1.3680043.9." + std::to_string(study);
    return {
        {0x00100010, "Doe^" + patient}, {0x00100020, "P" + patient},
        {0x0020000D, s}, {0x0020000E, s + "." + std::to_string(series)},
        {0x00080018, s + "." + std::to_string(series) + "." + std::to_string(image)},
        {0x00080020, "20240102"}, {0x00200013, std::to_string(image)},
    };
}

inline std::int64_t Count(sitebase::CDatabase& db, const std::string& sql, const std::vector<sitebase::odbc::Value>& p = {}) {
    return sitebase::odbc::QueryInteger(db, sql, p);
}

inline std::string One(sitebase::CDatabase& db, const std::string& sql, const std::vector<sitebase::odbc::Value>& p = {}) {
    sitebase::odbc::Statement statement(db);
    statement.Execute(sql, p);
    if (!statement.Fetch()) return "<no row>";
    return statement.Text(1).value_or("<null>");
}

inline bool SqliteDriverInstalled() { return fs::exists("/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so"); }

// A free TCP port on 127.0.0.1 at this moment.
using korvia::test::FreePort;

// Runs a program to its end; its exit code. `quiet` sends its output to /dev/null.
inline int RunProgram(std::vector<std::string> arguments, bool quiet = false) {
    platform::StartOptions options;
    if (quiet) arguments.insert(arguments.begin(), {"/bin/sh", "-c", "exec \"$@\" >/dev/null 2>&1", "sh"});
    options.arguments = std::move(arguments);
    auto process = platform::Process::Start(options);
    if (!process) return -1;
    return process->Wait().value_or(-1);
}

// A PostgreSQL server in a folder of its own on 127.0.0.1 and a free port, run as the
// "postgres" user when the test runs as root; stopped and removed with the object.
class PgServer {
public:
    static std::optional<fs::path> BinDir() {
        for (const char* version : {"17", "16", "15", "14", "13"}) {
            fs::path bin = fs::path("/usr/lib/postgresql") / version / "bin";
            if (fs::exists(bin / "initdb") && fs::exists(bin / "pg_ctl")) return bin;
        }
        return std::nullopt;
    }

    // Nullopt (with the reason) when no server can be started here.
    static std::unique_ptr<PgServer> Start(std::string& why) {
        auto bin = BinDir();
        if (!bin) {
            why = "PostgreSQL's server programs are not installed";
            return nullptr;
        }
        if (!fs::exists("/usr/lib/x86_64-linux-gnu/odbc/psqlodbcw.so")) {
            why = "the PostgreSQL ODBC driver is not installed";
            return nullptr;
        }
        auto server = std::unique_ptr<PgServer>(new PgServer(*bin));
        if (!server->Launch(why)) return nullptr;
        return server;
    }

    ~PgServer() {
        if (started_) RunProgram(Command({(bin_ / "pg_ctl").string(), "-D", data_.string(), "-m", "immediate", "-w", "stop"}), true);
        std::error_code ec;
        fs::remove_all(folder_, ec);
    }

    std::string ConnectionString() const {
        return "DRIVER={PostgreSQL Unicode};SERVER=127.0.0.1;PORT=" + std::to_string(port_) +
               ";DATABASE=postgres;UID=postgres;PWD=;UseServerSidePrepare=1";
    }
    int Port() const { return port_; }

    // An outage: the server stopped (its connections cut, what it committed kept), then started
    // again on its port with its data.
    bool Stop() {
        started_ = RunProgram(Command({(bin_ / "pg_ctl").string(), "-D", data_.string(), "-m", "fast", "-w", "stop"}),
                              true) != 0;
        return !started_;
    }
    bool Resume() {
        started_ = RunProgram(Command({(bin_ / "pg_ctl").string(), "-D", data_.string(), "-o", options_, "-l",
                                       (folder_ / "server.log").string(), "-w", "-t", "60", "start"}),
                              true) == 0;
        return started_;
    }

private:
    explicit PgServer(fs::path bin) : bin_(std::move(bin)) {}

    std::vector<std::string> Command(std::vector<std::string> arguments) const {
        if (::geteuid() != 0) return arguments;
        arguments.insert(arguments.begin(), {"runuser", "-u", "postgres", "--"});
        return arguments;
    }

    bool Launch(std::string& why) {
        std::string pattern = (fs::temp_directory_path() / "korvia-pg-XXXXXX").string();
        if (!::mkdtemp(pattern.data())) {
            why = "no temporary folder";
            return false;
        }
        folder_ = pattern;
        data_ = folder_ / "data";
        if (::geteuid() == 0) {
            passwd* user = ::getpwnam("postgres");
            if (!user || ::chown(folder_.c_str(), user->pw_uid, user->pw_gid) != 0) {
                why = "no postgres user to run the server as";
                return false;
            }
        }
        if (RunProgram(Command({(bin_ / "initdb").string(), "-D", data_.string(), "-A", "trust", "-U", "postgres", "-E",
                                "UTF8", "--no-sync", "--locale=C"}), true) != 0) {
            why = "initdb failed";
            return false;
        }
        port_ = FreePort();
        options_ = "-p " + std::to_string(port_) + " -k " + folder_.string() +
                   " -c listen_addresses=127.0.0.1 -c fsync=off -c synchronous_commit=off -c full_page_writes=off";
        if (!Resume()) {
            why = "the server did not start: " + ReadFile(folder_ / "server.log");
            return false;
        }
        return true;
    }

    fs::path bin_;
    fs::path folder_;
    fs::path data_;
    std::string options_;
    int port_ = 0;
    bool started_ = false;
};

// A fresh data root with logs, a store and a study index with its tables.
struct IndexRoot {
    korvia::test::TempRoot root;
    fs::path logDir;
    fs::path store;
    std::string connection;
    std::unique_ptr<sitebase::CDatabase> db;
    // what its updaters share; goes first, closing its writers before the root
    IndexContext context;

    explicit IndexRoot(const std::string& connectionString = {}) {
        logDir = root.path() / "logs";
        store = root.path() / "images";
        fs::create_directories(logDir);
        fs::create_directories(store);
        SetText("Log Dir", logDir.string());
        SetText("AE Title", "KORVIA");
        SetText("Storage Dir", store.string());
        // the root sits on the machine's own disk: how full that is is no test's to warn of
        SetNumber("DiskSpaceWarningShowFuture", 0);
        sitebase::EnsureDefaultDataSource();
        if (!connectionString.empty()) SetText("Database Connection String", connectionString);
        connection = sitebase::GetConnectionString(true, true);
        db = std::make_unique<sitebase::CDatabase>();
        if (!db->OpenEx(connection)) throw std::runtime_error("no database");
        if (!EnsureStudyIndexSchema(*db)) throw std::runtime_error("no schema: " + DbLog());
    }
    std::string DbLog() const { return ReadFile(logDir / "KORVIA_DB.LOG"); }
};

}  // namespace korvia::studyindex::test
