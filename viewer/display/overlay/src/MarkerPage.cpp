/*
 * Holds the editing state of the marker preferences between the stored settings and the page's
 * controls. Load copies the settings into the page, the setters check and change that copy and
 * mark it changed, and Store writes it back. Leave and OK both store, but Leave also updates the
 * overlay layout, while OK asks for a redraw. Switching a unit on is the exception: it clears
 * followsText in the settings at once.
 */
#include "korvia/viewer/overlay/MarkerPage.h"

namespace korvia::viewer {

// The message callback must be set, because the setters call it without a test; overlay and
// redrawViews may be empty.
CMarkerPrefPg::CMarkerPrefPg(MammoMarkerSettings& settings, COverlayManager* overlay,
                             std::function<void(const std::string&)> message, std::function<void()> redrawViews)
    : settings_(settings), overlay_(overlay), message_(std::move(message)), redraw_(std::move(redrawViews)) {}

void CMarkerPrefPg::Load() {
    shown = settings_.shown;
    fields = MarkerFields::Parse(settings_.settings);
    fields.autoPlace = 0;  // not offered: the page always stores 0
    corner = shown ? settings_.quadrant : fields.corner;
    pixelUnit = fields.offsetUnit == 0;
    percentUnit = fields.offsetUnit == 1;
    horizontal = fields.horizontal;
    vertical = fields.vertical;
    // Each unit remembers its own offsets. The loaded values belong to the unit in use, and the
    // other unit starts at 0.
    pixelPair_[0] = percentPair_[0] = horizontal;
    pixelPair_[1] = percentPair_[1] = vertical;
    if (!pixelUnit) pixelPair_[0] = pixelPair_[1] = 0;
    if (!percentUnit) percentPair_[0] = percentPair_[1] = 0;
    changed = false;
}

// Checking one unit unchecks the other and brings back that unit's last offsets: 120 pixels
// reappear after a visit to percent. Unchecking may leave neither on, which Leave and OK take as
// following the text.
void CMarkerPrefPg::SetPixelUnit(bool checked) {
    pixelUnit = checked;
    if (checked) {
        percentUnit = false;
        settings_.followsText = false;
        horizontal = pixelPair_[0];
        vertical = pixelPair_[1];
    }
    changed = true;
}

void CMarkerPrefPg::SetPercentUnit(bool checked) {
    percentUnit = checked;
    if (checked) {
        pixelUnit = false;
        settings_.followsText = false;
        horizontal = percentPair_[0];
        vertical = percentPair_[1];
    }
    changed = true;
}

void CMarkerPrefPg::SetHorizontal(int value) {
    // The highest values kept are 500 pixels and 100 percent; 501 or 101 brings a message and
    // becomes 0. With neither unit on, no limit applies.
    if (pixelUnit && value >= 501) {
        message_("Horizontal offset value should be less than 500 pixels.");
        value = 0;
    } else if (percentUnit && value >= 101) {
        message_("Horizontal offset value should be between 0% and 100%.");
        value = 0;
    }
    horizontal = value;
    (pixelUnit ? pixelPair_ : percentPair_)[0] = value;
    changed = true;
}

void CMarkerPrefPg::SetVertical(int value) {
    if (pixelUnit && value >= 501) {
        message_("Vertical offset value should be less than 500 pixels.");
        value = 0;
    } else if (percentUnit && value >= 101) {
        message_("Vertical offset value should be between 0% and 100%.");
        value = 0;
    }
    vertical = value;
    (pixelUnit ? pixelPair_ : percentPair_)[1] = value;
    changed = true;
}

void CMarkerPrefPg::SetWidth(int value) {
    // CMarker::Layout refuses a fixed size of 0 or less and the marker would vanish, so 1 is
    // stored. With automatic size the value is not used for layout and passes unchecked.
    if (!fields.autoSize && value <= 0) {
        message_("Width of marker must be a positive integer.");
        value = 1;
    }
    fields.width = value;
    changed = true;
}

void CMarkerPrefPg::SetHeight(int value) {
    if (!fields.autoSize && value <= 0) {
        message_("Height of marker must be a positive integer.");
        value = 1;
    }
    fields.height = value;
    changed = true;
}

void CMarkerPrefPg::SetCorner(int c) {
    corner = c;
    changed = true;
}

void CMarkerPrefPg::SetShown(bool on) {
    shown = on;
    changed = true;
}

void CMarkerPrefPg::SyncOverlayLayout() {
    if (!overlay_ || !overlay_->Profile()) return;
    static const char* const names[] = {"TL", "TR", "BL", "BR"};
    // Removing first keeps the row from appearing twice and lets it move when the corner changes.
    // Corner 2 gives "BL", the same numbering CMarker::Place uses.
    overlay_->RemoveItemRow("MG", "CM_ShowMammoMarker");
    if (shown) overlay_->AddItemRow("MG", "CM_ShowMammoMarker", names[corner & 3]);
}

void CMarkerPrefPg::Store() {
    settings_.shown = shown;
    // A hidden marker leaves the settings string untouched, so its offsets and sizes survive until
    // it is shown again.
    if (shown) {
        fields.offsetUnit = Unit();
        fields.horizontal = horizontal;
        fields.vertical = vertical;
        fields.corner = corner;
        settings_.settings = fields.Text();
    }
    settings_.quadrant = corner;
}

void CMarkerPrefPg::Leave() {
    if (!pixelUnit && !percentUnit) settings_.followsText = true;
    // Works from the page's own shown and corner, so it does not depend on Store having run.
    SyncOverlayLayout();
    Store();
}

void CMarkerPrefPg::OK() {
    Store();
    if (!pixelUnit && !percentUnit) settings_.followsText = true;
    if (changed && redraw_) redraw_();
}

}  // namespace korvia::viewer
