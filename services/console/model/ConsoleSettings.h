// The fourteen settings the console keeps for its whole run: loaded at start-up, written back
// whole when a settings page applies and when the main window has closed.
#pragma once

#include <string>

namespace korvia::console {

struct ConsoleSettings {
    std::string aeTitle;
    std::string port;
    int maxConnections = 10;
    std::string serverChildPriority;
    std::string installDir;
    std::string storageDir;
    std::string logDir;
    int highwater = 90;
    int lowwater = 80;
    std::string dbDays;
    std::string dbTime;
    int daysBetweenMaintenance = 30;
    int studiesBetweenMaintenance = 1000;
    std::string servicePassword;  // empty or a verifier (see ServicePassword.h)

    // Reads the values (built-in defaults for missing ones) and writes "None" into an empty
    // manual-stop list. A password kept in clear by an earlier installation is replaced at once by
    // its verifier, in memory and in the store, so the clear text does not outlive this read.
    static ConsoleSettings Load();
    // Writes all fourteen. Failed writes go unnoticed: the values live on in memory.
    void Save() const;

    bool operator==(const ConsoleSettings&) const = default;
};

}  // namespace korvia::console
