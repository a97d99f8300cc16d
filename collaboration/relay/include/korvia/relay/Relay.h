// Process-wide state of the collaboration process and the one path out for stanzas.
#pragma once

#include <atomic>
#include <functional>
#include <string>

#include <gloox/tag.h>

#include "korvia/sitebase/Database.h"

namespace korvia::relay {

class Relay {
public:
    // Set once at connection start, read afterwards.
    static void Configure(const std::string& ownJid, const std::string& botJid, const std::string& pubSubJid,
                          bool fullAccessForAll);
    static std::string OwnJid();
    static std::string BotJid();
    static std::string PubSubJid();
    static std::string Domain();  // the account domain: senders of other domains are strangers
    static bool FullAccessForAll();

    static std::atomic<bool>& StopFlag();
    static void Shutdown() { StopFlag() = true; }
    static std::atomic<bool>& Connected();
    // Counts the sessions lost: a stanza sent before a loss may not have been taken.
    static std::atomic<int>& SessionsLost();
    // The size of a stanza for which the server closed the session (0 = none seen): the server
    // takes less than the "MaxStanzaSize" setting says.
    static long RefusedStanzaSize();
    static void SetRefusedStanzaSize(long bytes);

    // Sends a stanza (taken over), giving it an id "KVXS_<n>" when it has none; false when no
    // sender is installed (no connection) or sending failed.
    static bool SendJabberMessage(gloox::Tag* stanza);
    // The connection installs its sender; tests install a capture.
    static void SetSender(std::function<bool(gloox::Tag*)> sender);
    // True once the server has answered a ping sent after everything sent before, in the same
    // session: what came before it was taken. False when the session went meanwhile; true when
    // no check is installed (a capture sender has no server to ask).
    static bool ServerTookAll();
    static void SetServerCheck(std::function<bool()> check);
    static void ResetForTests();
};

// One connection to the study index per use.
class DatabaseManager {
public:
    // Reads the connection text and makes the process's tables when they are missing.
    static bool Initialize();
    static sitebase::CDatabase* Open_Database();
    static void Close_Database(sitebase::CDatabase* database);
    static bool EnsureTables(sitebase::CDatabase& database);
};

}  // namespace korvia::relay
