// The audit trail client: settings from the Admin key, the message filled from the template,
// entries delivered to a local audit service, repeats suppressed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <libxml/parser.h>
#include <libxml/xpath.h>

#include "AuditSink.h"
#include "korvia/audit/AuditLog.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/test/TempRoot.h"

using namespace korvia;
using namespace korvia::audit;
namespace fs = std::filesystem;

namespace {

// The key is fetched anew at each use, so a setting lives in the key and not in the object
// returned here. Clients read the same key, which is how a test steers them.
platform::RegistryKey AdminKey() { return *platform::RegistryKey::Create(platform::Hive::LocalMachine, kAdminKey); }

// Writes both settings a client needs and so has to run before Connect or the first LogEvent. The
// slash after the port matters: the port is read only when a path follows it, as the last test
// shows. With `on` false the address is still valid, so only the level can stop an entry.
void Configure(int port, bool on = true) {
    AdminKey().SetDword("Audit Level", on ? 1 : 0);
    AdminKey().SetString("Auditor URI", AuditPrefix() + std::to_string(port) + "/AuditHost");
}

// The value an XPath expression selects in a message.
std::string Select(const std::string& xml, const char* path) {
    // The length is passed along, so the parser does not depend on a terminator, and
    // XML_PARSE_NONET keeps it from fetching anything over the network.
    xmlDocPtr doc = xmlReadMemory(xml.data(), static_cast<int>(xml.size()), nullptr, nullptr, XML_PARSE_NONET);
    if (!doc) return "<not XML>";
    xmlXPathContextPtr context = xmlXPathNewContext(doc);
    xmlXPathObjectPtr found = xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(path), context);
    std::string value = "<none>";
    // The node set may be null as well as empty, so both are tested before the first node is
    // taken. Further matches are ignored.
    if (found && found->nodesetval && found->nodesetval->nodeNr > 0) {
        // The content comes back as a copy with entities resolved, so an escaped `&lt;` compares
        // as `<`. The copy belongs to the caller, hence the xmlFree.
        xmlChar* text = xmlNodeGetContent(found->nodesetval->nodeTab[0]);
        value = text ? reinterpret_cast<const char*>(text) : "";
        xmlFree(text);
    }
    // The result and the context point into the document, so they are freed before it.
    xmlXPathFreeObject(found);
    xmlXPathFreeContext(context);
    xmlFreeDoc(doc);
    return value;
}

// Each test gets its own fixture, so message and connection counts start from nothing. Members are
// destroyed in reverse order, which keeps the temporary root alive until the sink is gone.
class Audit : public ::testing::Test {
protected:
    test::TempRoot root_;
    studyservices::test::AuditSink sink_;
};

// Seven calls give five messages: the first entry, the simple one, the forced one, the other event
// and the other text, at indexes 0 to 4. A repeat means the same event number and the same texts
// as the last object entry, and the simple entry in between does not reset that memory.
TEST_F(Audit, ObjectEntriesCarryTheFourTextsAndRepeatsAreSuppressed) {
    Configure(sink_.port());
    AuditLogClient client;
    client.SetUserName("reader1");
    client.LogEvent(110107, "1.2.3", "ACC<1>&", "P1", "Doe^Jane", false);
    client.LogEvent(110107, "1.2.3", "ACC<1>&", "P1", "Doe^Jane", false);  // the same: not sent
    client.LogSimpleEvent(110114, 110122);                              // does not touch the last entry
    client.LogEvent(110107, "1.2.3", "ACC<1>&", "P1", "Doe^Jane", false);  // still the same
    client.LogEvent(110107, "1.2.3", "ACC<1>&", "P1", "Doe^Jane", true);   // forced
    client.LogEvent(110106, "1.2.3", "ACC<1>&", "P1", "Doe^Jane", false);  // another event
    client.LogEvent(110106, "1.2.3", "ACC<1>&", "P2", "Doe^Jane", false);  // another text
    auto messages = sink_.WaitFor(5);
    // An assertion rather than an expectation, because the indexing below would run past the end
    // of a shorter list.
    ASSERT_EQ(messages.size(), 5u);
    const std::string& first = messages[0];
    EXPECT_EQ(Select(first, "//EventIdentification/EventID/@code"), "110107");
    EXPECT_EQ(Select(first, "//EventIdentification/@EventOutcomeIndicator"), "0");
    EXPECT_EQ(Select(first, "//ActiveParticipant/@UserID"), "reader1");
    EXPECT_EQ(Select(first, "//AuditSourceIdentification/@AuditSourceID"), "korvia");
    // The parentheses make the index count over the whole document. Without them `[1]` would mean
    // the first such child of each parent.
    EXPECT_EQ(Select(first, "(//ParticipantObjectIdentification)[1]/@ParticipantObjectID"), "1.2.3");
    EXPECT_EQ(Select(first, "(//ParticipantObjectIdentification)[1]/ParticipantObjectDescription/Accession/@Number"),
              "ACC<1>&");
    EXPECT_EQ(Select(first, "(//ParticipantObjectIdentification)[2]/@ParticipantObjectID"), "P1");
    EXPECT_EQ(Select(first, "(//ParticipantObjectIdentification)[2]/ParticipantObjectName"), "Doe^Jane");
    EXPECT_EQ(Select(messages[1], "//EventIdentification/EventTypeCode/@code"), "110122");
    // A simple entry has no participant objects at all, not even empty ones, so the raw text is
    // searched for the element name.
    EXPECT_EQ(messages[1].find("ParticipantObjectIdentification"), std::string::npos);
    EXPECT_EQ(Select(messages[3], "//EventIdentification/EventID/@code"), "110106");
    EXPECT_EQ(Select(messages[4], "(//ParticipantObjectIdentification)[2]/@ParticipantObjectID"), "P2");
}

// One packager fills its entries one after another: each is the message a new packager makes of
// the same values, with nothing left of the entry before (the time stamp aside).
// A name a caller gives as an image's bytes (a western one without its set) still makes a
// well-formed UTF-8 document, with the name a UTF-8 one makes.
TEST_F(Audit, ANameGivenAsBytesIsUtf8InTheMessage) {
    Configure(sink_.port());
    AuditLogClient client;
    client.SetUserName("reader1");
    // Byte F1 is the n with tilde in Latin-1 and cannot stand before an `o` in UTF-8, where the
    // letter is C3 B1. The two calls use different event numbers so that the second is not taken
    // for a repeat once both names are the same text.
    client.LogEvent(110107, "1.2.3", "A1", "P1", "Mu\xF1oz^Ana", false);
    client.LogEvent(110106, "1.2.3", "A1", "P1", "Mu\xC3\xB1oz^Ana", false);
    auto messages = sink_.WaitFor(2);
    ASSERT_EQ(messages.size(), 2u);
    for (const std::string& message : messages) {
        // The extra flags keep the parser from printing its own errors; a failure is reported by
        // the expectation below together with the message.
        xmlDocPtr doc = xmlReadMemory(message.data(), static_cast<int>(message.size()), nullptr, nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
        EXPECT_NE(doc, nullptr) << "a well-formed document: " << message;
        // Passing null is allowed here, so a failed parse needs no branch.
        xmlFreeDoc(doc);
        EXPECT_EQ(Select(message, "(//ParticipantObjectIdentification)[2]/ParticipantObjectName"), "Mu\xC3\xB1oz^Ana");
    }
}

TEST_F(Audit, EachObjectEntryOfOnePackagerIsTheMessageOfAFreshOne) {
    // The searched text is 15 characters long, so `at + 15` is the first character of the value
    // and the erase stops just before the closing quote. Two messages made on either side of a
    // second's change would differ without this.
    auto withoutTime = [](std::string xml) {
        std::size_t at = xml.find("EventDateTime=\"");
        if (at != std::string::npos) xml.erase(at, xml.find('"', at + 15) - at);
        return xml;
    };
    // The order matters: long values come first, so that anything left behind by them would show
    // in the shorter and empty ones. The last entry adds quotes inside an attribute value and a
    // three-byte UTF-8 character.
    struct Entry {
        const char* user;
        long event;
        const char* texts[4];
    } entries[] = {
        {"reader1", 110107, {"1.2.3.4.5.6.7.8.9", "ACC<1>&amp;", "PATIENT-ID-LONG", "Doe^Jane^Middle"}},
        {"", 110106, {"1.2", "", "P2", ""}},  // shorter and empty values replace longer ones
        {"r\"q'", 110103, {"9", "A", "\xE5\xBC\xA0", "Li^Wei"}},
    };
    AuditMessageXMLPackager reused;
    for (const Entry& e : entries) {
        AuditMessageXMLPackager fresh;
        std::string got = reused.PackageMessage(e.user, "korvia", e.event, e.texts[0], e.texts[1], e.texts[2], e.texts[3]);
        std::string want = fresh.PackageMessage(e.user, "korvia", e.event, e.texts[0], e.texts[1], e.texts[2], e.texts[3]);
        EXPECT_EQ(withoutTime(got), withoutTime(want)) << e.event;
        EXPECT_EQ(Select(got, "(//ParticipantObjectIdentification)[2]/ParticipantObjectName"), e.texts[3]);
    }
    // a code entry after them still has no participant objects
    std::string code = reused.PackageMessage("reader1", "korvia", 110114, 110122);
    EXPECT_EQ(code.find("ParticipantObjectIdentification"), std::string::npos);
}

// Entries share one kept connection; one that the service closed is opened again and loses no
// entry; a service that is gone fails the entry with the reason.
TEST_F(Audit, EntriesShareOneConnectionThatIsOpenedAgainWhenTheServiceClosedIt) {
    Configure(sink_.port());
    AuditLog log;
    log.Connect();
    for (int i = 0; i < 20; ++i) log.WriteLogEntry(110107, "1.2." + std::to_string(i), "A", "P", "N");
    // Waiting for all 20 entries first means the connection count below is read after the last one
    // has arrived.
    ASSERT_EQ(sink_.WaitFor(20).size(), 20u);
    EXPECT_EQ(sink_.Connections(), 1u);

    // The client is not told of the closing; its next write has to cope with it. The sink keeps
    // counting, so the entry is the 21st message, at index 20, and the connection the second.
    sink_.DropConnections();
    log.WriteLogEntry(110107, "1.2.after", "A", "P", "N");
    auto messages = sink_.WaitFor(21);
    ASSERT_EQ(messages.size(), 21u);
    EXPECT_EQ(Select(messages[20], "(//ParticipantObjectIdentification)[1]/@ParticipantObjectID"), "1.2.after");
    EXPECT_EQ(sink_.Connections(), 2u);

    // Declared outside the block so that it outlives the sink inside it. The first write succeeds
    // and leaves a kept connection, and the second then finds neither that connection nor a
    // service to open a new one to.
    AuditLog other;
    {
        studyservices::test::AuditSink gone;
        Configure(gone.port());
        other.Connect();
        other.WriteLogEntry(110107, "1", "2", "3", "4");
        ASSERT_EQ(gone.WaitFor(1).size(), 1u);
    }
    try {
        other.WriteLogEntry(110107, "1", "2", "3", "5");
        FAIL() << "wrote to a service that is gone";
    } catch (const KorviaException& e) {
        // The reason is in the detail of the exception, not in its message.
        EXPECT_NE(e.GetDetail().find("Unable to reach the audit service"), std::string::npos) << e.GetDetail();
    }
}

// Entries given together arrive each whole and in order, on the kept connection; a batch after
// the service closed that connection goes on a fresh one, none lost and none twice.
TEST_F(Audit, EntriesGivenTogetherArriveInOrderAndAfterAClosedConnectionNoneIsLostOrRepeated) {
    Configure(sink_.port());
    AuditLog log;
    log.Connect();
    auto batch = [](const std::string& prefix, int count) {
        std::vector<AuditLog::ObjectTexts> objects;
        for (int i = 0; i < count; ++i) objects.push_back({prefix + std::to_string(i), "A", "P", "N"});
        return objects;
    };
    auto studyOf = [](const std::string& xml) {
        return Select(xml, "(//ParticipantObjectIdentification)[1]/@ParticipantObjectID");
    };
    log.WriteLogEntry(110107, "1.1", "A", "P", "N");
    log.WriteLogEntries(110107, batch("1.2.", 30));
    // An empty batch is allowed and adds nothing: 1 single entry, 30 in the batch and 0 here make
    // the 31 awaited below.
    log.WriteLogEntries(110107, {});
    auto messages = sink_.WaitFor(31);
    ASSERT_EQ(messages.size(), 31u);
    // Index 0 holds the single entry "1.1", so entry i of the batch is at 1 + i.
    for (int i = 0; i < 30; ++i) EXPECT_EQ(studyOf(messages[1 + i]), "1.2." + std::to_string(i));
    EXPECT_EQ(sink_.Connections(), 1u);

    sink_.DropConnections();
    log.WriteLogEntries(110107, batch("1.3.", 3));
    // The sink's list is cumulative: 31 earlier messages and 3 new ones. A lost or doubled entry
    // would change the size or shift the numbers checked next.
    messages = sink_.WaitFor(34);
    ASSERT_EQ(messages.size(), 34u);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(studyOf(messages[31 + i]), "1.3." + std::to_string(i));
    EXPECT_EQ(sink_.Connections(), 2u);
}

// A template that lacks a field of the object entry: every such entry is refused and says what
// is missing; the entries that do not need the field are still made.
TEST_F(Audit, ATemplateLackingAnObjectEntryFieldRefusesEachSuchEntry) {
    const std::string full = R"(<AuditMessage>
  <EventIdentification EventDateTime="" EventOutcomeIndicator="0"><EventID code=""/><EventTypeCode code=""/></EventIdentification>
  <ActiveParticipant UserID=""/>
  <AuditSourceIdentification AuditSourceID=""/>
  <ParticipantObjectIdentification ParticipantObjectID=""><ParticipantObjectDescription><Accession Number=""/></ParticipantObjectDescription></ParticipantObjectIdentification>
  <ParticipantObjectIdentification ParticipantObjectID=""><ParticipantObjectName></ParticipantObjectName></ParticipantObjectIdentification>
</AuditMessage>)";
    // Removes the first occurrence only, and the part must match the template to the character: a
    // part that is not found makes erase throw std::out_of_range.
    auto without = [&](const std::string& part) {
        std::string text = full;
        text.erase(text.find(part), part.size());
        return text;
    };
    // UserID is filled for both kinds of entry, so its absence refuses both. The name and the
    // second object matter to object entries alone, so the code entry is still made.
    const struct {
        std::string text;
        const char* refusal;  // empty: the entry is made
        bool codeEntryMade;   // the entry of an event type code, which holds no objects
    } cases[] = {
        {full, "", true},
        {without(R"( UserID="")"), "Unable to set attribute.", false},
        {without(R"(<ParticipantObjectName></ParticipantObjectName>)"), "Unable to set attribute.", true},
        {without(R"(<ParticipantObjectIdentification ParticipantObjectID=""><ParticipantObjectName></ParticipantObjectName></ParticipantObjectIdentification>)"),
         "The template contains less than two ParticipantObjectID XML nodes.", true},
    };
    fs::path install = root_.path() / "install";
    fs::create_directories(install / "share" / "korvia" / "XML");
    ::setenv("KORVIA_INSTALL_DIR", install.c_str(), 1);
    for (const auto& c : cases) {
        // The stream is a temporary, closed at the end of this statement, so the template is
        // complete on disk before the packager is built. Opening it again replaces the text of the
        // case before.
        std::ofstream(install / "share" / "korvia" / "XML" / "AuditMessageTemplate.xml") << c.text;
        AuditMessageXMLPackager packager;
        // The second round shows that a refusal is repeated with the same text, and that a
        // packager which made one entry can make the next.
        for (int entry = 0; entry < 2; ++entry) {
            std::string refusal;
            try {
                std::string xml = packager.PackageMessage("reader1", "korvia", 110107, "1.2.3", "ACC", "P1", "Doe^Jane");
                EXPECT_EQ(Select(xml, "(//ParticipantObjectIdentification)[2]/@ParticipantObjectID"), "P1");
            } catch (const KorviaException& e) {
                refusal = e.GetMessage();
            }
            // Stays empty when nothing was thrown, which matches the empty refusal of the full
            // template.
            EXPECT_EQ(refusal, c.refusal) << c.text;
        }
        if (c.codeEntryMade) {
            std::string code = packager.PackageMessage("reader1", "korvia", 110114, 110122);
            EXPECT_EQ(Select(code, "//EventTypeCode/@code"), "110122") << c.text;
        } else {
            EXPECT_THROW(packager.PackageMessage("reader1", "korvia", 110114, 110122), KorviaException) << c.text;
        }
    }
    ::unsetenv("KORVIA_INSTALL_DIR");
}

TEST_F(Audit, SettingsOffSendNothingAndMissingSettingsFailTheConnection) {
    Configure(sink_.port(), false);
    AuditLog log;
    // With the level at 0 neither connecting nor writing throws, and the final check of the sink
    // shows that nothing was sent.
    log.Connect();
    EXPECT_NO_THROW(log.WriteLogEntry(110107, "1", "2", "3", "4"));
    EXPECT_FALSE(AuditSettings::GetAuditLevel());

    AdminKey().DeleteValue("Audit Level");
    try {
        log.Connect();
        FAIL() << "connected without an Audit Level";
    } catch (const KorviaException& e) {
        EXPECT_EQ(e.GetMessage(), "Unable to read the Audit Level from the Registry.");
    }
    // Counting as on means that a write with unreadable settings fails loudly, as the next block
    // shows, instead of being dropped as if auditing were off.
    EXPECT_TRUE(AuditSettings::GetAuditLevel()) << "unreadable settings count as on";
    // on, but never connected: the client is missing
    AuditLog unconnected;
    try {
        unconnected.WriteLogEntry(110107, "1", "2", "3", "4");
        FAIL();
    } catch (const KorviaException& e) {
        EXPECT_EQ(e.GetMessage(), "Failed to log audit event.");
        EXPECT_EQ(e.GetDetail(), "The AuditClient object is NULL.");
    }
    EXPECT_TRUE(sink_.Messages().empty());
}

TEST_F(Audit, OnlyTheLoopbackServiceIsSpokenTo) {
    int port = sink_.port();
    Configure(port);
    AuditLog log;
    log.SetSourceID("korvia");
    log.Connect();
    // The first Connect succeeded with the sink's address, so the throw comes from the changed
    // host. Connect reads the settings again even on a log already connected.
    AdminKey().SetString("Auditor URI", "tcp://example.org:80/AuditHost");
    EXPECT_THROW(log.Connect(), KorviaException) << "only the loopback service is spoken to";
}

TEST_F(Audit, PortOfTheAddressAndTimeStamps) {
    AdminKey().SetDword("Audit Level", 1);
    AdminKey().SetString("Auditor URI", AuditPrefix() + "1234/AuditHost");
    AuditSettings::LoadSettings();
    EXPECT_EQ(AuditSettings::GetAuditorPort(), "1234");
    AdminKey().SetString("Auditor URI", AuditPrefix() + "1234");
    AuditSettings::LoadSettings();
    // The port is the text up to the slash that follows it. Without a slash it is empty, and the
    // 1234 of the earlier load does not linger.
    EXPECT_EQ(AuditSettings::GetAuditorPort(), "");

    struct tm t {};
    // tm_year counts from 1900 and tm_mon from 0, so 124 and 0 are January 2024.
    t.tm_year = 124, t.tm_mon = 0, t.tm_mday = 2, t.tm_hour = 0, t.tm_min = 30, t.tm_sec = 5;
    EXPECT_EQ(AuditMessageXMLPackager::FormatDateTime(t, 3600), "2024-01-02T00:30:05+01:00");
    // The offset is in seconds: 19800 is 5 hours and 1800 seconds, hence +05:30.
    EXPECT_EQ(AuditMessageXMLPackager::FormatDateTime(t, 19800), "2024-01-02T00:30:05+05:30");
    EXPECT_EQ(AuditMessageXMLPackager::FormatDateTime(t, -12600), "2024-01-02T00:30:05-03:30");
    // The whole hours of this offset are 0, so the sign has to come from the offset itself; taken
    // from the hours it would read +00:30.
    EXPECT_EQ(AuditMessageXMLPackager::FormatDateTime(t, -1800), "2024-01-02T00:30:05-00:30");
}

}  // namespace
