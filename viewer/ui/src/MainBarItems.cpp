// The command items of the main bar in their initial button order.
#include <algorithm>
#include <map>

#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/ui/KorviaToolBarManager.h"
#include "korvia/viewer/ui/MiniBarManager.h"

namespace korvia::viewer::ui {

using namespace ids;  // the items are commands, by name

namespace {
// One top-level button and the sub-items made under it, in list order.
struct Entry {
    int command;
    std::vector<int> subItems;
};

// Before the edition group.
const std::vector<Entry> kFirstItems = {
    {kFindStudies, {}},
    {kCloseWindow, {}},
    {kLoginAsOther, {}},
    {kNetworkQueue, {}},
    {kFileOpen, {}},
    {kScrapbook, {}},
    {kStackTool, {kOrderFirst, kOrderFirst + 1, kOrderFirst + 2, kOrderFirst + 3, kOrderLast, kGotoImage}},
    {kWindowLevelTool,
     {kWindowFunctionFirst, kWindowFunctionFirst + 1, kCurvePicker, kCustomWindowLevel, kSensitivity}},
    {kCurveWindowLevelTool, {}},
    {kMagnifierTool, {kMagnifyFirst, kMagnifyFirst + 1, kMagnifyFirst + 2, kMagnifyLast}},
    {kPanTool, {}},
    {kZoomTool, {kZoom1, kZoom2, kZoom4, kCustomZoom, kPixelForPixel}},
    {kReset, {}},
    {kOverlayLevel, {kRenderModeFirst, kRenderModeFirst + 1, kRenderModeLast}},
    {kTextTool, {}},
    {kCineBar, {}},
    {kScreenLayout, {}},
    {kExplodeSelected, {}},
    {kSelectAllViews, {}},
    {kSelectAllImages, {}},
    {kStudyInfo, {}},
    {kViewReport, {}},
    {kCreateReport, {}},
    {kProbeTool, {}},
    {kArrowTool, {}},
    {kDistanceTool, {}},
    {kEllipseTool, {}},
    {kCrossingAngles, {}},
    {kDeleteAllGraphics, {}},
    {kCalibrate, {}},
    {kAllReferenceLines, {}},
    {kFirstLastReferenceLines, {}},
    {kCurrentReferenceLine, {}},
    {kLinkViewsByPosition, {}},
    {kLinkViewsResettingOffsets, {}},
    {kCursor3DTool, {}},
    {kMprLine, {}},
    {kMprTool, {}},
    {kFlipHorizontal, {}},
    {kFlipVertical, {}},
    {kRotateRight, {}},
    {kRotateLeft, {}},
    {kInvert, {}},
    {kSubtractionControl, {}},
    {kDisplayFlag, {}},
    {kMatchFov, {}},
    {kPreviousStudy, {}},
    {kNextStudy, {}},
    {kPreviousSeries, {}},
    {kNextSeries, {}},
    {kPreviousPage, {}},
    {kNextPage, {}}};
const std::vector<int> kVeterinaryItems = {kTemplates, kTemplateMove, kTemplateTurn, kShowTemplates, kHideTemplates};
const std::vector<Entry> kLastItems = {
    {kOpacityEditor, {kRenderPresetFirst}},
    {kVolume, {kSimgram, kMip, kProjection3, kWindowClip, kHologram}},
    {kVolumeSelectTool, {kOrientation1, kOrientation2, kOrientation3, kOrientation4, kOrientation5, kOrientation6}},
    {kCropTool, {kVolumeReset}},
    {kStereo, {}},
    {kMpr, {}},
    {kFilterApply, {kFilterWholeSeries}},
    {kReload, {}},
    {kFilterSettings, {}},
    {kFilterRegister, {}},
    {kThumbnailPanel, {kCellsByScreens, kSmallCells, kMediumCells, kLargeCells, kThumbnailDocking}},
    {kKeyImageToggle, {}},
    {kKeyImageSave, {}},
    {kKeyImageOptions, {kKeyImageSaveNow, kKeyImageDelete}},
    {kExplodeKeyImages, {}},
    {kPreviousLayout, {}},
    {kNextLayout, {}},
    {kHangingProtocolBuilder, {kProtocolManager, kProtocolFirst, kResetLayout}},
    {kFusion, {kFusionBlending, kFusionMethod}},
    {kAnalysisTool, {kAdvancedVisualization}},
    {kSplitMultiSeries, {}},
    {kRatio, {}},
    {kPresentationGroups, {}},
    {kSpineLabelling, {}},
    {kMarkAsRead, {}}};
// The splash advances after these items (kVolume: before its sub-items).
const std::vector<int> kSplashAfter = {kCurvePicker,        kPixelForPixel, kCrossingAngles,
                                       kSubtractionControl, kVolume,        kMpr};

// Colour normal, colour disabled, grey normal, grey disabled of the small size.
const std::map<int, std::array<int, 4>> kBitmaps = {
    {kFindStudies, {473, 551, 712, 654}},    {kLoginAsOther, {794, 795, 796, 797}},
    {kPreviousLayout, {197, 195, 199, 201}}, {kMarkAsRead, {6551, 6552, 6553, 6554}},
    {kStackTool, {444, 514, 683, 622}},      {kPanTool, {448, 564, 687, 667}},
    {kZoomTool, {449, 563, 688, 666}},       {kWindowLevelTool, {445, 573, 684, 676}},
    {kProbeTool, {478, 546, 717, 649}},      {kDistanceTool, {480, 544, 719, 647}},
    {kReset, {450, 574, 689, 677}}};
}  // namespace

// A table entry wins; otherwise the four variants count up from ten times the command: 1234 gives
// 12340 to 12343. OwnerOfBitmap undoes both forms, so a change to the numbering has to be made in
// both.
std::array<int, 4> SmallBitmapsOf(int command) {
    auto it = kBitmaps.find(command);
    if (it != kBitmaps.end()) return it->second;
    // The other buttons' bitmaps are numbered after their command.
    return {command * 10, command * 10 + 1, command * 10 + 2, command * 10 + 3};
}

// Finds the button and the variant, 0 to 3, that a bitmap belongs to: 712 gives kFindStudies with
// variant 2. A number that belongs to no listed button gives nothing.
std::optional<BitmapOwner> OwnerOfBitmap(int resourceId) {
    // The table goes first because its numbers do not follow the command: by division 473 would
    // read as command 47, variant 3, while it is variant 0 of kFindStudies.
    for (const auto& [command, ids] : kBitmaps)
        for (int i = 0; i < 4; ++i)
            if (ids[static_cast<std::size_t>(i)] == resourceId) return BitmapOwner{command, i};
    // 12342 splits into command 1234 and variant 2; 12347 would give variant 7 and is refused, as
    // a button has four variants.
    const int command = resourceId / 10, variant = resourceId % 10;
    // a command with bitmaps of its own has none numbered after it
    if (variant > 3 || kBitmaps.count(command)) return std::nullopt;
    // Compares top-level commands alone: CreateItems gives sub-items an empty bitmap set, so a
    // number derived from a sub-item's command has no owner.
    auto listed = [&](const std::vector<Entry>& entries) {
        for (const Entry& e : entries)
            if (e.command == command) return true;
        return false;
    };
    // The veterinary commands count here whether or not the bar was built with them.
    const bool known = listed(kFirstItems) || listed(kLastItems) ||
                       std::find(kVeterinaryItems.begin(), kVeterinaryItems.end(), command) != kVeterinaryItems.end();
    if (!known) return std::nullopt;
    return BitmapOwner{command, variant};
}

// Spreads the four small bitmaps over the twelve slots MakeItem takes: the colour pair at 0 and 1,
// the grey pair at 6 and 7, zeros elsewhere. {473, 551, 712, 654} gives {473, 551, 0, 0, 0, 0,
// 712, 654, 0, 0, 0, 0}.
std::array<int, 12> TwelveOf(const std::array<int, 4>& small) {
    return {small[0], small[1], 0, 0, 0, 0, small[2], small[3], 0, 0, 0, 0};
}

// Items are made in list order, with the veterinary ones between the two lists. MakeItem gets -1
// as parent for a top-level item and the parent's command for a sub-item; the parent is made
// first, so it exists when its sub-items refer to it.
void CKorviaToolBarManager::CreateItems() {
    auto step = [&](int command) {
        for (int after : kSplashAfter)
            if (after == command) Host().StepSplash(100);
    };
    auto make = [&](const Entry& e) {
        MakeItem(e.command, -1, TwelveOf(SmallBitmapsOf(e.command)));
        // kVolume advances the splash here and is excluded below, so it is not counted twice. For
        // the other entries the step comes after their last sub-item.
        if (e.command == kVolume) step(e.command);
        for (int sub : e.subItems) {
            MakeItem(sub, e.command, {});
            step(sub);
        }
        if (e.command != kVolume) step(e.command);
    };
    for (const Entry& e : kFirstItems) make(e);
    if (Host().IsVeterinaryVersion())
        for (int command : kVeterinaryItems) make({command, {}});
    for (const Entry& e : kLastItems) make(e);
    // The set that ShowForModalities shows in builder mode; it is assigned whole, so a repeated
    // call does not lengthen it.
    builderCommands_ = {
        kStackTool,      kWindowLevelTool,        kZoomTool,      kInvert,      kDisplayFlag, kOverlayLevel,
        kScreenLayout,   kFlipHorizontal,         kFlipVertical,  kRotateRight, kRotateLeft,  kNextLayout,
        kPreviousLayout, kHangingProtocolBuilder, kThumbnailPanel};
}

}  // namespace korvia::viewer::ui
