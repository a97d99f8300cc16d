// The old texts' cipher: the four markers, missing keys, characters outside the alphabet, and the
// password dialog's check.
#include <gtest/gtest.h>

#include "korvia/viewer/app/EncryptInfo.h"

using namespace korvia::viewer::app;

// Encrypt returns the bare text without a marker. The test puts the marker in front, and
// DecryptMarked takes its flags from it and strips it again.
TEST(Cipher, EveryMarkerRoundTripsThroughTheReadersStep) {
    CEncryptInfo cipher;
    ASSERT_TRUE(cipher.SetPassword("s3cret pass"));
    const std::string plain = "Doe^John 1970-01-01 ~{}";
    for (const char* marker : {"####", "$$$$", "@@@@", "!!!!"}) {
        SCOPED_TRACE(marker);
        bool hex = false, substitution = false;
        ASSERT_TRUE(ParseCipherMarker(marker, hex, substitution));
        std::string text = plain;
        ASSERT_TRUE(cipher.Encrypt(text, hex, substitution));
        EXPECT_NE(text, plain);
        if (hex) {
            // Each byte becomes two upper-case hex digits.
            EXPECT_EQ(text.size(), plain.size() * 2);
            EXPECT_EQ(text.find_first_not_of("0123456789ABCDEF"), std::string::npos);
        }
        text = marker + text;
        ASSERT_TRUE(cipher.DecryptMarked(text));
        EXPECT_EQ(text, plain);
    }
    std::string unmarked = "plain";
    // Text without a marker counts as success and is passed through, so callers need not look for
    // one first.
    EXPECT_TRUE(cipher.DecryptMarked(unmarked));
    EXPECT_EQ(unmarked, "plain");
    // Both start as true so that a parser that cleared them on failure would be noticed.
    bool hex = true, substitution = true;
    EXPECT_FALSE(ParseCipherMarker("###", hex, substitution));
    EXPECT_TRUE(hex && substitution) << "flags left alone";
}

TEST(Cipher, TheKeyAndTheTableFollowThePassword) {
    CEncryptInfo a, b;
    std::string byA = "Smith", byB = "Smith";
    ASSERT_TRUE(a.Encrypt(byA, false, true));
    ASSERT_TRUE(b.Encrypt(byB, false, true));
    EXPECT_EQ(byA, byB) << "without a password the table is the empty password's";
    a.SetPassword("one");
    b.SetPassword("two");
    byA = byB = "Smith";
    a.Encrypt(byA, false, true);
    b.Encrypt(byB, false, true);
    EXPECT_NE(byA, byB);

    std::string rc4 = "Smith";
    ASSERT_TRUE(a.Encrypt(rc4, true, false));
    std::string other = "!!!!" + rc4;
    // Decrypting under the wrong password still returns true. The result is merely a different
    // text, so success does not prove that the password was right.
    ASSERT_TRUE(b.DecryptMarked(other));
    EXPECT_NE(other, "Smith") << "another password gives another text";
}

TEST(Cipher, FailuresLeaveTheTextAsItWas) {
    CEncryptInfo cipher;
    std::string text = "!!!!414243";
    EXPECT_FALSE(cipher.DecryptMarked(text)) << "no key before a password";
    EXPECT_EQ(text, "!!!!414243");
    // The two escaped bytes are one UTF-8 letter, and neither is in the substitution alphabet.
    std::string outside = "M\xc3\xbcller";
    EXPECT_FALSE(cipher.Encrypt(outside, false, true));
    EXPECT_EQ(outside, "M\xc3\xbcller");
    std::string badHex = "$$$$4G";
    EXPECT_FALSE(cipher.DecryptMarked(badHex));
    // an odd last digit is ignored
    std::string hex = "AB";
    ASSERT_TRUE(cipher.Encrypt(hex, true, true));
    // "AB" becomes four hex digits. The added 7 is a fifth with no partner, so it is dropped and
    // "AB" comes back.
    std::string odd = "$$$$" + hex + "7";
    ASSERT_TRUE(cipher.DecryptMarked(odd));
    EXPECT_EQ(odd, "AB");
}

namespace {
// Stands in for the message table. The %d is left for the check to fill in with the minimum
// length, 5.
std::string Texts(unsigned id) {
    switch (id) {
        case kTextPasswordsDiffer: return "differ";
        case kTextPasswordTooShort: return "at least %d";
        default: return "again";
    }
}
}  // namespace

TEST(CipherPassword, TheDialogsCheckCombinesItsMessages) {
    EXPECT_EQ(CheckCipherPassword("abcde", "abcde", Texts), "");
    // Four characters and a mismatch give both complaints. Two empty entries match, so below only
    // the length is named. The request to try again closes each failure, and an empty result means
    // accepted.
    EXPECT_EQ(CheckCipherPassword("abcd", "abcx", Texts), "differ\nat least 5\nagain");
    EXPECT_EQ(CheckCipherPassword("abcdef", "abcdeg", Texts), "differ\nagain");
    EXPECT_EQ(CheckCipherPassword("", "", Texts), "at least 5\nagain");
}
