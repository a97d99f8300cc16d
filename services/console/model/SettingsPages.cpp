/*
 * Carries the settings sheet's data from the stored settings to the page fields and back. The
 * Start methods turn settings into displayable fields; the Apply methods first ask Refused, then
 * check or adjust the fields, copy them into the shared settings object, save it and offer a
 * restart where a running program is affected. A refusal returns before the settings object is
 * touched, so a page that stays open has changed nothing. ConfigureDataSource at the end stands
 * apart and writes to the ODBC profile instead.
 */
#include "SettingsPages.h"

#include <algorithm>
#include <charconv>
#include <cstdio>
#include <vector>

#include "ConsoleTexts.h"
#include "ServicePassword.h"
#include "korvia/sitebase/Parser.h"

namespace korvia::console {

namespace {

std::string Trimmed(const std::string& text) {
    const char* blanks = " \t\r\n";
    size_t begin = text.find_first_not_of(blanks);
    if (begin == std::string::npos) return {};
    return text.substr(begin, text.find_last_not_of(blanks) - begin + 1);
}

PageRefusal Refusal(std::string message, PageRefusal::Field field) {
    PageRefusal r;
    r.message = std::move(message);
    r.field = field;
    return r;
}

constexpr const char* kRestartDatabaseMonitor =
    "Database Monitor needs to be restarted for changes to take effect.  Restart?";

}  // namespace

// A value counts as set when it is not 0, so "2,0,0,0,0,0,0" sets the first day only. A text that
// does not match the template returns the array still cleared.
std::array<bool, 7> ParseDbDays(const std::string& text) {
    std::array<bool, 7> days{};
    sitebase::CParser parser;
    std::vector<std::string> fields;
    if (!parser.MatchTemplate(text, "N,N,N,N,N,N,N", &fields) || fields.size() != 7) return days;
    for (size_t k = 0; k < 7; ++k) days[k] = std::atoi(fields[k].c_str()) != 0;
    return days;
}

std::string FormatDbDays(const std::array<bool, 7>& days) {
    std::string text;
    for (size_t k = 0; k < 7; ++k) {
        if (k) text += ",";
        text += days[k] ? "1" : "0";
    }
    return text;
}

std::optional<std::array<int, 3>> ParseDbTime(const std::string& text) {
    int h = -1, m = -1, s = -1;
    char tail = 0;
    // The %c catches anything behind the seconds: "01:00:00x" converts four items and "01:00" only
    // two, and both are refused because exactly three are wanted.
    if (std::sscanf(text.c_str(), "%d:%d:%d%c", &h, &m, &s, &tail) != 3) return std::nullopt;
    if (h < 0 || h > 23 || m < 0 || m > 59 || s < 0 || s > 59) return std::nullopt;
    return std::array<int, 3>{h, m, s};
}

// The high mark is bounded first, to at least 2, so that one below it is still a valid low mark.
// For example 50 and 80 become 50 and 49, and 1 and 5 become 2 and 1.
void KeepWatermarksApart(int& highwater, int& lowwater) {
    highwater = std::clamp(highwater, 2, 99);
    lowwater = std::clamp(lowwater, 1, 99);
    if (lowwater >= highwater) lowwater = highwater - 1;
}

// Blanks around the number are dropped because from_chars does not skip them. The whole remaining
// text must be consumed, so "12a" is refused, as are an empty text and a number too large for long
// long.
std::optional<long long> ParseInteger(const std::string& text, long long low, long long high) {
    std::string t = Trimmed(text);
    long long value = 0;
    auto [end, error] = std::from_chars(t.data(), t.data() + t.size(), value);
    if (t.empty() || error != std::errc() || end != t.data() + t.size() || value < low || value > high)
        return std::nullopt;
    return value;
}

std::string IntegerRangeMessage(long long low, long long high) {
    return "Please enter an integer between " + std::to_string(low) + " and " + std::to_string(high) + ".";
}

SettingsPages::SettingsPages(ConsoleSystem& system, ConsoleSettings& settings, const platform::TextTable& texts,
                             ConsolePrompt prompt)
    : system_(system), settings_(settings), texts_(texts), prompt_(std::move(prompt)) {}

// The port passes through atoi, so the field shows a plain number: "104x" appears as 104, and a
// text without digits as 0, which CheckDicom then refuses. A priority other than "Normal" is shown
// as "Idle".
DicomFields SettingsPages::DicomStart() const {
    return {settings_.aeTitle, std::to_string(std::atoi(settings_.port.c_str())), std::to_string(settings_.maxConnections),
            settings_.serverChildPriority == "Normal" ? "Normal" : "Idle"};
}

FolderFields SettingsPages::FoldersStart() const {
    return {settings_.installDir, settings_.storageDir, settings_.logDir};
}

// Works on a copy: marks that had to be moved apart reach the settings only through ApplyDisk.
DiskFields SettingsPages::DiskStart() const {
    DiskFields f{settings_.highwater, settings_.lowwater};
    KeepWatermarksApart(f.highwater, f.lowwater);
    return f;
}

CompactionFields SettingsPages::CompactionStart() const {
    CompactionFields f;
    f.days = ParseDbDays(settings_.dbDays);
    // A time that cannot be read shows the built-in 01:00:00.
    auto time = ParseDbTime(settings_.dbTime).value_or(std::array<int, 3>{1, 0, 0});
    f.hour = time[0];
    f.minute = time[1];
    f.second = time[2];
    return f;
}

// Only the box reflects the stored password. The two entry fields start empty, which ApplyPassword
// takes as keeping what is stored.
PasswordFields SettingsPages::PasswordStart() const { return {!settings_.servicePassword.empty(), "", ""}; }

MaintenanceFields SettingsPages::MaintenanceStart() const {
    return {std::to_string(settings_.daysBetweenMaintenance), std::to_string(settings_.studiesBetweenMaintenance)};
}

// Reports the first field that fails, in the order title, port, connections. The title is trimmed
// before the empty test, so blanks alone count as no title, and a longer one is cut to kMaxAeTitle
// characters without a refusal.
std::optional<PageRefusal> SettingsPages::CheckDicom(DicomFields& fields) const {
    fields.aeTitle = Trimmed(fields.aeTitle);
    if (fields.aeTitle.empty()) return Refusal(texts_.Text(kTextBlankAeTitle), PageRefusal::Field::AeTitle);
    if (fields.aeTitle.size() > kMaxAeTitle) fields.aeTitle.resize(kMaxAeTitle);
    // Port 0 is no port the receiver can listen on: it would not start.
    if (!ParseInteger(fields.port, 1, 65535)) return Refusal(IntegerRangeMessage(1, 65535), PageRefusal::Field::Port);
    if (!ParseInteger(fields.maxConnections, 0, 100))
        return Refusal(IntegerRangeMessage(0, 100), PageRefusal::Field::MaxConnections);
    return std::nullopt;
}

// The upper bound is the largest 32-bit int, so the casts in ApplyMaintenance keep the value.
std::optional<PageRefusal> SettingsPages::CheckMaintenance(const MaintenanceFields& fields) const {
    if (!ParseInteger(fields.days, 0, 2147483647))
        return Refusal("Please enter an integer.", PageRefusal::Field::Days);
    if (!ParseInteger(fields.studies, 0, 2147483647))
        return Refusal("Please enter an integer.", PageRefusal::Field::Studies);
    return std::nullopt;
}

std::optional<PageRefusal> SettingsPages::Refused() {
    if (CanChange()) return std::nullopt;
    return Refusal(texts_.Text(kTextAdministratorsOnly), PageRefusal::Field::None);
}

// The question is put only when the program runs, and No leaves it running with the settings
// already saved. The parameters are refreshed before the stop.
void SettingsPages::OfferRestart(const std::string& program, const std::string& question, bool refreshParameters) {
    if (!system_.IsRunning(program) || !prompt_.ask(question)) return;
    if (refreshParameters) system_.RefreshProcessParameters();
    system_.StopProcess(program, 1);
}

std::optional<PageRefusal> SettingsPages::ApplyDicom(DicomFields fields) {
    if (auto refused = Refused()) return refused;
    if (auto refused = CheckDicom(fields)) return refused;
    // CheckDicom has just accepted the same texts with the same ranges, so these optionals hold a
    // value. Writing the port back from the number also drops blanks and leading zeros: " 0104" is
    // stored as "104".
    settings_.maxConnections = static_cast<int>(*ParseInteger(fields.maxConnections, 0, 100));
    settings_.aeTitle = fields.aeTitle;
    settings_.port = std::to_string(*ParseInteger(fields.port, 1, 65535));
    settings_.serverChildPriority = fields.priority;
    settings_.Save();
    OfferRestart("imagereceiver", "DICOM Server needs to be restarted for changes to take effect.  Restart?", false);
    return std::nullopt;
}

std::optional<PageRefusal> SettingsPages::ApplyFolders(const FolderFields& fields) {
    if (auto refused = Refused()) return refused;
    settings_.installDir = fields.installDir;
    settings_.storageDir = fields.storageDir;
    settings_.logDir = fields.logDir;
    settings_.Save();
    // One running program is enough to ask, and the break after it keeps the question from being
    // repeated for the others. Yes stops all processes, not just the one found.
    for (const char* program : {"ImageReceiver", "DiskWarden", "IndexWatch", "AuxWorkerA", "AuxWorkerB"}) {
        if (!system_.IsRunning(std::string(program))) continue;
        if (prompt_.ask("All processes need to be restarted for changes to take effect.  Restart?")) {
            system_.RefreshProcessParameters();
            system_.StopAllProcesses();
        }
        break;
    }
    return std::nullopt;
}

// The fields come by value so that the marks can be corrected here before both are stored.
std::optional<PageRefusal> SettingsPages::ApplyDisk(DiskFields fields) {
    if (auto refused = Refused()) return refused;
    KeepWatermarksApart(fields.highwater, fields.lowwater);
    settings_.lowwater = fields.lowwater;
    settings_.highwater = fields.highwater;
    settings_.Save();
    OfferRestart("DiskWarden", "Disk Management needs to be restarted for changes to take effect.  Restart?", true);
    return std::nullopt;
}

std::optional<PageRefusal> SettingsPages::ApplyCompaction(const CompactionFields& fields) {
    if (auto refused = Refused()) return refused;
    settings_.dbDays = FormatDbDays(fields.days);
    char time[16];
    // Two digits each, so 1, 0, 0 becomes "01:00:00", the form ParseDbTime reads back.
    std::snprintf(time, sizeof time, "%02d:%02d:%02d", fields.hour, fields.minute, fields.second);
    settings_.dbTime = time;
    settings_.Save();
    OfferRestart("indexwatch", kRestartDatabaseMonitor, true);
    return std::nullopt;
}

std::optional<PageRefusal> SettingsPages::ApplyPassword(const PasswordFields& fields) {
    if (auto refused = Refused()) return refused;
    // A cleared box wins over whatever was typed. The comparison comes before the empty test, so
    // one filled and one empty field is a mismatch, and the later branches can look at `entry`
    // alone.
    if (!fields.required) {
        settings_.servicePassword.clear();
    } else if (fields.entry != fields.confirm) {
        PageRefusal r = Refusal("Your passwords do not match.\nPlease re-enter.", PageRefusal::Field::Entry);
        r.clearPasswords = true;
        return r;
    } else if (fields.entry.empty()) {
        // Empty fields under a set box keep the password there is; only clearing the box removes it.
        if (settings_.servicePassword.empty())
            return Refusal("Please enter the password to be asked for at start-up.", PageRefusal::Field::Entry);
    } else {
        settings_.servicePassword = MakeVerifier(fields.entry);
    }
    settings_.Save();
    return std::nullopt;
}

std::optional<PageRefusal> SettingsPages::ApplyMaintenance(const MaintenanceFields& fields) {
    if (auto refused = Refused()) return refused;
    if (auto refused = CheckMaintenance(fields)) return refused;
    settings_.daysBetweenMaintenance = static_cast<int>(*ParseInteger(fields.days, 0, 2147483647));
    settings_.studiesBetweenMaintenance = static_cast<int>(*ParseInteger(fields.studies, 0, 2147483647));
    settings_.Save();
    OfferRestart("indexwatch", kRestartDatabaseMonitor, true);
    return std::nullopt;
}

}  // namespace korvia::console

#include <odbcinst.h>

#include "korvia/sitebase/Database.h"

namespace korvia::console {

// The data source is ensured first, then its Database entry is set. An empty name returns before
// either step, leaving the present entry alone.
bool ConfigureDataSource(const std::string& databaseFile) {
    if (databaseFile.empty()) return false;
    sitebase::EnsureDefaultDataSource();
    return SQLWritePrivateProfileString(sitebase::kDefaultDataSource, "Database", databaseFile.c_str(), "ODBC.INI") != 0;
}

}  // namespace korvia::console
