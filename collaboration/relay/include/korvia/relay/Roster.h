// The account's roster with presence, key state and access level per user, its copy in the
// XMPPRoster table, and the identities handed out through the account bot.
#pragma once

#include <optional>
#include <string>
#include <vector>

#include <gloox/tag.h>

namespace korvia::relay {

struct KorviaRosterRow {
    std::string userGuid;  // the user part of the JID
    std::string jid;       // bare JID
    std::string nick;
    bool online = false;
    bool hasKey = false;
    std::string accessLevel = "R";
    bool touched = false;
};

class KorviaRoster {
public:
    // Rebuilds the roster from a roster result (an iq holding a jabber:iq:roster query).
    static void FillRoster(const gloox::Tag* result);
    static bool AddUser(const std::string& jid, const std::string& nick);
    static void ClearUntouched();
    static void FetchAccessLevels();
    static std::optional<KorviaRosterRow> GetUser(const std::string& userGuid);
    static bool SetUserOnline(const std::string& userGuid, bool online);
    static bool IsUserOnline(const std::string& userGuid);
    // The connection is gone: nobody is known to be online until they say so again.
    static void SetAllOffline();
    static bool SetUserKeyStatus(const std::string& userGuid, bool hasKey);
    static bool SetUserAccessLevel(const std::string& userGuid, const std::string& level);
    static std::string GetUserAccessLevel(const std::string& userGuid);
    // Whether a full JID belongs to a roster user of the account's own domain.
    static bool IsRosterMember(const std::string& jid);
    static void SendRoster();
    static std::vector<KorviaRosterRow> Rows();
    static void Clear();
};

// 0 full access, 1 restricted. Only roster users of the account's domain can have full access.
int GetUserAccessType(const std::string& fromJid);

// Patient-access rows whose patient is gone are deleted every ten minutes.
class CleanPatientAccessThread {
public:
    static void StartThread();
    static void StopThread();
    static bool RemoveObsoletePatientAccessData();
};

class AccessLevelStore {
public:
    static bool AddItem(const std::string& identity, const std::string& level);
    static std::string GetItem(const std::string& identity);
    static void Clear();
};

// Identity requests to the account bot and its registration answers.
class IdRequest {
public:
    static void SendIdRequest(const std::string& nick, const std::string& level, const std::string& requestId);
    static void HandleResponse(const gloox::Tag* message, const std::string& level);
};

class IdRequestResponse {
public:
    static bool IsMatch(const gloox::Tag* message);
    // Only the account bot's answers count.
    static bool Handle(const gloox::Tag* message);
    static void InsertAccessLevel(const std::string& user, const std::string& level);
};

}  // namespace korvia::relay
