// Contrast-limited adaptive histogram equalization on one plane of unsigned samples, in place.
#pragma once

#include <cstdint>

namespace korvia::tileequalizer {

enum ClaheResult : int {
    kClaheDone = 0,
    kClaheTooManyX = -1,
    kClaheTooManyY = -2,
    kClaheTooSmall = -3,   // a region would be empty: the image is narrower or lower than its grid
    kClaheEmptyRange = -6,
    kClaheTooFewRegions = -7,
    kClaheNoMemory = -8,
};

// The tiles (xSize x ySize) and the clip threshold the equalization of an image would use.
struct ClahePlan {
    unsigned xSize = 0;
    unsigned ySize = 0;
    unsigned bins = 0;
    std::uint64_t clipThreshold = 0;
};
ClahePlan PlanClahe(unsigned width, unsigned height, unsigned nrX, unsigned nrY, unsigned nBins, float clipLimit);

// Samples outside [minValue, maxValue] go to the first bin. The image is unchanged on any refusal
// and for a clip limit of exactly 1.
int Equalize(std::uint8_t* image, unsigned width, unsigned height, unsigned minValue, unsigned maxValue,
             unsigned nrX, unsigned nrY, unsigned nBins, float clipLimit);
int Equalize(std::uint16_t* image, unsigned width, unsigned height, unsigned minValue, unsigned maxValue,
             unsigned nrX, unsigned nrY, unsigned nBins, float clipLimit);

// Clips one histogram at `limit` and spreads the excess over the bins below it. Ends also when the
// excess cannot all be placed (every bin already at the limit).
void ClipHistogram(std::uint32_t* histogram, unsigned nBins, std::uint64_t limit);

}  // namespace korvia::tileequalizer
