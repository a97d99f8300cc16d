/*
 * Manages a status bar made of text panes followed by three indicator panes, and the texts shown
 * in them. SetNumberOfPanes has to come first, since empty weights mark a bar that isn't set up:
 * the text setters then throw, while Resize just returns. The derived class adds a mode with
 * either a message pane alone or two protocol panes beside it, and its protocol setters throw in
 * the wrong mode.
 */
#include "korvia/viewer/app/StatusBar.h"

#include "korvia/viewer/KorviaException.h"

namespace korvia::viewer::app {

// Rebuilds the panes, so the texts they held are lost. A negative width keeps the one set before.
// With n = 3 there are six panes: 0 to 2 for text and 3 to 5 for the indicators.
void CDynamicTextStatusBar::SetNumberOfPanes(int n, int capWidth, int numWidth, int scrlWidth) {
    if (n < 1) throw KorviaException("CDynamicTextStatusBar::SetNumberOfPanes --> Invalid number of panes!");
    weights_.clear();
    if (capWidth >= 0) capWidth_ = capWidth;
    if (numWidth >= 0) numWidth_ = numWidth;
    if (scrlWidth >= 0) scrlWidth_ = scrlWidth;
    panes_.assign(static_cast<std::size_t>(n) + 3, StatusPane{});
    for (int i = 0; i < n; ++i) weights_.push_back(0.9 / n);
    panes_[0].stretch = true;
    panes_[0].width = 1;
    panes_[static_cast<std::size_t>(n)].width = capWidth_;
    panes_[static_cast<std::size_t>(n) + 1].width = numWidth_;
    panes_[static_cast<std::size_t>(n) + 2].width = scrlWidth_;
}

void CDynamicTextStatusBar::SetPaneString(int index, const std::string& text) {
    if (weights_.empty()) throw KorviaException("CDynamicTextStatusBar::SetPaneString --> StatusBar not initialized!");
    if (index < 0 || index >= TextPaneCount())
        throw KorviaException("CDynamicTextStatusBar::SetPaneString --> Invalid Pane Index!");
    panes_[static_cast<std::size_t>(index)].text = text;
    panes_[static_cast<std::size_t>(index)].toolTip = text;
}

// Shares out what the indicators leave. With a bar of 1005, indicators totalling 100 and three
// text panes, 905 is free; panes 1 and 2 get 0.3 of it, cut to 271 each. Pane 0 is marked to
// stretch, so the weights needn't add up to 1.
void CDynamicTextStatusBar::Resize(int barWidth) {
    if (weights_.empty()) return;
    int free = barWidth - (capWidth_ + numWidth_ + scrlWidth_);
    // A bar too narrow for the indicators keeps the widths from before.
    if (free <= 0) return;
    panes_[0].stretch = true;
    panes_[0].width = 1;
    for (int i = 1; i < TextPaneCount(); ++i)
        panes_[static_cast<std::size_t>(i)].width = static_cast<int>(weights_[static_cast<std::size_t>(i)] * free);
}

std::string CDynamicTextStatusBar::IndicatorText(int indicator, bool capsLock, bool numLock, bool scrollLock) {
    switch (indicator) {
    case 0: return capsLock ? "CAP" : "";
    case 1: return numLock ? "NUM" : "";
    default: return scrollLock ? "SCRL" : "";
    }
}

void CKorviaStatusBar::SetMode(bool withProtocolPanes) {
    int mode = withProtocolPanes ? 1 : 0;
    // Asking for the current mode again leaves the texts alone. The test for weights lets the
    // first call through even if the mode already matches.
    if (mode == mode_ && !weights_.empty()) return;
    // Must be set before the default texts, because the protocol setters check it and would throw.
    mode_ = mode;
    if (withProtocolPanes) {
        SetNumberOfPanes(3);
        SetDefaultMessagePaneString();
        SetDefaultPresentationGroupPaneString();
        SetDefaultHangingProtocolPaneString();
    } else {
        SetNumberOfPanes(1);
        SetDefaultMessagePaneString();
    }
}

void CKorviaStatusBar::SetDefaultMessagePaneString(bool helpRestricted) {
    SetPaneString(0, helpRestricted ? std::string() : ViewerText(kTextIdleMessage));
}

// The operation name goes into the exception text, so the message names the setter that was
// called. An unprepared bar is reported ahead of a wrong mode.
void CKorviaStatusBar::CheckProtocolMode(const char* operation) const {
    if (weights_.empty())
        throw KorviaException(std::string("CDynamicTextStatusBar::") + operation + " --> StatusBar not initialized!");
    if (mode_ != 1) throw KorviaException(std::string("CKorviaStatusBar::") + operation + " --> Invalid Mode!");
}

void CKorviaStatusBar::SetDefaultHangingProtocolPaneString() {
    CheckProtocolMode("SetDefaultHangingProtocolPaneString");
    SetPaneString(1, kNoProtocol);
}

void CKorviaStatusBar::SetHangingProtocolPaneString(const std::string& name) {
    CheckProtocolMode("SetHangingProtocolPaneString");
    // The placeholder text itself counts as no name, just like an empty string.
    if (name.empty() || name == kNoProtocol) SetDefaultHangingProtocolPaneString();
    else SetPaneString(1, name);
}

void CKorviaStatusBar::SetDefaultPresentationGroupPaneString() {
    CheckProtocolMode("SetDefaultPresentationGroupPaneString");
    SetPaneString(2, kNoProtocol);
}

void CKorviaStatusBar::SetPresentationGroupPaneString(const std::string& name, int index, int count, bool modified) {
    CheckProtocolMode("SetPresentationGroupPaneString");
    if (name.empty() || name == kNoProtocol) {
        SetDefaultPresentationGroupPaneString();
        return;
    }
    // The index counts from 0 and is shown from 1: index 1, count 4, modified and the name "Chest"
    // give "*(2/4) Chest".
    SetPaneString(2, std::string(modified ? "*" : "") + "(" + std::to_string(index + 1) + "/" + std::to_string(count) +
                         ") " + name);
}

}  // namespace korvia::viewer::app
