// The settings sheet's six pages without their widgets: what each page shows at its start, how
// it checks its fields, and what OK on it does (copy into the settings, write them all, ask
// whether the affected program is to be restarted). Only administrators change anything.
#pragma once

#include <array>
#include <optional>
#include <string>

#include "ConsoleSettings.h"
#include "ConsoleSystem.h"
#include "ProcessConsole.h"
#include "korvia/platform/TextResources.h"

namespace korvia::console {

struct DicomFields {
    std::string aeTitle;
    std::string port;
    std::string maxConnections;
    std::string priority;  // "Idle" or "Normal"
};

struct FolderFields {
    std::string installDir;
    std::string storageDir;
    std::string logDir;
};

struct DiskFields {
    int highwater = 90;
    int lowwater = 80;
};

struct CompactionFields {
    std::array<bool, 7> days{};  // Sunday first
    int hour = 1, minute = 0, second = 0;
};

struct PasswordFields {
    bool required = false;
    std::string entry;
    std::string confirm;
};

struct MaintenanceFields {
    std::string days;
    std::string studies;
};

// Why a page stays open: the message shown and which field gets the focus.
struct PageRefusal {
    enum class Field { None, AeTitle, Port, MaxConnections, Entry, Days, Studies };
    std::string message;
    Field field = Field::None;
    bool clearPasswords = false;
};

inline constexpr int kMaxAeTitle = 16;

// The seven flags of "DB Days" (Sunday first); a text of another shape gives seven clear days.
std::array<bool, 7> ParseDbDays(const std::string& text);
std::string FormatDbDays(const std::array<bool, 7>& days);
// "HH:MM:SS"; nullopt when it is not a time of day.
std::optional<std::array<int, 3>> ParseDbTime(const std::string& text);
// The low-water mark stays below the high-water mark.
void KeepWatermarksApart(int& highwater, int& lowwater);
// An integer field within [low, high]; nullopt for anything else.
std::optional<long long> ParseInteger(const std::string& text, long long low, long long high);
std::string IntegerRangeMessage(long long low, long long high);

class SettingsPages {
public:
    SettingsPages(ConsoleSystem& system, ConsoleSettings& settings, const platform::TextTable& texts,
                  ConsolePrompt prompt);

    // Whether the running user may change the settings; the sheet is read-only otherwise.
    bool CanChange() { return system_.IsAdministrator(); }

    DicomFields DicomStart() const;
    FolderFields FoldersStart() const;
    DiskFields DiskStart() const;
    CompactionFields CompactionStart() const;
    PasswordFields PasswordStart() const;
    MaintenanceFields MaintenanceStart() const;

    // Checks for leaving a page (the AE title comes back trimmed).
    std::optional<PageRefusal> CheckDicom(DicomFields& fields) const;
    std::optional<PageRefusal> CheckMaintenance(const MaintenanceFields& fields) const;

    // OK on a page: nullopt when it applied, else why it stays.
    std::optional<PageRefusal> ApplyDicom(DicomFields fields);
    std::optional<PageRefusal> ApplyFolders(const FolderFields& fields);
    std::optional<PageRefusal> ApplyDisk(DiskFields fields);
    std::optional<PageRefusal> ApplyCompaction(const CompactionFields& fields);
    std::optional<PageRefusal> ApplyPassword(const PasswordFields& fields);
    std::optional<PageRefusal> ApplyMaintenance(const MaintenanceFields& fields);

private:
    std::optional<PageRefusal> Refused();
    // Asks the question when `program` runs and, on Yes, restarts it.
    void OfferRestart(const std::string& program, const std::string& question, bool refreshParameters);

    ConsoleSystem& system_;
    ConsoleSettings& settings_;
    const platform::TextTable& texts_;
    ConsolePrompt prompt_;
};

}  // namespace korvia::console

namespace korvia::console {

// Select... of the folders page: the study index's data source "VOZIVUradav" gets `databaseFile`
// as its database in the data root's odbc.ini. False when the profile cannot be written.
bool ConfigureDataSource(const std::string& databaseFile);

}  // namespace korvia::console
