// Study, series and image moves to a known DICOM destination: each item is handed to the image
// receiver as a send request over its request pipe; the receiver does the transfer.
#pragma once

#include <functional>
#include <string>

#include "korvia/relay/Dispatcher.h"
#include "korvia/relay/Tags.h"

namespace korvia::relay {

class CMoveRequestHandler : public RequestHandler {
public:
    explicit CMoveRequestHandler(const gloox::Tag* message) : RequestHandler(message, "dicomCMoveRequest") {}
    static bool IsMatch(const gloox::Tag* message) {
        return Find(message, "message/Relayon/dicomCMoveRequest") != nullptr;
    }
    bool Handle() override;
    static bool GetConnectInfoFromAETitle(const std::string& aeTitle, std::string& host, std::string& port);
    // Adds "error" children to `item`; throws RequestException when the database is unreachable.
    static bool PrepareAndSendMoveRequest(gloox::Tag* item, const std::string& aeTitle, const std::string& host,
                                          const std::string& port, const std::string& uid, int level);
    static void AddError(gloox::Tag* item, const std::string& text);
};

class CMoveManager {
public:
    static bool Move(int level, const std::string& aeTitle, const std::string& host, const std::string& port,
                     const std::string& patientsName, const std::string& patientId, const std::string& studyUid,
                     const std::string& seriesUid, const std::string& sopUid);
    static bool StartKorviaServer();
    // Attempts at the request pipe, 10 ms apart (2000 by default; tests shorten it).
    static void SetPipeAttempts(int attempts);
};

}  // namespace korvia::relay
