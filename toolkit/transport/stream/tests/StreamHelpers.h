// Streams and files in memory for the coder tests.
#pragma once

#include "ToolkitFixture.h"
#include "dicora/dicora.h"

#include <cstdint>
#include <string>
#include <vector>

namespace dicora::test {

using Bytes = std::vector<unsigned char>;

// Filled by collect during an encoding: the bytes joined together, and the size of each block, so
// that tests can check the splitting too.
struct Collected {
    Bytes bytes;
    std::vector<int> sizes;
    int lastCalls = 0;
    // The default matches no block, since the count of blocks taken so far starts at 0.
    int failAt = -1; // block index that the output refuses
};

inline DK_STATUS collect(int, void* userInfo, int size, void* block, int, int isLast) {
    auto* c = static_cast<Collected*>(userInfo);
    // Checked before anything is stored, so bytes holds the accepted blocks alone. With failAt = 0
    // the first block is refused.
    if (static_cast<int>(c->sizes.size()) == c->failAt) return static_cast<DK_STATUS>(0);
    auto* b = static_cast<unsigned char*>(block);
    c->bytes.insert(c->bytes.end(), b, b + size);
    c->sizes.push_back(size);
    if (isLast) ++c->lastCalls;
    return DK_NORMAL_COMPLETION;
}

inline DK_STATUS collectFile(const char*, void* userInfo, int size, void* block, int isFirst, int isLast) {
    return collect(0, userInfo, size, block, isFirst, isLast);
}

// Hands out bytes in blocks of a given size.
struct Feed {
    Bytes bytes;
    // Large enough that a test's stream goes out as a single block unless a smaller size is given.
    size_t blockSize = 1u << 30;
    size_t at = 0;
};

inline DK_STATUS feed(int, void* userInfo, int, int* size, void** block, int* isLast) {
    auto* f = static_cast<Feed*>(userInfo);
    // The smaller of what is left and the block size: 10 bytes in blocks of 4 go out as 4, 4 and
    // 2, the third marked last. The block points into the Feed's own memory, so the Feed must live
    // until reading ends.
    size_t n = f->bytes.size() - f->at < f->blockSize ? f->bytes.size() - f->at : f->blockSize;
    *size = static_cast<int>(n);
    *block = f->bytes.data() + f->at;
    f->at += n;
    *isLast = f->at >= f->bytes.size();
    return DK_NORMAL_COMPLETION;
}

inline DK_STATUS feedFile(const char*, void* userInfo, int* size, void** block, int isFirst, int* isLast) {
    return feed(0, userInfo, isFirst, size, block, isLast);
}

inline Bytes encode(int id, TRANSFER_SYNTAX syntax, DK_STATUS expected = DK_NORMAL_COMPLETION) {
    Collected c;
    EXPECT_EQ(DK_Message_To_Stream(id, 0, 0xFFFFFFFFu, syntax, &c, collect), expected);
    return c.bytes;
}

inline DK_STATUS decode(int id, const Bytes& bytes, TRANSFER_SYNTAX syntax, uint32_t* errorTag = nullptr,
                        size_t blockSize = 1u << 30) {
    Feed f{bytes, blockSize};
    uint32_t tag = 0;
    return DK_Stream_To_Message(id, 0, 0xFFFFFFFFu, syntax, errorTag ? errorTag : &tag, &f, feed);
}

// Spaces may stand between the pairs but not inside one: "28 00" gives the bytes 0x28 and 0x00.
inline Bytes hex(const std::string& text) {
    Bytes out;
    for (size_t i = 0; i + 1 < text.size();) {
        if (text[i] == ' ') {
            ++i;
            continue;
        }
        out.push_back(static_cast<unsigned char>(std::stoi(text.substr(i, 2), nullptr, 16)));
        i += 2;
    }
    return out;
}

// The left side is taken by value, so neither operand changes and calls can be chained.
inline Bytes operator+(Bytes a, const Bytes& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

inline int newMessage() {
    int id = -1;
    EXPECT_EQ(DK_Open_Empty_Message(&id), DK_NORMAL_COMPLETION);
    return id;
}

} // namespace dicora::test
