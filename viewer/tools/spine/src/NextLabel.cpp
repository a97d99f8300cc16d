/*
 * Works out where a new label's tail should point and which way the next label steps, from the
 * image plane's position in the patient. ImageToPatient is the shared base: AutomaticTail uses its
 * x to tell the patient's halves apart, and StepTowards compares two z values. Nothing is kept
 * between calls.
 */
#include "korvia/viewer/spine/NextLabel.h"

#include <cmath>

namespace korvia::viewer::spine {

namespace {

constexpr double kDegrees = 57.295779513260925;

// Maps an angle of 0 to 180 degrees to its distance from the axis, so 120 becomes 60 and direction
// along the axis stops mattering.
double Folded(double degrees) { return degrees > 90.0 ? 180.0 - degrees : degrees; }

}  // namespace

CVector ImageToPatient(const ImagePlane& p, double x, double y) {
    return p.position + p.row * (x * p.columnSpacing) + p.column * (y * p.rowSpacing);
}

std::optional<TailOffset> AutomaticTail(const ImagePlane& p, POINT image, POINT screen,
                                        const std::function<POINT(int, int)>& imageToScreen, int areaWidth,
                                        int areaHeight) {
    const CVector normal = p.row.Cross(p.column);
    // Written as a negated comparison so that a NaN length is rejected too.
    if (!(VectorLength(normal) > 1e-06)) return std::nullopt;
    // The patient's -x and -y axes expressed in the image's row, column and normal directions; z
    // is the part that leaves the picture.
    const CVector right(-p.row.x, -p.column.x, -normal.x), front(-p.row.y, -p.column.y, -normal.y);
    const double frontLength = VectorLength(front);
    const double tilt = frontLength > 0 ? Folded(std::fabs(std::acos(front.z / frontLength)) * kDegrees) : 90.0;
    const bool towardsRight = tilt < 30.0;
    const CVector v = towardsRight ? right : front;
    const double n = std::hypot(v.x, v.y);
    if (n <= 1e-06) return std::nullopt;
    if (towardsRight && (p.rowSpacing <= 1e-06 || p.columnSpacing <= 1e-06)) return std::nullopt;
    double k = std::hypot(double(p.columns), double(p.rows)) / n;
    // On the patient's right half the midline lies towards the patient's left.
    if (towardsRight && ImageToPatient(p, image.x, image.y).x < 0) k = -k;
    // Going one image diagonal out keeps the truncation error small. Passing the far point through
    // imageToScreen makes the tail follow a flipped tile.
    const POINT s = imageToScreen(image.x + static_cast<int>(std::trunc(k * v.x)),
                                  image.y + static_cast<int>(std::trunc(k * v.y)));
    const double ux = screen.x - s.x, uy = screen.y - s.y, u = std::hypot(ux, uy);
    if (u <= 0) return std::nullopt;
    const double a = Folded(std::fabs(std::acos(uy / u)) * kDegrees);
    // An area 350 wide and 280 high gives a sideways tail of 100 and an upright one of 80.
    const int length = static_cast<int>(std::trunc((a < 45.0 ? areaHeight : areaWidth) / 3.5));
    return TailOffset{static_cast<int>(std::trunc(ux * length / u)), static_cast<int>(std::trunc(uy * length / u))};
}

// A larger patient z than the last label's gives -1, a smaller one 1, and an equal one 0.
int StepTowards(const ImagePlane& p, POINT lastPlaced, POINT pointer) {
    const double placed = ImageToPatient(p, lastPlaced.x, lastPlaced.y).z;
    const double now = ImageToPatient(p, pointer.x, pointer.y).z;
    return now > placed ? -1 : now < placed ? 1 : 0;
}

}  // namespace korvia::viewer::spine
