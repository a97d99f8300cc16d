#include "korvia/viewer/app/CommandTable.h"

#include <vector>

#include "korvia/viewer/contracts/Ids.h"

namespace korvia::viewer::app {

namespace {

using U = UpdateKind;

// Window messages of the table.
constexpr unsigned kWmCreate = 0x0001, kWmSize = 0x0005, kWmPaint = 0x000F, kWmClose = 0x0010,
                   kWmQueryEndSession = 0x0011, kWmShowWindow = 0x0018, kWmSettingChange = 0x001A,
                   kWmActivateApp = 0x001C, kWmGetMinMaxInfo = 0x0024, kWmCopyData = 0x004A, kWmNotify = 0x004E,
                   kWmSysCommand = 0x0112, kWmTimer = 0x0113, kWmInitMenuPopup = 0x0117, kWmMenuSelect = 0x011F,
                   kWmParentNotify = 0x0210, kWmDropFiles = 0x0233, kWmQueryNewPalette = 0x030F,
                   kWmPaletteChanged = 0x0311, kIdleUpdate = 0x0363;

struct Builder {
    std::vector<TableEntry> entries;
    // A command row: its command entry, then its update entry when it has one.
    void Row(std::uint16_t first, std::uint16_t last, bool handler, bool update, U kind = U::Own, bool empty = false) {
        if (handler) entries.push_back({EntryKind::Command, 0, first, last, U::Own, empty});
        if (update) entries.push_back({EntryKind::Update, 0, first, last, kind, false});
    }
    void Cmd(std::uint16_t id) { Row(id, id, true, false); }
    void Cmds(std::initializer_list<std::uint16_t> list) {
        for (auto id : list) Cmd(id);
    }
    void Own(std::uint16_t id) { Row(id, id, true, true); }
    void Owns(std::initializer_list<std::uint16_t> list) {
        for (auto id : list) Own(id);
    }
    void Msg(unsigned message) { entries.push_back({EntryKind::Message, message, 0, 0, U::Own, false}); }
};

std::vector<TableEntry> BuildTable() {
    Builder b;
    b.Cmds({ids::kFilterRegister, ids::kFilterApply, ids::kCalibrate, ids::kCineBar, ids::kDeleteAllGraphics,
            ids::kDeleteKey});
    b.Owns({ids::kBurnDisc, ids::kDicomDump});
    b.Cmd(ids::kImportFolders);
    b.Cmd(ids::kOptions);
    b.Own(ids::kExplodeSelected);
    b.Cmds({ids::kVideoExport, ids::kPrintConfiguration, ids::kDicomPrint, ids::kPrintQueue, ids::kExportImages,
            ids::kImportOtherImages});
    b.Row(ids::kFileOpen, ids::kFileOpen, true, true, U::AlwaysEnabled);
    b.Cmds({ids::kPageLayout, ids::kScan, ids::kTemplates, ids::kFilterSettings, ids::kFirstImageToo,
            ids::kFlipHorizontal, ids::kFlipVertical, ids::kGotoImage});
    b.Own(ids::kHelpContents);
    b.Cmds({ids::kInvert, ids::kLastImage, ids::kMatchFov});
    b.Owns({ids::kNextPage, ids::kNextSeries, ids::kNextStudy});
    b.Cmds({ids::kPageForward, ids::kOverlayLevel});
    b.Row(ids::kRenderModeFirst, ids::kRenderModeLast, true, false);
    b.Row(ids::kRatio, ids::kRatio, true, true, U::AlwaysEnabled);
    b.Owns({ids::kPreviousPage, ids::kPreviousSeries, ids::kPreviousStudy});
    b.Cmds({ids::kPageBack, ids::kServiceConsole});
    b.Owns({ids::kAllReferenceLines, ids::kCurrentReferenceLine, ids::kFirstLastReferenceLines});
    b.Cmds({ids::kReload, ids::kCreateReport, ids::kViewReport, ids::kReset, ids::kRotateRight, ids::kRotateLeft,
            ids::kScreenLayout, ids::kFindStudies, ids::kSelectAllImages, ids::kSelectAllViews, ids::kEditCopy,
            ids::kSetCipherPassword});
    b.Owns({ids::kCrossingAngles, ids::kDisplayFlag, ids::kStudyInfo, ids::kLinkViewsByPosition,
            ids::kLinkViewsResettingOffsets, ids::kShowTemplates, ids::kHideTemplates});
    for (std::uint16_t id : {ids::kDockBottom, ids::kDockLeft, ids::kDockRight, ids::kDockTop})
        b.Row(id, id, true, true, U::Empty);
    b.Own(ids::kMainToolBarControl);
    b.Own(ids::kSubtractionControl);
    b.Cmd(ids::kScrapbook);
    b.Owns({ids::kMpr, ids::kSimgram, ids::kMip, ids::kProjection3, ids::kHologram});
    b.Row(ids::kCropTool, ids::kCropTool, true, true, U::Own, true);
    b.Owns({ids::kStereo, ids::kVolume, ids::kWindowClip, ids::kOpacityEditor});
    b.Cmds({ids::kRedrawOne, ids::kCentreDown, ids::kCentreUp, ids::kLevelDown, ids::kLevelUp});
    for (unsigned m : {kWmActivateApp, kWmClose, kWmCreate, kWmGetMinMaxInfo, kWmPaint, kWmQueryEndSession,
                       kWmSettingChange, kWmShowWindow, kWmSize, kWmTimer})
        b.Msg(m);
    b.Own(ids::kAutoHideToolBar);
    b.Row(ids::kCustomiseToolBars, ids::kCustomiseToolBars, true, true, U::AlwaysEnabled);
    b.Own(ids::kGrayscaleButtons);
    b.Owns({ids::kLargeButtons, ids::kMediumButtons, ids::kSmallButtons});
    b.Row(ids::kFusion, ids::kFusion, false, true);
    b.Own(ids::kFullScreen);
    b.Cmds({ids::kFirstImage, ids::kLastImageToo, ids::kStudyManagerKey});
    b.Msg(kWmSysCommand);
    b.Cmds({ids::kCloseWindow, ids::kCompactDatabase, ids::kCustomWindowLevel, ids::kMagnifierTool});
    b.Msg(ids::kNewImage);
    b.Msg(ids::kNewStudy);
    b.Cmds({ids::kNetworkQueue, ids::kSelectEverySecond});
    b.Row(ids::kCurvePicker, ids::kCurveLast, true, false);
    b.Cmds({ids::kSensitivity, ids::kKeyImageDelete});
    b.Own(ids::kMprTool);
    b.Cmd(ids::kRebuildDatabase);
    b.Row(139, 139, false, true);
    b.Cmds({ids::kOrientation1, ids::kOrientation2, ids::kOrientation5, ids::kOrientation6, ids::kOrientation3,
            ids::kOrientation4, ids::kZoom1, ids::kZoom2, ids::kZoom4, ids::kPixelForPixel, ids::kCustomZoom});
    b.Msg(kIdleUpdate);
    b.Row(ids::kOrderFirst, ids::kOrderLast, true, false);
    b.Row(ids::kAutoPreset, ids::kPresetLast, true, false);
    b.Row(ids::kNoOpFirst, ids::kNoOpLast, true, false, U::Own, true);
    b.Row(ids::kWindowFunctionFirst, 8109, true, false);  // 8103 to 8109 do nothing
    b.Row(ids::kMagnifyFirst, ids::kMagnifyLast, true, false);
    b.Row(ids::kFilterFirst, ids::kFilterLast, true, false);
    b.Msg(kWmNotify);  // the drop-down of control 12809 and the tool-tip requests
    b.Owns({ids::kFusionBlending, ids::kFusionMethod});
    b.Msg(ids::kFusionBlend);
    b.Row(ids::kToolFirst, ids::kToolLast, false, true, U::ToolItemState);
    b.Msg(kWmQueryNewPalette);
    b.Msg(kWmPaletteChanged);
    b.Row(ids::kRenderPresetFirst, ids::kRenderPresetLast, true, false);
    b.Row(ids::kProtocolFirst, ids::kProtocolLast, true, false);
    b.Own(ids::kResetLayout);
    b.Row(ids::kProfileFirst, ids::kProfileLast, true, false);
    b.Owns({ids::kSaveAppearance, ids::kSaveAppearanceAs});
    b.Msg(kWmInitMenuPopup);
    b.Msg(kWmMenuSelect);
    b.Msg(ids::kMarkThumbnails);
    b.Msg(ids::kScheduleThumbnails);
    b.Own(ids::kAdvancedVisualization);
    b.Cmd(ids::kAnalysisTool);
    b.Row(ids::kAnalysisProgramFirst, ids::kAnalysisProgramLast, true, false);
    b.Msg(kWmCopyData);
    b.Msg(ids::kCopyDataRelay);
    b.Cmd(ids::kRetrieveThumbnailPage);
    b.Own(ids::kMarkAsRead);
    b.Msg(kWmDropFiles);
    for (unsigned m : {ids::kCloseRequest, ids::kLoginRequest, ids::kLogoutRequest, ids::kLogoutDone, ids::kLock})
        b.Msg(m);
    b.Msg(kWmParentNotify);
    for (unsigned m : {ids::kLabelStart, ids::kLabelStop, ids::kLabelStopKeepCheck}) b.Msg(m);
    b.Cmds({ids::kCommunitySite, ids::kFilterWholeSeries, ids::kChatWindow});
    // The second entry of kWindowClip stands behind the first and is never reached.
    b.Cmd(ids::kWindowClip);
    return b.entries;
}

const std::vector<TableEntry>& Table() {
    static const std::vector<TableEntry> table = BuildTable();
    return table;
}

const TableEntry* Find(EntryKind kind, std::uint16_t command) {
    for (const TableEntry& e : Table())
        if (e.kind == kind && command >= e.first && command <= e.last) return &e;
    return nullptr;
}

bool IsTool(std::uint16_t command) { return command >= ids::kToolFirst && command <= ids::kToolLast; }

}  // namespace

std::span<const TableEntry> FrameTable() { return Table(); }
const TableEntry* FindCommandEntry(std::uint16_t command) { return Find(EntryKind::Command, command); }
const TableEntry* FindUpdateEntry(std::uint16_t command) { return Find(EntryKind::Update, command); }
const TableEntry* FindMessageEntry(unsigned message) {
    for (const TableEntry& e : Table())
        if (e.kind == EntryKind::Message && e.message == message) return &e;
    return nullptr;
}

int CommandRouter::GetToolState(std::uint16_t command) const {
    auto it = flags_.find(command);
    return it == flags_.end() ? 0 : it->second;
}

void CommandRouter::SetSelectionEntry(int value) {
    if (selectionCount_ >= 0 && selectionCount_ < kSelectionHistory)
        selection_[static_cast<std::size_t>(selectionCount_)] = value;
}

void CommandRouter::SetSelectionCount(int count) { selectionCount_ = count; }

int CommandRouter::GetSelectionEntry(int index) const {
    return index >= 0 && index < kSelectionHistory ? selection_[static_cast<std::size_t>(index)] : -1;
}

std::string CommandRouter::LastSelectedModality() const {
    contracts::SeriesWindow* window = c_.activeSeriesWindow ? c_.activeSeriesWindow() : nullptr;
    contracts::SeriesView* view = window ? window->GetLastSelectedView() : nullptr;
    return view ? view->GetModality() : std::string();
}

bool CommandRouter::OnCommand(std::uint16_t command, const std::function<bool(std::uint16_t)>& route) {
    if (c_.labelling) c_.labelling->PreTranslateCommand(command);
    auto done = [&] { return route ? route(command) : false; };
    if (!IsTool(command)) return done();

    contracts::SeriesWindow* active = c_.activeSeriesWindow ? c_.activeSeriesWindow() : nullptr;
    if (command == ids::kHangingProtocolBuilder && c_.labelling && active && c_.labelling->IsLabelling(active)) {
        c_.labelling->StopLabelMode(active, true);
        c_.labelling->HideLabelDialog();
    }
    if (!c_.mainToolBar) return done();
    c_.mainToolBar->OnButtonCommand(command);
    if (c_.miniToolBar) c_.miniToolBar->OnButtonCommand(command);
    int state = c_.mainToolBar->GetItemState(command);
    int checked = state >= 0 && (state & 2) ? 1 : 0;

    if (command > ids::kThumbnailDocking) return done();
    if (command == ids::kThumbnailDocking) {
        if (c_.toggleThumbnailDocking) c_.toggleThumbnailDocking();
        return done();
    }
    auto closeMagnifier = [&] {
        if (c_.closeMagnifier) c_.closeMagnifier();
    };
    auto stackWithZoom = [&] {
        return c_.profile && c_.profile->GetModalityIntPref(LastSelectedModality(), ids::kPrefStackWithZoom, 0) != 0;
    };
    switch (command) {
    case ids::kPanTool:
        if (checked) {
            closeMagnifier();
            if (stackWithZoom() && GetToolState(ids::kZoomTool) == 0 && c_.postCommand) c_.postCommand(ids::kZoomTool);
        }
        flags_[command] = checked;
        break;
    case ids::kZoomTool:
        if (checked) {
            flags_[command] = 1;
            if (stackWithZoom() && GetToolState(ids::kPanTool) == 0 && c_.postCommand) c_.postCommand(ids::kPanTool);
        }
        break;
    case ids::kProbeTool:
    case ids::kStackTool:
    case ids::kTextTool:
    case ids::kVolumeSelectTool:
        if (checked) closeMagnifier();
        flags_[command] = checked;
        break;
    case ids::kWindowLevelTool:
    case ids::kDistanceTool:
    case ids::kEllipseTool:
    case ids::kCursor3DTool:
    case ids::kArrowTool:
    case ids::kCurveWindowLevelTool:
    case ids::kMprLine:
    case ids::kRatio:
        flags_[command] = checked;
        break;
    case ids::kTemplateMove:
        if (c_.veterinaryEdition) {
            if (checked) closeMagnifier();
            flags_[command] = checked;
        }
        break;
    case ids::kTemplateTurn:
        if (c_.veterinaryEdition) flags_[command] = checked;
        break;
    case ids::kCropTool:
        flags_[command] = checked;
        if (c_.commandStep) c_.commandStep(command);
        break;
    case ids::kVolumeReset:
        if (c_.commandStep) c_.commandStep(command);
        if (checked) closeMagnifier();
        flags_[ids::kVolumeSelectTool] = checked;
        break;
    case ids::kLoginAsOther:
    case ids::kSpineLabelling:
        if (c_.commandStep) c_.commandStep(command);
        break;
    default:
        break;
    }
    return done();
}

}  // namespace korvia::viewer::app
