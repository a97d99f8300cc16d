// The data-set walk on byte fixtures: each fixture is taken whole, one byte at a time, since a
// peer's blocks may end anywhere inside an element's header or value, and with its values passed
// unseen, as the receiver walks fragments it moves from the socket to the file.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "ElementWalk.h"

using korvia::studyservices::ElementWalk;

namespace {

using Bytes = std::vector<unsigned char>;
// The DICOM length for "undefined": the content runs until a delimiter tag closes it instead of
// for a counted number of bytes.
constexpr std::uint32_t kUndefined = 0xFFFFFFFF;

// Builds the bytes of one fixture. The calls return the writer, so elements chain in stream order.
// `big` has to be set before the first write, because bytes already in `out` are not reordered.
struct Writer {
    bool big = false;
    Bytes out;
    // 0x0028 goes out as 00 28 when `big` is set and as 28 00 otherwise.
    Writer& U16(std::uint16_t v) {
        if (big)
            out.insert(out.end(), {static_cast<unsigned char>(v >> 8), static_cast<unsigned char>(v)});
        else
            out.insert(out.end(), {static_cast<unsigned char>(v), static_cast<unsigned char>(v >> 8)});
        return *this;
    }
    // Two U16 halves, high half first in big-endian order: a length of 4 becomes 00 00 00 04, or
    // 04 00 00 00 in little-endian order.
    Writer& U32(std::uint32_t v) {
        return big ? U16(static_cast<std::uint16_t>(v >> 16)).U16(static_cast<std::uint16_t>(v))
                   : U16(static_cast<std::uint16_t>(v)).U16(static_cast<std::uint16_t>(v >> 16));
    }
    // Neither swaps nor pads, so a binary value must already be in the byte order of the fixture.
    Writer& Raw(const std::string& s) {
        out.insert(out.end(), s.begin(), s.end());
        return *this;
    }
    // An explicit element: the short form, or the long form of OB, SQ, UN and the like.
    Writer& Explicit(std::uint16_t g, std::uint16_t e, const char* vr, std::uint32_t length,
                     const std::string& value = {}, bool longForm = false) {
        // The length is written as given and never checked against the value, which lets a fixture
        // declare 6 bytes and supply 4.
        U16(g).U16(e).Raw(vr);
        // The long form has two reserved bytes and a 32-bit length, a 12-byte header against 8 for
        // the short form. kUndefined needs the long form, since the short one would cut it to
        // 0xFFFF.
        if (longForm)
            U16(0).U32(length);
        else
            U16(static_cast<std::uint16_t>(length));
        return Raw(value);
    }
    Writer& Implicit(std::uint16_t g, std::uint16_t e, std::uint32_t length, const std::string& value = {}) {
        return U16(g).U16(e).U32(length).Raw(value);
    }
    // Items (E000), item delimiters (E00D) and sequence delimiters (E0DD) carry no VR, even in an
    // explicit stream, so one form serves both encodings.
    Writer& Tag(std::uint16_t e, std::uint32_t length, const std::string& value = {}) {
        return U16(0xFFFE).U16(e).U32(length).Raw(value);
    }
};

// `whole` is what Whole() must return once all of `bytes` has been walked.
struct Fixture {
    const char* name;
    bool big, explicitVR;
    Bytes bytes;
    bool whole;
};

std::vector<Fixture> Fixtures() {
    std::vector<Fixture> f;
    // The byte order is set before `build` writes anything. `whole` comes second here but last in
    // Fixture, so keep the two orders apart when adding a flag.
    auto add = [&](const char* name, bool whole, bool big, bool explicitVR, auto build) {
        Writer w;
        w.big = big;
        build(w);
        f.push_back({name, big, explicitVR, w.out, whole});
    };
    add("an explicit element", true, false, true, [](Writer& w) { w.Explicit(0x0010, 0x0010, "PN", 4, "AB^C"); });
    add("a value shorter than its length", false, false, true,
        [](Writer& w) { w.Explicit(0x0010, 0x0010, "PN", 6, "AB^C"); });
    // The first element is complete; the data then ends after two of the four bytes of the next
    // tag.
    add("a header cut short", false, false, true,
        [](Writer& w) { w.Explicit(0x0010, 0x0010, "PN", 4, "AB^C").U16(0x0010); });
    add("a big-endian element", true, true, true, [](Writer& w) { w.Explicit(0x0028, 0x0010, "US", 2, "\x02\x01"); });
    add("an implicit element", true, false, false, [](Writer& w) { w.Implicit(0x0010, 0x0020, 2, "P1"); });
    add("a long-VR element", true, false, true, [](Writer& w) { w.Explicit(0x0042, 0x0011, "OB", 2, "xy", true); });
    // The closers come innermost first: E00D ends the item, then E0DD ends the sequence.
    add("an undefined sequence with an undefined item, both closed", true, false, true, [](Writer& w) {
        w.Explicit(0x0008, 0x1115, "SQ", kUndefined, {}, true).Tag(0xE000, kUndefined);
        w.Explicit(0x0008, 0x1150, "UI", 2, "12").Tag(0xE00D, 0).Tag(0xE0DD, 0);
    });
    // The item has the defined length 0 and is complete without a delimiter, so what is missing is
    // the sequence's own E0DD.
    add("a sequence left open", false, false, true,
        [](Writer& w) { w.Explicit(0x0008, 0x1115, "SQ", kUndefined, {}, true).Tag(0xE000, 0); });
    add("an element in a sequence outside an item", false, false, true, [](Writer& w) {
        w.Explicit(0x0008, 0x1115, "SQ", kUndefined, {}, true).Explicit(0x0008, 0x1150, "UI", 2, "12");
    });
    add("an item delimiter outside an item", false, false, true,
        [](Writer& w) { w.Explicit(0x0008, 0x1115, "SQ", kUndefined, {}, true).Tag(0xE00D, 0); });
    // The items of an undefined-length UN element are implicit even though the stream is explicit:
    // (0009,1011) is written without a VR, and a walk that expected one would misread its length.
    add("an unknown-VR sequence of implicit items", true, false, true, [](Writer& w) {
        w.Explicit(0x0009, 0x1010, "UN", kUndefined, {}, true).Tag(0xE000, kUndefined);
        w.Implicit(0x0009, 0x1011, 2, "ab").Tag(0xE00D, 0).Tag(0xE0DD, 0);
    });
    // The first item is an empty offset table, the second a fragment of 4 bytes that are raw data,
    // not elements.
    add("encapsulated pixels: offset table and one fragment", true, false, true, [](Writer& w) {
        w.Explicit(0x7FE0, 0x0010, "OB", kUndefined, {}, true).Tag(0xE000, 0).Tag(0xE000, 4, "abcd").Tag(0xE0DD, 0);
    });
    add("a fragment longer than what follows", false, false, true, [](Writer& w) {
        w.Explicit(0x7FE0, 0x0010, "OB", kUndefined, {}, true).Tag(0xE000, 0).Tag(0xE000, 8, "abcd");
    });
    // Fragments need a defined length because their content cannot be parsed for a delimiter. The
    // E0DD that follows does not make this one whole.
    add("a fragment of undefined length", false, false, true, [](Writer& w) {
        w.Explicit(0x7FE0, 0x0010, "OB", kUndefined, {}, true).Tag(0xE000, kUndefined).Tag(0xE0DD, 0);
    });
    // With no VR to go by, the pixel data tag and the undefined length have to tell the walk that
    // fragments follow.
    add("implicit encapsulated pixels", true, false, false,
        [](Writer& w) { w.Implicit(0x7FE0, 0x0010, kUndefined).Tag(0xE000, 0).Tag(0xE000, 2, "ab").Tag(0xE0DD, 0); });
    return f;
}

}  // namespace

TEST(ElementWalk, TellsAWholeDataSetFromOneThatEndsInsideAnElementInAnyBlocks) {
    for (const Fixture& f : Fixtures()) {
        ElementWalk once(f.big, f.explicitVR);
        once.Take(f.bytes.data(), f.bytes.size());
        EXPECT_EQ(once.Whole(), f.whole) << f.name << ", in one block";
        ElementWalk bytewise(f.big, f.explicitVR);
        // The same walk object takes all the calls, so it must carry a half-read header over from
        // one byte to the next.
        for (unsigned char b : f.bytes) bytewise.Take(&b, 1);
        EXPECT_EQ(bytewise.Whole(), f.whole) << f.name << ", a byte at a time";
        // as fragments left in the socket are walked: values passed unseen, heads seen
        ElementWalk passing(f.big, f.explicitVR);
        // Both branches clamp to `left`: with 6 value bytes unseen and 4 left, Pass gets 4 and the
        // loop ends with the value still open. HeadWanted() must be above zero whenever Unseen()
        // is zero, also after malformed input, or `at` would stop advancing and the loop would
        // never end.
        for (std::size_t at = 0; at < f.bytes.size();) {
            const std::size_t left = f.bytes.size() - at;
            if (passing.Unseen() > 0) {
                const auto n = static_cast<std::size_t>(std::min<std::uint64_t>(passing.Unseen(), left));
                passing.Pass(n);
                at += n;
            } else {
                const std::size_t n = std::min(passing.HeadWanted(), left);
                passing.Take(f.bytes.data() + at, n);
                at += n;
            }
        }
        EXPECT_EQ(passing.Whole(), f.whole) << f.name << ", its values passed unseen";
    }
}
