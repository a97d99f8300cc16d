/*
 * Appends error records to a text file whose folder comes from the registry settings. The
 * constructor decides once: path_ stays empty when logging is off or no folder can be read, and
 * then neither the banner nor LogError writes anything. path_ does not change after construction,
 * so LogError may test it before taking the lock. The file is opened and closed around each write,
 * so no handle is held between records.
 */
#include "RendererLog.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <ctime>

#include "korvia/platform/KeyStore.h"

namespace korvia::render3d {

namespace {

constexpr const char* kSettings = "Software\\Korvia Medical\\Korvia\\Settings";
constexpr std::size_t kFolderLimit = 255;  // bytes with the terminating NUL

// A folder value is usable when it is a string type, fits with its NUL, and ends in NUL if not empty.
bool ReadFolder(const platform::RegistryKey& key, const char* name, std::string& folder) {
    auto value = key.Get(name);
    if (!value) return false;
    if (value->type != platform::ValueType::String && value->type != platform::ValueType::ExpandString) return false;
    std::string data = value->data;
    bool terminated = !data.empty() && data.back() == '\0';
    // A value without a final NUL is accepted and counted as if it had one: 254 plain characters
    // come to 255 and fit, 255 come to 256 and are refused.
    std::size_t length = terminated ? data.size() : data.size() + 1;
    if (length > kFolderLimit) return false;
    if (terminated) data.pop_back();
    folder = data;
    return true;
}

// Lines end in CR LF as the log has always been written.
void WriteText(std::FILE* f, const std::string& text) {
    for (char c : text) {
        if (c == '\n') std::fputc('\r', f);
        std::fputc(c, f);
    }
}

}  // namespace

CKorviaD3DLog::CKorviaD3DLog() {
    processId_ = static_cast<std::uint32_t>(::getpid());
    auto key = platform::RegistryKey::Open(platform::Hive::LocalMachine, kSettings);
    if (!key) return;
    auto flag = key->Get("D3D Logging");
    // Any nonzero byte switches logging on, so byte order does not matter; another type or size
    // counts as off.
    bool on = flag && flag->type == platform::ValueType::Dword && flag->data.size() == 4 &&
              flag->data != std::string(4, '\0');
    if (!on) return;
    std::string folder;
    if (ReadFolder(*key, "Log Dir", folder) || ReadFolder(*key, "Install Dir", folder)) {
        // The folder values end in a separator; add one when a value lacks it.
        if (!folder.empty() && folder.back() != '/' && folder.back() != '\\') folder += '/';
        path_ = folder + "KorviaD3D.log";
    }
    if (path_.empty()) return;
    if (std::FILE* f = std::fopen(path_.c_str(), "a+")) {
        WriteText(f, "\n\n\n\n [Start]\n\n");
        std::fclose(f);
    }
}

void CKorviaD3DLog::LogError(std::string message, std::int32_t code, const char* sourceModule, int line) {
    if (path_.empty()) return;
    // Held until the file is closed, so the records of two threads cannot mix. Other processes
    // have their own lock; the PID in the record tells them apart.
    std::lock_guard<std::mutex> hold(lock_);
    std::FILE* f = std::fopen(path_.c_str(), "a");
    if (!f) return;
    auto now = std::chrono::system_clock::now();
    std::time_t seconds = std::chrono::system_clock::to_time_t(now);
    int millis = static_cast<int>(
        std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000);
    std::tm local{};
    ::localtime_r(&seconds, &local);
    char stamp[64];
    std::snprintf(stamp, sizeof stamp, "%04d-%02d-%02d %02d:%02d:%02d:%04d", local.tm_year + 1900, local.tm_mon + 1,
                  local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec, millis);
    char head[128];
    std::snprintf(head, sizeof head, "PID[%03u]\t [%s]\t[Error]\t", processId_, stamp);
    std::string record = head + message + ",\t" + std::to_string(code) + ",\t" + (sourceModule ? sourceModule : "") +
                         "[" + std::to_string(line) + "]\n";
    WriteText(f, record);
    std::fclose(f);
}

CKorviaD3DLog& RendererLog() {
    // Initialised once even when several threads call first; settings changed later are not seen.
    static CKorviaD3DLog log;
    return log;
}

}  // namespace korvia::render3d
