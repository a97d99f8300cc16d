// The bridge's own rules, with clients of the test's making.
#include <gtest/gtest.h>

#include <filesystem>

#include "ProtocolFixtures.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/protocols/HPServerBridge.h"
#include "korvia/protocols/XmlLog.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/test/TempRoot.h"

namespace korvia::protocols::test {
namespace {

// The answers a fake link gives. With the defaults a bridge can be constructed, so each test
// changes only the answer it is about. A LinkResult holds the code of the call, whether the server
// agreed, and the server's text if it sent one.
struct Script {
    LinkResult initialize{S_OK, true, std::nullopt};
    LinkResult version{S_OK, true, std::nullopt};
    // Not version zero, so by default a refused alias table counts as an error.
    std::array<int, 4> versionValue{1, 0, 0, 0};
    LinkResult aliases{S_OK, true, std::nullopt};
    std::optional<std::string> aliasText;
    LinkResult save{S_OK, true, std::nullopt};
    bool offersLink2 = true;
};

// One object plays both link interfaces and answers from its own copy of the script, without any
// network.
class FakeWebLink : public IRuleWebLink, public IRuleLink2 {
public:
    explicit FakeWebLink(Script script) : s_(std::move(script)) {}
    LinkResult Initialize(const std::string&) override { return s_.initialize; }
    LinkResult GetProtocolsByCriteria(const std::string&, std::optional<std::string>& list) override {
        list = hp::kEmptyProtocolList;
        return {S_OK, true, std::nullopt};
    }
    LinkResult DeleteProtocolByUID(const std::string&) override { return {S_OK, true, std::nullopt}; }
    LinkResult SaveProtocols(const std::string&) override { return s_.save; }
    // Association fails in the call itself, while dissociation below goes through and is refused
    // with a text. The refusal test relies on this difference.
    LinkResult AssociateUserWithProtocol(const std::string&, const std::string&) override { return {E_FAIL, false, std::nullopt}; }
    LinkResult DissociateUserFromProtocol(const std::string&, const std::string&) override { return {S_OK, false, std::string("no")}; }
    LinkResult UpdateMRUProtocolByUser(const std::string&, const std::string&) override { return {S_OK, true, std::nullopt}; }
    // A null pointer stands for a link without the second interface.
    IRuleLink2* QueryLink2() override { return s_.offersLink2 ? this : nullptr; }
    LinkResult GetHPVisualizationServiceVersion(std::array<int, 4>& v) override {
        v = s_.versionValue;
        return s_.version;
    }
    // Shares the scripted answer of SaveProtocols, so one refusal can be checked through both
    // bridge methods.
    LinkResult InsertProtocols(const std::string&) override { return s_.save; }
    LinkResult GetAliasTable(std::optional<std::string>& table) override {
        table = s_.aliasText;
        return s_.aliases;
    }

private:
    Script s_;
};

// Returns the message of the exception the constructor throws, or an empty text when construction
// succeeds.
std::string ConstructionError(Script script) {
    try {
        HPServerBridge bridge("http://fake", std::make_unique<FakeWebLink>(std::move(script)), nullptr);
        return "";
    } catch (const KorviaException& e) {
        return e.GetMessage();
    }
}

TEST(BridgeClients, ConstructionFollowsVersionAndAliasTableAnswers) {
    korvia::test::TempRoot root;
    Script noLink2;
    noLink2.offersLink2 = false;
    EXPECT_EQ(ConstructionError(noLink2), "Failed to get the Visualization Services version.");

    Script refusedInit;
    refusedInit.initialize = {S_OK, false, std::string("bad server")};
    EXPECT_EQ(ConstructionError(refusedInit), "Failed to initialize the RuleWebLink object.");

    // A server that does not tell its version is version 0: a refused alias table is no error.
    Script versionZero;
    versionZero.version = {S_OK, false, std::nullopt};
    versionZero.aliases = {S_OK, false, std::string("no table")};
    HPServerBridge zero("http://fake", std::make_unique<FakeWebLink>(versionZero), nullptr);
    EXPECT_EQ(zero.ServiceVersion(), (std::array<int, 4>{0, 0, 0, 0}));
    EXPECT_FALSE(zero.GetAliasTable());

    Script versionOne;
    versionOne.aliases = {S_OK, false, std::string("no table")};
    EXPECT_EQ(ConstructionError(versionOne), "Failed to get the Hanging Protocols alias table.");

    Script badTable;
    // The call succeeds here; it is the text that fails to parse, and the message is the same as
    // for a refusal.
    badTable.aliasText = "<not xml";
    EXPECT_EQ(ConstructionError(badTable), "Failed to get the Hanging Protocols alias table.");

    Script nullTable;  // ok with no text: no alias table
    HPServerBridge none("http://fake", std::make_unique<FakeWebLink>(nullTable), nullptr);
    EXPECT_FALSE(none.GetAliasTable());

    // A bridge without a link cannot be constructed.
    EXPECT_THROW(HPServerBridge("x", nullptr, nullptr), KorviaException);
}

// Covers the forms of a refusal: with a server text, without one, a failed call, and a null
// argument.
TEST(BridgeClients, RefusalsBecomeExceptionsWithTheServerText) {
    korvia::test::TempRoot root;
    Script quoted;
    // The server's "quot;" is expected to come out as an apostrophe in both the message and the
    // detail.
    quoted.save = {S_OK, false, std::string("Name quot;Chestquot; is taken")};
    HPServerBridge bridge("http://fake", std::make_unique<FakeWebLink>(quoted), nullptr);
    auto list = Parse(hp::kEmptyProtocolList);
    try {
        bridge.SaveProtocols(list.Get());
        ADD_FAILURE();
    } catch (const KorviaException& e) {
        // The message puts the server's text after a sentence for the user, the detail after the
        // name of the method.
        EXPECT_EQ(e.GetMessage(), "Failed to save hanging protocols --> Name 'Chest' is taken");
        EXPECT_EQ(e.GetDetail(), "HPServerBridge::SaveProtocols --> Name 'Chest' is taken");
    }
    try {
        // The scripted link would refuse with the text about Chest. The different detail below
        // shows that the null list is reported for itself.
        bridge.SaveProtocols(nullptr);
        ADD_FAILURE();
    } catch (const KorviaException& e) {
        EXPECT_EQ(e.GetDetail(), "HPServerBridge::SaveProtocols --> spProtocolList == NULL");
    }
    try {
        bridge.AssociateUserWithProtocol("u", "p");
        ADD_FAILURE();
    } catch (const KorviaException& e) {
        EXPECT_EQ(e.GetMessage(), "Failed to associate user with hanging protocol.");
        // The code of the failed call must reach the caller unchanged.
        EXPECT_EQ(e.GetCode(), E_FAIL);
    }
    try {
        bridge.DissociateUserFromProtocol("u", "p");
        ADD_FAILURE();
    } catch (const KorviaException& e) {
        EXPECT_EQ(e.GetMessage(), "Failed to dissociate user from hanging protocol.");
        EXPECT_EQ(e.GetDetail(), "HPServerBridge::DissociateUserFromProtocol --> no");
    }

    // Without a server text the message ends in a full stop and has no arrow.
    Script silent;
    silent.save = {S_OK, false, std::nullopt};
    HPServerBridge quiet("http://fake", std::make_unique<FakeWebLink>(silent), nullptr);
    try {
        quiet.SaveProtocols(list.Get());
        ADD_FAILURE();
    } catch (const KorviaException& e) {
        EXPECT_EQ(e.GetMessage(), "Failed to save hanging protocols.");
    }
    try {
        quiet.InsertProtocols(list.Get());
        ADD_FAILURE();
    } catch (const KorviaException& e) {
        EXPECT_EQ(e.GetMessage(), "Failed to insert hanging protocols.");
    }
}

// The marker "tcp:" counts anywhere in the setting and in any mix of case, as the third entry
// shows.
TEST(BridgeClients, ServerSettingChoosesTheClient) {
    korvia::test::TempRoot root;
    struct {
        const char* setting;
        bool tcp;
    } cases[] = {{"tcp:host:1", true}, {"TCP:host:1", true}, {"http://x/tCp:/y", true}, {"http://host/hp", false}, {"", false}};
    auto key = platform::RegistryKey::Create(platform::Hive::LocalMachine, sitebase::kSettingsKey);
    for (const auto& c : cases) {
        key->SetString("Hanging Protocol Server", c.setting);
        std::string server = "ignored";
        // Starts from the opposite of the expected value, so a call that leaves the flag alone
        // fails the test.
        bool tcp = !c.tcp;
        HPServerBridge::ReadServerSetting(server, tcp);
        // The setting replaces the given server name even when it is empty.
        EXPECT_EQ(server, c.setting);
        EXPECT_EQ(tcp, c.tcp) << c.setting;
    }
    // With the value gone, the caller's server name stays and the flag is worked out from that
    // name.
    key->DeleteValue("Hanging Protocol Server");
    std::string server = "tcp:given";
    bool tcp = false;
    HPServerBridge::ReadServerSetting(server, tcp);
    EXPECT_EQ(server, "tcp:given");
    EXPECT_TRUE(tcp);
}

// Each criterion that is set must appear in the query with its operator, and one that is not set
// must leave no element behind.
TEST(HPCMOVEPackager, FillsOrRemovesEachCriterion) {
    ComPtr<XmlDocument> query;
    ProtocolSearchCriteria none;
    HPCMOVEPackager::Package(none, query, false, false, false);
    // With no criterion at all the whole ProtocolFilter goes, while the ApplicationFilter stays.
    EXPECT_FALSE(SelectSingleNode(query->Root(), "hp:ProtocolFilter"));
    EXPECT_EQ(NodeText(SelectSingleNode(query->Root(), "hp:ApplicationFilter/hp:AssociatedProtocolsOnly")), "false");

    ProtocolSearchCriteria c;
    c.Name = "Chest";
    c.CreatedBy = "me";
    c.CreationFrom = CalendarTime{2024, 1, 2, 3, 4, 5};
    c.NumberOfPriors = "2";
    c.AssociatedProtocolsOnly = true;
    c.CurrentUser = "me";
    HPCMOVEPackager::Package(c, query, true, true, false);
    auto text = [&](const char* path) { return NodeText(SelectSingleNode(query->Root(), path)); };
    auto op = [&](const char* path) { return GetAttribute(SelectSingleNode(query->Root(), path), "Operator").value_or(""); };
    // The percent signs are the marking that the store's Matches strips from a CONTAINS value.
    EXPECT_EQ(text("hp:ProtocolFilter/hp:Name"), "%Chest%");
    EXPECT_EQ(op("hp:ProtocolFilter/hp:CreatedBy"), "EQUAL");
    // Single digits are padded to two, which gives the fixed width the store needs to compare
    // times as text.
    EXPECT_EQ(text("hp:ProtocolFilter/hp:CreationDateAndTimeFrom"), "2024-01-02T03:04:05Z");
    EXPECT_FALSE(SelectSingleNode(query->Root(), "hp:ProtocolFilter/hp:CreationDateAndTimeTo"));
    EXPECT_EQ(op("hp:ProtocolFilter/hp:NumberOfPriors"), "LESS_OR_EQUAL");
    // No field of a definition was set, so the enclosing sequence goes too, not just its members.
    EXPECT_FALSE(SelectSingleNode(query->Root(), "hp:ProtocolFilter/hp:DefinitionSequence"));
    EXPECT_EQ(text("hp:ApplicationFilter/hp:AssociatedProtocolsOnly"), "true");

    ProtocolSearchCriteria d;
    d.Modality = "CT";
    d.StudyDescription = "chest";
    HPCMOVEPackager::Package(d, query, false, false, true);
    EXPECT_EQ(op("hp:ProtocolFilter/hp:DefinitionSequence/hp:Definition/hp:StudyDescription"), "EQUAL");
    EXPECT_FALSE(SelectSingleNode(query->Root(), "hp:ProtocolFilter/hp:DefinitionSequence/hp:Definition/hp:AnatomicRegion"));
    EXPECT_FALSE(SelectSingleNode(query->Root(), "hp:ProtocolFilter/hp:UID"));
    // Each call starts from a fresh copy of the template.
    ComPtr<XmlDocument> again;
    HPXMLManager::GetCMoveTemplateCopy(again);
    EXPECT_NE(again.Get(), query.Get());
    // The packaged query above has lost its UID element, but a new copy still has one, so
    // packaging did not touch the template.
    EXPECT_TRUE(SelectNodes(reinterpret_cast<xmlNodePtr>(again->Raw()), "//*[local-name()='UID']").size() == 1);
}

// Goes through the conditions in turn: logging off, folder missing, no document, and then a folder
// that exists.
TEST(LogXML, WritesOnlyWhenOnAndIntoAnExistingFolder) {
    korvia::test::TempRoot root;
    auto document = Parse(hp::kEmptyProtocolList);
    auto folder = root.path() / "xmllog";
    auto key = platform::RegistryKey::Create(platform::Hive::LocalMachine, sitebase::kSettingsKey);
    key->SetString("Log Dir", folder.string());
    LogXML(document.Get(), "a.xml");  // logging off
    key->SetDword("Hanging Protocol XML Logging", 1);
    LogXML(document.Get(), "a.xml");  // folder missing: reported to the log, no error
    LogXML(nullptr, "a.xml");
    // Checked after all three calls above, none of which may write the file or throw.
    EXPECT_FALSE(std::filesystem::exists(folder / "a.xml"));
    // Creates the log folder and, inside it, a folder with the name of a log file, so that writing
    // "taken.xml" must fail later.
    std::filesystem::create_directories(folder / "taken.xml");
    LogXML(document.Get(), "a.xml");
    auto saved = XmlDocument::Create();
    // Loading the file again shows that a whole document was written, not just that a file exists.
    ASSERT_TRUE(saved->Load(folder / "a.xml"));
    EXPECT_TRUE(HasLocalName(saved->Root(), "ProtocolList"));
    try {
        LogXML(document.Get(), "taken.xml");
        ADD_FAILURE();
    } catch (const KorviaException& e) {
        EXPECT_EQ(e.GetMessage(), "Failed to log XML file.");
        // A result of 0 from rfind with start 0 means that the detail begins with this text; what
        // follows is left open.
        EXPECT_EQ(e.GetDetail().rfind("HPApplicator::LogXML --> ", 0), 0u);
    }
}

// A new data root has no "Log Dir": the protocol logs go to its log folder, where the viewer's go.
TEST(LogXML, WithoutALogDirSettingTheDataRootsLogFolderTakesTheFiles) {
    korvia::test::TempRoot root;
    platform::RegistryKey::Create(platform::Hive::LocalMachine, sitebase::kSettingsKey)
        ->SetDword("Hanging Protocol XML Logging", 1);
    LogXML(Parse(hp::kEmptyProtocolList).Get(), "HP_CMOVE_LOG.XML");
    // Log Dir is left unset here, so the folder must come from the data root.
    EXPECT_EQ(LogFolder(), platform::FolderPath(platform::Folder::Log).string());
    EXPECT_TRUE(std::filesystem::exists(platform::FolderPath(platform::Folder::Log) / "HP_CMOVE_LOG.XML"));
}

}  // namespace
}  // namespace korvia::protocols::test
