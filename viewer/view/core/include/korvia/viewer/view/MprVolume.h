// MPR lines and their series, the view's volume display and its built-in MPR, and the 3-D
// cursor. The volume engine and the MPR image computation are reached through the small
// interfaces below, so the view's logic runs headless with fakes. User-interface thread only.
#pragma once

#include <ctime>
#include <functional>
#include <map>
#include <memory>
#include <string>

#include "korvia/viewer/DerivedSeries.h"
#include "korvia/viewer/Geometry.h"
#include "korvia/viewer/tools/MprLine.h"
#include "korvia/viewer/view/SeriesView.h"

namespace korvia::viewer::view {

class GraphicInput;

// A mouse message handed to the volume display before the view's own handling.
struct VolumeMouse {
    enum Kind { kDown, kMove, kUp, kWheel } kind = kMove;
    int button = 0;  // the button's tool type (1 left, 4 right, 32/64 extra); 0 for moves
    int tool = -1;   // the active tool of that button, -1 none
    unsigned flags = 0;
    int x = 0, y = 0;
    int wheelDelta = 0;
};

// The 3-D volume front end of a view, owned by the view's settings while the volume is shown.
class VolumeDisplay : public CSeriesHelper {
public:
    // Loads the volume of the series; false on failure.
    virtual bool Load(CSeriesNode* series, int renderMode) = 0;
    // A 3-D plug-in renders the volume (the built-in MPR is then not offered).
    virtual bool UsesPluginRenderer() const = 0;
    virtual bool HasVolume() const = 0;
    virtual CSeriesNode* GetSourceSeries() const = 0;
    virtual bool IsMPROn() const = 0;
    virtual CSeriesNode* GetMPRSeries() const = 0;
    virtual void SetDisplayMode(int mode) = 0;
    // The built-in MPR starts showing the series, whose first image the view made.
    virtual void StartMPR(CImage* image, CSeriesNode* series) = 0;
    virtual void StopMPR() = 0;
    virtual int GetCurrentImageIndex() const = 0;
    // A new image for the MPR series, copied from the volume's current plane; owned by the caller.
    virtual CImage* CopyCurrentImage(const std::string& sopInstanceUID) = 0;
    // Renders every MPR image of the series (before they are stored).
    virtual bool RenderAllMPRImages(CSeriesNode* series) = 0;
    // Computes an image of the shown MPR series for its plane.
    virtual bool ComputeImage(CImage& image) = 0;
    // The view it draws into, set before Load.
    virtual void SetView(SeriesView*) {}
    // The tile's picture into the view's bitmap, then its texts through a context over it.
    virtual void Draw(BackBuffer&, const RECT&) {}
    virtual void DrawText(CDC&, const RECT&) {}
    // True when the display took the message.
    virtual bool OnMouse(const VolumeMouse&) { return false; }
};

// The work the MPR line asks of the volume subsystem.
class MprEngine {
public:
    virtual ~MprEngine() = default;
    // Fills the line's series with its reformatted images; false with line.errorText on failure.
    virtual bool Generate(tools::CMPRTool& line, MPRSeries& series) = 0;
    virtual bool ComputeImage(tools::CMPRTool& line, CImage& image) = 0;
    // The derived images (DERIVED\SECONDARY\MPR, new UIDs) made before storing.
    virtual void CreateDerivedSeries(tools::CMPRTool& line) = 0;
    // The modal storage dialog; its result is the answer remembered for further lines.
    virtual int ShowStorageDialog(tools::CMPRTool* line, CSeriesNode* series) = 0;
    // The line moved to the slice of an MPR image.
    virtual void MoveToSlice(tools::CMPRTool& line, int slice) = 0;
};

// Answers of the prompts.
inline constexpr int kAnswerYes = 6, kAnswerNo = 7, kAnswerCancel = 2, kAnswerStoreCancel = 1726;
// The data sources whose MPR series are never offered for storing.
inline constexpr const char* kStoringSource = "{ACA0FC12-A3D8-459d-BF8C-907035643B58}";
inline constexpr const char* kNoPromptSource = "{0317B1F9-A87A-4244-AD9B-022DCB31B8F8}";

struct MprEnvironment {
    MprEngine* engine = nullptr;
    std::function<std::unique_ptr<VolumeDisplay>()> makeVolume;
    // Yes/No/Cancel questions, answering 6, 7 or 2 (the store prompt of an MPR line also takes
    // 1726 for Cancel; any other answer there means "do not ask again"). Null: No.
    std::function<int(const std::string& text)> ask;
    // Message boxes (icon 0x10 error, 0x30 warning); null: ViewEnv().message.
    std::function<void(const std::string& text, int icon)> message;
    // The main frame's volume rendering option (1: render mode 4).
    int volumeRenderingOption = 0;
    // Background readers (thumbnails, preloading) stopped while a series or volume is built.
    std::function<void()> stopBackground, restartBackground;
    // The cine bar: stopping answers whether it played.
    std::function<bool()> stopCine;
    std::function<void()> resumeCine;
    // The current image's flag that forbids storing (read for the storing source).
    std::function<bool(CImage*)> storingBlocked;
    std::function<std::tm()> now;
};
MprEnvironment& MprEnv();

// What each view keeps for these operations.
struct MprViewState {
    GraphicInput* input = nullptr;                   // the view's mouse input, when it has one
    std::unique_ptr<CSeriesSettings> savedSettings;  // the settings a volume display replaced
    bool preloadEnabled = true;
    int mprCounter = 0;  // the volume MPR series made so far
};

// Texts of these operations.
std::string MprText(unsigned id);
// Their built-in texts by id, for a table that lacks them.
const std::map<unsigned, const char*>& BuiltInMprTexts();

// ---- MPR lines (called by the mouse input)
// The MPR line whose series the view shows; null when none.
tools::CMPRTool* FindMPRTool(const SeriesView& view);
// The series of the study that holds the image: the first stored, echo, single- or multi-frame
// series with its SOP instance UID.
CSeriesNode* FindSeriesOfImage(CStudyNode* study, CImage* image);
// A new MPR line released: makes its series. False (the line is gone) when it cannot.
bool CreateMPRSeries(SeriesView& view, std::unique_ptr<tools::CMPRTool> line);
// Removes a line that generated its series, offering to store it. `answer` is the answer
// remembered in one removal. 1: removed, 0: failed (message shown), -1: cancelled.
int RemoveMPRLine(SeriesView& view, tools::CMPRTool& line, bool* noPrompt, int& answer);
// Takes the line out of every image list of the study's series (null: the view's study) and of
// the view, and deletes it.
void DeleteMPRLine(SeriesView& view, tools::CMPRTool* line, CStudyNode* study = nullptr);
// Every view of the window that shows the series stops showing it, each clearing its own viewport;
// with a `replacement` (the series an MPR series was stored as) each shows that one instead.
void ClearViewsShowing(SeriesView& view, CSeriesNode* series, CSeriesNode* replacement = nullptr);
// The series of the study an MPR series was stored as; null before it is stored.
CSeriesNode* StoredSeriesOf(CSeriesNode* series);
bool UpdateMPRImage(SeriesView& view, CImage& image);
void SyncMPRLines(SeriesView& view, bool followLine);

// ---- volume display
VolumeDisplay* GetVolumeDisplay(const SeriesView& view);
void OnToggleMPR(SeriesView& view, bool redraw);
void ToggleVolumeDisplay(SeriesView& view);

// ---- 3-D cursor
void PlaceCursor3D(SeriesView& view, int x, int y);
void MoveToPoint3D(SeriesView& view, const CVector& point, const std::string& frameOfReference);

}  // namespace korvia::viewer::view
