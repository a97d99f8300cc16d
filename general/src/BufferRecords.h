// Records of the buffer families (internal; tests look at allocation sizes through them).
#pragma once

#include <cstdint>

#include "korvia/general/Buffers.h"

struct CBuf {
    std::uint32_t tag;
    unsigned char* data;
    std::uint32_t length;
    std::uint32_t allocated;
    std::uint32_t quantum;
    std::uint32_t flags;  // bit 0: owns its storage
};

struct BufPoolSlot {
    void* buffer;
    std::uint32_t size;
    std::uint32_t free;
};

struct BufPool {
    std::uint32_t tag;
    std::uint32_t maxSize;
    int slots;
    int available;
    BufPoolSlot slot[1];
};

struct Vstr {
    std::uint32_t tag;
    char* text;
    std::uint32_t length;  // with the NUL; 0 when empty
    std::uint32_t allocated;
    int quantum;
};
