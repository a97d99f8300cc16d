// The plug-in's export and its attach step: settings read and models loaded once per process.
#include "ChestSearch.h"
#include "korvia/chestgauge/CTRSearch.h"

namespace {

// Attaching always succeeds: models that cannot be loaded stay empty.
__attribute__((constructor)) void AttachChestGauge() {
    try {
        (void)korvia::chestgauge::TheEngine();
    } catch (...) {
    }
}

}  // namespace

extern "C" __attribute__((visibility("default"))) int32_t CTRSearch(int32_t nx, int32_t ny, int32_t pixelType,
                                                                   int32_t photoInterpretation, double pixelSpacing,
                                                                   const uint16_t* pixelData, int32_t /*reserved*/,
                                                                   double* ctrLines, double* ratio,
                                                                   double* detectionLevel) {
    try {
        return korvia::chestgauge::TheEngine().Search(nx, ny, pixelType, photoInterpretation, pixelSpacing, pixelData,
                                                      ctrLines, ratio, detectionLevel);
    } catch (...) {
        return CTR_NOT_FOUND;
    }
}
