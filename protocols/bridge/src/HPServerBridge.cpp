/*
 * Gives callers one interface to the hanging protocol server, whichever of the two clients carries
 * the calls. Construction initializes the client, reads the server version and then the alias
 * table; the order matters because the version decides whether a refused alias table is an error,
 * and later how protocols are inserted. Operations pick a client, exchange XML as text and turn
 * failures into KorviaException, mostly through Check. A search packages its criteria, parses the
 * answer and ends by validating the protocols it received.
 */
#include "korvia/protocols/HPServerBridge.h"

#include <algorithm>
#include <cctype>

#include "korvia/protocols/HpDocument.h"
#include "korvia/protocols/ProtocolValidation.h"
#include "korvia/protocols/XmlLog.h"
#include "korvia/sitebase/Settings.h"

namespace korvia::protocols {

namespace {

constexpr const char* kNoClients = "The RuleWebLink and RuleTcpLink objects are NULL.";

std::string Prefix(const std::string& method) { return "HPServerBridge::" + method + " --> "; }

// The server's texts may carry "quot;" where a quote stood: shown as apostrophes.
std::string Unquote(std::string text) {
    // Each pass replaces five characters by one, so the text shrinks until no match is left: "name
    // quot;Aquot; exists" becomes "name 'A' exists".
    for (size_t pos; (pos = text.find("quot;")) != std::string::npos;) text.replace(pos, 5, "'");
    return text;
}

// Gives null for text that does not parse, so that each caller can throw with its own wording. The
// namespaces are set here because later lookups in the answer use the hp: prefix.
ComPtr<XmlDocument> ParseAnswer(const std::string& text) {
    auto document = XmlDocument::Create();
    if (!document->LoadXml(text)) return nullptr;
    document->SetSelectionNamespaces(hp::kSelectionNamespaces);
    return document;
}

}  // namespace

// Creates just one client and leaves the other pointer null; the later tests of web_ and tcp_ rely
// on that to find the transport in use.
HPServerBridge::HPServerBridge(const std::string& server, bool useTcpClient) {
    if (useTcpClient) {
        tcp_ = CreateRuleTcpLink();
    } else {
        web_ = CreateRuleWebLink();
    }
    Construct(server);
}

// Takes ownership of ready-made clients. One of them may be null, but not both; when both are
// given, the web client is the one initialized and used for the operations.
HPServerBridge::HPServerBridge(const std::string& server, std::unique_ptr<IRuleWebLink> webClient,
                               std::unique_ptr<IRuleTcpLink> tcpClient)
    : web_(std::move(webClient)), tcp_(std::move(tcpClient)) {
    Construct(server);
}

HPServerBridge::~HPServerBridge() {
    aliasTable_.Reset();
    tcp_.reset();
    web_.reset();
}

void HPServerBridge::Construct(const std::string& server) {
    if (!web_ && !tcp_) {
        throw KorviaException("Failed to create hanging protocol server bridge.", 0, Prefix("HPServerBridge") + kNoClients);
    }
    const std::string message =
        web_ ? "Failed to initialize the RuleWebLink object." : "Failed to initialize the RuleTcpLink object.";
    // This has to precede the two retrievals below, which go through the same client and need its
    // server address. An exception from any of these steps leaves the constructor, so a bridge
    // that exists has passed all of them.
    LinkResult result = web_ ? web_->Initialize(server) : tcp_->Initialize(server);
    Check(result, "HPServerBridge", web_ ? "mspRuleWebLink->Initialize" : "mspRuleTcpLink->Initialize", message);
    RetrieveHPVisualizationServiceVersion();
    RetrieveAliasTable();
}

void HPServerBridge::SetRequester(const std::string& user) {
    if (web_) web_->SetRequester(user);
    if (tcp_) tcp_->SetRequester(user);
}

// The server argument is both input and output: it keeps the caller's value unless the registry
// holds one. The transport is then derived from the resulting address, whichever source it came
// from.
void HPServerBridge::ReadServerSetting(std::string& server, bool& useTcpClient) {
    useTcpClient = false;
    if (auto key = platform::RegistryKey::Open(platform::Hive::LocalMachine, sitebase::kSettingsKey)) {
        if (auto value = key->GetString("Hanging Protocol Server")) server = *value;
    }
    std::string lower = server;
    // The conversion to unsigned char matters because tolower is undefined for negative values,
    // which a plain char can hold for non-ASCII text.
    std::transform(lower.begin(), lower.end(), lower.begin(), [](unsigned char c) { return std::tolower(c); });
    // The marker may stand anywhere in the address and in any case, so "TCP:host:5000" selects the
    // TCP client.
    useTcpClient = lower.find("tcp:") != std::string::npos;
}

// The pointer is borrowed; the bridge keeps ownership. It is never null, because having no client
// ends in the exception.
IRuleLink* HPServerBridge::Client(const std::string& message, const char* detailNull) {
    if (web_) return web_.get();
    if (tcp_) return tcp_.get();
    throw KorviaException(message, 0, std::string("HPServerBridge --> ") + detailNull);
}

// Picks the client for the operations of the second interface: version, alias table and insert.
// The web client has to be asked for that interface and may answer null, which is reported as
// E_NOINTERFACE, while the TCP client offers it directly.
IRuleLink2* HPServerBridge::Client2(const std::string& method, const std::string& message) {
    if (web_) {
        IRuleLink2* second = web_->QueryLink2();
        if (!second) {
            throw KorviaException(message, E_NOINTERFACE,
                                  Prefix(method) + "FAILED(mspRuleWebLink->QueryInterface(IID_IRuleWebLink2))");
        }
        return second;
    }
    if (tcp_) return tcp_.get();
    throw KorviaException(message, 0, Prefix(method) + kNoClients);
}

// Separates two kinds of failure. A failed hr means the call itself did not succeed, and the
// exception carries that code and the name of the call. A good hr with ok false is a refusal by
// the server, reported with code 0 and the server's text as detail. Methods that treat refusals in
// their own way call this only after testing hr.
void HPServerBridge::Check(const LinkResult& result, const std::string& method, const std::string& call,
                           const std::string& message) {
    if (Failed(result.hr)) {
        throw KorviaException(message, result.hr,
                              Prefix(method) + "FAILED(" + call + ")" + (result.error ? ": " + *result.error : ""));
    }
    if (!result.ok) throw KorviaException(message, 0, Prefix(method) + result.error.value_or(""));
}

void HPServerBridge::RetrieveHPVisualizationServiceVersion() {
    const std::string message = "Failed to get the Visualization Services version.";
    // Cleared first and set again only at the end, so an exception on the way leaves zeros and not
    // the numbers of an earlier call.
    version_ = {0, 0, 0, 0};
    IRuleLink2* client = Client2("RetrieveHPVisualizationServiceVersion", message);
    std::array<int, 4> version{0, 0, 0, 0};
    LinkResult result = client->GetHPVisualizationServiceVersion(version);
    if (Failed(result.hr)) Check(result, "RetrieveHPVisualizationServiceVersion", "GetHPVisualizationServiceVersion", message);
    // A server that does not tell its version counts as version 0.
    version_ = result.ok ? version : std::array<int, 4>{0, 0, 0, 0};
}

void HPServerBridge::RetrieveAliasTable() {
    const std::string message = "Failed to get the Hanging Protocols alias table.";
    aliasTable_.Reset();
    IRuleLink2* client = Client2("RetrieveAliasTable", message);
    std::optional<std::string> text;
    LinkResult result = client->GetAliasTable(text);
    if (Failed(result.hr)) Check(result, "RetrieveAliasTable", "GetAliasTable", message);
    if (!result.ok) {
        // A refusal is accepted only while the major version is 0, which includes servers that did
        // not tell their version; the table then stays null. From major version 1 on, the same
        // refusal throws.
        if (version_[0] > 0) Check(result, "RetrieveAliasTable", "GetAliasTable", message);
        return;
    }
    // A successful answer without text is no error either: the bridge simply has no alias table.
    if (!text) return;
    auto table = ParseAnswer(*text);
    if (!table) throw KorviaException(message, 0, Prefix("RetrieveAliasTable") + "spAliasTable->loadXML(strAliasTable) == VARIANT_FALSE");
    aliasTable_ = table;
    LogXML(aliasTable_.Get(), "HP_PROTOCOL_LIST_LOG.XML");
}

void HPServerBridge::DeleteProtocolByUID(const std::string& uid) {
    const std::string message = "Failed to delete hanging protocol.";
    Check(Client(message)->DeleteProtocolByUID(uid), "DeleteProtocolByUID", "DeleteProtocolByUID", message);
}

void HPServerBridge::SaveProtocols(XmlDocument* protocolList) {
    const std::string message = "Failed to save hanging protocols.";
    if (!protocolList) throw KorviaException(message, 0, Prefix("SaveProtocols") + "spProtocolList == NULL");
    IRuleLink* client = Client(message);
    std::string text = protocolList->Xml();
    if (text.empty()) throw KorviaException(message, 0, Prefix("SaveProtocols") + "strProtocolList == NULL");
    LinkResult result = client->SaveProtocols(text);
    // Only a failed call goes to Check. A refusal is handled below because its text has to be
    // cleaned by Unquote and placed in the message itself, where Check would put it only in the
    // detail.
    if (Failed(result.hr)) Check(result, "SaveProtocols", web_ ? "mspRuleWebLink->SaveProtocols" : "mspRuleTcpLink->SaveProtocols", message);
    if (!result.ok) {
        if (!result.error) throw KorviaException(message, 0, Prefix("SaveProtocols"));
        std::string serverText = Unquote(*result.error);
        throw KorviaException("Failed to save hanging protocols --> " + serverText, 0, Prefix("SaveProtocols") + serverText);
    }
}

void HPServerBridge::InsertProtocols(XmlDocument* protocolList) {
    const std::string message = "Failed to insert hanging protocols.";
    if (!protocolList) {
        throw KorviaException("Failed to save hanging protocols.", 0, Prefix("InsertProtocols") + "spProtocolList == NULL");
    }
    if (version_[0] == 0) {
        // A server without an insert operation stores protocols without UID as new ones.
        try {
            // The insert is imitated in three steps: strip the UIDs, save the list, then search
            // for each protocol by name to learn the UID it was stored under. The caller's
            // document is edited in place, so after success its protocols carry the UIDs that were
            // found.
            xmlNodePtr root = protocolList->Root();
            std::vector<xmlNodePtr> protocols = root ? SelectNodes(root, "hp:Protocol") : std::vector<xmlNodePtr>{};
            for (xmlNodePtr protocol : protocols) RemoveAttribute(protocol, "UID");
            SaveProtocols(protocolList);
            for (xmlNodePtr protocol : protocols) {
                std::string name = GetAttribute(protocol, "Name").value_or("");
                ProtocolSearchCriteria criteria;
                criteria.Name = name;
                ComPtr<XmlDocument> answer;
                // removeInvalid is false here so that a stored protocol which fails validation
                // stays in the answer and can still supply its UID.
                GetProtocolsByCriteria(criteria, answer, false, false, false, false);
                // The search finds names containing this one: take the protocol of exactly this name.
                xmlNodePtr found = answer && answer->Root()
                                       ? SelectSingleNode(answer->Root(), hp::kProtocolByName, {{"name", name}})
                                       : nullptr;
                if (auto uid = GetAttribute(found, "UID")) SetAttribute(protocol, "UID", *uid);
            }
        } catch (const KorviaException& e) {
            // Errors of the inner save and search are thrown again under the insert message,
            // keeping their code and detail, so the caller sees a failed insert whichever step
            // broke.
            throw KorviaException(message, e.GetCode(), Prefix("InsertProtocols") + e.GetDetail());
        } catch (const ComError& e) {
            throw KorviaException(message, e.Error(), Prefix("InsertProtocols") + e.Description());
        }
        return;
    }
    // Called only for its exception: without a client the method ends here, before the document is
    // turned into text.
    Client(message);
    std::string text = protocolList->Xml();
    if (text.empty()) throw KorviaException(message, 0, Prefix("InsertProtocols") + "strProtocolList == NULL");
    IRuleLink2* client = Client2("InsertProtocols", "Failed to save hanging protocols.");
    LinkResult result = client->InsertProtocols(text);
    if (Failed(result.hr)) Check(result, "InsertProtocols", "InsertProtocols", message);
    if (!result.ok) {
        if (!result.error) throw KorviaException(message, 0, Prefix("InsertProtocols"));
        std::string serverText = Unquote(*result.error);
        throw KorviaException("Failed to insert hanging protocols --> " + serverText, 0, Prefix("InsertProtocols") + serverText);
    }
}

void HPServerBridge::AssociateUserWithProtocol(const std::string& user, const std::string& protocolUid) {
    const std::string message = "Failed to associate user with hanging protocol.";
    Check(Client(message)->AssociateUserWithProtocol(user, protocolUid), "AssociateUserWithProtocol",
          "AssociateUserWithProtocol", message);
}

void HPServerBridge::DissociateUserFromProtocol(const std::string& user, const std::string& protocolUid) {
    const std::string message = "Failed to dissociate user from hanging protocol.";
    Check(Client(message)->DissociateUserFromProtocol(user, protocolUid), "DissociateUserFromProtocol",
          "DissociateUserFromProtocol", message);
}

void HPServerBridge::UpdateMRUProtocolByUser(const std::string& user, const std::string& protocol) {
    const std::string message = "Failed to update user's MRU protocols list.";
    Check(Client(message)->UpdateMRUProtocolByUser(user, protocol), "UpdateMRUProtocolByUser", "UpdateMRUProtocolByUser",
          message);
}

InvalidProtocolList HPServerBridge::GetProtocolsByCriteria(const ProtocolSearchCriteria& criteria,
                                                           ComPtr<XmlDocument>& protocolListOut, bool removeInvalid,
                                                           bool priorsAtMost, bool createdByExact, bool descriptionExact) {
    const std::string method = "GetProtocolsByCriteria";
    // Fetched first so that a bridge without a client fails before a query is built and logged.
    IRuleLink* client = Client("Failed to get hanging protocols from the server.", "The RuleWebLink and RuleTcpLink Objects are NULL.");
    ComPtr<XmlDocument> query;
    HPCMOVEPackager::Package(criteria, query, priorsAtMost, createdByExact, descriptionExact);
    LogXML(query.Get(), "HP_CMOVE_LOG.XML");
    std::string text = query->Xml();
    if (text.empty()) throw KorviaException("Failed to get hanging protocols.", 0, Prefix(method) + "strCMOVEXML == NULL");

    std::optional<std::string> answer;
    Check(client->GetProtocolsByCriteria(text, answer), method, "GetProtocolsByCriteria",
          "Failed to get hanging protocols by criteria.");
    if (!answer) throw KorviaException("Failed to get hanging protocols.", 0, Prefix(method) + "strProtocolListXML == NULL");
    protocolListOut = ParseAnswer(*answer);
    // The out parameter has been overwritten by now, so an answer that does not parse leaves the
    // caller with null and not with the list of an earlier search.
    if (!protocolListOut) {
        throw KorviaException("Failed to get hanging protocols.", 0,
                              Prefix(method) + "rspProtocolList->loadXML(strProtocolListXML) == VARIANT_FALSE");
    }
    LogXML(protocolListOut.Get(), "HP_PROTOCOL_LIST_LOG.XML");
    // The list itself travels through protocolListOut; the return value holds only the invalid
    // protocols that were left in it.
    return ValidateProtocolList(protocolListOut.Get(), removeInvalid);
}

InvalidProtocolList HPServerBridge::GetProtocolsByCriteria(XmlDocument* studyInfoList, const std::string& currentUser,
                                                           const std::string& colourScreens,
                                                           const std::string& grayscaleScreens, const std::string& priors,
                                                           ComPtr<XmlDocument>& protocolListOut, bool removeInvalid,
                                                           bool priorsAtMost, bool createdByExact, bool descriptionExact) {
    const std::string message = "Failed to get hanging protocols.";
    const std::string prefix = Prefix("GetProtocolsByCriteria");
    if (!studyInfoList) throw KorviaException(message, 0, prefix + "spStudyInfoList == NULL");
    // The result is ignored; the call makes a missing client throw before the study list is
    // examined.
    Client("Failed to get hanging protocols from the server.", "The RuleWebLink and RuleTcpLink Objects are NULL.");
    xmlNodePtr root = studyInfoList->Root();
    if (!root) throw KorviaException(message, 0, prefix + "spDOMRoot == NULL");
    std::vector<xmlNodePtr> studies = SelectNodes(root, "hpst:StudyInfo");
    if (studies.empty()) throw KorviaException(message, 0, prefix + "spStudyInfoList == NULL");
    // Only the first study shapes the search; further entries are ignored. An attribute it lacks
    // leaves its criterion at the default, and the packager drops empty criteria from the query. A
    // study with Modality alone is therefore matched on modality, plus whichever screen and prior
    // counts the caller gave.
    xmlNodePtr primary = studies.front();

    ProtocolSearchCriteria criteria;
    if (auto v = GetAttribute(primary, "Modality")) criteria.Modality = *v;
    if (auto v = GetAttribute(primary, "Laterality")) criteria.Laterality = *v;
    if (auto v = GetAttribute(primary, "AnatomicRegion")) criteria.AnatomicRegion = *v;
    if (auto v = GetAttribute(primary, "StudyDescription")) criteria.StudyDescription = *v;
    criteria.CurrentUser = currentUser;
    criteria.NumberOfColourScreens = colourScreens;
    criteria.NumberOfGrayscaleScreens = grayscaleScreens;
    criteria.NumberOfPriors = priors;
    // Fixed to true in this overload: together with CurrentUser, the query asks for associated
    // protocols only.
    criteria.AssociatedProtocolsOnly = true;
    return GetProtocolsByCriteria(criteria, protocolListOut, removeInvalid, priorsAtMost, createdByExact, descriptionExact);
}

// Validates the list as a whole first and goes through it protocol by protocol only when that
// fails. Take three protocols of which the second is invalid: with removeInvalid the list shrinks
// to two and the result is empty; without it all three stay and the result has one entry, for the
// second.
InvalidProtocolList HPServerBridge::ValidateProtocolList(XmlDocument* protocolList, bool removeInvalid) {
    InvalidProtocolList invalid;
    if (!protocolList) return invalid;
    LogXML(protocolList, "hplistb4indvalid.xml");
    protocolList->SetSelectionNamespaces(hp::kSelectionNamespaces);
    xmlNodePtr root = protocolList->Root();
    // Collected into a vector before anything is removed, so taking a node out of the tree does
    // not disturb the loop below.
    std::vector<xmlNodePtr> protocols = root ? SelectNodes(root, "hp:Protocol") : std::vector<xmlNodePtr>{};
    XSDProtocolValidation validator;
    try {
        validator.Validate(protocolList);
        return invalid;
    } catch (const XmlParseError&) {
    }
    // This pass finds out which protocols are at fault. An error that lies outside the single
    // protocols, such as one in the root element, fails the first pass but adds no entry here.
    for (xmlNodePtr protocol : protocols) {
        try {
            validator.Validate(protocol);
        } catch (const XmlParseError&) {
            if (removeInvalid) {
                RemoveNode(protocol);
            } else {
                // A bare xmlNodePtr does not keep its tree alive, so the entry is created with a
                // counted pointer to the document as well.
                invalid.push_back(XmlNodeRef::Create(ComPtr<XmlDocument>(protocolList), protocol));
            }
        }
    }
    LogXML(protocolList, "hplistaftindvalid.xml");
    return invalid;
}

}  // namespace korvia::protocols
