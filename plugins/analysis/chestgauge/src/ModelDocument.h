// The model document as the plug-in reads it (file version 4): mean shape with contours and named
// points, the warp's triangles and samples, the mean texture with its weights and the pose
// prediction. Written by the demonstration model maker and the tests' synthetic models.
#pragma once

#include <string>
#include <vector>

#include "AppearanceModel.h"

namespace korvia::chestgauge {

struct ModelDocument {
    std::string id = "synthetic";
    int fileVersion = 4;
    std::vector<double> x, y;
    std::vector<Contour> contours;
    std::vector<NamedPoint> named;
    std::vector<Triangle> triangles;
    std::vector<WarpSample> samples;
    std::vector<double> meanTexture;
    std::vector<double> weights;
    std::vector<double> pose;  // 4 x samples: relative scale, angle, x, y
    int declaredSamples = -1;  // to declare another count than the list holds
    std::string extraContourAttributes;
};

std::string WriteModel(const ModelDocument& m);

}  // namespace korvia::chestgauge
