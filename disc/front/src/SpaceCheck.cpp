/*
 * Weighs an export's size against the free space of the "CD Dir" volume and a high-water share of
 * it. SetRequiredSpace has to come first, since it stores both the size and the folder used for
 * the volume test. OnContinue decides on the displayed texts, parsed back into whole kilobytes, so
 * new figures count once OnInit or OnRecheck has refreshed those texts.
 */
#include "SpaceCheck.h"

#include <sys/stat.h>
#include <sys/statvfs.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "korvia/sitebase/Settings.h"

namespace korvia::disc {

// strchr also finds the NUL that ends its set, so without the first test '\0' would count as
// refused.
bool IsRefusedNameChar(char c) { return c != '\0' && std::strchr("\"*/<>?\\|", c) != nullptr; }

std::uint64_t GetVolumeSerial(const std::string& path) {
    struct stat st {};
    if (path.empty() || ::stat(path.c_str(), &st) != 0) return 0;
    return static_cast<std::uint64_t>(st.st_dev);
}

void CSpaceCheck::SetRequiredSpace(float kilobytes, const std::string& exportFolder) {
    exportFolder_ = exportFolder;
    required_ = kilobytes * 1.05f;
}

float CSpaceCheck::GetCdDirFreeSpace(int unit) const {
    std::string dir = sitebase::GetRegLocalMachineStr("CD Dir", 1);
    struct statvfs vfs {};
    std::uint64_t bytes = 0;
    if (!dir.empty() && ::statvfs(dir.c_str(), &vfs) == 0)
        bytes = static_cast<std::uint64_t>(vfs.f_bavail) * static_cast<std::uint64_t>(vfs.f_frsize);
    // The division drops fractions before the 95 % is taken: 10.9 MB free becomes 10 and yields
    // 9.5.
    if (unit == 0) bytes /= 0x100000;
    else if (unit == 1) bytes /= 1024;
    return static_cast<float>(static_cast<double>(bytes) * 0.95);
}

float CSpaceCheck::GetSpaceBelowHighwater(int unit) const {
    int percent = sitebase::GetRegLocalMachineInt("Highwater", 1);
    // A value outside 1 to 100 sets no mark, and the whole free figure applies.
    if (percent <= 0 || percent > 100) percent = 100;
    return GetCdDirFreeSpace(unit) * static_cast<float>(percent) / 100.0f;
}

bool CSpaceCheck::IsOnInstallVolume() const {
    return GetVolumeSerial(sitebase::GetRegLocalMachineStr("Install Dir", 1)) == GetVolumeSerial(exportFolder_);
}

namespace {
std::string Kb(double value) {
    char text[48];
    std::snprintf(text, sizeof text, "%lld kb", static_cast<long long>(value));
    return text;
}
long long Leading(const std::string& text) { return std::strtoll(text.c_str(), nullptr, 10); }
}  // namespace

void CSpaceCheck::ShowRequiredSpace() { requiredText_ = Kb(required_); }
void CSpaceCheck::ShowFreeSpace() {
    freeText_ = Kb(GetCdDirFreeSpace(1));
    belowText_ = Kb(GetSpaceBelowHighwater(1));
}

CSpaceCheck::Outcome CSpaceCheck::OnInit() {
    ShowRequiredSpace();
    ShowFreeSpace();
    return OnContinue();
}

CSpaceCheck::Outcome CSpaceCheck::OnContinue() {
    long long required = Leading(requiredText_), free = Leading(freeText_), below = Leading(belowText_);
    if (required > free) {
        messages_.Tell(FrontText(18032), IFrontMessages::None);
        return Stay;
    }
    if (!IsOnInstallVolume()) return Ok;
    // Declining here leads to the cancel question; declining that as well returns Stay.
    if (required > below) return messages_.Ask(FrontText(18033), false) ? Ok : OnCancel();
    return Ok;
}

void CSpaceCheck::OnRecheck() {
    ShowRequiredSpace();
    ShowFreeSpace();
}

CSpaceCheck::Outcome CSpaceCheck::OnCancel() { return messages_.Ask(FrontText(18031), false) ? Cancel : Stay; }

}  // namespace korvia::disc
