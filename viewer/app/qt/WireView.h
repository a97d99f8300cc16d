// What the program plugs into the series views besides the frame itself: the views' environment
// (profile presets and sensitivity, toolbars, the HIS/RIS reports, the user, the audit trail),
// the MPR and volume switches, the context and study menus of each pane, the magnifier window
// and the calibration dialog. One function per subsystem, each in its own file beside the
// frame; the frame calls WireViews once at start-up and RefreshViewEnvironment whenever the
// user or the profile changes.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "FrameCommands.h"

struct _xmlDoc;

namespace korvia::audit {
class AuditLogClient;
}
namespace korvia::viewer::login {
class LoginAudit;
}

namespace korvia::viewer::contracts {
class UserProfile;
}

namespace korvia::viewer::view::window::qt {
class SeriesWindowFrame;
}

namespace korvia::viewer::app {

class FrameServices;

// ---- WireView.cpp: view::ViewEnv() and view::Selection()
// Fills message, dualMonitors, currentWlSensitivity, presetDocument, toolBars, studyInterface,
// mainWindow, userName, makeFusionRenderer (the fused pictures of WireFusion), auditLog,
// applicationReady; and the selection hooks confirm, menuSeries, closeViewMenu, showException.
// The views' questions and notices as message boxes (ViewEnv().message, MprEnv().ask) come first,
// MprEnv() (WireMpr) last; the volume display is wired after this (WireVolume).
void WireViews(FrameServices& frame);
// The views' questions and notices shown as message boxes (the program's; tests leave them unset).
void InstallViewMessageBoxes();
// The values that follow the login and the profile: the user, the audit trail, the sensitivity.
void RefreshViewEnvironment(FrameServices& frame);
// At each login (the audit trail reconnects) and logout.
void OnUserChanged(FrameServices& frame, bool loggedIn);
// The panes of a new series window: each pane's context menu (patients, studies and series of
// the window's tree with the root commands) and the frame's magnifier.
void WirePanes(view::window::qt::SeriesWindowFrame& window);

// The profile values the views read, in one place so that the profile they come from can change.
std::shared_ptr<_xmlDoc> ProfilePresetDocument();
int ProfileWlSensitivity();

// ---- WireMpr.cpp: view::MprEnv()
// Fills ask, message, now, volumeRenderingOption, stopBackground/restartBackground (no preloader
// or thumbnail generator runs yet: no-ops), stopCine/resumeCine (no cine bar: nothing plays),
// storingBlocked. engine and makeVolume stay null: the MPR series generation and the volume
// interface are not built, so the commands that need them are unavailable (below).
void WireMpr(FrameServices& frame);
// Commands that need a subsystem the program does not have yet; the frame shows them disabled.
bool NeedsMissingSubsystem(std::uint16_t command);

// ---- WireAudit.cpp: the application's audit trail client
// Makes the client on the first call, reconnects it later (changed settings take effect), hands
// its log to every data-source plug-in and to the views (ViewEnv().auditLog). A client that
// cannot connect is dropped and the reason logged: nothing is audited then.
void InitAuditLog();
audit::AuditLogClient* AuditClient();
void SetAuditUser(const std::string& user);
void DropAuditLog();
// The login manager's and the lock's entries (logins, logouts, locks, unlocks), written through
// the client of the moment; nothing while there is none.
login::LoginAudit& ProgramLoginAudit();

// ---- WireMagnifier.cpp: the frame's one magnifier window (commands 6303, 8400 to 8403)
// Each pane's mouse input reaches the magnifier, which follows the pointer while it is shown.
void WireMagnifier(view::window::qt::SeriesWindowFrame& window);
void ShowMagnifierTool(FrameServices& frame);
void OnMagnification(FrameServices& frame, std::uint16_t command);
// Destroys the magnifier when the magnifier tool opened it.
void CloseMagnifier(bool onlyWhenToolOpened);
bool MagnifierExists();

// ---- WireCalibration.cpp: command 6365 and the sensitivity dialog of command 6124
void CalibrateSelectedViews(FrameServices& frame);
void ShowSensitivityDialog(FrameServices& frame);

// The reference-line and view-linking modes a modality starts with (preferences 0x3000, 0x3001).
void LoadViewOptions(const contracts::UserProfile& profile, const std::string& modality);

// The commands of the subsystems above in the frame's registry (the views family), with the
// state each shows. The commands that need a missing subsystem are not there: without an owner
// they stay disabled.
void RegisterViewsCommands(CommandRegistry& registry, FrameServices& frame);

}  // namespace korvia::viewer::app
