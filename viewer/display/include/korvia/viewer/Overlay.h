// The DICOM overlay planes (groups 6000-601E) of one image: read once from its header, planes of
// equal size and origin combined, the one-bit data unpacked to one byte a pixel (0 or 255).
// Used by the thread that loads and draws the image.
#pragma once

#include <memory>
#include <string>
#include <vector>

class DSXHeader;

namespace korvia::viewer {

// Copies share `data`: only the owning COverlay frees it.
struct OverlayPlane {
    std::string description;
    std::string label;
    int rows = 0;
    int columns = 0;
    int isRegion = 0;
    int originRow = 0;
    int originColumn = 0;
    int subtype = 2;
    int dataSize = 0;
    unsigned char* data = nullptr;
};

class COverlay {
public:
    COverlay() = default;
    virtual ~COverlay() = default;
    COverlay(const COverlay&) = delete;
    COverlay& operator=(const COverlay&) = delete;

    void Load(DSXHeader* header);
    int GetPlaneCount() const;
    // 1 with a copy of the plane, 0 for an index outside the planes.
    int GetPlane(int index, OverlayPlane& plane) const;
    // The combined plane's buffer, or null when the planes differ in size or origin.
    unsigned char* CombinePlanes();

private:
    unsigned char* Own(std::size_t size);
    void Release(unsigned char* data);
    friend bool UnpackOverlayBits(COverlay& owner, OverlayPlane& plane);

    std::vector<OverlayPlane> planes_;
    OverlayPlane combined_;
    std::vector<std::unique_ptr<unsigned char[]>> buffers_;
};

// One bit a pixel (first pixel in the lowest bit of the first byte) to one byte a pixel.
bool UnpackOverlayBits(COverlay& owner, OverlayPlane& plane);

}  // namespace korvia::viewer
