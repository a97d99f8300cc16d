#include "korvia/sitebase/Stations.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <random>

#include "korvia/sitebase/Odbc.h"

namespace korvia::sitebase {

namespace fs = std::filesystem;

namespace {

constexpr const char* kStoreFile = ".korvia-store";

std::string ReadId(const fs::path& file) {
    std::ifstream in(file);
    std::string id;
    std::getline(in, id);
    return id;
}

std::string NewId() {
    std::random_device device;
    std::mt19937_64 random((static_cast<std::uint64_t>(device()) << 32) ^ device() ^
                           static_cast<std::uint64_t>(::getpid()));
    char text[40];
    std::snprintf(text, sizeof text, "%016llx%016llx", static_cast<unsigned long long>(random()),
                  static_cast<unsigned long long>(random()));
    return text;
}

}  // namespace

std::string StoreIdentity(const std::string& store) {
    const fs::path file = fs::path(store) / kStoreFile;
    std::string id = ReadId(file);
    if (!id.empty()) return id;
    // written whole under another name and linked: a station reading at once finds all of it or none
    const fs::path draft = fs::path(store) / (std::string(kStoreFile) + "." + std::to_string(::getpid()));
    {
        std::ofstream out(draft, std::ios::trunc);
        out << NewId() << '\n';
        if (!out.flush()) {
            std::error_code ec;
            fs::remove(draft, ec);
            return {};
        }
    }
    const bool linked = ::link(draft.c_str(), file.c_str()) == 0;
    std::error_code ec;
    fs::remove(draft, ec);
    (void)linked;  // when another station's came first, its id is the store's
    return ReadId(file);
}

std::string StationPlace(const std::string& store) {
    char host[256] = {};
    ::gethostname(host, sizeof host - 1);
    std::error_code ec;
    fs::path folder = fs::weakly_canonical(fs::path(store), ec);
    if (ec) folder = store;
    std::string path = folder.string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return std::string(host) + ":" + path;
}

StationClaim ClaimStationTitle(CDatabase& database, const std::string& title, const std::string& store) {
    using odbc::Statement;
    using odbc::Value;
    const std::string place = StationPlace(store);
    const std::string storeId = StoreIdentity(store);
    StationClaim claim;
    odbc::Begin(database);
    try {
        Statement(database).Execute("SELECT pg_advisory_xact_lock(?)", {Value(kIndexSetupLock)});
        Statement(database).Execute(
            "CREATE TABLE IF NOT EXISTS \"Station\" (\"Title\" TEXT PRIMARY KEY, \"Place\" TEXT NOT NULL, \"Store\" "
            "TEXT)");
        Statement(database).Execute(
            "INSERT INTO \"Station\" (\"Title\", \"Place\", \"Store\") VALUES (?, ?, ?) ON CONFLICT DO NOTHING",
            {Value(title), Value(place), Value(storeId)});
        Statement(database).Execute(
            "CREATE TABLE IF NOT EXISTS \"StationClash\" (\"Title\" TEXT NOT NULL, \"Place\" TEXT NOT NULL, PRIMARY "
            "KEY (\"Title\", \"Place\"))");
        {
            Statement own(database);
            own.Execute("SELECT \"Place\" FROM \"Station\" WHERE \"Title\" = ?", {Value(title)});
            if (own.Fetch()) {
                std::string owner = own.Text(1).value_or("");  // a column is read once
                if (owner != place) claim.otherPlace = owner;
            }
        }
        if (!claim.otherPlace.empty()) {
            // the first station is told as well: its holdings are now the other's too
            Statement(database).Execute(
                "INSERT INTO \"StationClash\" (\"Title\", \"Place\") VALUES (?, ?) ON CONFLICT DO NOTHING",
                {Value(title), Value(place)});
        } else {
            // a station that took a title of its own has ended its clash under the one before
            Statement(database).Execute("DELETE FROM \"StationClash\" WHERE \"Place\" = ? AND \"Title\" <> ?",
                                        {Value(place), Value(title)});
            Statement clash(database);
            clash.Execute("SELECT \"Place\" FROM \"StationClash\" WHERE \"Title\" = ? AND \"Place\" <> ? ORDER BY 1",
                          {Value(title), Value(place)});
            if (clash.Fetch()) claim.otherPlace = clash.Text(1).value_or("");
        }
        if (claim.otherPlace.empty()) {
            // a store moved to another id (made again) is this station's new one
            Statement(database).Execute("UPDATE \"Station\" SET \"Store\" = ? WHERE \"Title\" = ?",
                                        {Value(storeId), Value(title)});
            claim.sharedStore =
                !storeId.empty() &&
                odbc::QueryInteger(database, "SELECT COUNT(*) FROM \"Station\" WHERE \"Store\" = ? AND \"Title\" <> ?",
                                   {Value(storeId), Value(title)}) > 0;
        }
        odbc::Commit(database);
    } catch (...) {
        try {
            odbc::Rollback(database);
        } catch (...) {
        }
        throw;
    }
    return claim;
}

std::string SharedTitleText(const std::string& title, const std::string& otherPlace, const std::string& refused) {
    return "The AE title \"" + title + "\" of this station is also the title of the station at " + otherPlace +
           " on the shared study index: the two would count as one holder of their images. " + refused +
           " until this station has an \"AE Title\" of its own (see the README on shared indexes).";
}

}  // namespace korvia::sitebase
