#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "korvia/viewer/GreySamples.h"

using korvia::viewer::GreySamples;

namespace {

std::vector<unsigned char> Words(std::initializer_list<std::uint16_t> words) {
    std::vector<unsigned char> bytes(words.size() * 2);
    std::size_t i = 0;
    for (std::uint16_t w : words) std::memcpy(&bytes[2 * i++], &w, 2);
    return bytes;
}

}  // namespace

// The buffer's words as the data source leaves them (signed samples moved up by half their range,
// bits above the stored ones not the sample's) read back as the file's values, and the way back
// into a file's two's complement.
TEST(GreySamples, BufferWordsAreTheFilesValuesMovedUp) {
    const struct {
        int allocated, stored, representation;
        unsigned word;
        int value;
    } cases[] = {
        {16, 16, 1, 31768, -1000},        // a signed CT's air
        {16, 16, 1, 32768 + 700, 700},    // and its bone
        {16, 12, 1, 0x1418, -1000},       // 12 bits, the file's sign not extended: the high bits dropped
        {16, 12, 1, 0x0418, -1000},       // the same sample sign-extended
        {16, 12, 0, 0xF000 | 24, 24},     // unsigned: bits above the stored ones are not the sample's
        {16, 16, 0, 65535, 65535},
        {8, 8, 1, 28, -100},
        {8, 8, 0, 200, 200},
    };
    for (const auto& c : cases) {
        const GreySamples s(c.allocated, c.stored, c.representation);
        EXPECT_EQ(s.Stored(c.word), c.value) << c.allocated << "/" << c.stored << "/" << c.representation << " word " << c.word;
        EXPECT_EQ(s.Stored(s.Word(c.value)), c.value);
    }
    const GreySamples ct(16, 16, 1);
    EXPECT_EQ(ct.Lowest(), -32768);
    EXPECT_EQ(ct.Highest(), 32767);
    EXPECT_EQ(ct.Word(40000), 65535u) << "limited to the stored range";
    const GreySamples narrow(16, 12, 1);
    EXPECT_EQ(narrow.Word(narrow.Highest()), 4095u);
    EXPECT_DOUBLE_EQ(GreySamples(16, 16, 1).Value(Words({32768 + 500}).data(), 0, 2.0, -10), 990.0);
    EXPECT_DOUBLE_EQ(GreySamples(16, 12, 0).Value(Words({24}).data(), 0, 0.0, -1024), -1000.0) << "a slope of 0 counts as 1";
}

TEST(GreySamples, ToTheFilesFormAndBack) {
    std::vector<unsigned char> buffer = Words({31768, 32768, 33468});
    const std::vector<unsigned char> kept = buffer;
    const GreySamples ct(16, 16, 1);
    ct.ToFile(buffer.data(), 3);
    EXPECT_EQ(buffer, Words({static_cast<std::uint16_t>(-1000), 0, 700}));
    ct.FromFile(buffer.data(), 3);
    EXPECT_EQ(buffer, kept);

    // 12 bits: written sign-extended over the word, read back whatever the high bits hold
    std::vector<unsigned char> narrow = Words({0x0418});
    GreySamples(16, 12, 1).ToFile(narrow.data(), 1);
    EXPECT_EQ(narrow, Words({static_cast<std::uint16_t>(-1000)}));
    GreySamples(16, 12, 1).FromFile(narrow.data(), 1);
    EXPECT_EQ(narrow, Words({0x0418}));

    std::vector<unsigned char> bytes = {28, 128};
    GreySamples(8, 8, 1).ToFile(bytes.data(), 2);
    EXPECT_EQ(bytes, (std::vector<unsigned char>{156, 0}));

    std::vector<unsigned char> plain = Words({100, 200});
    GreySamples(16, 12, 0).ToFile(plain.data(), 2);
    EXPECT_EQ(plain, Words({100, 200})) << "unsigned samples are the file's already";
}
