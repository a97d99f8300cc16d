// The audit trail client of the programs outside the viewer: one entry per audited event, written
// to the audit store named by the Admin key's "Auditor URI" (a file path or a "file://" URI), as
// one XML element a line. Nothing is written while "Audit Level" is 0.
#pragma once

#include <cstdint>
#include <string>

#include "korvia/protocols/KorviaException.h"

namespace korvia::tools {

using protocols::KorviaException;

class AuditLog {
public:
    // Reads the audit settings; throws KorviaException when no audit store can be used.
    void Initialize();
    void SetApplicationName(std::string name) { application_ = std::move(name); }
    void SetProcessName(std::string name) { process_ = std::move(name); }
    // Throws KorviaException("Failed to log audit event.") when the entry cannot be written.
    void WriteLogEntry(std::uint32_t eventID, const std::string& first, const std::string& second,
                       const std::string& third, const std::string& fourth);

private:
    std::string target_, application_, process_;
    int level_ = 1;
};

}  // namespace korvia::tools
