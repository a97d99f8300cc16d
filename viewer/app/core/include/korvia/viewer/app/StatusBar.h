// The main frame's status bar as a model: text panes sharing the free width by weight, the
// CAP/NUM/SCRL indicators, and the meaning of the panes (message, hanging protocol,
// presentation group). The widget shows `Panes()` and calls `Resize`.
#pragma once

#include <string>
#include <vector>

#include "korvia/viewer/app/HpCommands.h"  // kNoProtocol

namespace korvia::viewer::app {

struct StatusPane {
    std::string text;
    std::string toolTip;
    int width = 0;          // pixels; pane 0 stretches over what the others leave
    bool stretch = false;
};

class CDynamicTextStatusBar {
public:
    virtual ~CDynamicTextStatusBar() = default;
    // n text panes plus the three indicators, whose widths are measured by the caller (the
    // previous widths stay when it cannot). Throws KorviaException for n below 1.
    void SetNumberOfPanes(int n, int capWidth = -1, int numWidth = -1, int scrlWidth = -1);
    // Throws KorviaException when not initialised or for an index outside the text panes.
    virtual void SetPaneString(int index, const std::string& text);
    void Resize(int barWidth);
    int TextPaneCount() const { return static_cast<int>(weights_.size()); }
    const std::vector<StatusPane>& Panes() const { return panes_; }
    // Indicator texts from the keyboard's lock states.
    static std::string IndicatorText(int indicator, bool capsLock, bool numLock, bool scrollLock);

protected:
    std::vector<double> weights_;
    std::vector<StatusPane> panes_;  // text panes, then CAP, NUM, SCRL
    int capWidth_ = 25, numWidth_ = 25, scrlWidth_ = 25;
};

class CKorviaStatusBar : public CDynamicTextStatusBar {
public:
    // With the hanging-protocol panes: three text panes, else one.
    void SetMode(bool withProtocolPanes);
    int GetMode() const { return mode_; }
    void SetMessagePaneString(const std::string& text) { SetPaneString(0, text); }
    // The idle text, or nothing when limited review disables help (`helpRestricted`).
    void SetDefaultMessagePaneString(bool helpRestricted = false);
    void SetDefaultHangingProtocolPaneString();
    void SetHangingProtocolPaneString(const std::string& name);
    void SetDefaultPresentationGroupPaneString();
    void SetPresentationGroupPaneString(const std::string& name, int index, int count, bool modified);

private:
    void CheckProtocolMode(const char* operation) const;
    int mode_ = 0;
};

inline constexpr unsigned kTextIdleMessage = 57345;

}  // namespace korvia::viewer::app
