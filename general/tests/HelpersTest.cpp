/*
 * Checks the small text, number and library-loading helpers, mostly through tables of inputs and
 * expected results. The cases sit on the edges: malformed patterns, missing digits, values too
 * large for their type, symbols that do not exist. The option scanner keeps its place in global
 * variables, so its tests set that place before each new argument list.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "korvia/general/Helpers.h"

TEST(Glob, MatchTable) {
    // A class has to consume one character, so an empty text fails even "[^a]". A ] directly after
    // the opening bracket is a member, which is why "]" matches "[]a]". Matching is
    // case-sensitive.
    struct Case {
        const char* text;
        const char* pattern;
        int match;
    } cases[] = {
        {"abc", "a*c", 1},    {"abd", "a*c", 0},     {"", "[^a]", 0},      {"a-z", "a\\-z", 1},
        {"", "", 1},          {"x", "", 0},          {"abc", "a?c", 1},    {"ac", "a?c", 0},
        {"b", "[a-c]", 1},    {"d", "[a-c]", 0},     {"d", "[^a-c]", 1},   {"]", "[]a]", 1},
        {"e", "[a-c-e]", 1},  {"abc", "*", 1},       {"file.txt", "*.txt", 1}, {"ABC", "abc", 0},
    };
    for (const Case& c : cases) EXPECT_EQ(GlobEval(c.text, c.pattern), c.match) << c.text << " ~ " << c.pattern;
}

TEST(Glob, CheckTable) {
    // Status 1 is a pattern ending in a lone backslash, 2 a class without members, 3 a class that
    // is not closed, 4 a range lacking one end, and 5 a range running backwards. The flag is 1
    // once the pattern holds a special character, even when the pattern is refused.
    struct Case {
        const char* pattern;
        int status;
        int flags;
    } cases[] = {{"plain", 0, 0}, {"a*", 0, 1},  {"ab\\\\", 0, 1}, {"ab\\", 1, 1}, {"[]", 2, 1},
                 {"[", 3, 1},     {"[ab", 3, 1}, {"[-a]", 4, 1},   {"[a-]", 4, 1}, {"[z-a]", 5, 1},
                 {"[a-c-e]", 0, 1}};
    for (const Case& c : cases) {
        // Starting at -1 shows up a check that leaves the flag unwritten.
        int flags = -1;
        EXPECT_EQ(GlobCheck(c.pattern, &flags), c.status) << c.pattern;
        EXPECT_EQ(flags, c.flags) << c.pattern;
    }
}

TEST(Getopt, LettersArgumentsAndTheEnd) {
    char a0[] = "/usr/bin/prog", a1[] = "-a", a2[] = "-bvalue", a3[] = "file";
    char* argv[] = {a0, a1, a2, a3, nullptr};
    // The scan resumes from this global, so it goes back to 1, the first argument after the
    // program name, before another list is read.
    optind = 1;
    EXPECT_EQ(getopt(4, argv, "ab:"), 'a');
    EXPECT_EQ(getopt(4, argv, "ab:"), 'b');
    EXPECT_STREQ(optarg, "value");
    EXPECT_EQ(getopt(4, argv, "ab:"), -1);
    // Index 3 is "file", the first argument that is not an option.
    EXPECT_EQ(optind, 3);
    char b1[] = "-x", b2[] = "-b";
    char* bad[] = {a0, b1, b2, nullptr};
    optind = 1;
    testing::internal::CaptureStderr();
    EXPECT_EQ(getopt(3, bad, "ab:"), '?');
    // A letter that lacks its argument gives the same '?' as an unknown letter; only the message
    // on stderr tells them apart.
    EXPECT_EQ(getopt(3, bad, "ab:"), '?');
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "prog: illegal option -- x\nprog: option requires an argument -- b\n");
    optind = 1;
}

TEST(TextPredicates, Table) {
    int value = -1;
    EXPECT_EQ(isboolean("YES", &value), 1);
    EXPECT_EQ(value, 1);
    EXPECT_EQ(isboolean("maybe", &value), 0);
    long size = 0;
    EXPECT_EQ(issize("4k", &size), 1);
    EXPECT_EQ(size, 4096);
    // The number may be hexadecimal: 0x10 is 16, and M multiplies by 2^20. A suffix without digits
    // is refused below.
    EXPECT_EQ(issize("0x10M", &size), 1);
    EXPECT_EQ(size, 16L << 20);
    EXPECT_EQ(issize("k", &size), 0);
    // The result is the length of the identifier, not just a yes or no.
    EXPECT_EQ(isident("_a1"), 3);
    EXPECT_EQ(isident("1a"), 0);
    EXPECT_EQ(isinteger("-"), 0);
    EXPECT_EQ(isinteger("-12"), 1);
    EXPECT_EQ(isnatural("-12"), 0);
    EXPECT_EQ(isreal("-1.5"), 1);
    EXPECT_EQ(isreal("1.5.2"), 0);
    EXPECT_EQ(isabbrev("directory", "dir", 3), 1);
    // The third argument is the least length accepted, so the two letters of "di" fall short of 3.
    EXPECT_EQ(isabbrev("directory", "di", 3), 0);
    EXPECT_EQ(isabbrev(nullptr, nullptr, 0), 1);
    EXPECT_EQ(iswinNT(), 0);
    EXPECT_EQ(isdirectory("/", 0), 1);
    EXPECT_EQ(isfile("/", 0), 0);
    char dir[512] = {};
    ASSERT_EQ(isloadable("sh", dir), 1);
    // The directory comes back without a trailing slash, so a caller has to add one before a file
    // name.
    EXPECT_EQ(std::string(dir).find_last_of('/') != std::string(dir).size() - 1, true);
}

TEST(TextHelpers, StripTokensControlNamesAndHash) {
    char text[] = "  x\t";
    EXPECT_STREQ(strstrip(text, 1, 1), "x");
    char list[] = ",,a,b,,c";
    char* state = nullptr;
    std::string tokens;
    // Runs of separators count as one and give no empty tokens. The place is kept in state, and
    // calls after the first pass null for the text.
    for (char* t = strtoknst(list, ",", &state); t; t = strtoknst(nullptr, ",", &state)) tokens += std::string(t) + "|";
    EXPECT_EQ(tokens, "a|b|c|");
    char out[64];
    const char source[] = {'a', 1, '\n', static_cast<char>(0x80), 0};
    EXPECT_EQ(strcntrl(out, source), 1);
    // The byte 0x80 is negative as a signed char and is widened to an int before printing, hence
    // the eight hex digits.
    EXPECT_STREQ(out, "a<SOH><LF><0xFFFFFF80>");
    EXPECT_EQ(strhash("", nullptr), 0);
    EXPECT_EQ(strhash("a", nullptr), 154);  // P[97 ^ 0]
    EXPECT_EQ(strhash("ab", nullptr), 163);  // P[98 ^ 154]
    char name[8];
    // Eight bytes are just enough for the seven letters of SIGSEGV and the terminator.
    EXPECT_STREQ(signal_name(11, name, sizeof name), "SIGSEGV");
    EXPECT_STREQ(signal_name(99, name, sizeof name), "99");
}

TEST(Numbers, PowersAndComparisons) {
    EXPECT_EQ(next_power_2(5), 8u);
    EXPECT_EQ(next_power_2(1), 1u);
    EXPECT_EQ(next_power_2(0x80000000u), 0x80000000u);
    // The next power would be 2^32, which 32 bits can't hold, and the result is 1; callers have to
    // stay at 2^31 or below.
    EXPECT_EQ(next_power_2(0x80000001u), 1u);
    int e = 0;
    EXPECT_NEAR(fp_scinotation(-0.0123, &e), -1.23, 1e-12);
    EXPECT_EQ(e, -2);
    // The last argument counts significant digits: these two agree to three, while 1.23 and 1.25
    // differ in the third.
    EXPECT_EQ(fp_equal(1.2344, 1.2346, 3), 1);
    EXPECT_EQ(fp_equal(1.23, 1.25, 3), 0);
    EXPECT_EQ(fp_equal(9.9999, 10.0001, 3), 1);  // neighbouring exponents
    EXPECT_EQ(fp_equal(1.0, 1000.0, 3), 0);      // far apart never agree
    EXPECT_EQ(fp_valid_d(1.0 / 0.0), 0);
}

TEST(DynLd, LoadsOnceAndReportsMissingSymbols) {
    void* address = reinterpret_cast<void*>(0x1);
    char path[256];
    EXPECT_EQ(DynLd("libm.so.6", "cos", &address, path, sizeof path), DYNLD_OK);
    EXPECT_NE(address, nullptr);
    EXPECT_NE(std::string(path).find("libm"), std::string::npos);
    void* again = nullptr;
    EXPECT_EQ(DynLd("libm.so.6", "sin", &again, nullptr, 0), DYNLD_OK);
    // A failed lookup must leave the caller's pointer as it was, so a recognisable value is put
    // there first.
    void* untouched = reinterpret_cast<void*>(0x1234);
    EXPECT_EQ(DynLd("libm.so.6", "no_such_symbol_here", &untouched, nullptr, 0), DYNLD_NO_SYMBOL);
    EXPECT_EQ(untouched, reinterpret_cast<void*>(0x1234));
    EXPECT_EQ(DynLd("libnot-there.so", "x", &untouched, nullptr, 0), DYNLD_NO_LIBRARY);
    EXPECT_STRNE(DynLdErr(), "");
    EXPECT_STREQ(DynLdExt(), "so");
}
