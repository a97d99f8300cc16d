// The small command handlers: Ping, CancelJobRequest and getDICOMTargetsRequest.
#pragma once

#include "korvia/relay/Dispatcher.h"
#include "korvia/relay/Tags.h"

namespace korvia::relay {

class PingRequestHandler : public RequestHandler {
public:
    explicit PingRequestHandler(const gloox::Tag* message) : RequestHandler(message, "Ping") {}
    static bool IsMatch(const gloox::Tag* message) { return Find(message, "message/Relayon/Ping") != nullptr; }
    bool Handle() override;
};

class CancelJobRequestHandler : public RequestHandler {
public:
    explicit CancelJobRequestHandler(const gloox::Tag* message) : RequestHandler(message, "CancelJobRequest") {}
    static bool IsMatch(const gloox::Tag* message) {
        return Find(message, "message/Relayon/CancelJobRequest") != nullptr;
    }
    bool Handle() override;
};

class DicomTargetRequestHandler : public RequestHandler {
public:
    explicit DicomTargetRequestHandler(const gloox::Tag* message) : RequestHandler(message, "getDICOMTargetsRequest") {}
    static bool IsMatch(const gloox::Tag* message) {
        return Find(message, "message/Relayon/getDICOMTargetsRequest") != nullptr;
    }
    bool Handle() override;
};

}  // namespace korvia::relay
