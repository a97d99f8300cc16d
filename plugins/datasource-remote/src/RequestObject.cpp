/*
 * Builds the XML retrieve request from eight texts taken at construction. Packaging escapes each
 * text through a helper, stops at the first one that XML cannot carry, and hands over the document
 * only when all of them passed.
 */
#include "RequestObject.h"

#include <utility>

namespace korvia::dsxnet {

namespace {
// Element text with the XML specials escaped; false for bytes XML 1.0 cannot carry.
bool Escaped(const std::string& text, std::string& out) {
    out.clear();
    for (char c : text) {
        // Through unsigned char, UTF-8 bytes from 0x80 up stay above 0x20 even where char is
        // signed, so accented letters pass unchanged.
        auto u = static_cast<unsigned char>(c);
        if (u < 0x20 && c != '\t' && c != '\n' && c != '\r') return false;
        switch (c) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"': out += "&quot;"; break;
            case '\'': out += "&apos;"; break;
            default: out += c;
        }
    }
    return true;
}
}  // namespace

// All eight parameters are strings, so a swapped pair still compiles; callers must keep this
// order, which differs from the order of the XML elements.
CRequestObjectInfo::CRequestObjectInfo(std::string remoteAETitle, std::string hostName, std::string port,
                                       std::string localAETitle, std::string level, std::string studyUid,
                                       std::string seriesUid, std::string sopUid)
    : remoteAETitle_(std::move(remoteAETitle)),
      hostName_(std::move(hostName)),
      port_(std::move(port)),
      localAETitle_(std::move(localAETitle)),
      level_(std::move(level)),
      studyUid_(std::move(studyUid)),
      seriesUid_(std::move(seriesUid)),
      sopUid_(std::move(sopUid)) {}

bool CRequestObjectInfo::PackageSendingObject(std::string& out) {
    const std::pair<const char*, const std::string*> elements[] = {
        {"RemoteAETitle", &remoteAETitle_}, {"HostName", &hostName_}, {"Port", &port_},
        {"Level", &level_},                 {"LocalAETitle", &localAETitle_}, {"StudyUID", &studyUid_},
        {"SeriesUID", &seriesUid_},         {"SOPUID", &sopUid_},
    };
    std::string xml = "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<RetrievingObject>";
    xml += "<Encrypt>NO</Encrypt><Priority>MEDIUM</Priority><SendTempFile>NO</SendTempFile>";
    std::string text;
    for (const auto& [name, value] : elements) {
        if (!Escaped(*value, text)) {
            error_ = std::string("The request cannot hold the value of ") + name + ".";
            return false;
        }
        xml += "<" + std::string(name) + ">" + text + "</" + name + ">";
    }
    xml += "</RetrievingObject>\n";
    // The caller's text is replaced only here, so a failed call leaves it as it was and just sets
    // the error.
    out = std::move(xml);
    error_.clear();
    return true;
}

}  // namespace korvia::dsxnet
