// The suite's exception object: a user message, a code (an HRESULT or 0) and a detail text naming
// the class and method, " --> " and the failed condition. Thrown by value, caught by reference.
#pragma once

#include <string>
#include <utility>

#include "korvia/protocols/HResult.h"

namespace korvia::protocols {

class KorviaException {
public:
    explicit KorviaException(std::string message, HRESULT code = 0, std::string detail = {})
        : message_(std::move(message)), code_(code), detail_(std::move(detail)) {}

    const std::string& GetMessage() const { return message_; }
    HRESULT GetCode() const { return code_; }
    const std::string& GetDetail() const { return detail_; }

    void SetMessage(std::string message) { message_ = std::move(message); }
    void SetDetail(std::string detail) { detail_ = std::move(detail); }

private:
    std::string message_;
    HRESULT code_;
    std::string detail_;
};

}  // namespace korvia::protocols
