/*
 * Pins the crypto functions to fixed outputs and checks how they refuse bad input. Results are
 * compared as upper-case hex through the Hex helpers, so these tests also lean on HexEncode.
 * ShortKey builds the key that the RC2 and RC4 cases share.
 */
#include "korvia/crypto/Crypto.h"

#include <gtest/gtest.h>

using namespace korvia::crypto;

namespace {

std::string Hex(std::string_view bytes) { return HexEncode(bytes); }
// A std::array does not convert to string_view, so digests need this overload.
template <std::size_t N>
std::string Hex(const std::array<unsigned char, N>& bytes) {
    return HexEncode(std::string_view(reinterpret_cast<const char*>(bytes.data()), N));
}

// The provider's 40-bit key of the order and settings texts: five bytes of MD5, eleven zeros.
std::string ShortKey(const std::string& phrase) {
    const auto digest = Md5(phrase);
    // The zeros count as key bytes: both ciphers mix the key length into their set-up, so a key of
    // five bytes would give other output.
    std::string key(16, '\0');
    std::copy_n(digest.begin(), 5, key.begin());
    return key;
}

}  // namespace

// Outputs the texts already written by the suite were made with: they must not change.
TEST(Crypto, KnownAnswers) {
    EXPECT_EQ(Hex(Md5("abc")), "900150983CD24FB0D6963F7D28E17F72");
    EXPECT_EQ(Hex(Md5("2808125037")), "E16D25859C7A0E5C15525F78E13F8615");

    const std::string key = ShortKey("2808125037");
    const std::array<unsigned char, 8> zero{};
    // The 25 characters are padded with seven bytes to 32, hence 64 hex digits.
    EXPECT_EQ(Hex(Rc2CbcEncrypt("%VOZOVOR PARAMETER FILE\r\n", key, 40, zero)),
              "C62C636D76ED4714C4A440DF0F1BFB3862D1E7E7D0D7C5143C869EA9089C3B21");

    std::string text = "hello order";
    Arc4(reinterpret_cast<const unsigned char*>(key.data()), key.size(), text.data(), text.size());
    EXPECT_EQ(Hex(text), "4891952E371BA1676F7E6D");

    // The salt is used as its 32 characters, not as the 16 bytes they would spell in hex.
    EXPECT_EQ(Hex(Pbkdf2HmacSha256("2808125037", "00112233445566778899AABBCCDDEEFF", 1000, 32)),
              "C5640099E353919E7B6A510FCAD915E17B43CE78A836D61C5EB732002731B9E0");

    // 15 characters and the 16-byte tag make 31 bytes.
    EXPECT_EQ(Hex(AesGcmEncrypt(std::string(32, '\x07'), std::string(12, '\x09'), "secret password")),
              "54E0E7E6DB84E111C111B84F8998C7BD041B889AF811C5A2D3D7198B2DB23C");

    // The coded form is longer than 72 characters, so a line break inserted by the encoder would
    // show up in the comparison.
    const std::string data = "\x01\xfe\x80hello world, a line longer than seventy-two characters for the encoder's breaks!";
    const std::string base64 =
        "Af6AaGVsbG8gd29ybGQsIGEgbGluZSBsb25nZXIgdGhhbiBzZXZlbnR5LXR3byBjaGFyYWN0ZXJzIGZvciB0aGUgZW5jb2RlcidzIGJyZWFrcyE=";
    EXPECT_EQ(Base64Encode(data), base64);
    EXPECT_EQ(Base64Decode(base64), data);
    EXPECT_EQ(Hex(HexDecode("0a1B zz 9f")), "0A1B9F");
}

TEST(Crypto, DecryptionRefusesWhatWasNotSealedWithTheKey) {
    const std::string key = ShortKey("2808125037");
    const std::array<unsigned char, 8> zero{};
    const std::string sealed = Rc2CbcEncrypt("an order", key, 40, zero);
    EXPECT_EQ(Rc2CbcDecrypt(sealed, key, 40, zero), "an order");
    EXPECT_EQ(Rc2CbcDecrypt(sealed.substr(0, 7), key, 40, zero), std::nullopt);  // not whole blocks
    // A wrong key can by chance leave valid padding, so the test asks only that the original text
    // does not come back.
    EXPECT_NE(Rc2CbcDecrypt(sealed, ShortKey("0000000000"), 40, zero), std::optional<std::string>("an order"));

    const std::string aes(32, 'k'), nonce(12, 'n');
    std::string box = AesGcmEncrypt(aes, nonce, "password");
    EXPECT_EQ(box.size(), 8u + 16u);
    EXPECT_EQ(AesGcmDecrypt(aes, nonce, box), "password");
    EXPECT_EQ(AesGcmDecrypt(std::string(32, 'x'), nonce, box), std::nullopt);
    // One changed bit in the cipher text is enough for the tag to fail.
    box[0] ^= 1;
    EXPECT_EQ(AesGcmDecrypt(aes, nonce, box), std::nullopt);
    // Five bytes are no AES key size; the exception must arrive as Error, not as the library's own
    // type.
    EXPECT_THROW(AesGcmEncrypt("short", nonce, "password"), Error);

    EXPECT_EQ(RsaOaepSha256Encrypt("card", "not a key"), std::nullopt);
}

TEST(Crypto, RandomBytesAndComparison) {
    std::string a(32, '\0'), b(32, '\0');
    RandomBytes(a.data(), a.size());
    RandomBytes(b.data(), b.size());
    // Two independent draws of 32 bytes are equal with a chance of 1 in 2^256. The last check
    // relies on this difference.
    EXPECT_NE(a, b);
    EXPECT_TRUE(BuffersEqual(a.data(), a.data(), a.size()));
    EXPECT_FALSE(BuffersEqual(a.data(), b.data(), a.size()));
}
