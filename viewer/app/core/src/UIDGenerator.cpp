#include "korvia/viewer/app/UIDGenerator.h"

#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <functional>

#include "korvia/sitebase/Settings.h"

namespace korvia::viewer::app {

namespace {

// The root used when the site sets none in "UID Root". Sites set their own registered root.
constexpr const char* kDefaultRoot = "2.25.7311";
// Longer roots would let a child UID pass the 64 characters DICOM allows.
constexpr std::size_t kMaxOrgRoot = 14;

// A small number for this machine: from the system's machine id, else the host name.
unsigned MachinePart() {
    std::string id;
    std::ifstream in("/etc/machine-id");
    std::getline(in, id);
    if (id.empty()) {
        char host[256] = {};
        gethostname(host, sizeof host - 1);
        id = host;
    }
    return static_cast<unsigned>(std::hash<std::string>{}(id) % 100000u);
}

// The high-resolution counter; an atomic bump keeps two calls of one process apart even when
// the clock does not move between them.
std::uint32_t Counter() {
    static std::atomic<std::uint32_t> bump{0};
    auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    return static_cast<std::uint32_t>(ticks) + bump.fetch_add(1);
}

}  // namespace

std::string CUIDGenerator::Root() {
    std::string org = sitebase::GetRegLocalMachineStr("UID Root", 0);
    if (org.empty() || org.size() > kMaxOrgRoot) org = kDefaultRoot;
    return org + "." + std::to_string(MachinePart()) + "." + std::to_string(static_cast<unsigned>(getpid()) % 100000u);
}

void CUIDGenerator::NewUIDWithSequence(std::string& out, unsigned sequence) const {
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    out = Root() + "." + std::to_string(kind_) + "." + StampComponents(local) + "." + std::to_string(Counter()) +
          "." + std::to_string(sequence);
}

std::string CUIDGenerator::StampComponents(const std::tm& local) {
    // A UID component has no leading zero: the time is the number hhmmss, so 09:30:15 gives
    // 93015 and midnight 0, and no two seconds of a day give the same component.
    const int date = (local.tm_year + 1900) * 10000 + (local.tm_mon + 1) * 100 + local.tm_mday;
    const int time = local.tm_hour * 10000 + local.tm_min * 100 + local.tm_sec;
    return std::to_string(date) + "." + std::to_string(time);
}

void CUIDGenerator::NewChildUID(std::string& out) const {
    std::string parent;
    NewUID(parent);
    MakeChildUID(out, parent, 1);
}

void CUIDGenerator::MakeChildUID(std::string& out, const std::string& parent, std::uint16_t number) {
    out = parent + "." + std::to_string(static_cast<unsigned>(number));
}

}  // namespace korvia::viewer::app
