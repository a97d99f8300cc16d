// Which slices of a series an MPR line can reformat: the checks on the image the line was drawn
// on, the slices that form one parallel stack with it in spatial order, the contiguous run that
// holds it, and where each slice lies in the reformatted image.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "korvia/viewer/mpr/MprSampler.h"

namespace korvia::viewer {
class CImage;
}

namespace korvia::viewer::mpr {

// The table's text of the reformatting, else its built-in English one.
std::string MprToolText(unsigned id);

// Signed distance of slice a from slice b along b's normal; 0 when either is missing.
float SliceDistance(const CImage* a, const CImage* b);

// The ordering step alone: by acquisition time and instance number, reversed groups put back,
// an unconventional order (returned true) falling back to slice location.
bool OrderSlices(std::vector<CImage*>& slices);

struct PreparedStack {
    std::vector<CImage*> slices;  // ordered, against the slice normal
    std::vector<int> sliceRows;   // the MPR image row of each slice
    std::vector<int> rowSlices;   // per row, the slice to use when there are more slices than rows
    int rows = 0;
    int storedBits = 0, valueOffset = 0;
    float slope = 1.0f, intercept = 0.0f;
};

struct StackHooks {
    // Reads an image's attributes and its orientation label (plane name).
    std::function<void(CImage&)> loadAttributes;
    // Loads the pixel data of every slice; false when it failed or was cancelled.
    std::function<bool(const std::vector<CImage*>&)> loadPixels;
    // The warning of an unconventional order.
    std::function<void(const std::string&)> warn;
};

// Prepares the stack of `tool` among `series` (the view's series in order). False with the
// user's text in `error` (empty when nothing is to be shown).
bool PrepareStack(CImage& tool, const std::vector<CImage*>& series, bool seriesMadeByMprTool, const StackHooks& hooks,
                  PreparedStack& out, std::string& error);

// The sampler's stack over prepared slices with pixels.
MprSampler::Stack SamplerStack(const PreparedStack& stack, const CImage& tool);

inline constexpr const char* kUnconventionalOrder =
    "Warning: The series is sorted in an unconventional manner. \n\t The MPR may not be meaningful.";
inline constexpr const char* kNoOtherSlices =
    "There are no other slices that correspond to the selected image. Please make sure you have not selected a scout image.";
inline constexpr const char* kSlicesTooFar =
    "Cannot activate MPR! The distance between slices is greater than 10 times the slice thickness or 50mm.";
inline constexpr const char* kDepthTooSmall =
    "Series acquisition depth is too small. Please make sure that series position information is valid";

}  // namespace korvia::viewer::mpr
