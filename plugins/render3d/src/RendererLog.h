// The plug-in's error log, KorviaD3D.log: off unless "D3D Logging" is set; one start banner per
// module load, then one line per failure. Never throws, never reports to the caller.
#pragma once

#include <cstdint>
#include <mutex>
#include <string>

namespace korvia::render3d {

class CKorviaD3DLog {
public:
    // Reads the settings once and writes the start banner when logging is on.
    CKorviaD3DLog();
    // Thread-safe.
    void LogError(std::string message, std::int32_t code, const char* sourceModule, int line);
    // Empty while logging is off.
    const std::string& Path() const { return path_; }

private:
    std::mutex lock_;
    std::string path_;
    std::uint32_t processId_ = 0;
};

// The module's one log, built on first use.
CKorviaD3DLog& RendererLog();

}  // namespace korvia::render3d
