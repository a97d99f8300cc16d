// The spline record and the evaluation shared by the spline files.
#pragma once

#include <cstdint>
#include <vector>

#include "korvia/general/Spline.h"

struct Spline1 {
    std::uint32_t tag;
    std::uint32_t defined;
    std::uint32_t closure;  // 100 open, 101 closed
    std::uint32_t mode;     // 0 uniform B-spline, 1 cardinal
    std::uint32_t degree;
    std::uint32_t dimension;
    double scale;  // tangent scale s = (1 - tension) / 2
    std::uint32_t spaceFlag;
    std::uint32_t space;
    int n;
    int pointDimension;  // the dimension the stored points were made with
    std::vector<float> points;
    // arc-length table
    std::uint32_t tableValid;
    std::uint32_t samples;
    std::uint32_t tableFlags;
    std::uint32_t paramPos;
    std::uint32_t lengthPos;
    std::vector<float> table;
    double tolerance;
    double error;
    double step;
};

namespace korvia::general::spline {

constexpr std::uint32_t kOpen = 100, kClosed = 101;

Spline1* Live(Spline1* s);
bool ValidDefinition(std::uint32_t closure, std::uint32_t mode, std::uint32_t degree, std::uint32_t dimension);
double Range(const Spline1* s);  // R
double ClampParameter(const Spline1* s, double t);
// Position (order 0) or derivative (1..3) of the curve at t, into out[dimension].
void Evaluate(const Spline1* s, double t, int order, double* out);
// Unit tangent pointing towards increasing t (0 vector left as it is).
void Tangent(const Spline1* s, double t, double* out);
void Invalidate(Spline1* s);
bool BuildTable(Spline1* s);
void EstimateError(Spline1* s);

}  // namespace korvia::general::spline
