#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <thread>

#include "PeerProcess.h"
#include "TestPeer.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/test/TempRoot.h"

using namespace korvia::platform;
using korvia::test::StartPeer;

namespace {
constexpr const char* kSettings = "Software\\Korvia Medical\\Korvia\\Settings";

std::string AllBytes() {
    std::string bytes;
    for (int i = 0; i < 256; ++i) bytes += static_cast<char>(i);
    return bytes;
}
}  // namespace

TEST(KeyStore, EveryTypeAndEveryByteRoundTrips) {
    korvia::test::TempRoot root;
    auto key = RegistryKey::Create(Hive::LocalMachine, kSettings);
    ASSERT_TRUE(key);
    const struct {
        std::string name;
        KeyValue value;
    } cases[] = {
        {"Port", {ValueType::String, std::string("4006\0", 5)}},
        {"Path", {ValueType::ExpandString, std::string("%SystemRoot%\\x\0", 15)}},
        {"Highwater", {ValueType::Dword, std::string("\x5a\0\0\0", 4)}},
        {"Blob", {ValueType::Binary, AllBytes()}},
        {"List", {ValueType::MultiString, std::string("a\0b c\0\0", 7)}},
        {"Odd type", {static_cast<ValueType>(11), "x"}},
        {"Name with\ttab\nnewline\\ and \xe4\xb8\xad", {ValueType::String, AllBytes()}},
        {"", {ValueType::String, std::string("default\0", 8)}},
    };
    for (const auto& c : cases) ASSERT_FALSE(key->Set(c.name, c.value)) << c.name;
    auto again = RegistryKey::Open(Hive::LocalMachine, kSettings);
    ASSERT_TRUE(again);
    for (const auto& c : cases) EXPECT_EQ(again->Get(c.name), c.value) << c.name;
    auto values = again->Values();
    ASSERT_EQ(values.size(), std::size(cases));
    for (size_t i = 0; i < values.size(); ++i) EXPECT_EQ(values[i].first, cases[i].name);  // first-written order
}

TEST(KeyStore, TypedReadsOnlyAcceptTheirOwnType) {
    korvia::test::TempRoot root;
    auto key = RegistryKey::Create(Hive::LocalMachine, kSettings);
    ASSERT_TRUE(key);
    ASSERT_FALSE(key->SetString("Port", "4006"));
    ASSERT_FALSE(key->SetString("Expand", "%SystemRoot%", ValueType::ExpandString));
    ASSERT_FALSE(key->SetDword("Highwater", 0xfffffff6u));
    ASSERT_FALSE(key->Set("NoZero", {ValueType::String, "abc"}));
    ASSERT_FALSE(key->Set("Empty", {ValueType::String, std::string("\0", 1)}));
    ASSERT_FALSE(key->SetMultiString("List", {"one", "two"}));
    ASSERT_FALSE(key->Set("Short dword", {ValueType::Dword, "ab"}));

    EXPECT_EQ(key->GetString("Port"), "4006");
    EXPECT_EQ(key->GetString("Expand"), "%SystemRoot%");  // never expanded
    EXPECT_EQ(key->GetString("NoZero"), "abc");
    EXPECT_EQ(key->GetString("Empty"), "");
    EXPECT_EQ(key->GetString("Highwater"), std::nullopt);
    EXPECT_EQ(static_cast<int32_t>(*key->GetDword("Highwater")), -10);
    EXPECT_EQ(key->GetDword("Port"), std::nullopt);
    EXPECT_EQ(key->GetDword("Short dword"), std::nullopt);
    EXPECT_EQ(key->GetMultiString("List"), (std::vector<std::string>{"one", "two"}));
    EXPECT_EQ(key->GetString("Missing"), std::nullopt);
    EXPECT_EQ(key->SetMultiString("Bad", {std::string("has\0zero", 8)}), std::errc::invalid_argument);
    EXPECT_EQ(key->SetMultiString("Bad", {""}), std::errc::invalid_argument);
}

TEST(KeyStore, NamesAreFoundWhateverTheirCase) {
    korvia::test::TempRoot root;
    auto key = RegistryKey::Create(Hive::LocalMachine, kSettings);
    ASSERT_TRUE(key);
    ASSERT_FALSE(key->SetString("Port", "4006"));
    EXPECT_EQ(key->GetString("PORT"), "4006");
    ASSERT_FALSE(key->SetString("port", "104"));
    ASSERT_EQ(key->Values().size(), 1u);
    EXPECT_EQ(key->Values()[0].first, "Port");
    EXPECT_EQ(key->GetString("Port"), "104");

    bool created = true;
    auto other = RegistryKey::Create(Hive::LocalMachine, "SOFTWARE\\korvia medical\\KORVIA\\settings", &created);
    ASSERT_TRUE(other);
    EXPECT_FALSE(created);
    EXPECT_EQ(other->Folder(), key->Folder());
}

TEST(KeyStore, KeysAreCreatedOpenedEnumeratedAndDeleted) {
    korvia::test::TempRoot root;
    std::error_code error;
    EXPECT_FALSE(RegistryKey::Open(Hive::LocalMachine, kSettings, KeyAccess::Read, &error));
    EXPECT_EQ(error, std::errc::no_such_file_or_directory);

    bool created = false;
    auto settings = RegistryKey::Create(Hive::LocalMachine, kSettings, &created);
    ASSERT_TRUE(settings);
    EXPECT_TRUE(created);
    ASSERT_TRUE(settings->CreateSubKey("Zeta"));
    ASSERT_TRUE(settings->CreateSubKey("alpha/Inner"));
    ASSERT_TRUE(settings->CreateSubKey("Odd: name*"));
    EXPECT_EQ(settings->SubKeyNames(), (std::vector<std::string>{"alpha", "Odd: name*", "Zeta"}));
    EXPECT_TRUE(settings->OpenSubKey("ALPHA\\inner"));

    EXPECT_EQ(RegistryKey::Delete(Hive::LocalMachine, std::string(kSettings) + "\\alpha"), std::errc::directory_not_empty);
    ASSERT_FALSE(settings->CreateSubKey("Zeta")->SetDword("x", 1));
    EXPECT_FALSE(RegistryKey::Delete(Hive::LocalMachine, std::string(kSettings) + "\\Zeta"));
    EXPECT_FALSE(settings->OpenSubKey("Zeta"));
    EXPECT_EQ(RegistryKey::Delete(Hive::LocalMachine, "..\\x"), std::errc::invalid_argument);

    ASSERT_FALSE(settings->SetString("a", "1"));
    EXPECT_EQ(settings->DeleteValue("A"), std::error_code());
    EXPECT_EQ(settings->DeleteValue("A"), std::errc::no_such_file_or_directory);
    EXPECT_EQ(settings->GetString("a"), std::nullopt);

    // HKCU keys live apart from HKLM's.
    auto user = RegistryKey::Create(Hive::CurrentUser, kSettings);
    ASSERT_TRUE(user);
    EXPECT_NE(user->Folder(), settings->Folder());
    EXPECT_TRUE(user->Values().empty());
}

TEST(KeyStore, AKeyOpenedForReadingRefusesWrites) {
    korvia::test::TempRoot root;
    ASSERT_TRUE(RegistryKey::Create(Hive::LocalMachine, kSettings));
    auto key = RegistryKey::Open(Hive::LocalMachine, kSettings, KeyAccess::Read);
    ASSERT_TRUE(key);
    EXPECT_EQ(key->SetString("Port", "1"), std::errc::permission_denied);
    EXPECT_EQ(key->GetString("Port"), std::nullopt);
}

TEST(KeyStore, ADamagedValuesFileIsReportedAndNotOverwritten) {
    korvia::test::TempRoot root;
    auto key = RegistryKey::Create(Hive::LocalMachine, kSettings);
    ASSERT_TRUE(key);
    ASSERT_FALSE(key->SetString("Port", "4006"));
    auto file = key->Folder() / "@values";
    std::ofstream(file, std::ios::app) << "half a line";
    EXPECT_EQ(key->GetString("Port"), std::nullopt);
    EXPECT_EQ(key->SetString("Other", "x"), std::errc::illegal_byte_sequence);
    std::error_code ec;
    EXPECT_TRUE(key->Values(&ec).empty());
    EXPECT_EQ(ec, std::errc::illegal_byte_sequence);
    std::ifstream in(file);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(text.find("half a line"), std::string::npos);
}

// A value read again and again (as the receiver reads its settings for every image) follows
// every change, however fast the writes come and whoever makes them.
TEST(KeyStore, RepeatedReadsSeeEveryChange) {
    korvia::test::TempRoot root;
    auto key = RegistryKey::Create(Hive::LocalMachine, kSettings);
    ASSERT_TRUE(key);
    for (std::uint32_t i = 0; i < 40; ++i) {
        ASSERT_FALSE(key->SetDword("Suspend Receive Operations", i % 2));
        auto again = RegistryKey::Open(Hive::LocalMachine, kSettings);
        ASSERT_TRUE(again);
        EXPECT_EQ(again->GetDword("Suspend Receive Operations"), i % 2) << i;
        EXPECT_EQ(key->GetDword("Suspend Receive Operations"), i % 2) << i;
    }
    ASSERT_FALSE(key->DeleteValue("Suspend Receive Operations"));
    EXPECT_EQ(key->GetDword("Suspend Receive Operations"), std::nullopt);
}

TEST(KeyStore, DecodingRefusesMalformedFiles) {
    for (std::string_view bad : {"not a key file\n", "korvia-key 1\nname\tREG_SZ\n", "korvia-key 1\na\tREG_SZ\tb",
                                 "korvia-key 1\na\tREG_SZ\t\\q\n", "korvia-key 1\na\tREG_SZ\t\\x4\n",
                                 "korvia-key 1\na\tREG_WHAT\tb\n", "korvia-key 1\na\t99999999999\tb\n"}) {
        EXPECT_FALSE(DecodeKeyValues(bad)) << bad;
    }
    EXPECT_TRUE(DecodeKeyValues("korvia-key 1\n"));
}

TEST(KeyStore, SeveralProcessesWritingAtOnceLoseNothing) {
    korvia::test::TempRoot root;
    constexpr int kWrites = 60;
    // Four writers share one key (each its own value plus one common value); two more use keys of their own.
    std::vector<std::pair<std::string, std::string>> writers = {
        {"Shared", "w0"}, {"Shared", "w1"}, {"Shared", "w2"}, {"Shared", "w3"}, {"Own\\A", "a"}, {"Own\\B", "b"}};
    std::vector<Process> peers;
    for (const auto& [key, tag] : writers) peers.push_back(StartPeer({"write-key", key, tag, std::to_string(kWrites)}));
    for (auto& p : peers) EXPECT_EQ(p.Wait(), 0) << "a peer saw a torn or lost value";
    for (const auto& [path, tag] : writers) {
        auto key = RegistryKey::Open(Hive::LocalMachine, path);
        ASSERT_TRUE(key);
        int n = -1;
        auto own = key->GetString(tag);
        ASSERT_TRUE(own && korvia::test::IsWholePayload(*own, tag, &n)) << tag;
        EXPECT_EQ(n, kWrites - 1);
        auto shared = key->GetString("shared");
        ASSERT_TRUE(shared && korvia::test::IsWholePayload(*shared, "shared"));
    }
    EXPECT_EQ(RegistryKey::Open(Hive::LocalMachine, "Shared")->Values().size(), 5u);
}

TEST(KeyStore, AWriterKilledMidWriteLeavesAWholeValue) {
    korvia::test::TempRoot root;
    auto key = RegistryKey::Create(Hive::LocalMachine, "Victim");
    ASSERT_TRUE(key);
    ASSERT_FALSE(key->SetString("Untouched", "still here"));
    for (int round = 0; round < 5; ++round) {
        auto peer = StartPeer({"write-forever", "Victim", "big"});
        // Let it get going (a loaded or sanitised machine starts it slowly), then kill it wherever it is.
        for (int i = 0; i < 6000 && !key->GetString("big"); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        ASSERT_TRUE(key->GetString("big")) << "the writer never wrote, round " << round;
        std::this_thread::sleep_for(std::chrono::milliseconds(7 * round));
        ASSERT_TRUE(peer.End(true));
        peer.Wait();
        auto big = key->GetString("big");
        ASSERT_TRUE(big && korvia::test::IsWholePayload(*big, "big")) << "round " << round;
        EXPECT_EQ(key->GetString("Untouched"), "still here");
        ASSERT_FALSE(key->SetString("After", std::to_string(round)));  // the key stays writable
    }
    // No temporary file of the dead writer survives the next write.
    for (const auto& entry : std::filesystem::directory_iterator(key->Folder())) {
        EXPECT_EQ(entry.path().filename(), "@values");
    }
}
