// The study manager's tab state kept in the user's profile, read where the frame makes the study
// manager (FrameWindows.cpp) and written where it stores its state in the profile (FrameProfile.cpp).
#pragma once

#include <string>

#include "StudyManagerDialogs.h"
#include "korvia/viewer/prefs/UserProfile.h"

namespace korvia::viewer::app {

// The study manager's tab state in the user's profile.
class ProfileTabState : public studies::TabStatePreferences {
public:
    int GetInt(int group, int element, int fallback) override {
        return prefs::TheUserProfile().GetIntPref(group, element, fallback);
    }
    void SetInt(int group, int element, int value) override { prefs::TheUserProfile().SetIntPref(group, element, value); }
    std::string GetString(int group, int element) override {
        return prefs::TheUserProfile().GetStringPref(group, element, "");
    }
    void SetString(int group, int element, const std::string& value) override {
        prefs::TheUserProfile().SetStringPref(group, element, value);
    }
};

}  // namespace korvia::viewer::app
