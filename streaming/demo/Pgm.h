// Binary PGM (P5) pictures for the demo programs: 8-bit, or 16-bit big-endian when maxval > 255.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

struct Pgm {
    uint32_t width = 0, height = 0;
    unsigned maxValue = 255;
    std::vector<uint8_t> samples;  // little-endian when two bytes a sample
};

bool ReadPgm(const std::string& path, Pgm& picture);
bool WritePgm(const std::string& path, const Pgm& picture);
