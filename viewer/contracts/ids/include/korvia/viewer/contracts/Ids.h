// Command identifiers and private frame messages shared by the shell, the toolbar configuration
// and every window of the viewer. Commands are 16-bit; messages sit above the user base 0x400.
#pragma once

#include <cstdint>

namespace korvia::viewer::ids {

using CommandId = std::uint16_t;

// Private messages of the main frame.
inline constexpr unsigned kNewStudy = 0x407;          // new-study watcher, scrapbook
inline constexpr unsigned kNewImage = 0x409;          // new-image watcher
inline constexpr unsigned kFusionBlend = 0x40B;       // fusion dialogs
inline constexpr unsigned kCloseRequest = 0x40F;
inline constexpr unsigned kLoginRequest = 0x410;
inline constexpr unsigned kLogoutRequest = 0x411;     // wParam 1: close afterwards; lParam 1: ask first
inline constexpr unsigned kLogoutDone = 0x412;        // wParam 1: close
inline constexpr unsigned kCopyDataRelay = 0x7E9;     // in-process data message, handled as copy data
inline constexpr unsigned kMarkThumbnails = 0x7EA;
inline constexpr unsigned kScheduleThumbnails = 0x7EB;  // wParam: delay in ms
inline constexpr unsigned kLock = 0xBD0;              // wParam 1: from automation
inline constexpr unsigned kLabelStart = 0xBD3;
inline constexpr unsigned kLabelStop = 0xBD4;
inline constexpr unsigned kLabelStopKeepCheck = 0xBD5;
// A command posted to the frame: wParam carries the command id in its low 16 bits.
inline constexpr unsigned kCommand = 0x0111;
// Another program's data for the frame (the WM_COPYDATA equivalent).
inline constexpr unsigned kCopyData = 0x004A;

// The range of toolbar-item commands whose tool states the frame keeps.
inline constexpr CommandId kToolFirst = 6000;
inline constexpr CommandId kToolLast = 9000;
inline constexpr int kWindowListLength = 9;  // the Window menu's list, from kFirstWindow

// Every command the viewer names, by number, each number once and with one name; a range names its
// first and last. A window that gives a command a meaning of its own names it after this one (the
// volume's turns are the image's flips and rotations); CommandIdsTest finds a number named twice.
#define KORVIA_VIEWER_COMMAND_IDS(X)                                                                                  \
    X(kResetLayout, 225) /* the protocol button's reset entry */                                                      \
    X(kAdvancedVisualization, 227)                                                                                    \
    X(kRetrieveThumbnailPage, 335)                                                                                    \
    X(kSaveAppearanceAs, 598)                                                                                         \
    X(kSaveAppearance, 599)                                                                                           \
    X(kCustomWindowLevel, 6122)                                                                                       \
    X(kGotoImage, 6123)                                                                                               \
    X(kSensitivity, 6124) /* the window/level sensitivity dialog */                                                   \
    X(kZoom1, 6127)                                                                                                   \
    X(kZoom2, 6128)                                                                                                   \
    X(kZoom4, 6129)                                                                                                   \
    X(kCustomZoom, 6130)                                                                                              \
    X(kPixelForPixel, 6131)                                                                                           \
    X(kExplodeSelected, 6132)                                                                                         \
    X(kCineBar, 6300)                                                                                                 \
    X(kFindStudies, 6301)                                                                                             \
    X(kMagnifierTool, 6303)                                                                                           \
    X(kPanTool, 6304)                                                                                                 \
    X(kFlipVertical, 6305) /* on a volume: turns it about X */                                                        \
    X(kFlipHorizontal, 6306) /* on a volume: turns it about Y */                                                      \
    X(kProbeTool, 6307) /* the pixel probe */                                                                         \
    X(kLinkViewsResettingOffsets, 6308)                                                                               \
    X(kWindowLevelTool, 6309)                                                                                         \
    X(kScreenLayout, 6310)                                                                                            \
    X(kZoomTool, 6311)                                                                                                \
    X(kLinkViewsByPosition, 6312)                                                                                     \
    X(kRotateRight, 6313) /* on a volume: turns it about Z */                                                         \
    X(kPreviousSeries, 6314)                                                                                          \
    X(kRotateLeft, 6316) /* on a volume: turns it about Z */                                                          \
    X(kNextSeries, 6317)                                                                                              \
    X(kNextPage, 6318)                                                                                                \
    X(kPreviousPage, 6319)                                                                                            \
    X(kPreviousStudy, 6320)                                                                                           \
    X(kNextStudy, 6321)                                                                                               \
    X(kSelectAllImages, 6322)                                                                                         \
    X(kSelectAllViews, 6323)                                                                                          \
    X(kFirstLastReferenceLines, 6324)                                                                                 \
    X(kCurrentReferenceLine, 6326)                                                                                    \
    X(kDistanceTool, 6327)                                                                                            \
    X(kStackTool, 6329) /* stack scroll */                                                                            \
    X(kReset, 6330)                                                                                                   \
    X(kOverlayLevel, 6331)                                                                                            \
    X(kInvert, 6332)                                                                                                  \
    X(kEllipseTool, 6333)                                                                                             \
    X(kDeleteAllGraphics, 6334)                                                                                       \
    X(kAllReferenceLines, 6335)                                                                                       \
    X(kStudyInfo, 6336)                                                                                               \
    X(kCloseWindow, 6337)                                                                                             \
    X(kNetworkQueue, 6338) /* the send-queue monitor */                                                               \
    X(kOptions, 6340) /* the options dialog from the command table */                                                 \
    X(kMediumButtons, 6341)                                                                                           \
    X(kLargeButtons, 6342)                                                                                            \
    X(kSmallButtons, 6343)                                                                                            \
    X(kGrayscaleButtons, 6344)                                                                                        \
    X(kPageBack, 6345)                                                                                                \
    X(kPageForward, 6346)                                                                                             \
    X(kLevelUp, 6347)                                                                                                 \
    X(kLevelDown, 6348)                                                                                               \
    X(kCentreUp, 6349)                                                                                                \
    X(kCentreDown, 6350)                                                                                              \
    X(kDeleteKey, 6352)                                                                                               \
    X(kFirstImage, 6353)                                                                                              \
    X(kLastImage, 6354)                                                                                               \
    X(kFirstImageToo, 6355)                                                                                           \
    X(kLastImageToo, 6356)                                                                                            \
    X(kStudyManagerKey, 6357)                                                                                         \
    X(kImportOtherImages, 6359)                                                                                       \
    X(kRebuildDatabase, 6360)                                                                                         \
    X(kExportImages, 6362)                                                                                            \
    X(kPageLayout, 6364)                                                                                              \
    X(kCalibrate, 6365)                                                                                               \
    X(kSubtractionControl, 6371)                                                                                      \
    X(kScrapbook, 6372)                                                                                               \
    X(kSetCipherPassword, 6373)                                                                                       \
    X(kSelectEverySecond, 6378)                                                                                       \
    X(kTextTool, 6380)                                                                                                \
    X(kDisplayFlag, 6381)                                                                                             \
    X(kBurnDisc, 6382)                                                                                                \
    X(kCursor3DTool, 6383)                                                                                            \
    X(kMatchFov, 6384)                                                                                                \
    X(kCompactDatabase, 6386)                                                                                         \
    X(kDicomPrint, 6387)                                                                                              \
    X(kPrintConfiguration, 6388)                                                                                      \
    X(kPrintQueue, 6389)                                                                                              \
    X(kHelpKey, 6390) /* F1: no entry in the frame's table */                                                         \
    X(kFilterRegister, 6394)                                                                                          \
    X(kFilterApply, 6395)                                                                                             \
    X(kFilterSettings, 6396)                                                                                          \
    X(kReload, 6397)                                                                                                  \
    X(kScan, 6398) /* the scanning program */                                                                         \
    X(kServiceConsole, 6399)                                                                                          \
    X(kTemplates, 6400)                                                                                               \
    X(kTemplateMove, 6406)                                                                                            \
    X(kTemplateTurn, 6407)                                                                                            \
    X(kCreateReport, 6408)                                                                                            \
    X(kViewReport, 6409)                                                                                              \
    X(kDicomDump, 6410)                                                                                               \
    X(kImportFolders, 6411)                                                                                           \
    X(kVideoExport, 6412)                                                                                             \
    X(kArrowTool, 6413)                                                                                               \
    X(kOrientation1, 6415)                                                                                            \
    X(kOrientation2, 6416)                                                                                            \
    X(kOrientation3, 6417)                                                                                            \
    X(kOrientation4, 6418)                                                                                            \
    X(kCrossingAngles, 6419)                                                                                          \
    X(kOrientation5, 6420)                                                                                            \
    X(kOrientation6, 6421)                                                                                            \
    X(kHologram, 6422)                                                                                                \
    X(kVolume, 6424)                                                                                                  \
    X(kVolumeSelectTool, 6426)                                                                                        \
    X(kCropTool, 6427) /* its command re-renders the volume views */                                                  \
    X(kStereo, 6429)                                                                                                  \
    X(kMip, 6430)                                                                                                     \
    X(kSimgram, 6431)                                                                                                 \
    X(kWindowClip, 6432)                                                                                              \
    X(kMpr, 6436)                                                                                                     \
    X(kCurveWindowLevelTool, 6440)                                                                                    \
    X(kShowTemplates, 6442)                                                                                           \
    X(kHideTemplates, 6443)                                                                                           \
    X(kMprLine, 6444)                                                                                                 \
    X(kMprTool, 6445)                                                                                                 \
    X(kAutoHideToolBar, 6446)                                                                                         \
    X(kCustomiseToolBars, 6447)                                                                                       \
    X(kProjection3, 6449)                                                                                             \
    X(kThumbnailPanel, 6450) /* its sub-items share one check mark */                                                 \
    X(kKeyImageToggle, 6451)                                                                                          \
    X(kKeyImageSave, 6452)                                                                                            \
    X(kExplodeKeyImages, 6453)                                                                                        \
    X(kPreviousLayout, 6454)                                                                                          \
    X(kNextLayout, 6455)                                                                                              \
    X(kHangingProtocolBuilder, 6456)                                                                                  \
    X(kFusion, 6457)                                                                                                  \
    X(kLoginAsOther, 6458)                                                                                            \
    X(kSmallCells, 6459)                                                                                              \
    X(kMediumCells, 6460)                                                                                             \
    X(kLargeCells, 6461)                                                                                              \
    X(kCellsByScreens, 6462)                                                                                          \
    X(kProtocolManager, 6463)                                                                                         \
    X(kAnalysisTool, 6464) /* starts the last analysis program */                                                     \
    X(kSplitMultiSeries, 6465)                                                                                        \
    X(kRatio, 6466)                                                                                                   \
    X(kPresentationGroups, 6467)                                                                                      \
    X(kSpineLabelling, 6468)                                                                                          \
    X(kKeyImageOptions, 6471)                                                                                         \
    X(kKeyImageSaveNow, 6472)                                                                                         \
    X(kKeyImageDelete, 6473)                                                                                          \
    X(kOpacityEditor, 6500) /* the renderer's tool */                                                                 \
    X(kVolumeReset, 6510)                                                                                             \
    X(kMarkAsRead, 6550)                                                                                              \
    X(kRenderPresetFirst, 7001)                                                                                       \
    X(kRenderPresetLast, 7050)                                                                                        \
    X(kNoOpFirst, 8000) /* commands that do nothing */                                                                \
    X(kNoOpLast, 8009)                                                                                                \
    X(kRedrawOne, 8050)                                                                                               \
    X(kWindowFunctionFirst, 8100)                                                                                     \
    X(kWindowFunctionLast, 8102)                                                                                      \
    X(kOrderFirst, 8116)                                                                                              \
    X(kOrderLast, 8120)                                                                                               \
    X(kCurvePicker, 8121)                                                                                             \
    X(kCurveFirst, 8122)                                                                                              \
    X(kCurveLast, 8137)                                                                                               \
    X(kFilterWholeSeries, 8139)                                                                                       \
    X(kFilterFirst, 8140)                                                                                             \
    X(kFilterLast, 8155)                                                                                              \
    X(kMagnifyFirst, 8400)                                                                                            \
    X(kMagnifyLast, 8403)                                                                                             \
    X(kRenderModeFirst, 8500)                                                                                         \
    X(kRenderModeLast, 8502)                                                                                          \
    X(kThumbnailDocking, 8503)                                                                                        \
    X(kPresetBase, 8771) /* the window/level presets */                                                               \
    X(kAutoPreset, 8773)                                                                                              \
    X(kPresetLast, 8783) /* F12; kAutoPreset is F2 */                                                                 \
    X(kFusionBlending, 8790)                                                                                          \
    X(kFusionMethod, 8791)                                                                                            \
    X(kSelectSeriesFirst, 9000) /* the view menu's series: the first's, then one more for each */                     \
    X(kSelectSeriesLast, 9997)                                                                                        \
    X(kProfileFirst, 10000) /* the profile menu's entries */                                                          \
    X(kProfileLast, 12500)                                                                                            \
    X(kEditProperties, 32801) /* the options dialog */                                                                \
    X(kLockWorkstation, 32802) /* the lock dialog on demand (Ctrl+L) */                                               \
    X(kDockLeft, 32820)                                                                                               \
    X(kDockRight, 32821)                                                                                              \
    X(kDockBottom, 32823)                                                                                             \
    X(kDockTop, 32825)                                                                                                \
    X(kMainToolBarControl, 32829) /* a command to the main toolbar's control */                                       \
    X(kFullScreen, 33072)                                                                                             \
    X(kEditCopy, 33106) /* the selected views' images to the clipboard */                                             \
    X(kCommunitySite, 33112)                                                                                          \
    X(kChatWindow, 33113)                                                                                             \
    X(kFileNew, 57600)                                                                                                \
    X(kFileOpen, 57601)                                                                                               \
    X(kFileSave, 57603)                                                                                               \
    X(kFileSaveAs, 57604)                                                                                             \
    X(kPrintSetup, 57606)                                                                                             \
    X(kFilePrint, 57607)                                                                                              \
    X(kFilePrintPreview, 57609)                                                                                       \
    X(kEditCut, 57635)                                                                                                \
    X(kEditPaste, 57637)                                                                                              \
    X(kEditUndo, 57643)                                                                                               \
    X(kCascadeWindows, 57650) /* the Window menu */                                                                   \
    X(kTileWindows, 57651)                                                                                            \
    X(kAbout, 57664)                                                                                                  \
    X(kExit, 57665)                                                                                                   \
    X(kHelpContents, 57670)                                                                                           \
    X(kPreviousPane, 57681)                                                                                           \
    X(kStatusBar, 59393)                                                                                              \
    X(kAnalysisProgramFirst, 59531)                                                                                   \
    X(kAnalysisProgramLast, 59560)                                                                                    \
    X(kProtocolFirst, 65000) /* the protocol button's list */                                                         \
    X(kProtocolLast, 65150)                                                                                           \
    X(kFirstWindow, 65280) /* the Window menu's list: the first window's, then one more for each */

#define KORVIA_VIEWER_COMMAND_ID(name, number) inline constexpr CommandId name = number;
KORVIA_VIEWER_COMMAND_IDS(KORVIA_VIEWER_COMMAND_ID)
#undef KORVIA_VIEWER_COMMAND_ID

struct NamedCommand {
    CommandId id;
    const char* name;
};
#define KORVIA_VIEWER_NAMED_COMMAND(name, number) NamedCommand{name, #name},
inline constexpr NamedCommand kNamedCommands[] = {KORVIA_VIEWER_COMMAND_IDS(KORVIA_VIEWER_NAMED_COMMAND)};
#undef KORVIA_VIEWER_NAMED_COMMAND

// Preferences of the user profile, per modality.
inline constexpr int kPrefReferenceLines = 0x3000;
inline constexpr int kPrefViewLinking = 0x3001;
inline constexpr int kPrefDefaultTool = 0x3002;
inline constexpr int kPrefStackWithZoom = 0x3003;

}  // namespace korvia::viewer::ids
