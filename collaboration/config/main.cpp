// korvia-chatrelay-config: the collaboration process's settings and the roster users' access,
// set from a shell (the process reads them at its next start).
//
//   korvia-chatrelay-config show
//   korvia-chatrelay-config set NAME VALUE      (AccountPassword: VALUE "-" reads it from stdin)
//   korvia-chatrelay-config access USER full|restricted
//   korvia-chatrelay-config share USER PATIENT_ID
//   korvia-chatrelay-config unshare USER PATIENT_ID
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <vector>

#include "korvia/relay/Relay.h"
#include "korvia/relay/Settings.h"
#include "korvia/sitebase/Database.h"
#include "korvia/sitebase/Odbc.h"

namespace relay = korvia::relay;

namespace {

// The kind picks the path a setting takes: Show reads Text and Number through Settings::Get and
// Secret through GetProtected, and Set checks and stores the value to match. A Secret is reported
// only as set or not set, and Set takes it from stdin alone.
enum class Kind { Text, Number, Secret };
struct Value {
    const char* name;
    Kind kind;
    // Show passes this to Settings::Get as the fallback, so it is what gets listed for a setting
    // with no stored value; Set never writes it. Number entries need digits here because Show runs
    // them through atoi, while a Text entry may hold a plain description.
    const char* shownDefault;
};

// The values a site sets; the keys the process makes itself are not among them.
const Value kValues[] = {
    {"AccountUsername", Kind::Text, ""},
    {"AccountPassword", Kind::Secret, ""},
    {"XmppServerAddress", Kind::Text, ""},
    {"XmppServerPort", Kind::Number, "5222"},
    {"XmppDomain", Kind::Text, ""},
    {"XmppCAFile", Kind::Text, "/etc/ssl/certs/ca-certificates.crt"},
    {"XmppBot", Kind::Text, ""},
    {"PubSubServiceJID", Kind::Text, ""},
    {"RemoteStreamhostJID", Kind::Text, ""},
    {"RemoteStreamhostAddress", Kind::Text, "(the server's address)"},
    {"RemoteStreamhostPort", Kind::Number, "80"},
    {"UseRemoteStreamhost", Kind::Number, "1"},
    {"LocalStreamhostAddress", Kind::Text, ""},
    {"LocalStreamhostPort", Kind::Number, "7777"},
    {"AutodetectLocalStreamhostAddress", Kind::Number, "1"},
    {"UseLocalStreamhost", Kind::Number, "0"},
    {"FullAccessForAll", Kind::Number, "0"},
    {"MaxStanzaSize", Kind::Number, "262144"},
    {"KeepAliveSeconds", Kind::Number, "30"},
    {"DisableLogon", Kind::Number, "0"},
    {"LogLevel", Kind::Text, "Error"},
};

// Gives 2 for a command line that was not understood, apart from the 1 that Set and OnIndex return
// when the work itself fails.
int Usage() {
    std::fputs("usage: korvia-chatrelay-config show\n"
               "       korvia-chatrelay-config set NAME VALUE   (AccountPassword: VALUE - reads it from stdin)\n"
               "       korvia-chatrelay-config access USER full|restricted\n"
               "       korvia-chatrelay-config share|unshare USER PATIENT_ID\n",
               stderr);
    return 2;
}

// The match is exact, including case. The pointer leads into the static table, so it stays valid
// and must not be freed; nullptr means the name is not in the table.
const Value* Find(const std::string& name) {
    for (const Value& v : kValues)
        if (name == v.name) return &v;
    return nullptr;
}

int Show() {
    for (const Value& v : kValues) {
        std::string text;
        // A secret stored as an empty string shows as "(not set)" too, since only emptiness is
        // tested.
        if (v.kind == Kind::Secret) text = relay::Settings::GetProtected(v.name, "").empty() ? "(not set)" : "(set)";
        else if (v.kind == Kind::Number) text = std::to_string(relay::Settings::Get(v.name, std::atoi(v.shownDefault)));
        else text = relay::Settings::Get(v.name, std::string(v.shownDefault));
        std::printf("%-34s %s\n", v.name, text.c_str());
    }
    return 0;
}

// The value is taken by copy because the Secret branch overwrites it with the line read from
// stdin. Returns 2 when the name or value is refused, 1 when the store fails and 0 when it is
// written.
int Set(const std::string& name, std::string value) {
    const Value* v = Find(name);
    if (!v) {
        std::fprintf(stderr, "korvia-chatrelay-config: \"%s\" is not a setting (see \"show\")\n", name.c_str());
        return 2;
    }
    bool done = false;
    if (v->kind == Kind::Secret) {
        // a password on the command line would be seen by every user's process list
        if (value != "-") {
            std::fprintf(stderr, "korvia-chatrelay-config: give the password on stdin: set %s -\n", name.c_str());
            return 2;
        }
        // Replaces the "-" with the first line of input without its newline; spaces in the line
        // are kept.
        std::getline(std::cin, value);
        done = relay::Settings::SetProtected(v->name, value);
    } else if (v->kind == Kind::Number) {
        char* end = nullptr;
        long number = std::strtol(value.c_str(), &end, 10);
        // The whole text must be a number that fits a non-negative int, which makes the cast below
        // lossless. "80x" stops at the x and is refused, as is "-1"; an empty string needs its own
        // test because strtol leaves end on the terminator there.
        if (value.empty() || *end != '\0' || number < 0 || number > 0x7FFFFFFF) {
            std::fprintf(stderr, "korvia-chatrelay-config: %s takes a number, not \"%s\"\n", name.c_str(), value.c_str());
            return 2;
        }
        done = relay::Settings::Set(v->name, static_cast<int>(number));
    } else {
        done = relay::Settings::Set(v->name, value);
    }
    if (!done) std::fprintf(stderr, "korvia-chatrelay-config: %s could not be written\n", name.c_str());
    return done ? 0 : 1;
}

// Runs statements on the study index the process reads its access tables from.
int OnIndex(const std::vector<std::pair<std::string, std::vector<korvia::sitebase::odbc::Value>>>& statements) {
    if (!relay::DatabaseManager::Initialize()) {
        std::fputs("korvia-chatrelay-config: the study index cannot be opened\n", stderr);
        return 1;
    }
    korvia::sitebase::CDatabase* db = relay::DatabaseManager::Open_Database();
    if (!db) {
        std::fputs("korvia-chatrelay-config: the study index cannot be opened\n", stderr);
        return 1;
    }
    int result = 0;
    try {
        // The statements run in the order given, each on its own Statement. An exception ends the
        // loop, so later ones are skipped, but it is caught here so that the database is still
        // closed below.
        for (const auto& [sql, values] : statements) korvia::sitebase::odbc::Statement(*db).Execute(sql, values);
    } catch (const std::exception& e) {
        std::fprintf(stderr, "korvia-chatrelay-config: %s\n", e.what());
        result = 1;
    }
    relay::DatabaseManager::Close_Database(db);
    return result;
}

}  // namespace

int main(int argc, char** argv) {
    // Drops the program name, so a[0] is the command. Each test below checks the size before it
    // indexes.
    std::vector<std::string> a(argv + 1, argv + argc);
    if (a.size() == 1 && a[0] == "show") return Show();
    if (a.size() == 3 && a[0] == "set") return Set(a[1], a[2]);
    if (a.size() == 3 && a[0] == "access" && (a[2] == "full" || a[2] == "restricted")) {
        const std::string level = a[2] == "full" ? "F" : "R";
        // Deleting first makes the new level replace the old one: going from full to restricted
        // leaves one row with "R", not two. The user is bound to the placeholders, so its text
        // never becomes part of the SQL.
        return OnIndex({{"DELETE FROM \"XMPPAccess\" WHERE \"UserGUID\" = ?", {a[1]}},
                        {"INSERT INTO \"XMPPAccess\" (\"UserGUID\", \"AccessType\") VALUES (?, ?)", {a[1], level}}});
    }
    if (a.size() == 3 && (a[0] == "share" || a[0] == "unshare")) {
        // Both commands begin by removing the pair. For unshare that is the whole job; for share
        // it keeps a repeated call from adding a second row for the same user and patient.
        std::vector<std::pair<std::string, std::vector<korvia::sitebase::odbc::Value>>> statements = {
            {"DELETE FROM \"XMPPPatientAccess\" WHERE \"UserGUID\" = ? AND \"PatientID\" = ?", {a[1], a[2]}}};
        if (a[0] == "share")
            statements.push_back(
                {"INSERT INTO \"XMPPPatientAccess\" (\"UserGUID\", \"PatientID\") VALUES (?, ?)", {a[1], a[2]}});
        return OnIndex(statements);
    }
    return Usage();
}
