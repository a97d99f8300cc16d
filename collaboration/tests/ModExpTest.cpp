// Powers for the own key's private operation: the vector path against the library's
// a_exp_b_mod_c on moduli of the sizes it serves, and the portable path giving the same.
#include <gtest/gtest.h>

#include <cryptopp/nbtheory.h>
#include <cryptopp/osrng.h>

#include <vector>

#include "korvia/relay/ModExp52.h"

using CryptoPP::Integer;
using korvia::relay::ModExp52;

namespace {

Integer RandomOdd(CryptoPP::RandomNumberGenerator& rng, unsigned bits) {
    Integer m(rng, bits);
    m.SetBit(bits - 1);
    m.SetBit(0);
    return m;
}

struct Case {
    const char* name;
    Integer x, e;
};

// Bases at the edges and beyond the modulus, exponents whose five-bit windows are all ones, all
// zeros, or only at the top or bottom.
std::vector<Case> Cases(CryptoPP::RandomNumberGenerator& rng, const Integer& m) {
    const Integer full(rng, 1024), x(rng, Integer::One(), m - 1);
    return {
        {"e = 1", x, Integer::One()},
        {"e = 2", x, Integer(2)},
        {"e = 0", x, Integer::Zero()},
        {"full exponent", x, full},
        {"all ones", x, Integer::Power2(1024) - 1},
        {"zero windows inside", x, Integer::Power2(1023) + 1},
        {"zero windows below", x, Integer::Power2(1020)},
        {"ones then zeros", x, Integer::Power2(1024) - Integer::Power2(512)},
        {"base 0", Integer::Zero(), full},
        {"base 1", Integer::One(), full},
        {"base m-1, odd", m - 1, full | Integer::One()},
        {"base m-1, even", m - 1, Integer::Power2(1000)},
        {"base m", m, full},
        {"base above m", m * 3 + x, full},
        {"base of 1100 bits", Integer(rng, 1100), full},
    };
}

TEST(ModExp52, MatchesTheLibraryOnEveryCase) {
    CryptoPP::AutoSeededRandomPool rng;
    for (unsigned bits : {1024u, 1023u, 961u, 512u}) {
        for (int round = 0; round < 3; ++round) {
            const Integer m0 = RandomOdd(rng, bits), m1 = RandomOdd(rng, bits);
            ModExp52 a(m0), b(m1);
            if (bits == 512) {
                EXPECT_FALSE(a.Fast()) << "short moduli stay with the library";
            }
            const auto c0 = Cases(rng, m0), c1 = Cases(rng, m1);
            for (std::size_t i = 0; i < c0.size(); ++i) {
                // the second side takes another case, so a mix-up between the sides shows
                const Case& p = c0[i];
                const Case& q = c1[(i + 5) % c1.size()];
                const Integer want0 = a_exp_b_mod_c(p.x, p.e, m0);
                const Integer want1 = a_exp_b_mod_c(q.x, q.e, m1);
                for (bool portable : {false, true}) {
                    const auto [got0, got1] = ModExp52::PowerPair(a, p.x, p.e, b, q.x, q.e, portable);
                    EXPECT_EQ(got0, want0) << bits << " bits, " << p.name << (portable ? ", portable" : "");
                    EXPECT_EQ(got1, want1) << bits << " bits, " << q.name << (portable ? ", portable" : "");
                }
            }
        }
    }
}

TEST(ModExp52, RandomPowersAgree) {
    CryptoPP::AutoSeededRandomPool rng;
    const Integer m0 = RandomOdd(rng, 1024), m1 = RandomOdd(rng, 1024);
    ModExp52 a(m0), b(m1);
    if (!a.Fast()) GTEST_SKIP() << "no 52-bit vector multiply on this processor";
    for (int i = 0; i < 200; ++i) {
        const Integer x0(rng, 1024), x1(rng, 1024), e0(rng, 1024), e1(rng, 1024);
        const auto [got0, got1] = ModExp52::PowerPair(a, x0, e0, b, x1, e1);
        ASSERT_EQ(got0, a_exp_b_mod_c(x0, e0, m0)) << i;
        ASSERT_EQ(got1, a_exp_b_mod_c(x1, e1, m1)) << i;
    }
}

// Exponents beyond the vector path's reach go to the library rather than being cut short.
TEST(ModExp52, LongExponentTakesTheLibrary) {
    CryptoPP::AutoSeededRandomPool rng;
    const Integer m = RandomOdd(rng, 1024), x(rng, 1000), e(rng, 1100);
    ModExp52 a(m);
    EXPECT_EQ(ModExp52::PowerPair(a, x, e, a, x, e).first, a_exp_b_mod_c(x, e, m));
}

}  // namespace
