// What the print objects share: the trimmed texts, the failure log that is also the object's
// last error text, the exceptions they throw, and the one course of every N-operation (open,
// fill, send, free, wait, status, keep, free). Internal to the library.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "dicora/dicora.h"
#include "korvia/studyservices/DICOMException.h"

namespace korvia::studyservices::print {

inline constexpr int kResponseTimeout = 30;

std::string Trim(const std::string& text);
// The leading decimal number of a text, a sign allowed; 0 when there is none.
int LeadingNumber(const std::string& text, bool signAllowed);

// Formats the text, logs it in the DICOM log and keeps it as the last error text.
void Fail(std::string& lastError, const char* format, ...);
// Shows a text to the user (and logs it).
void ShowUser(const std::string& text);

// A toolkit step failed: the exception of the step's text and the toolkit's text, interpreted.
[[noreturn]] void Raise(const std::string& message, DK_STATUS status, int object, int operation);

struct Texts {
    const char* open;          // (name, error)
    const char* setCommand;    // (name, error)
    const char* send;          // (name, error), or (name, association, message, error) with sendWithIDs
    bool sendWithIDs;
    const char* sendThrow;
    const char* freeRequest;  // (name, error)
    const char* freeRequestThrow;
    const char* read;  // (name, error); null: "%s: %s"
    const char* readThrow;
    const char* status;  // (name, error)
    const char* statusThrow;
    const char* freeResponse;  // (name, error)
    const char* freeResponseThrow;
    const char* raised = nullptr;  // (name, status, level), logged before a status exception
};

struct Operation {
    const char* name;  // "CBasicFilmSession::NCreate" ...
    const char* service;
    unsigned short command;
    int object;     // PrintObjectKind
    int operation;  // PrintOperationKind
    int associationID;
    int exceptionLevel;
    std::string* lastError;
    Texts texts;
    // Sets the attributes; items it opens go into `items` and are freed with the request.
    // May throw a CDICOMPrintException* (the message and items are freed first).
    std::function<void(int message, std::vector<int>& items)> fill;
    // After the send, before the request is freed; may throw.
    std::function<void(int message)> sent;
    // Reads what the operation keeps from the response; may throw (the response is freed).
    std::function<void(int response)> keep;
    bool missingStatusReturnsZero = false;
    bool failedResponseFreeReturnsZero = false;
};

// 1, or a thrown CDICOMPrintException*; 0 only where the operation's flags say so.
int Run(const Operation& op);

// The fill of a print N-ACTION: the object's SOP Instance UID and Action Type 1 (print).
std::function<void(int message, std::vector<int>& items)> PrintActionFill(const char* name, const std::string& sopInstanceUID,
                                                                          std::string& lastError);

}  // namespace korvia::studyservices::print
