/*
 * Helpers that share no state: small vector and pixel arithmetic, display text for DICOM dates and
 * times, numbered file names, and a search through /proc. CFilenameGenerator is the one with a
 * memory: Init sets the prefix, extension and counter that Next then works from. SharesThisDesktop
 * has the signature FindProcessByName expects of its accept callback, so the two can be combined
 * to find a program on the same display.
 */
#include "korvia/viewer/app/Utilities.h"

#include <strings.h>

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>

namespace korvia::viewer::app {

int Round(double value) { return static_cast<int>(value + 0.5); }
// Zero counts as positive in both overloads, so the result is never 0.
int Sign(int value) { return value >= 0 ? 1 : -1; }
int Sign(double value) { return value >= 0 ? 1 : -1; }
double DotProduct(CVector a, CVector b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double VectorLength(CVector v) { return std::sqrt(v.x * v.x + v.y * v.y + v.z * v.z); }
CVector CrossProduct(CVector a, CVector b) {
    return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x};
}
double Distance(int x1, int y1, int x2, int y2) {
    double dx = x1 - x2, dy = y1 - y2;
    return std::sqrt(dx * dx + dy * dy);
}
double Distance(CDPoint p, CDPoint q) { return std::sqrt((p.x - q.x) * (p.x - q.x) + (p.y - q.y) * (p.y - q.y)); }
// A slope of 0 is taken as 1, otherwise every pixel would collapse to the intercept: value 100
// with slope 0 and intercept -1024 gives -924.
float ApplyRescale(float value, float slope, float intercept) {
    return std::fabs(slope) == 0.0f ? value + intercept : value * slope + intercept;
}

std::string FormatDicomDate(const std::string& date) {
    static const char* const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    if (date.size() != 8) return {};
    int month = std::atoi(date.substr(4, 2).c_str());
    // A month outside 1 to 12, or one that is not a number (atoi gives 0), leaves the name empty,
    // while the year and day are still shown. 20240305 gives "2024 Mar 05".
    std::string name = month >= 1 && month <= 12 ? months[month - 1] : "";
    return date.substr(0, 4) + " " + name + " " + date.substr(6, 2);
}

std::string FormatDicomTime(const std::string& time, bool withSeconds) {
    // A pair of digits that is not completely there reads as 00: 0930 with seconds gives 09:30:00.
    // Whatever follows the sixth character is kept as the fraction, so 093015.25 gives
    // 09:30:15.25.
    auto part = [&](std::size_t at) { return time.size() >= at + 2 ? time.substr(at, 2) : std::string("00"); };
    std::string rest = time.size() > 6 ? time.substr(6) : std::string();
    if (withSeconds) return part(0) + ":" + part(2) + ":" + part(4) + rest;
    return part(0) + ":" + part(2);
}

void CFilenameGenerator::Init(const std::string& chosenPath, const std::string& extension) {
    counter_ = 1;
    extension_ = extension;
    // An empty extension needs its own case: find would report it at position 0 and the prefix
    // would be lost.
    auto at = extension.empty() ? std::string::npos : chosenPath.find(extension);
    prefix_ = at == std::string::npos ? chosenPath : chosenPath.substr(0, at);
}

std::string CFilenameGenerator::Next(bool warn, const std::function<void(const std::string&)>& onExisting) {
    char number[16];
    std::snprintf(number, sizeof number, "%04d", counter_++);
    std::string name = prefix_ + number + extension_;
    while (std::filesystem::exists(name)) {
        if (warn && onExisting) onExisting(name);
        name = prefix_ + std::to_string(counter_++) + extension_;
    }
    return name;
}

bool FindProcessByName(const std::string& name, unsigned long& pid, const std::function<bool(unsigned long)>& accept) {
    pid = 0;
    if (name.empty()) return false;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", ec)) {
        const std::string id = entry.path().filename().string();
        // Process folders are named by their number alone; the other entries of /proc are skipped.
        if (id.find_first_not_of("0123456789") != std::string::npos) continue;
        std::ifstream comm(entry.path() / "comm");
        std::string base;
        std::getline(comm, base);
        // The kernel keeps 15 characters of the name; the executable's link has it whole.
        std::filesystem::path exe = std::filesystem::read_symlink(entry.path() / "exe", ec);
        // When the link cannot be read, the short name from comm stays in use.
        if (!ec) base = exe.filename().string();
        if (base.empty() || strcasecmp(base.c_str(), name.c_str()) != 0) continue;
        // A process that accept turns down does not end the search; a later one of the same name
        // may still be taken.
        if (const unsigned long found = std::stoul(id); !accept || accept(found)) {
            pid = found;
            return true;
        }
    }
    return false;
}

bool SharesThisDesktop(unsigned long pid) {
    // A process of another account cannot be read: it is not taken.
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    if (!in) return false;
    std::optional<std::string> display, wayland;
    for (std::string entry; std::getline(in, entry, '\0');) {
        if (entry.rfind("DISPLAY=", 0) == 0) display = entry.substr(8);
        else if (entry.rfind("WAYLAND_DISPLAY=", 0) == 0) wayland = entry.substr(16);
    }
    // The loop should end at the end of the file; ending for another reason means the list may be
    // incomplete, so the answer is no.
    if (!in.eof()) return false;
    auto same = [](const std::optional<std::string>& theirs, const char* mine) {
        // A variable unset here must be unset there too; set but empty is not the same as unset.
        return mine ? theirs == std::string(mine) : !theirs;
    };
    return same(display, std::getenv("DISPLAY")) && same(wayland, std::getenv("WAYLAND_DISPLAY"));
}

}  // namespace korvia::viewer::app
