// DiscWriter, the burner plug-in: writes the one package folder it is given as an ISO 9660 image
// with Joliet (and Rock Ridge) names, built by libisofs and written by libburn, to a recorder or
// to an image file (a "stdio:" drive address).
//
// Not thread-safe: one burner burns at a time (the progress record is the library's).
#pragma once

#include <string>
#include <vector>

#include "korvia/disc/DiscContract.h"

namespace korvia::disc {

// The kit's speed value (kB/s, 176 = 1x CD) of a requested speed text such as "16X".
int GetWriteSpeed(const std::string& text);

// Why the inserted disc, of the kit's `profile` (0 when the drive cannot tell, 0xffff an image
// file), does not take a package for `mediaKind` (0 CD, 1 DVD); empty when it does. A test write
// takes a disc of any known kind.
std::string DiscKindProblem(int profile, int mediaKind, bool testWrite);

// Write modes as a drive's mask holds them.
inline constexpr int kWriteTrackAtOnce = 1, kWriteSessionAtOnce = 2, kWriteDiscAtOncePQ = 4, kWriteDiscAtOnceRawPW = 8;
// The mode to write in: the first of track at once, session at once, raw P-W and P-Q disc at
// once that the mask allows; 0 when it allows none.
int ChooseWriteMode(int mask);

class CCDRecordBurner : public CCDBurner {
public:
    CCDRecordBurner();
    int Initialize(CDBURNERINIT* init) override;
    int Burn() override;
    void RemovePackage() override;
    void GetInfo(CDBURNERINFO* info) override;
    void Reset() override;
    bool IsInitialized() override { return initialised_; }
    CCDBurner* Clone() override;

    // The drives to write to, in order ("stdio:/path/disc.iso" writes an image file). Without
    // them the setting "Disc Recorder Devices" (addresses separated by ';') is read, and without
    // that the system's recorders are searched.
    static void SetDevices(std::vector<std::string> addresses);
    const std::string& LastMessage() const { return lastMessage_; }

private:
    int BurnOn(const std::string& address, bool lastDevice);
    void Step(const std::string& text);
    void ReportError(const std::string& text);
    // Whether to try the next drive after a failed one, asked through the progress callback.
    bool AskNextDrive();

    bool initialised_ = false;
    std::vector<PACKAGEENTRY> packages_;
    std::string discName_;
    std::string writeSpeed_;
    std::string lastMessage_;
    bool removePackage_ = false;
    bool beepAfter_ = true;
    bool ejectAfter_ = true;
    bool testWrite_ = true;
    bool structureFlag_ = true;
    int mediaKind_ = 0;
};

std::string BurnerText(unsigned id);

}  // namespace korvia::disc
