// What the harnesses share: the toolkit started on its compiled-in tables with the log kept
// quiet, and seeds. Each harness makes its seeds with the project's own writers, the way its
// tests make their data; run with KORVIA_FUZZ_SEEDS=<folder> it writes them there and ends.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <initializer_list>
#include <string>
#include <string_view>
#include <vector>

namespace korvia::fuzz {

using Bytes = std::vector<uint8_t>;

// Defined by each harness: its seeds.
std::vector<Bytes> Seeds();

inline void WriteSeedsWhenAsked() {
    const char* folder = std::getenv("KORVIA_FUZZ_SEEDS");
    if (!folder) return;
    int n = 0;
    for (const Bytes& seed : Seeds()) {
        std::string path = std::string(folder) + "/seed-" + std::to_string(n++);
        if (FILE* f = std::fopen(path.c_str(), "wb")) {
            std::fwrite(seed.data(), 1, seed.size(), f);
            std::fclose(f);
        }
    }
    std::fprintf(stderr, "%d seeds written to %s\n", n, folder);
    std::exit(0);
}

// Seeds that are texts (request heads, XML documents), each without its terminating zero.
inline std::vector<Bytes> TextSeeds(std::initializer_list<std::string_view> texts) {
    std::vector<Bytes> seeds;
    for (std::string_view text : texts) seeds.emplace_back(text.begin(), text.end());
    return seeds;
}

inline void Put16(Bytes& b, unsigned v) {
    b.push_back(static_cast<uint8_t>(v));
    b.push_back(static_cast<uint8_t>(v >> 8));
}

inline void Put32(Bytes& b, uint32_t v) {
    for (int i = 0; i < 4; ++i) b.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace korvia::fuzz
