// The viewer's own exception: a user message (from the viewer's text table by number, or a
// literal), a code, and a detail naming the class, the operation and the failed condition.
#pragma once

#include <string>

namespace korvia::viewer {

class KorviaException {
public:
    explicit KorviaException(std::string message) : message_(std::move(message)) {}
    KorviaException(std::string message, int code, std::string detail)
        : message_(std::move(message)), code_(code), detail_(std::move(detail)) {}
    // The message is text `textId` of the viewer's table.
    KorviaException(unsigned textId, std::string detail, int code = 0);

    const std::string& GetMessage() const { return message_; }
    int GetCode() const { return code_; }
    const std::string& GetDetail() const { return detail_; }
    unsigned GetTextId() const { return textId_; }

private:
    std::string message_;
    int code_ = 0;
    std::string detail_;
    unsigned textId_ = 0;
};

// Text `id` of the viewer's text table in the viewer's language (empty when missing).
std::string ViewerText(unsigned id);

}  // namespace korvia::viewer
