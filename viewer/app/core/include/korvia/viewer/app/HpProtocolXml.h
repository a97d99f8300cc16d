// The hanging-protocol XML that the builder launch needs: the protocol of a name copied out of
// the document's protocol list, marked as continued when the applicator accepted its UID.
#pragma once

#include <optional>
#include <set>
#include <string>

namespace korvia::viewer::app {

inline constexpr const char* kHpNamespace = "urn:schemas-quenwickkorvia-com:hanging-protocol";

// The protocol UIDs the applicator marked for one document (byte-exact comparison).
class CAcceptedProtocols {
public:
    bool IsProtocolAccepted(const std::string& uid) const { return uids_.count(uid) != 0; }
    void AddAcceptedProtocol(const std::string& uid) { uids_.insert(uid); }
    void RemoveAcceptedProtocol(const std::string& uid) { uids_.erase(uid); }

private:
    std::set<std::string> uids_;
};

// The first hp:Protocol child of the list's hp:ProtocolList whose Name equals the name, as its
// own XML text; with a UID in the accepted set it carries CreatedNewContinued="1". The name is
// compared as a value, never put into a query, and the list is read without DTDs, entities or
// network access. None when the text is no protocol list or the name is not in it.
std::optional<std::string> CopyProtocolForBuilder(const std::string& protocolListXml, const std::string& name,
                                                  const CAcceptedProtocols& accepted);

}  // namespace korvia::viewer::app
