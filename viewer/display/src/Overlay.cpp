/*
 * Reads the DICOM overlay planes out of an image header and turns their packed bits into one byte
 * per pixel, 0 or 255. Load gathers the usable planes, CombinePlanes merges them if they share
 * size and origin, and UnpackOverlayBits then expands either the merged plane or each single one.
 * Once a merged plane exists, GetPlaneCount and GetPlane offer just that one. The pixel memory
 * belongs to the overlay's buffer list; planes hold plain pointers into it, so a copied plane must
 * not outlive its buffer.
 */
#include "korvia/viewer/Overlay.h"

#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "korvia/dsx/DSXHeader.h"

namespace korvia::viewer {

namespace {

std::string Trimmed(const std::string& s) {
    const char* blank = " \t\r\n";
    const std::size_t a = s.find_first_not_of(blank);
    if (a == std::string::npos) return {};
    return s.substr(a, s.find_last_not_of(blank) - a + 1);
}

}  // namespace

unsigned char* COverlay::Own(std::size_t size) {
    // A size of zero still gets one byte, so the pointer is never null. Growth of the list moves
    // the owners, not the arrays, and earlier pointers stay valid.
    buffers_.push_back(std::make_unique<unsigned char[]>(size > 0 ? size : 1));
    return buffers_.back().get();
}

void COverlay::Release(unsigned char* data) {
    // A pointer that is not in the list, null included, is ignored.
    auto it = std::find_if(buffers_.begin(), buffers_.end(), [data](const auto& b) { return b.get() == data; });
    if (it != buffers_.end()) buffers_.erase(it);
}

void COverlay::Load(DSXHeader* header) {
    if (!header) return;
    for (unsigned group = 0x6000; group <= 0x601E; group += 2) {
        const auto g = static_cast<unsigned short>(group);
        std::string v;
        auto text = [&](unsigned short element) { return header->GetTagToString(g, element, v) == DSX_HEADER_OK; };
        OverlayPlane plane;
        if (!text(0x0010)) continue;
        plane.rows = std::atoi(v.c_str());
        if (!text(0x0011)) continue;
        plane.columns = std::atoi(v.c_str());
        if (!text(0x0040)) continue;
        // The value may be padded to an even length, so "G " has to be trimmed before it compares
        // equal to "G".
        plane.isRegion = Trimmed(v) == "G" ? 0 : 1;
        if (!text(0x0050)) continue;
        const std::size_t slash = v.find('\\');
        plane.originRow = std::atoi(v.substr(0, slash).c_str());
        // A lone origin value serves for both row and column.
        plane.originColumn = slash == std::string::npos ? plane.originRow : std::atoi(v.substr(slash + 1).c_str());
        // One bit allocated and bit position 0 are required because the unpacking reads tightly
        // packed single bits.
        if (!text(0x0100) || std::atoi(v.c_str()) != 1) continue;
        if (!text(0x0102) || std::atoi(v.c_str()) != 0) continue;
        if (text(0x0022)) plane.description = v;
        if (text(0x0045)) plane.subtype = v == "USER" ? 0 : v == "AUTOMATED" ? 1 : 2;
        if (text(0x1500)) plane.label = v;
        int size = 0;
        // The first call passes no buffer and only asks for the size, so "buffer too small" is an
        // expected answer here.
        const int asked = header->GetTagToBuffer(g, 0x3000, nullptr, &size);
        if ((asked != DSX_HEADER_OK && asked != DSX_HEADER_BUFFER_TOO_SMALL) || size <= 0) continue;
        unsigned char* data = Own(static_cast<std::size_t>(size));
        int got = size;
        if (header->GetTagToBuffer(g, 0x3000, data, &got) != DSX_HEADER_OK) {
            Release(data);
            continue;
        }
        plane.data = data;
        plane.dataSize = size;
        planes_.push_back(plane);
    }
    if (CombinePlanes()) {
        UnpackOverlayBits(*this, combined_);
    } else {
        for (OverlayPlane& plane : planes_) UnpackOverlayBits(*this, plane);
    }
}

int COverlay::GetPlaneCount() const { return combined_.data ? 1 : static_cast<int>(planes_.size()); }

int COverlay::GetPlane(int index, OverlayPlane& plane) const {
    if (combined_.data) {
        if (index != 0) return 0;
        plane = combined_;
        return 1;
    }
    if (index < 0 || index >= static_cast<int>(planes_.size())) return 0;
    plane = planes_[static_cast<std::size_t>(index)];
    return 1;
}

unsigned char* COverlay::CombinePlanes() {
    if (combined_.data) return combined_.data;
    if (planes_.empty()) return nullptr;
    const OverlayPlane& first = planes_.front();
    // Bit k must mean the same pixel in every plane, or the OR below would mix positions.
    for (const OverlayPlane& p : planes_)
        if (p.rows != first.rows || p.columns != first.columns || p.originRow != first.originRow ||
            p.originColumn != first.originColumn)
            return nullptr;
    const long long n = static_cast<long long>(first.rows) * first.columns;
    if (n <= 0) return nullptr;
    // The bit count is rounded up to whole bytes and 4 are added: 10 pixels need 2 bytes, giving
    // 6.
    const int size = static_cast<int>((n + 7) / 8 + 4);
    unsigned char* data = Own(static_cast<std::size_t>(size));
    std::memset(data, 0, static_cast<std::size_t>(size));
    for (const OverlayPlane& p : planes_)
        for (int j = 0; j < size && j < p.dataSize; ++j) data[j] |= p.data[j];
    combined_ = OverlayPlane{};
    combined_.rows = first.rows;
    combined_.columns = first.columns;
    combined_.originRow = first.originRow;
    combined_.originColumn = first.originColumn;
    combined_.dataSize = size;
    combined_.data = data;
    return data;
}

bool UnpackOverlayBits(COverlay& owner, OverlayPlane& plane) {
    const long long n = plane.rows > 0 && plane.columns > 0 ? static_cast<long long>(plane.rows) * plane.columns : 0;
    unsigned char* unpacked = owner.Own(static_cast<std::size_t>(n));
    for (long long k = 0; k < n; ++k) {
        const long long byte = k / 8;
        // Bits run from the lowest upwards: pixel 10 is bit 2 of byte 1. Pixels beyond the stored
        // data count as unset.
        const bool set = byte < plane.dataSize && plane.data && (plane.data[byte] >> (k % 8)) & 1;
        unpacked[k] = set ? 255 : 0;
    }
    // The packed buffer can go only now, after the loop has read it.
    owner.Release(plane.data);
    plane.data = unpacked;
    plane.dataSize = static_cast<int>(n);
    return true;
}

}  // namespace korvia::viewer
