// Answers by the image's first samples: sample 0 is the status; samples 1 and 2 give the detection
// level (sample 1 thousandths plus sample 2 ten-millionths). The lines, in millimetres, are
// heart 40 + 60 wide and thorax 250 wide.
#include <cstdint>

extern "C" __attribute__((visibility("default"))) std::int32_t CTRSearch(std::int32_t, std::int32_t, std::int32_t,
                                                                        std::int32_t, double,
                                                                        const std::uint16_t* pixels, std::int32_t,
                                                                        double* lines, double* ratio,
                                                                        double* detectionLevel) {
    if (!pixels) return 2;
    if (pixels[0] != 0) return pixels[0];
    const double values[12] = {100, 150, 140, 150, 140, 160, 200, 160, 20, 200, 270, 200};
    for (int i = 0; i < 12; ++i) lines[i] = values[i];
    *ratio = 0.123;  // the viewer measures its own
    *detectionLevel = pixels[1] / 1000.0 + pixels[2] * 1e-7;
    return 0;
}
