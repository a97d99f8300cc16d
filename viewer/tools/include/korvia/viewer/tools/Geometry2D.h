// Small plane geometry of the graphics: point in polygon (alternate filling), point in ellipse,
// segment crossing and clipping.
#pragma once

#include "korvia/viewer/Geometry.h"

namespace korvia::viewer::tools {

bool InsidePolygon(const POINT* points, int count, int x, int y);
// Inside the ellipse inscribed in r (r normalised).
bool InsideEllipse(const RECT& r, int x, int y);
double Distance(POINT a, POINT b);
// Cohen-Sutherland: the end points become the clipped ones; `accepted` tells whether any part
// lies inside.
void ClipSegmentToRect(double& x1, double& y1, double& x2, double& y2, double xmin, double xmax, double ymin,
                       double ymax, bool& accepted);

}  // namespace korvia::viewer::tools
