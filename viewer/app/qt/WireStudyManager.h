// The study manager's hooks of the frame: who is logged in, the filter settings of the user's
// profile, the filter options dialog and the protocol-manager button.
#pragma once

#include <string>

namespace korvia::viewer::app {

class FrameServices;

// Once the study manager is made: the logged-in user (the one whose held studies stay held and
// who changes a status), the Options button (the filter options dialog of the current tab), the
// protocol-manager button (enabled while the frame has a protocol manager and the site allows
// protocols; it sends the frame the protocol-manager command), and the filter settings of the
// loaded profile.
void WireStudyManager(FrameServices& frame);
// At login, once the user's profile is loaded.
void StudyManagerLoggedIn(FrameServices& frame, const std::string& user);
// The filter settings of the profile the frame holds, read into the study manager or written
// from it. A profile without the settings gets their first form; one that cannot take them
// (no toolbars made) is left alone.
void ReloadStudyManagerFilters(FrameServices& frame);
void SaveStudyManagerFilters(FrameServices& frame);

}  // namespace korvia::viewer::app
