// The walk of a data set's element structure as its blocks arrive: pure, it keeps no values and
// touches no file (siblings: StoreMedia.cpp walks each streamed data set with it, StoreRoot.cpp
// serves the C-STORE).
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

namespace korvia::studyservices {

// Follows the element structure of a data set's streamed rest, block by block, keeping no
// values: whether what arrived adds up to whole elements with every item, sequence and fragment
// list closed. A last fragment flagged too early, or a length larger than what follows, ends
// inside a value; the peer may call such a data set complete, but no reader can take it.
class ElementWalk {
public:
    ElementWalk(bool bigEndian, bool explicitVR) : bigEndian_(bigEndian), explicitVR_(explicitVR) {}

    void Take(const unsigned char* bytes, std::size_t size) {
        while (size > 0 && !broken_) {
            if (skip_ > 0) {
                std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, size));
                skip_ -= n;
                bytes += n;
                size -= n;
                continue;
            }
            std::size_t want = HeaderSize();
            std::size_t n = std::min(want - have_, size);
            std::memcpy(head_ + have_, bytes, n);
            have_ += n;
            bytes += n;
            size -= n;
            if (have_ == want && HeaderSize() == want) Element();
        }
    }
    // Bytes ahead it need not see: the rest of a value (all of them once the structure broke).
    std::uint64_t Unseen() const { return broken_ ? UINT64_MAX : skip_; }
    // Goes past `size` bytes it need not see.
    void Pass(std::uint64_t size) { skip_ -= std::min(skip_, size); }
    // The bytes of an element's head it has yet to see before it knows the element.
    std::size_t HeadWanted() const { return HeaderSize() - have_; }
    // Whether the data set ended on an element's end with nothing left open.
    bool Whole() const { return !broken_ && skip_ == 0 && have_ == 0 && open_.empty(); }

private:
    enum class Open { Sequence, Item, Fragments };
    struct Level {
        Open kind;
        bool explicitVR;
    };
    static constexpr std::uint32_t kUndefined = 0xFFFFFFFF;

    std::uint16_t U16(std::size_t at) const {
        return bigEndian_ ? static_cast<std::uint16_t>(head_[at] << 8 | head_[at + 1])
                          : static_cast<std::uint16_t>(head_[at + 1] << 8 | head_[at]);
    }
    std::uint32_t U32(std::size_t at) const {
        return bigEndian_ ? std::uint32_t{U16(at)} << 16 | U16(at + 2) : std::uint32_t{U16(at + 2)} << 16 | U16(at);
    }
    bool ExplicitHere() const { return open_.empty() ? explicitVR_ : open_.back().explicitVR; }
    bool LongVR() const {
        static const char* const kLong[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"};
        for (const char* vr : kLong)
            if (head_[4] == vr[0] && head_[5] == vr[1]) return true;
        return false;
    }
    // 8 bytes, or 12 for an explicit element of a long VR once its first 8 show that.
    std::size_t HeaderSize() const {
        if (have_ < 8 || U16(0) == 0xFFFE || !ExplicitHere()) return 8;
        return LongVR() ? 12 : 8;
    }
    void Element() {
        have_ = 0;
        const std::uint16_t group = U16(0), element = U16(2);
        const Open* inside = open_.empty() ? nullptr : &open_.back().kind;
        if (group == 0xFFFE) {
            std::uint32_t length = U32(4);
            if (element == 0xE000 && inside && *inside != Open::Item) {
                if (length != kUndefined) skip_ = length;
                else if (*inside == Open::Sequence) open_.push_back({Open::Item, open_.back().explicitVR});
                else broken_ = true;  // a fragment's length is always given
            } else if ((element == 0xE00D && inside && *inside == Open::Item) ||
                       (element == 0xE0DD && inside && *inside != Open::Item)) {
                open_.pop_back();
            } else {
                broken_ = true;
            }
            return;
        }
        if (inside && *inside != Open::Item) {
            broken_ = true;  // a sequence or fragment list holds items only
            return;
        }
        const bool explicitVR = ExplicitHere();
        std::uint32_t length = !explicitVR ? U32(4) : LongVR() ? U32(8) : U16(6);
        if (length != kUndefined) {
            skip_ = length;
            return;
        }
        const bool pixels = group == 0x7FE0 && element == 0x0010;
        if (!explicitVR) {
            open_.push_back({pixels ? Open::Fragments : Open::Sequence, false});
        } else if (head_[4] == 'S' && head_[5] == 'Q') {
            open_.push_back({Open::Sequence, true});
        } else if (head_[4] == 'U' && head_[5] == 'N') {
            open_.push_back({Open::Sequence, false});  // its items are implicit VR
        } else if (pixels && head_[4] == 'O' && (head_[5] == 'B' || head_[5] == 'W')) {
            open_.push_back({Open::Fragments, true});
        } else {
            broken_ = true;
        }
    }

    bool bigEndian_, explicitVR_;
    unsigned char head_[12] = {};
    std::size_t have_ = 0;
    std::uint64_t skip_ = 0;
    std::vector<Level> open_;
    bool broken_ = false;
};

}  // namespace korvia::studyservices
