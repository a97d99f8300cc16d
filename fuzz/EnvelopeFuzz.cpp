// What a peer sends the collaboration process over XMPP: the stanza parsed into its tag tree and
// walked as the dispatcher walks it, and a sealed command opened (base64, signature, key and
// AES layers) and its plaintext parsed in turn.
#include "FuzzSupport.h"
#include "korvia/relay/Envelope.h"
#include "korvia/relay/Keys.h"
#include "korvia/relay/Tags.h"

#include <cstdlib>
#include <filesystem>
#include <memory>

namespace korvia::fuzz {
namespace {

relay::PublicKeyPtr g_key;

std::string Stanza(const relay::Sealed& sealed, const char* version) {
    return "<message from='alice@site/viewer' to='bob@site/viewer' type='chat'><body>command</body>"
           "<Relayon version='" + std::string(version) + "' id='c1' key='" + sealed.key64 + "' signature='" +
           sealed.signature64 + "'>" + sealed.body64 + "</Relayon></message>";
}

}  // namespace

std::vector<Bytes> Seeds() {
    std::vector<Bytes> seeds;
    for (const char* version : {"1.0", "2.0"}) {
        relay::Addressing address{version, "c1", "alice@site", "bob@site"};
        std::string stanza = Stanza(relay::Seal("<query><PatientID>P1</PatientID><Level>STUDY</Level></query>", *g_key, address),
                                    version);
        seeds.emplace_back(stanza.begin(), stanza.end());
    }
    std::string plain = "<message from='alice@site' to='bob@site'><body>hello &amp; welcome</body></message>";
    seeds.emplace_back(plain.begin(), plain.end());
    return seeds;
}

}  // namespace korvia::fuzz

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    // the key pair lives in a data root of the run's own folder
    static std::string root = (std::filesystem::current_path() / "root").string();
    ::setenv("KORVIA_ROOT", root.c_str(), 1);
    if (!korvia::relay::RSAKeyManager::Initialize(1024)) std::abort();
    korvia::fuzz::g_key = korvia::relay::RSAKeyManager::OwnPublicKey();
    korvia::fuzz::WriteSeedsWhenAsked();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    using namespace korvia::relay;
    std::unique_ptr<gloox::Tag> stanza(TagParser::Parse(std::string(reinterpret_cast<const char*>(data), size)));
    if (!stanza) return 0;
    const std::string from = stanza->findAttribute("from");
    (void)UserOf(from);
    (void)DomainOf(from);
    (void)TextAt(stanza.get(), "message/body");
    if (!IsEncryptedRelayonCommand(stanza.get())) return 0;
    const gloox::Tag* relayon = Find(stanza.get(), "message/Relayon");
    Sealed sealed{relayon->cdata(), relayon->findAttribute("key"), relayon->findAttribute("signature")};
    Addressing address{relayon->findAttribute("version"), relayon->findAttribute("id"), BareOf(from),
                       BareOf(stanza->findAttribute("to"))};
    if (std::optional<std::string> plaintext = Open(sealed, *korvia::fuzz::g_key, address)) {
        std::unique_ptr<gloox::Tag> command(TagParser::Parse(*plaintext));
        if (command) (void)TextAt(command.get(), "query/PatientID");
    }
    return 0;
}
