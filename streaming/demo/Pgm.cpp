#include "Pgm.h"

#include <fstream>

bool ReadPgm(const std::string& path, Pgm& p) {
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    in >> magic >> p.width >> p.height >> p.maxValue;
    if (!in || magic != "P5" || !p.width || !p.height || p.maxValue == 0 || p.maxValue > 65535) return false;
    in.get();
    unsigned bytes = p.maxValue > 255 ? 2 : 1;
    p.samples.resize(static_cast<std::size_t>(p.width) * p.height * bytes);
    in.read(reinterpret_cast<char*>(p.samples.data()), static_cast<std::streamsize>(p.samples.size()));
    if (!in) return false;
    if (bytes == 2)
        for (std::size_t i = 0; i < p.samples.size(); i += 2) std::swap(p.samples[i], p.samples[i + 1]);
    return true;
}

bool WritePgm(const std::string& path, const Pgm& p) {
    std::ofstream out(path, std::ios::binary);
    out << "P5\n" << p.width << " " << p.height << "\n" << p.maxValue << "\n";
    std::vector<uint8_t> bytes = p.samples;
    if (p.maxValue > 255)
        for (std::size_t i = 0; i + 1 < bytes.size(); i += 2) std::swap(bytes[i], bytes[i + 1]);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    return static_cast<bool>(out);
}
