// The MPR line's reformatting: the planes a line drawn on a stack of slices marks, the images of
// its MPR series (their pixels and DICOM attributes), and the refresh when the line moves. The
// series view reaches it through its MprEngine interface.
#pragma once

#include <ctime>
#include <functional>
#include <memory>
#include <string>

#include "korvia/viewer/mpr/MprSampler.h"
#include "korvia/viewer/mpr/MprStack.h"
#include "korvia/viewer/view/MprVolume.h"

namespace korvia::viewer::mpr {

// The planes of a line on its image: the line marks the plane perpendicular to the slices, its
// parallels one plane spacing apart fill the band of the image between the range fractions.
struct PlaneSet {
    PointD normal;          // unit, image pixels, the direction in which the planes are counted
    double width = 0;       // the image's extent across the line, image pixels
    double low = 0;         // where that extent begins along the normal
    double position = 0.5;  // fraction of that extent at which the line lies
    int count = 0, current = 0;
    POINT planeStart{}, planeEnd{};  // the line's ends in the order its image's columns run
};

struct PlaneInput {
    POINT p0{}, p1{};
    int columns = 0, rows = 0;               // of the tool's image
    double rowSpacing = 1, columnSpacing = 1;
    double separation = 3.0;                 // the effective plane spacing, mm
    bool active = false;
    double rangeStart = 0.2, rangeEnd = 0.8;
};
PlaneSet ComputePlanes(const PlaneInput& in);
// Image-pixel offset of n plane spacings along the normal.
PointD SliceOffset(const PlaneInput& in, const PlaneSet& planes, double n);
// The range following a line that moved from fraction q to p (minimum gap g): start, end.
void FollowRange(double p, double q, double g, double& start, double& end);

// A time "HHMMSS" and date "YYYYMMDD" one second earlier; the date goes back at midnight.
void StepBackOneSecond(std::string& date, std::string& time);

struct MprToolSettings {
    double separation = 3.0;  // MPRSLICESEPARATION, mm
    int rangeFrom = 20, rangeTo = 80;
};
// The profile's values; a separation that is no positive length, or a range that is not an
// increasing pair of percentages, gives the defaults for that value.
MprToolSettings MprSettingsFrom(double separation, int rangeFrom, int rangeTo);

class MprToolEngine : public view::MprEngine {
public:
    struct Hooks {
        StackHooks stack;
        std::function<MprToolSettings()> settings;
        // Runs `f` once the user-interface thread is idle again (the bilinear pass after a drag);
        // null: at once.
        std::function<void(std::function<void()> f)> later;
        // The storage dialog of a series: the answer the view remembers (kAnswerNo when closed).
        std::function<int(tools::CMPRTool* line, CSeriesNode* series)> storageDialog;
        // The program's log: why a line made no series.
        std::function<void(const std::string& text)> log;
    };
    explicit MprToolEngine(Hooks hooks);

    bool Generate(tools::CMPRTool& line, MPRSeries& series) override;
    bool ComputeImage(tools::CMPRTool& line, CImage& image) override;
    void CreateDerivedSeries(tools::CMPRTool& line) override;
    int ShowStorageDialog(tools::CMPRTool* line, CSeriesNode* series) override;
    void MoveToSlice(tools::CMPRTool& line, int slice) override;

    // The line's planes and its sampler (null before Generate): for tests and the bench.
    const PlaneSet* Planes(const tools::CMPRTool& line) const;
    MprSampler* Sampler(const tools::CMPRTool& line) const;
    // Makes every image of the line's series again (after the line moved); bilinear unless fast.
    void Refresh(tools::CMPRTool& line, bool fast);

private:
    struct State;
    State* StateOf(const tools::CMPRTool& line) const;
    // The series' images made anew, one per plane (their pixels too, or left to the refresh).
    void MakeImageList(State& state, bool withPixels);
    Hooks hooks_;
};

}  // namespace korvia::viewer::mpr
