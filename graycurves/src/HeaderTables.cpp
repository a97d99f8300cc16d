/*
 * Reads lookup tables out of header sequences. LocateLut picks one item of a sequence and has
 * ParseDescriptor turn its descriptor into entry count, first value and bit depth; ReadLutData
 * then fills a table that already has that count and depth. The data may arrive as
 * backslash-separated text, packed bytes or 16-bit words, and ReadLutData decides which from the
 * content and size.
 */
#include "HeaderTables.h"

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace graycurves {
namespace {

constexpr unsigned short kLutGroup = 0x0028;
constexpr unsigned short kLutDescriptor = 0x3002;
constexpr unsigned short kLutData = 0x3006;

// Keeps empty pieces: an empty text gives one empty piece, and a trailing backslash adds one at
// the end.
std::vector<std::string> SplitBackslash(const std::string& text) {
    std::vector<std::string> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('\\', start);
        parts.push_back(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return parts;
}

// Checks the bytes up to the first zero, so zero padding after a text does no harm. Empty data
// does not count as text.
bool LooksLikeText(const std::uint8_t* bytes, std::size_t n, std::size_t& textLength) {
    textLength = 0;
    while (textLength < n && bytes[textLength] != 0) {
        unsigned char c = bytes[textLength];
        if (!((c >= '0' && c <= '9') || c == '\\' || c == ' ' || c == '-' || c == '+' || c == '.'))
            return false;
        ++textLength;
    }
    return textLength > 0;
}

}  // namespace

// Splits count, first value and bits: "4096\-1024\12" gives 4096 entries, first value -1024 and
// bit depth 12. Errors are thrown as string literals, so a handler has to catch const char*.
LutDescriptor ParseDescriptor(const std::string& text) {
    std::size_t first = text.find('\\');
    std::size_t second = first == std::string::npos ? first : text.find('\\', first + 1);
    if (second == std::string::npos) throw "CreateLUT: Could not parse LUT descriptor";
    LutDescriptor d;
    long entries = std::strtol(text.c_str(), nullptr, 10);
    d.firstValue = std::atoi(text.c_str() + first + 1);
    long bits = std::strtol(text.c_str() + second + 1, nullptr, 10);
    // Entries are one 16-bit value (0 standing for 65536); entries wider than 16 bits would
    // shift the entry mask by a negative amount.
    if (entries < 0 || entries > 65536 || bits <= 0 || bits > 16)
        throw "CreateLUT: Could not parse LUT descriptor";
    d.entries = entries == 0 ? 65536 : static_cast<int>(entries);
    d.bitDepth = static_cast<int>(bits);
    return d;
}

// The sequence text lists item numbers: for "12\57" and index 1, item becomes 57. d is filled only
// on Found, and a malformed descriptor leaves through the exception from ParseDescriptor.
Locate LocateLut(DSXHeader* header, DSXTag sequenceTag, int index, int& item, LutDescriptor& d) {
    std::string text;
    if (header->GetTagToString(static_cast<unsigned short>(sequenceTag >> 16),
                               static_cast<unsigned short>(sequenceTag & 0xFFFF), text) != 0)
        return Locate::NoSequence;
    std::vector<std::string> items = SplitBackslash(text);
    if (index < 0 || static_cast<std::size_t>(index) >= items.size()) return Locate::NoItem;
    item = std::atoi(items[index].c_str());
    std::string descriptor;
    if (header->GetItemTagToString(item, kLutGroup, kLutDescriptor, descriptor) != 0)
        return Locate::NoDescriptor;
    d = ParseDescriptor(descriptor);
    return Locate::Found;
}

bool ReadLutData(DSXHeader* header, int item, CHeaderLUT& table, bool emptyFails) {
    // Ask for the size first so that the read fits the value whatever form the header gives.
    int size = 0;
    int status = header->GetItemTagToBuffer(item, kLutGroup, kLutData, nullptr, &size);
    // Asked without a buffer, the header may answer 1 and still have set the size; a plain 0 is
    // taken as a value with no data.
    if (status != 0 && status != 1) return false;
    if (status == 0) size = 0;
    if (size < 0) return false;
    if (size == 0 && emptyFails) return false;
    std::vector<std::uint8_t> buffer(static_cast<std::size_t>(size) + 1, 0);
    if (size > 0) {
        int length = size;
        if (header->GetItemTagToBuffer(item, kLutGroup, kLutData, buffer.data(), &length) != 0)
            return false;
    }

    const int entries = table.GetEntries();
    const int bits = table.GetBitDepth();
    int storage = size > entries * 2 ? size : entries * 2;
    table.AllocateStorage(storage);

    std::size_t textLength = 0;
    // Tells words from bytes by size: 256 entries need 512 bytes as words, so 256 bytes at depth 8
    // are read as packed bytes.
    bool words = static_cast<std::size_t>(size) >= static_cast<std::size_t>(entries) * 2;
    bool text = LooksLikeText(buffer.data(), static_cast<std::size_t>(size), textLength);
    if (text && words) {
        // A binary table can look like digits only by accident; a text lists one piece per entry.
        std::string s(reinterpret_cast<const char*>(buffer.data()), textLength);
        text = static_cast<int>(SplitBackslash(s).size()) == entries;
    }
    if (text) {
        std::string s(reinterpret_cast<const char*>(buffer.data()), textLength);
        std::vector<std::string> pieces = SplitBackslash(s);
        for (int k = 0; k < entries && static_cast<std::size_t>(k) < pieces.size(); ++k)
            table.SetEntry(k, std::atoi(pieces[k].c_str()));
    } else if (bits == 8 && !words) {
        // Packed bytes, one entry each.
        for (int k = 0; k < entries && k < size; ++k) table.SetEntry(k, buffer[k]);
    } else {
        // Copies complete words alone, so an odd last byte is ignored. memcpy reads in the
        // machine's byte order and needs no alignment.
        for (int k = 0; k < entries && static_cast<std::size_t>(k) * 2 + 2 <= static_cast<std::size_t>(size); ++k) {
            std::uint16_t w;
            std::memcpy(&w, buffer.data() + static_cast<std::size_t>(k) * 2, 2);
            table.SetEntry(k, w);
        }
    }
    // Cuts entries to the declared depth: 12 bits give the mask 0x0FFF, so 0x1234 becomes 0x0234.
    // The depth has to be 1 to 16, as ParseDescriptor ensures.
    const int mask = 0xFFFF >> (16 - bits);
    for (int k = 0; k < entries; ++k) table.SetEntry(k, table.GetEntry(k) & mask);
    return true;
}

}  // namespace graycurves
