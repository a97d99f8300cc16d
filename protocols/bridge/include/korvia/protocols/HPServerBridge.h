// The one door to the hanging-protocol server: searches (with the schema check of the answer),
// saving, inserting, deleting, user associations, the most-recently-used list, the alias table and
// the service version. Every refusal is thrown as KorviaException. One thread, one call at a time.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvia/protocols/KorviaException.h"
#include "korvia/protocols/RuleLink.h"
#include "korvia/protocols/Xml.h"

namespace korvia::protocols {

struct CalendarTime {
    int year = 0, month = 0, day = 0, hour = 0, minute = 0, second = 0;
};

struct ProtocolSearchCriteria {
    std::string UID;
    std::string Name;
    std::string CreatedBy;
    std::optional<CalendarTime> CreationFrom;
    std::optional<CalendarTime> CreationTo;
    std::string NumberOfColourScreens;
    std::string NumberOfGrayscaleScreens;
    std::string NumberOfPriors;
    std::string Modality;
    std::string Laterality;
    std::string StudyDescription;
    std::string AnatomicRegion;
    std::string CurrentUser;
    bool AssociatedProtocolsOnly = false;
};

// The protocols of an answer that failed the schema check, in document order.
using InvalidProtocolList = std::vector<ComPtr<XmlNodeRef>>;

class HPServerBridge {
public:
    // Creates the chosen client, initialises it with the server text and reads the service version
    // and the alias table.
    HPServerBridge(const std::string& server, bool useTcpClient);
    // The same with clients made by the caller (exactly one given).
    HPServerBridge(const std::string& server, std::unique_ptr<IRuleWebLink> webClient,
                   std::unique_ptr<IRuleTcpLink> tcpClient);
    ~HPServerBridge();
    HPServerBridge(const HPServerBridge&) = delete;
    HPServerBridge& operator=(const HPServerBridge&) = delete;

    // "Hanging Protocol Server" of the settings replaces `server` when present; a "tcp:" anywhere
    // in it (any case) chooses the tcp client.
    static void ReadServerSetting(std::string& server, bool& useTcpClient);

    // The logged-in Korvia user, named to the server on every request that follows.
    void SetRequester(const std::string& user);

    ComPtr<XmlDocument> GetAliasTable() const { return aliasTable_; }
    const std::array<int, 4>& ServiceVersion() const { return version_; }

    void DeleteProtocolByUID(const std::string& uid);
    void SaveProtocols(XmlDocument* protocolList);
    // Stores the protocols as new ones; on a version-0 server through SaveProtocols, copying back
    // the UIDs the server gave.
    void InsertProtocols(XmlDocument* protocolList);
    void AssociateUserWithProtocol(const std::string& user, const std::string& protocolUid);
    void DissociateUserFromProtocol(const std::string& user, const std::string& protocolUid);
    void UpdateMRUProtocolByUser(const std::string& user, const std::string& protocol);

    InvalidProtocolList GetProtocolsByCriteria(const ProtocolSearchCriteria& criteria, ComPtr<XmlDocument>& protocolListOut,
                                               bool removeInvalid, bool priorsAtMost, bool createdByExact,
                                               bool descriptionExact);
    // The viewer's form: the criteria from the primary study of the engine's studies document.
    InvalidProtocolList GetProtocolsByCriteria(XmlDocument* studyInfoList, const std::string& currentUser,
                                               const std::string& colourScreens, const std::string& grayscaleScreens,
                                               const std::string& priors, ComPtr<XmlDocument>& protocolListOut,
                                               bool removeInvalid, bool priorsAtMost, bool createdByExact,
                                               bool descriptionExact);

private:
    void Construct(const std::string& server);
    void RetrieveHPVisualizationServiceVersion();
    void RetrieveAliasTable();
    InvalidProtocolList ValidateProtocolList(XmlDocument* protocolList, bool removeInvalid);
    IRuleLink* Client(const std::string& message, const char* detailNull = "The RuleWebLink and RuleTcpLink objects are NULL.");
    IRuleLink2* Client2(const std::string& method, const std::string& message);
    void Check(const LinkResult& result, const std::string& method, const std::string& call, const std::string& message);

    std::unique_ptr<IRuleWebLink> web_;
    std::unique_ptr<IRuleTcpLink> tcp_;
    ComPtr<XmlDocument> aliasTable_;
    std::array<int, 4> version_{0, 0, 0, 0};
};

// The protocol query document of a search, from a fresh copy of the "XML/HP-CMOVE.xml" template.
class HPCMOVEPackager {
public:
    static void Package(const ProtocolSearchCriteria& criteria, ComPtr<XmlDocument>& query, bool priorsAtMost,
                        bool createdByExact, bool descriptionExact);
};

class HPXMLManager {
public:
    // New, independent copies of the query template and of the protocol template (each file
    // loaded once per run; a file that failed to load is tried again at the next request).
    static void GetCMoveTemplateCopy(ComPtr<XmlDocument>& document);
    static void GetHangingProtocolTemplateCopy(ComPtr<XmlDocument>& document);
    // The image-information template ("XML/HP-ImageInfo.xml"): `document` must be empty, else
    // "XML Document is already initialized." is thrown.
    static void GetImageInfoXMLTemplateCopy(ComPtr<XmlDocument>& document);
    // The image-set template ("XML/HP-ImageSet.xml").
    static void GetImageSetXMLTemplateCopy(ComPtr<XmlDocument>& document);
    // The study-information list template ("XML/HP-StudyInfoList.xml"): a root holding one
    // StudyInfo element, in the namespace "studies".
    static void GetStudyInfoListTemplateCopy(ComPtr<XmlDocument>& document);
    // The loaded image-information template itself, for callers that copy its root into a
    // document of their own once per image.
    static xmlNodePtr GetImageInfoXMLTemplate();
};

}  // namespace korvia::protocols
