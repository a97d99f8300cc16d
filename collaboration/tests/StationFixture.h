// The station with its dispatcher running, alice (full access) and bob (restricted) on its
// roster, their keys known, and helpers to fill the study index.
#pragma once

#include "HostFixture.h"
#include "korvia/relay/Dispatcher.h"

namespace korvia::relay::test {

class StationFixture : public HostFixture {
protected:
    // The base host comes first, as the roster and keys are filled on top of it.
    void SetUp() override {
        HostFixture::SetUp();
        MessageDispatcher::Initialize(2, 8);
        // Both users get the station's own public key, so the one key pair serves for sealing and
        // opening messages on either side.
        RSAKeyStore::AddKey("bob", RSAKeyManager::GetBase64EncodedPublicKey());
        RSAKeyStore::AddKey("alice", RSAKeyManager::GetBase64EncodedPublicKey());
        // Cleared first, so alice has the only row. Bob is restricted by having none.
        Sql("DELETE FROM \"XMPPAccess\"");
        Sql("INSERT INTO \"XMPPAccess\" VALUES ('alice', 'F')");
        FillRoster("<item jid='alice@site'/><item jid='bob@site'/>");
        // Drops whatever was sent during the setup, so that the first Run returns only stanzas
        // caused by its own message.
        TakeSent();
    }
    // The dispatcher stops first, so no handler is still at work on a host being taken down.
    void TearDown() override {
        MessageDispatcher::Shutdown();
        HostFixture::TearDown();
    }
    // The message is handled on another thread. Without WaitIdle the sent stanzas could be
    // collected before the answer is among them.
    std::vector<std::unique_ptr<gloox::Tag>> Run(const std::string& xml) {
        EXPECT_TRUE(MessageDispatcher::StartMessageHandlerThread(TagParser::Parse(xml)));
        MessageDispatcher::WaitIdle();
        return TakeSent();
    }
    // The opened command of each stanza sent.
    std::vector<std::unique_ptr<gloox::Tag>> RunOpened(const std::string& xml) {
        std::vector<std::unique_ptr<gloox::Tag>> opened;
        for (auto& s : Run(xml)) opened.push_back(Opened(s.get()));
        return opened;
    }
};

// Rows of the four index tables.
struct IndexRows {
    // The key is widened because the bound value type holds integers as 64 bits.
    static void Patient(sitebase::CDatabase& db, int uid, const std::string& id, const std::string& name) {
        sitebase::odbc::Statement(db).Execute(
            "INSERT INTO \"Patient\" (\"PatientUID\", \"PatientID\", \"PatientsName\") VALUES (?, ?, ?)",
            {std::int64_t{uid}, id, name});
    }
    // The patient argument is the PatientUID given to Patient, not the PatientID. Queries join on
    // it, so without a matching patient row the study is never found.
    static void Study(sitebase::CDatabase& db, int patient, const std::string& uid, const std::string& date,
                      const std::string& time) {
        sitebase::odbc::Statement(db).Execute(
            "INSERT INTO \"Study\" (\"StudyInstanceUID\", \"PatientUID\", \"StudyDate\", \"StudyTime\", \"Modality\") "
            "VALUES (?, ?, ?, ?, 'CT')",
            {uid, std::int64_t{patient}, date, time});
    }
    // The study's UID goes into ReferencedStudyComponent here.
    static void Series(sitebase::CDatabase& db, const std::string& uid, const std::string& study) {
        sitebase::odbc::Statement(db).Execute(
            "INSERT INTO \"Series\" (\"SeriesInstanceUID\", \"ReferencedStudyComponent\", \"Modality\") VALUES (?, ?, 'CT')",
            {uid, study});
    }
    // Frames and number are text, so a test can store an empty or unreadable count. The study UID
    // is repeated in each image because series queries take their pairs of series and study from
    // this table.
    static void Image(sitebase::CDatabase& db, const std::string& sop, const std::string& series, const std::string& study,
                      const std::string& frames, const std::string& number) {
        sitebase::odbc::Statement(db).Execute(
            "INSERT INTO \"Image\" (\"SOPInstanceUID\", \"SeriesInstanceUID\", \"StudyInstanceUID\", \"NumberOfFrames\", "
            "\"InstanceNumber\", \"SOPClassUID\", \"TransferSyntax\", \"PhotometricInterpretation\") VALUES (?, ?, ?, ?, ?, "
            "'1.2.840.10008.5.1.4.1.1.7', '1.2.840.10008.1.2.1', 'MONOCHROME2')",
            {sop, series, study, frames, number});
    }
};

}  // namespace korvia::relay::test
