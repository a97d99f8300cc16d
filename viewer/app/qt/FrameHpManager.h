// The hanging-protocol manager window, made by the protocol desk and held by the frame.
#pragma once

#include <string>

namespace korvia::viewer::studies {
class HangingProtocolApplicator;
}

namespace korvia::viewer::app {

class HpManager {
public:
    virtual ~HpManager() = default;
    virtual bool HasFocus() const = 0;
    virtual bool IsVisible() const = 0;
    virtual void Show(int command) = 0;  // 5 show, 0 hide
    // The logged-in user's name (empty after a logout) and the study manager's protocol
    // applicator (null without a study manager).
    virtual void SetUser(const std::string& user, studies::HangingProtocolApplicator* applicator) = 0;
    // The user saved another hanging-protocol server setting.
    virtual void ServerSettingChanged() {}
    // The builder saved a protocol (the list is searched again) or opened or closed.
    virtual void RefreshList() {}
    virtual void UpdateBuilderButton() {}
};

}  // namespace korvia::viewer::app
