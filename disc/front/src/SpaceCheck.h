// The disk space check after the setup dialog: the export's space (with a 5 % margin) against the
// free space of the "CD Dir" drive and the space below the image store's high-water mark.
#pragma once

#include <cstdint>
#include <string>

#include "FrontRecords.h"

namespace korvia::disc {

class CSpaceCheck {
public:
    explicit CSpaceCheck(IFrontMessages& messages) : messages_(messages) {}

    void SetRequiredSpace(float kilobytes, const std::string& exportFolder);
    float GetRequiredSpaceKb() const { return required_; }
    // unit 0 MB, 1 KB, 2 bytes; 95 % of the space free to the user on the "CD Dir" drive.
    float GetCdDirFreeSpace(int unit) const;
    float GetSpaceBelowHighwater(int unit) const;
    bool IsOnInstallVolume() const;
    // The texts shown ("%d kb").
    void ShowRequiredSpace();
    void ShowFreeSpace();
    const std::string& RequiredText() const { return requiredText_; }
    const std::string& FreeText() const { return freeText_; }
    const std::string& BelowHighwaterText() const { return belowText_; }

    enum Outcome { Stay, Ok, Cancel };
    Outcome OnInit();
    Outcome OnContinue();
    void OnRecheck();
    Outcome OnCancel();

private:
    IFrontMessages& messages_;
    float required_ = 0;
    std::string exportFolder_;
    std::string requiredText_, freeText_, belowText_;
};

// The volume of a path (its device), 0 when it cannot be read.
std::uint64_t GetVolumeSerial(const std::string& path);
// A name character that folder-name edits refuse.
bool IsRefusedNameChar(char c);

}  // namespace korvia::disc
