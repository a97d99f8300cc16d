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

// Commands the shell itself names.
inline constexpr CommandId kFindStudies = 6301;
inline constexpr CommandId kZoomTool = 6304;
inline constexpr CommandId kPanTool = 6307;
inline constexpr CommandId kWindowLevelTool = 6309;
inline constexpr CommandId kStackTool = 6311;
inline constexpr CommandId kSelectTool = 6329;
inline constexpr CommandId kCloseWindow = 6337;
inline constexpr CommandId kEditCopy = 33106;  // the selected views' images to the clipboard
// The Window menu: arrange the series windows, and its list of them (the first window's command,
// then one more for each).
inline constexpr CommandId kCascadeWindows = 57650, kTileWindows = 57651, kFirstWindow = 65280;
inline constexpr int kWindowListLength = 9;
inline constexpr CommandId kMediumButtons = 6341;
inline constexpr CommandId kLargeButtons = 6342;
inline constexpr CommandId kSmallButtons = 6343;
inline constexpr CommandId kGrayscaleButtons = 6344;
inline constexpr CommandId kVolumeSelectTool = 6426;
inline constexpr CommandId kVolumeRerender = 6427;
inline constexpr CommandId kAutoHideToolBar = 6446;
inline constexpr CommandId kCustomiseToolBars = 6447;
inline constexpr CommandId kSaveAppearance = 599, kSaveAppearanceAs = 598;
inline constexpr CommandId kHangingProtocolBuilder = 6456;
inline constexpr CommandId kLoginAsOther = 6458;
inline constexpr CommandId kSpineLabelling = 6468;
inline constexpr CommandId kThumbnailDocking = 8503;
inline constexpr CommandId kVolumeReset = 6510;
inline constexpr CommandId kProfileFirst = 10000;  // the profile menu's entries
inline constexpr CommandId kProfileLast = 12500;
inline constexpr CommandId kEditProperties = 32801;  // the options dialog
inline constexpr CommandId kLockWorkstation = 32802;  // the lock dialog on demand (Ctrl+L)
inline constexpr CommandId kFullScreen = 33072;
inline constexpr CommandId kFileOpen = 57601;
inline constexpr CommandId kPrintSetup = 57606;
inline constexpr CommandId kAbout = 57664;
inline constexpr CommandId kExit = 57665;
inline constexpr CommandId kHelpContents = 57670;
inline constexpr CommandId kStatusBar = 59393;

// Preferences of the user profile, per modality.
inline constexpr int kPrefReferenceLines = 0x3000;
inline constexpr int kPrefViewLinking = 0x3001;
inline constexpr int kPrefDefaultTool = 0x3002;
inline constexpr int kPrefStackWithZoom = 0x3003;

}  // namespace korvia::viewer::ids
