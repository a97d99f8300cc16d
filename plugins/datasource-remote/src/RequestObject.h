// The retrieve request the image receiver reads from its send pipe: an XML "RetrievingObject"
// naming the remote entity and the study or series to move here.
#pragma once

#include <string>

namespace korvia::dsxnet {

class CRequestObjectInfo {
public:
    CRequestObjectInfo(std::string remoteAETitle, std::string hostName, std::string port, std::string localAETitle,
                       std::string level, std::string studyUid, std::string seriesUid, std::string sopUid);
    // The request as XML text; false (with GetErrorMessage) when a text cannot be written.
    bool PackageSendingObject(std::string& out);
    const std::string& GetErrorMessage() const { return error_; }

private:
    std::string remoteAETitle_, hostName_, port_, localAETitle_, level_, studyUid_, seriesUid_, sopUid_;
    std::string error_;
};

}  // namespace korvia::dsxnet
