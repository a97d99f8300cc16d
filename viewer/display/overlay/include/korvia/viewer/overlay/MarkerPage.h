// The mammography marker's options page without its widgets: switched on or off, its corner,
// offsets in pixels or percent (or following the overlay text), size, fonts and frame; leaving
// the page moves the marker item to that corner of the MG overlay layout.
#pragma once

#include <functional>
#include <string>

#include "korvia/viewer/overlay/Marker.h"
#include "korvia/viewer/overlay/OverlayManager.h"

namespace korvia::viewer {

class CMarkerPrefPg {
public:
    CMarkerPrefPg(MammoMarkerSettings& settings, COverlayManager* overlay, std::function<void(const std::string&)> message,
                  std::function<void()> redrawViews);

    void Load();     // on showing the page
    void Leave();    // to another page: follows-text, layout and settings
    void OK();

    // The controls' changes.
    void SetPixelUnit(bool checked);
    void SetPercentUnit(bool checked);
    void SetHorizontal(int value);
    void SetVertical(int value);
    void SetWidth(int value);
    void SetHeight(int value);
    void SetCorner(int corner);
    void SetShown(bool on);

    bool shown = false;
    bool pixelUnit = false, percentUnit = false;
    int horizontal = 0, vertical = 0;
    int corner = 3;
    MarkerFields fields;
    bool changed = false;
    // The offset fields are usable (one unit chosen).
    bool OffsetsEnabled() const { return shown && (pixelUnit || percentUnit); }

private:
    void SyncOverlayLayout();
    void Store();
    int Unit() const { return pixelUnit ? 0 : percentUnit ? 1 : 2; }

    MammoMarkerSettings& settings_;
    COverlayManager* overlay_;
    std::function<void(const std::string&)> message_;
    std::function<void()> redraw_;
    int pixelPair_[2] = {0, 0}, percentPair_[2] = {0, 0};
};

}  // namespace korvia::viewer
