// A data root with a study index, the station "station@site" and a capture of what it sends.
#pragma once

#include <gtest/gtest.h>

#include <condition_variable>
#include <memory>
#include <mutex>
#include <vector>

#include "korvia/platform/KeyStore.h"
#include "korvia/relay/Envelope.h"
#include "korvia/relay/Keys.h"
#include "korvia/relay/NamedPipeManager.h"
#include "korvia/relay/Relay.h"
#include "korvia/relay/Requests.h"
#include "korvia/relay/Roster.h"
#include "korvia/relay/Tags.h"
#include "korvia/sitebase/Database.h"
#include "korvia/sitebase/Odbc.h"
#include "korvia/test/TempRoot.h"

namespace korvia::relay::test {

// Runs the relay inside the test process, with a capturing sender in place of a real session.
// SetUp clears the static stores that tests share, then a test feeds in stanzas made with Xml or
// Sealed, waits with WaitSent, collects with TakeSent and reads replies with Opened. Sql and
// Column prepare and inspect the study index, each on a database handle of its own. The capture is
// guarded by a mutex because stanzas may arrive from another thread.
inline std::unique_ptr<gloox::Tag> Xml(const std::string& text) { return std::unique_ptr<gloox::Tag>(TagParser::Parse(text)); }

class HostFixture : public ::testing::Test {
protected:
    void SetUp() override {
        auto settings = platform::RegistryKey::Create(platform::Hive::LocalMachine, "SOFTWARE\\Korvia Medical\\Korvia\\Settings");
        settings->SetString("Log Dir", (root.path() / "log").string());
        settings->SetString("AE Title", "KORVIA");
        std::filesystem::create_directories(root.path() / "log");
        ASSERT_TRUE(DatabaseManager::Initialize());
        Relay::ResetForTests();
        Relay::Configure("station@site", "bot@site", "pubsub.site", false);
        // The capture takes ownership of the stanza and reports it as sent. It holds this, so it
        // must not be called once the fixture is gone.
        Relay::SetSender([this](gloox::Tag* stanza) {
            std::lock_guard guard(lock);
            sent.emplace_back(stanza);
            changed.notify_all();
            return true;
        });
        Relay::Connected() = true;  // the capture stands for the session
        KorviaRoster::Clear();
        RSAKeyStore::Clear();
        Request::Clear();
        AccessLevelStore::Clear();
        ForgetSeenCommands();
        NamedPipeManager::TakeQueuedForTests();
        // Sealed and Opened both work with this pair, so neither can be used before it exists.
        ASSERT_TRUE(RSAKeyManager::Initialize(1024));
    }
    // Runs while the members used by the sender still exist; they are destroyed after it.
    void TearDown() override { Relay::ResetForTests(); }

    // Returns void because ASSERT_TRUE leaves the function with a plain return.
    void Sql(const std::string& statement, const std::vector<sitebase::odbc::Value>& values = {}) {
        sitebase::CDatabase* db = DatabaseManager::Open_Database();
        ASSERT_TRUE(db);
        sitebase::odbc::Statement(*db).Execute(statement, values);
        DatabaseManager::Close_Database(db);
    }
    // Gives the first column of each row. A database null reads as the text "NULL", so it cannot
    // be told from that same text stored in the column.
    std::vector<std::string> Column(const std::string& query) {
        std::vector<std::string> values;
        sitebase::CDatabase* db = DatabaseManager::Open_Database();
        sitebase::odbc::Statement statement(*db);
        statement.Execute(query);
        while (statement.Fetch()) values.push_back(statement.Text(1).value_or("NULL"));
        DatabaseManager::Close_Database(db);
        return values;
    }
    std::vector<std::unique_ptr<gloox::Tag>> TakeSent() {
        std::lock_guard guard(lock);
        // Moving the vector out leaves it empty, so a later WaitSent counts from zero again.
        return std::move(sent);
    }
    // Waits until `count` stanzas have been sent (or 10 s have passed).
    bool WaitSent(std::size_t count) {
        std::unique_lock guard(lock);
        // The condition is checked before waiting, so stanzas sent earlier count too, and the lock
        // is released during the wait so that the sender can add more.
        return changed.wait_for(guard, std::chrono::seconds(10), [&] { return sent.size() >= count; });
    }
    void FillRoster(const std::string& items) {
        auto result = Xml("<iq type='result' id='roster_1'><query xmlns='jabber:iq:roster'>" + items + "</query></iq>");
        KorviaRoster::FillRoster(result.get());
    }
    // A command from `from` sealed for the station; the peers here share the station's pair.
    std::string Sealed(const std::string& from, const std::string& command, const std::string& id = "c1") {
        // The id and addresses used for sealing must agree with those in the message, or the
        // signature check on opening fails.
        Addressing address{"2.0", id, BareOf(from), "station@site"};
        auto sealed = Seal(command, *RSAKeyManager::OwnPublicKey(), address);
        return "<message from='" + from + "' to='station@site/Korvia' id='m" + id + "'><Relayon version='2.0' id='" + id +
               "' key='" + sealed.key64 + "' signature='" + sealed.signature64 + "'>" + sealed.body64 + "</Relayon></message>";
    }
    // The reply's command, opened with the station's key.
    std::unique_ptr<gloox::Tag> Opened(const gloox::Tag* reply) {
        const gloox::Tag* relayon = Find(reply, "message/Relayon");
        if (!relayon) return nullptr;
        if (relayon->findAttribute("signature").empty()) {
            // The child belongs to the reply, so a copy is returned. A reply in clear without
            // content gives null.
            return relayon->children().empty() ? nullptr : std::unique_ptr<gloox::Tag>(relayon->children().front()->clone());
        }
        // Here the reply's sender comes first, the reverse of the request, as the station sealed
        // it.
        Addressing address{relayon->findAttribute("version"), relayon->findAttribute("id"),
                           BareOf(reply->findAttribute("from")), BareOf(reply->findAttribute("to"))};
        auto text = Open({relayon->cdata(), relayon->findAttribute("key"), relayon->findAttribute("signature")},
                         *RSAKeyManager::OwnPublicKey(), address);
        // Null also stands for a reply that could not be verified or decrypted, so tests should
        // check the result before using it.
        return text ? Xml(*text) : nullptr;
    }

    korvia::test::TempRoot root;
    std::mutex lock;
    std::condition_variable changed;
    std::vector<std::unique_ptr<gloox::Tag>> sent;
};

}  // namespace korvia::relay::test
