// The command envelope: base64, layout, interop with openssl's command line both ways, and the
// refusals (tampering, wrong key blob, replay, no peer key).
#include <gtest/gtest.h>

#include <fstream>
#include <memory>

#include "korvia/relay/Base64.h"
#include "korvia/relay/Envelope.h"
#include "korvia/relay/Keys.h"
#include "korvia/relay/Settings.h"
#include "korvia/relay/Tags.h"
#include "korvia/test/TempRoot.h"
#include "korvia/test/Tools.h"

namespace relay = korvia::relay;
using korvia::test::RunTool;

namespace {

std::string ReadFile(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}
void WriteFile(const std::filesystem::path& p, const std::string& bytes) {
    std::ofstream(p, std::ios::binary) << bytes;
}
std::string Hex(const std::string& bytes) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned char c : bytes) out += {digits[c >> 4], digits[c & 15]};
    return out;
}

// One data root with the own pair (1024 bits, as old installations have) and a peer "bob"
// whose key pair openssl made.
class Envelope : public ::testing::Test {
protected:
    void SetUp() override {
        if (!korvia::test::HaveTool("openssl")) GTEST_SKIP() << "openssl not installed";
        dir = root.path() / "peer";
        std::filesystem::create_directories(dir);
        ASSERT_TRUE(relay::RSAKeyManager::Initialize(1024));
        ASSERT_EQ(RunTool("openssl genrsa -out " + Q("bob.pem") + " 2048"), 0);
        ASSERT_EQ(RunTool("openssl rsa -in " + Q("bob.pem") + " -RSAPublicKey_out -outform DER -out " + Q("bob.der")), 0);
        relay::RSAKeyStore::Clear();
        ASSERT_TRUE(relay::RSAKeyStore::AddKey("bob", base64_encode(ReadFile(dir / "bob.der"))));
        // Our public key as openssl reads it (SubjectPublicKeyInfo).
        WriteFile(dir / "own.der", base64_decode(relay::Settings::Get("PublicKey", "")));
        relay::ForgetSeenCommands();
    }
    std::string Q(const std::string& name) const { return "'" + (dir / name).string() + "'"; }

    korvia::test::TempRoot root;
    std::filesystem::path dir;
};

std::unique_ptr<gloox::Tag> Stanza(const std::string& xml) { return std::unique_ptr<gloox::Tag>(relay::TagParser::Parse(xml)); }

}  // namespace

TEST(Base64, FollowsRfc4648AndStopsAtPadding) {
    struct Case {
        std::string bytes, text;
    } cases[] = {{"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {"foob", "Zm9vYg=="},
                 {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}, {"\xff\xfe", "//4="}};
    for (const auto& c : cases) {
        EXPECT_EQ(base64_encode(c.bytes), c.text);
        EXPECT_EQ(base64_decode(c.text), c.bytes);
    }
    EXPECT_EQ(base64_decode("Zg==Zm9v"), "f");
    int bad = -1;
    EXPECT_FALSE(is_valid_base64_string("Zm9v\nYmFy", &bad));
    EXPECT_EQ(bad, 4);
    EXPECT_EQ(base64_decode("Zm9v\nYmFy"), "foo");
    EXPECT_TRUE(is_valid_base64_string("Zm9vYg==", &bad));
}

TEST(ProtectedSettings, AreSealedAtRestAndDamageReadsAsDefault) {
    korvia::test::TempRoot root;
    ASSERT_TRUE(relay::Settings::SetProtected("AccountPassword", "s3cret"));
    std::string stored = relay::Settings::Get("AccountPassword", "");
    EXPECT_EQ(stored.find("s3cret"), std::string::npos);
    EXPECT_EQ(relay::Settings::GetProtected("AccountPassword", "x"), "s3cret");
    std::size_t middle = stored.size() / 2;  // not a padding character, whose low bits may be unused
    stored[middle] = stored[middle] == 'A' ? 'B' : 'A';
    relay::Settings::Set("AccountPassword", stored);
    EXPECT_EQ(relay::Settings::GetProtected("AccountPassword", "default"), "default");
    relay::Settings::Set("AccountPassword", "clear text");
    EXPECT_EQ(relay::Settings::GetProtected("AccountPassword", "default"), "default");
}

TEST(Keys, FirstStartMakesAPairThatSurvivesARestartAndDamageMakesANewOne) {
    korvia::test::TempRoot root;
    ASSERT_TRUE(relay::RSAKeyManager::Initialize(1024));
    std::string published = relay::RSAKeyManager::GetBase64EncodedPublicKey();
    auto decoded = relay::RSAKeyManager::PublicKeyFromBase64String(published);
    ASSERT_TRUE(decoded);
    EXPECT_EQ(decoded->GetModulus(), relay::RSAKeyManager::OwnPublicKey()->GetModulus());
    EXPECT_FALSE(relay::Settings::Get("PrivateKey", "").empty());
    ASSERT_TRUE(relay::RSAKeyManager::Initialize(1024));
    EXPECT_EQ(relay::RSAKeyManager::GetBase64EncodedPublicKey(), published);
    // A damaged pair does not stop the start: a new pair is made and stored.
    relay::Settings::Set("PublicKey", "AAAA");
    ASSERT_TRUE(relay::RSAKeyManager::Initialize(1024));
    EXPECT_NE(relay::RSAKeyManager::GetBase64EncodedPublicKey(), published);
    EXPECT_FALSE(relay::RSAKeyManager::PublicKeyFromBase64String("not a key"));
}

// The key size new installations make, whose halves take the vector path where the processor has
// it: blocks wrapped to it come back in both schemes, past a renewal of the blinding pair, and a
// damaged block is refused.
TEST(Keys, A2048BitOwnKeyUnwrapsWhatIsWrappedToIt) {
    korvia::test::TempRoot root;
    ASSERT_TRUE(relay::RSAKeyManager::Initialize(2048));
    auto own = relay::RSAKeyManager::OwnPublicKey();
    for (int i = 0; i < 40; ++i) {
        const relay::Scheme scheme = i % 2 ? relay::Scheme::V1 : relay::Scheme::V2;
        const std::string blob(16 + i % 17, char('a' + i % 26));
        std::string wrapped = relay::RSAKeyManager::Encrypt(*own, blob, scheme);
        ASSERT_EQ(wrapped.size(), 256u);
        ASSERT_EQ(relay::RSAKeyManager::Decrypt(wrapped, scheme), blob) << i;
        if (i == 33) {
            wrapped[100] = char(wrapped[100] ^ 1);
            EXPECT_THROW(relay::RSAKeyManager::Decrypt(wrapped, scheme), CryptoPP::Exception);
        }
    }
}

TEST_F(Envelope, KeyBlobOf32BytesWrapsTo128BytesAnd172Characters) {
    auto own = relay::RSAKeyManager::OwnPublicKey();
    std::string wrapped = relay::RSAKeyManager::Encrypt(*own, std::string(32, 'k'), relay::Scheme::V1);
    EXPECT_EQ(wrapped.size(), 128u);
    EXPECT_EQ(base64_encode(wrapped).size(), 172u);
    EXPECT_EQ(relay::RSAKeyManager::Decrypt(wrapped, relay::Scheme::V1), std::string(32, 'k'));
}

// What we send, openssl opens: unwrap the blob with bob's key, AES-128-CBC, verify our signature.
TEST_F(Envelope, OpensslReadsWhatWeSeal) {
    struct Case {
        std::string version, padding, digest;
    } cases[] = {{"1.0", "-pkeyopt rsa_padding_mode:pkcs1", "-sha1"},
                 {"2.0", "-pkeyopt rsa_padding_mode:oaep -pkeyopt rsa_oaep_md:sha256 -pkeyopt rsa_mgf1_md:sha256",
                  "-sha256"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.version);
        relay::Addressing address{c.version, "c1", "station@site", "bob@site"};
        std::string plaintext = "<Pong>over 16 bytes of text</Pong>";
        relay::Sealed sealed = relay::Seal(plaintext, *relay::RSAKeyStore::Lookup("bob", false), address);
        WriteFile(dir / "blob.enc", base64_decode(sealed.key64));
        ASSERT_EQ(RunTool("openssl pkeyutl -decrypt -inkey " + Q("bob.pem") + " " + c.padding + " -in " + Q("blob.enc") +
                          " -out " + Q("blob")),
                  0);
        std::string blob = ReadFile(dir / "blob");
        ASSERT_EQ(blob.size(), 32u);
        WriteFile(dir / "body", base64_decode(sealed.body64));
        std::string clear;
        ASSERT_EQ(RunTool("openssl enc -d -aes-128-cbc -K " + Hex(blob.substr(16)) + " -iv " + Hex(blob.substr(0, 16)) +
                              " -in " + Q("body"),
                          &clear, false),
                  0);
        EXPECT_EQ(clear, plaintext);
        WriteFile(dir / "sig", base64_decode(sealed.signature64));
        WriteFile(dir / "signed", c.version == "1.0" ? base64_decode(sealed.body64)
                                                     : relay::SignedText(address, sealed.key64, sealed.body64));
        EXPECT_EQ(RunTool("openssl dgst " + c.digest + " -verify " + Q("own.der") + " -keyform DER -signature " + Q("sig") +
                          " " + Q("signed")),
                  0);
    }
}

// What openssl seals as bob, we open; a changed byte of ciphertext fails before any decryption.
TEST_F(Envelope, WeOpenWhatOpensslSealsAndRefuseTamperingAndReplay) {
    WriteFile(dir / "blob", std::string("0123456789abcdef") + "fedcba9876543210");
    ASSERT_EQ(RunTool("openssl pkeyutl -encrypt -pubin -keyform DER -inkey " + Q("own.der") + " -in " + Q("blob") +
                      " -out " + Q("blob.enc")),
              0);
    WriteFile(dir / "plain", "<Ping/>");
    ASSERT_EQ(RunTool("openssl enc -aes-128-cbc -K " + Hex("fedcba9876543210") + " -iv " + Hex("0123456789abcdef") +
                      " -in " + Q("plain") + " -out " + Q("body")),
              0);
    ASSERT_EQ(RunTool("openssl dgst -sha1 -sign " + Q("bob.pem") + " -out " + Q("sig") + " " + Q("body")), 0);
    std::string key64 = base64_encode(ReadFile(dir / "blob.enc")), body = ReadFile(dir / "body");
    std::string sig64 = base64_encode(ReadFile(dir / "sig"));
    auto stanza = [&](const std::string& body64) {
        return Stanza("<message from='bob@site/phone' to='station@site/Korvia'><Relayon version='1.0' id='7' key='" +
                      key64 + "' signature='" + sig64 + "'>" + body64 + "</Relayon></message>");
    };
    std::string tampered = body;
    tampered[0] ^= 1;
    auto changed = stanza(base64_encode(tampered));
    ASSERT_TRUE(relay::IsEncryptedRelayonCommand(changed.get()));
    EXPECT_FALSE(relay::DecryptRelayonCommand(changed.get(), false));
    EXPECT_EQ(relay::Find(changed.get(), "message/Relayon/Ping"), nullptr);
    // A line break in the base64 text: decoded up to it, then verification fails.
    auto broken = stanza(base64_encode(body).insert(8, "\n"));
    EXPECT_FALSE(relay::DecryptRelayonCommand(broken.get(), false));

    auto good = stanza(base64_encode(body));
    ASSERT_TRUE(relay::DecryptRelayonCommand(good.get(), false));
    EXPECT_NE(relay::Find(good.get(), "message/Relayon/Ping"), nullptr);
    auto again = stanza(base64_encode(body));
    EXPECT_FALSE(relay::DecryptRelayonCommand(again.get(), false)) << "a replayed command is refused";
}

// Padded to whole blocks, every length comes back; a body cut or with bad padding is refused.
TEST_F(Envelope, AesBodiesOfEveryLengthComeBackAndBadPaddingIsRefused) {
    const std::string blob(32, 'k');
    for (std::size_t n : {0u, 1u, 15u, 16u, 17u, 31u, 32u, 1000u}) {
        std::string plain(n, 'p');
        std::string sealed = relay::AesEncrypt(blob, plain);
        EXPECT_EQ(sealed.size(), (n / 16 + 1) * 16) << n;
        EXPECT_EQ(relay::AesDecrypt(blob, sealed), plain) << n;
    }
    std::string body = relay::AesEncrypt(blob, "<Ping/>");
    EXPECT_THROW(relay::AesDecrypt(blob, body.substr(0, 15)), CryptoPP::Exception);
    EXPECT_THROW(relay::AesDecrypt(blob, ""), CryptoPP::Exception);
    // the last block of other text: its padding is garbage
    std::string other = relay::AesEncrypt(std::string(32, 'x'), std::string(40, 'q'));
    EXPECT_THROW(relay::AesDecrypt(blob, other), CryptoPP::Exception);
}

TEST_F(Envelope, AWrongKeyBlobLengthIsRefused) {
    std::string blob31(31, 'b');
    EXPECT_THROW(relay::AesDecrypt(blob31, std::string(16, 'c')), CryptoPP::Exception);
    relay::Addressing address{"2.0", "1", "bob@site", "station@site"};
    // Sealed by bob for us, with a wrapped blob of 31 bytes.
    auto own = relay::RSAKeyManager::OwnPublicKey();
    relay::Sealed sealed = relay::Seal("<Ping/>", *own, address);
    sealed.key64 = base64_encode(relay::RSAKeyManager::Encrypt(*own, blob31, relay::Scheme::V2));
    sealed.signature64 = base64_encode(
        relay::RSAKeyManager::Sign(relay::SignedText(address, sealed.key64, sealed.body64), relay::Scheme::V2));
    EXPECT_FALSE(relay::Open(sealed, *own, address));
}

TEST_F(Envelope, RepliesFollowTheRequestAndNeverGoOutHalfMade) {
    // A request in clear gets a reply in clear, with the content as child.
    auto clear = Stanza("<message from='bob@site/p' to='station@site/k'><Relayon version='1.0' id='9'><Ping/></Relayon></message>");
    std::unique_ptr<gloox::Tag> reply(relay::PrepareRelayonCommand(new gloox::Tag("Pong"), clear.get(), true));
    ASSERT_TRUE(reply);
    EXPECT_EQ(reply->findAttribute("to"), "bob@site/p");
    EXPECT_EQ(reply->findAttribute("from"), "station@site/k");
    EXPECT_NE(relay::Find(reply.get(), "message/Relayon/Pong"), nullptr);
    EXPECT_FALSE(reply->findChild("Relayon")->hasAttribute("signature"));
    EXPECT_EQ(reply->findChild("Relayon")->findAttribute("id"), "9");

    // A signed request from bob: the reply is sealed for bob, readable with his key.
    auto signedRequest = Stanza("<message from='bob@site/p' to='station@site/k'><Relayon version='2.0' id='3' signature='x'/></message>");
    reply.reset(relay::PrepareRelayonCommand(new gloox::Tag("Pong"), signedRequest.get(), true));
    ASSERT_TRUE(reply);
    const gloox::Tag* relayon = reply->findChild("Relayon");
    EXPECT_EQ(relayon->findAttribute("version"), "2.0");
    EXPECT_FALSE(relayon->findAttribute("key").empty());
    EXPECT_EQ(relayon->findChild("Pong"), nullptr);

    // No key for the peer: nothing goes out (no "Public key not found" or "NOKEY" envelope).
    auto unknown = Stanza("<message from='carol@site/p' to='station@site/k'><Relayon version='2.0' id='4' signature='x'/></message>");
    EXPECT_EQ(relay::PrepareRelayonCommand(new gloox::Tag("Pong"), unknown.get(), true), nullptr);
    EXPECT_EQ(relay::PrepareRelayonCommand(new gloox::Tag("Pong"), nullptr, true), nullptr);
}

// A peer's key missing at the first ask (not yet published) is asked for again at the next look.
TEST_F(Envelope, AKeyMissingAtTheFirstAskIsAskedForAgain) {
    const std::string published = base64_encode(ReadFile(dir / "bob.der"));
    relay::RSAKeyStore::Clear();
    relay::RSAKeyStore::SetWaitLimit(std::chrono::milliseconds(2000));
    int asks = 0;
    bool there = false;
    relay::RSAKeyStore::SetFetcher([&](const std::string& user) {
        ++asks;
        // the service's answer, as the station's request handler takes it
        if (there) relay::RSAKeyStore::AddKey(user, published);
        else relay::RSAKeyStore::FetchEnded(user);
    });
    EXPECT_EQ(relay::RSAKeyStore::Lookup("bob", false), nullptr);
    there = true;
    EXPECT_NE(relay::RSAKeyStore::Lookup("bob", false), nullptr);
    EXPECT_NE(relay::RSAKeyStore::Lookup("bob", false), nullptr);
    EXPECT_EQ(asks, 2) << "a key there is not asked for again";
    relay::RSAKeyStore::Clear();
    relay::RSAKeyStore::SetWaitLimit(std::chrono::milliseconds(10000));
}
