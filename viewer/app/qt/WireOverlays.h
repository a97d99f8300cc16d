// The text overlays of the program: the one overlay manager made from the logged-in user's
// profile and installed into the views, the mammography marker's settings, and the options
// pages that edit them (overlay text, window/level presets, marker).
#pragma once

#include "korvia/viewer/ui/Xml.h"

namespace korvia::viewer {
class COverlayManager;
}

namespace korvia::viewer::app {

class FrameServices;

// Once at start-up, after the settings are read: the marker's stored values and the options
// dialog's overlay pages.
void WireOverlays(FrameServices& frame);
// After every change of the loaded profile: the manager takes the profile's KORVIAOVERLAY
// section, the views draw its layouts, and the open views are drawn again.
bool LoadOverlaySettings(const ui::XmlDocument& profile);
// The manager (null before the first profile was loaded).
COverlayManager* OverlayManager();
// Every view of every series window renders its tiles again.
void RedrawAllViews();

}  // namespace korvia::viewer::app
