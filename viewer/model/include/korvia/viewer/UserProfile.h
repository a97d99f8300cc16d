// The per-modality preference elements the study model and the views read. The values live in
// the one profile of the user logged in, prefs::TheUserProfile(), which the options dialog edits
// and the profile document keeps.
#pragma once

#include "korvia/viewer/prefs/UserProfile.h"

namespace korvia::viewer {

// Modality preference elements.
inline constexpr int INTERPOLATION_MODE = 0x2000;
inline constexpr int ALLOW_WL_INDIVIDUAL_IMAGE = 0x3004;
inline constexpr int AUTO_WL_ALGORITHM = 0x3005;
inline constexpr int SEPARATE_ECHO_ON = 0x4007;
inline constexpr int AUTO_SEPARATE_MULTIPHASE_ON = 0x4008;
inline constexpr int SEPARATE_MULTIPHASE_KEEP_ORG = 0x4009;

}  // namespace korvia::viewer
