// CKorviaProcess: the base of the background service programs. A program is started with
// "-s" and stopped by starting it again with "-e"; the second switch ("-y" or "-n") says whether
// the supervisor restarts it when it ends. The stopping copy reaches the running one through the
// program's named stop event (owner and korvia group only, as every named event of the suite).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "korvia/platform/NamedEvent.h"

namespace korvia::services {

class CKorviaProcess {
public:
    CKorviaProcess(const std::string& stopEventName, const std::string& usageTail);
    virtual ~CKorviaProcess();
    CKorviaProcess(const CKorviaProcess&) = delete;
    CKorviaProcess& operator=(const CKorviaProcess&) = delete;

    // The program's work, until the stop event is signalled; its result is Execute's.
    virtual int Run(int argc, char** argv) = 0;
    // Signals the stop event; always true.
    virtual bool Stop();
    // Checks and keeps the program's own arguments (argv[3] onward).
    virtual bool ParseArguments(int argc, char** argv);

    // argv[0] the program (its folder is dropped), argv[1] "-s" or "-e", argv[2] "-y" or "-n".
    // Returns Run's result for a start, Stop's for a stop, 0 after a usage error or a refused start.
    int Execute(int argc, char** argv, bool refuseIfRunning);

    const std::string& ProgramFile() const { return m_programFile; }
    const std::string& Usage() const { return m_strUsage; }

protected:
    // True when the stop event is signalled, waiting at most `timeout`.
    bool StopRequested(std::chrono::milliseconds timeout = std::chrono::milliseconds(0));
    void ShowUsage() const;

    std::optional<platform::NamedEvent> m_hStopEvent;
    std::string m_strUsageTail;
    std::string m_strUsage;
    std::string m_programFile;
};

// The exit code of a service program for Execute's result: 0 for non-zero, else 255 (-1).
inline int ServiceExitCode(int executeResult) { return executeResult ? 0 : 255; }

}  // namespace korvia::services
