// The bytes of a "PermFolders.dat" list: a count (2 bytes, or 0xFFFF and 4 bytes), then each text
// with its length (1 byte; 0xFF and 2 bytes; or 0xFF, 0xFFFF and 4 bytes; 0xFFFE is never a
// 2-byte length, as the archive format keeps it for another use), little endian. DiscFront and the
// export manager both read and write it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

namespace korvia::disc {

// The mark the disc dialogs leave in every folder structure they open, kept while the list of
// kept folders is empty (no "PermFolders.dat" then): the export manager empties only a folder
// that carries one of the two. Hidden, so it is neither shown nor burned.
inline constexpr const char* kStagingMarkFile = ".korvia-disc-structure";

inline std::string EncodePermFolders(const std::vector<std::string>& entries) {
    std::string bytes;
    auto put = [&](std::uint32_t value, int n) {
        for (int i = 0; i < n; ++i) bytes.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    auto count = static_cast<std::uint32_t>(entries.size());
    if (count < 0xFFFF) {
        put(count, 2);
    } else {
        put(0xFFFF, 2);
        put(count, 4);
    }
    for (const std::string& e : entries) {
        auto length = static_cast<std::uint32_t>(e.size());
        if (length < 0xFF) {
            put(length, 1);
        } else if (length < 0xFFFE) {
            put(0xFF, 1);
            put(length, 2);
        } else {
            put(0xFF, 1);
            put(0xFFFF, 2);
            put(length, 4);
        }
        bytes += e;
    }
    return bytes;
}

inline std::vector<std::string> DecodePermFolders(const std::string& bytes) {
    std::vector<std::string> out;
    std::size_t at = 0;
    auto take = [&](std::size_t n, std::uint32_t& value) {
        if (at + n > bytes.size()) return false;
        value = 0;
        for (std::size_t i = 0; i < n; ++i)
            value |= static_cast<std::uint32_t>(static_cast<unsigned char>(bytes[at + i])) << (8 * i);
        at += n;
        return true;
    };
    std::uint32_t count = 0;
    if (!take(2, count)) return out;
    if (count == 0xFFFF && !take(4, count)) return out;
    for (std::uint32_t i = 0; i < count; ++i) {
        std::uint32_t length = 0;
        if (!take(1, length)) break;
        if (length == 0xFF) {
            if (!take(2, length)) break;
            if (length == 0xFFFF && !take(4, length)) break;
        }
        if (at + length > bytes.size()) break;
        out.push_back(bytes.substr(at, length));
        at += length;
    }
    return out;
}

}  // namespace korvia::disc
