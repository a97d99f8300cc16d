// One image's display state within one series settings object.
#pragma once

#include <memory>
#include <string>

namespace korvia::viewer {

class CSeriesSettings;

class CImageAttributes {
public:
    explicit CImageAttributes(CSeriesSettings* settings) : settings_(settings) {}
    // A copy for other settings: the window, flips and marks come along, zoom, pan, the cache
    // slot and the view's first-use state start afresh.
    CImageAttributes(CSeriesSettings* settings, const CImageAttributes& source, int share, int clone);
    virtual ~CImageAttributes();
    CImageAttributes(const CImageAttributes&) = delete;
    CImageAttributes& operator=(const CImageAttributes&) = delete;

    CSeriesSettings* GetSettings() const { return settings_; }

    int marked = 0;  // marked for export
    float windowWidth = 0, windowCentre = 0;
    int automaticWindow = 0;
    std::string voiLutName;
    float dataLutWidth = 0, dataLutCentre = 0;
    int zoomMode = 0;
    float zoom = 1.0f;
    int panX = 0, panY = 0;
    int flipX = 1, flipY = 1, rotation = 1;
    int keyRect[4] = {0, 0, 0, 0};
    std::string keyImageText;  // set on a key image: the tile shows the key-image marker
    unsigned char viewInitialised = 0;
    float alpha = 0, curveParameter = 4.0f;

    // The renderer's resampled image; owned.
    class CacheSlot {
    public:
        virtual ~CacheSlot() = default;
    };
    CacheSlot* cache = nullptr;

    // The graphics drawn on the image (measurements, annotations), kept by the measurement tools.
    class GraphicSlot {
    public:
        virtual ~GraphicSlot() = default;
        // A copy for other attributes: every graphic copied with its identity kept.
        virtual std::unique_ptr<GraphicSlot> Clone(bool force) const = 0;
    };
    std::unique_ptr<GraphicSlot> graphics;

private:
    CSeriesSettings* settings_;
};

}  // namespace korvia::viewer
