/*
 * Asks a streaming server for the DICOM headers of a study and reads values out of the parsed
 * result. RequestHeaders has to succeed first: it makes one connection, keeps the reply in
 * m_message and hands the header bytes to m_preprocess, which parses them. GetHeader then picks
 * one parsed header by index and remembers its message handle in m_current. GetTag and the two
 * item methods take a message handle as a parameter and do not look at m_current, so the caller
 * decides which message they read.
 */
#include "korvia/pixway/PXQuery.h"

#include <cstring>
#include <string>

#include "dicora/dicora.h"

bool PXQuery::RequestHeaders(const char* host, unsigned port, PXSecureConnection* secure, const void* auth,
                             unsigned long authLength, const char* study, const char* series, const char* sop) {
    const char* fn = "PXQuery::RequestHeaders";
    // Only the study UID is required; the series and SOP UIDs go into the message as given. This
    // early return leaves m_status as it was, while the failures further down store a reason
    // there.
    if (!study || !*study) {
        theLog.LogError(fn, "Function failed, no valid study instance UID passed.");
        return false;
    }
    theLog.LogInfo(fn, "Connecting to %s:%d to query for headers.", host, port);
    PXConnection connection;
    connection.SetSecureCallbacks(secure);
    if (auth && authLength) connection.SetAuthenticationBuffer(auth, authLength);
    PX_STATUS status = connection.Connect(host, static_cast<int>(port), 10);
    if (status != PX_NORMAL_COMPLETION) {
        theLog.LogError(fn, "PXConnection::Connect failed to %s:%d: (%d)%s.", host, port, status,
                        PXToolkit::ErrorMessage(status));
        m_status = status;
        return false;
    }
    // The same object carries the request and then receives the reply. From here on it replaces
    // whatever an earlier request had left in m_message.
    m_message = std::make_unique<PXHeaderMessage>();
    m_message->SetStudyInstanceUID(study);
    m_message->SetSeriesInstanceUID(series);
    m_message->SetSOPInstanceUID(sop);
    if ((status = m_message->SendTagged(&connection)) != PX_NORMAL_COMPLETION) {
        theLog.LogError(fn, "Unable to send header request message to server: (%d)%s", status,
                        PXToolkit::ErrorMessage(status));
        m_status = status;
        return false;
    }
    connection.SetTimeout(m_timeout);
    unsigned short type = 0;
    status = connection.WaitForMessage(m_timeout, &type);
    if (status != PX_NORMAL_COMPLETION) {
        if (status == PX_CONNECTION_CLOSED) theLog.LogError(fn, "Connection shut down while waiting for headers to return.");
        else if (status == PX_TIMEOUT)
            theLog.LogError(fn, "Connection.WaitForMessage timed out: (%d)%s.", status, PXToolkit::ErrorMessage(status));
        else theLog.LogError(fn, "Connection.WaitForMessage failed: (%d)%s.", status, PXToolkit::ErrorMessage(status));
        m_status = status;
        return false;
    }
    // The reply need not have the form of the request: PXServer, for one, refuses a version with a
    // tagged reply even to an untagged request. The type found by WaitForMessage therefore picks
    // the reader.
    if (type == kHeaderUntagged) {
        status = m_message->ReceiveUntagged(&connection);
    } else if (type == kHeaderTagged) {
        status = m_message->ReceiveTagged(&connection);
        // The version fields are compared only after a complete read; a failed one falls through
        // to the common check below.
        if (status == PX_NORMAL_COMPLETION &&
            !PXVersionAccepted(m_message->m_requestedMajor, m_message->m_requestedMinor)) {
            theLog.LogError(fn,
                            "Requested protocol version (Major: %d, Minor: %d) higher than clients's protocol version "
                            "(Major: %d, Minor: %d)",
                            m_message->m_requestedMajor, m_message->m_requestedMinor, 1, 0);
            m_status = static_cast<PX_STATUS>(m_message->m_status);
            return false;
        }
    } else {
        theLog.LogError(fn, "Unknown message type received: %d, shutting down connection.", type);
        m_status = PX_CONNECTION_FAILED;
        return false;
    }
    if (status != PX_NORMAL_COMPLETION) {
        theLog.LogError(fn, "Unable to read header response message to server: (%d)%s", status,
                        PXToolkit::ErrorMessage(status));
        m_status = status;
        return false;
    }
    // Only the tagged form is judged by the status the server put into it. The message is dropped
    // here because it brings no headers to parse.
    if (type == kHeaderTagged && m_message->m_status != PX_NORMAL_COMPLETION) {
        if (m_message->m_status == PX_OFFLINE_DATA) theLog.LogInfo(fn, "Please request later, Image is offline!");
        m_status = static_cast<PX_STATUS>(m_message->m_status);
        m_message.reset();
        return false;
    }
    connection.Close();
    // A handle chosen by an earlier GetHeader belongs to the previous set of headers, so the
    // choice is cleared before m_preprocess is replaced. If reading or parsing fails, m_preprocess
    // goes back to null and GetHeader then refuses every index.
    m_current = -1;
    m_preprocess = std::make_unique<PXPreprocess>();
    if (!m_preprocess->ReadHeaders(m_message->m_headers.data(), m_message->m_headers.size())) {
        theLog.LogError(fn, "Unable to process the header files!");
        m_preprocess.reset();
        m_status = PX_DICOM_ERROR;
        return false;
    }
    if ((status = m_preprocess->ParseHeaders()) != PX_NORMAL_COMPLETION) {
        theLog.LogError(fn, "Unable to parse the header files: %s", PXToolkit::ErrorMessage(status));
        m_preprocess.reset();
        m_status = status;
        return false;
    }
    theLog.LogInfo(fn, "Completed receiving and processing headers from server.");
    m_status = PX_NORMAL_COMPLETION;
    return true;
}

// The old choice is cleared first, so a refused index leaves m_current at -1 and not on the
// earlier header. With 3 headers, 0 to 2 are accepted while -1 and 3 return false. An entry whose
// own handle is -1 also counts as a failure.
bool PXQuery::GetHeader(int index) {
    m_current = -1;
    if (!m_preprocess || index < 0 || index >= GetHeaderListSize()) return false;
    m_current = m_preprocess->At(static_cast<std::size_t>(index))->m_message;
    return m_current != -1;
}

// Reads all values of a tag into one string, joined by the DICOM separator, a backslash. An absent
// or empty tag is no error: the result is true with an empty buffer, and only *isNull tells a null
// value from those cases. After an error a usable buffer holds the empty string, because the text
// is copied into it only at the end.
bool PXQuery::GetTag(int message, unsigned long tag, char* buffer, unsigned size, bool* isNull) {
    if (!buffer || size == 0) return false;
    buffer[0] = 0;
    if (isNull) *isNull = false;
    if (message == -1) return false;
    int count = 0;
    uint32_t t = static_cast<uint32_t>(tag);
    DK_STATUS s = DK_Get_Value_Count(message, t, &count);
    if (s == DK_NULL_VALUE) {
        if (isNull) *isNull = true;
        return true;
    }
    if (s == DK_INVALID_TAG || s == DK_EMPTY_VALUE || (s == DK_NORMAL_COMPLETION && count == 0)) return true;
    if (s != DK_NORMAL_COMPLETION) {
        theLog.LogError("PXQuery::GetTag", "Error returned from DK_Get_Value_Count: %s", DK_Error_Message(s));
        return false;
    }
    std::string text;
    std::vector<char> value(size);
    for (int i = 0; i < count; ++i) {
        s = i == 0 ? DK_Get_Value_To_String(message, t, static_cast<int>(size), value.data())
                   : DK_Get_Next_Value_To_String(message, t, static_cast<int>(size), value.data());
        // A null among several values keeps its place as an empty piece, so A, null, B becomes
        // A\\B and positions still match.
        if (s == DK_NULL_VALUE) value[0] = 0;
        else if (s != DK_NORMAL_COMPLETION) {
            theLog.LogError("PXQuery::GetTag", "DK_Get_(Next_)Value_To_String failed at tag %lx: %s.", tag,
                            DK_Error_Message(s));
            return false;
        }
        if (i) text += '\\';
        text += value.data();
    }
    std::snprintf(buffer, size, "%s", text.c_str());
    return true;
}

// Starts a walk over the values of a tag, to be continued with GetNextItemID on the same message
// and tag. PX_TAG_NOT_FOUND covers an absent and an empty tag, so a caller can tell "nothing
// there" from a real failure.
PX_STATUS PXQuery::GetFirstItemID(int message, unsigned long tag, int* item) {
    if (message == -1) return PX_DICOM_ERROR;
    DK_STATUS s = DK_Get_Value_To_Int(message, static_cast<uint32_t>(tag), item);
    if (s == DK_NORMAL_COMPLETION) return PX_NORMAL_COMPLETION;
    return s == DK_INVALID_TAG || s == DK_EMPTY_VALUE ? PX_TAG_NOT_FOUND : PX_DICOM_ERROR;
}

// PX_NO_MORE_VALUES is the normal end of the walk: with two values, GetFirstItemID gives the
// first, one call here gives the second, and the call after that gives this code.
PX_STATUS PXQuery::GetNextItemID(int message, unsigned long tag, int* item) {
    if (message == -1) return PX_DICOM_ERROR;
    DK_STATUS s = DK_Get_Next_Value_To_Int(message, static_cast<uint32_t>(tag), item);
    if (s == DK_NORMAL_COMPLETION) return PX_NORMAL_COMPLETION;
    if (s == DK_NO_MORE_VALUES) return PX_NO_MORE_VALUES;
    return s == DK_INVALID_TAG || s == DK_EMPTY_VALUE ? PX_TAG_NOT_FOUND : PX_DICOM_ERROR;
}
