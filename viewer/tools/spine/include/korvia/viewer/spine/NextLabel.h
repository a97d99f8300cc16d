// Where the next spine label's arrow points: the patient position of an image point, the tail that
// points away from the patient's midline on a coronal image (towards the back on sagittal and
// axial ones), and the way through the vertebrae the pointer moves relative to the label placed.
#pragma once

#include <functional>
#include <optional>

#include "korvia/viewer/Geometry.h"

namespace korvia::viewer::spine {

// What the labels read of the image under the pointer.
struct ImagePlane {
    CVector row, column, position;  // Image Orientation and Position (Patient)
    double rowSpacing = 0, columnSpacing = 0;
    int columns = 0, rows = 0;
};

CVector ImageToPatient(const ImagePlane& plane, double x, double y);

struct TailOffset {
    int dx = 0, dy = 0;
    bool operator==(const TailOffset&) const = default;
};

// The tail's offset in screen pixels from a head at the pointer (`image` its image point, `screen`
// its screen point), for an image area of `areaWidth` x `areaHeight` screen pixels; none when the
// image gives no direction (the caller puts the tail straight to the right).
std::optional<TailOffset> AutomaticTail(const ImagePlane& plane, POINT image, POINT screen,
                                        const std::function<POINT(int x, int y)>& imageToScreen, int areaWidth,
                                        int areaHeight);

// -1 when the pointer lies towards the patient's head from the label placed last, +1 towards the
// feet, 0 level with it.
int StepTowards(const ImagePlane& plane, POINT lastPlaced, POINT pointer);

}  // namespace korvia::viewer::spine
