/*
 * Holds the texts of one send or retrieve request and turns them into a flat XML element and back
 * with libxml2. m_nRetrieving chooses between two element tables, and the same table drives both
 * writing and reading, so the two directions stay in step. Inside the object the texts are 8-bit;
 * they pass through ToUtf8 on the way into libxml2 and through FromUtf8 on the way out. The
 * patient's name travels as three-digit groups, one for each byte. Copies take the request but not
 * the state of its run.
 */
#include "korvia/studyservices/RequestObject.h"

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlerror.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <memory>

#include "korvia/sitebase/Log.h"

namespace korvia::studyservices {

namespace {

constexpr const char* kPackage = "CRequestObjectInfo::PackageSendingObject";
constexpr const char* kParse = "CRequestObjectInfo::ParseSendingObject";
constexpr const char* kInvalidPointer = "Invalid pointer";

// Frees the document with the nodes linked into it, on each return path of the callers.
struct DocFree {
    void operator()(xmlDoc* doc) const { xmlFreeDoc(doc); }
};
using Doc = std::unique_ptr<xmlDoc, DocFree>;

// The request's texts are 8-bit texts of the ANSI code page (Latin-1 here); the XML is UTF-8.
std::string ToUtf8(const std::string& text) {
    std::string out;
    // The loop variable must be unsigned, or bytes from 0x80 up would be negative where char is
    // signed and pass as ASCII. Example: 0xE9 becomes 0xC3 0xA9.
    for (unsigned char c : text) {
        if (c < 0x80) {
            out += static_cast<char>(c);
        } else {
            out += static_cast<char>(0xC0 | (c >> 6));
            out += static_cast<char>(0x80 | (c & 0x3F));
        }
    }
    return out;
}

// The first byte gives the length and the high bits, each following byte six more: 0xC3 0xA9 gives
// 3 and 0x29, together 0xE9. A character above 0xFF has no 8-bit form and becomes one '?'. A
// sequence cut off by the end of the text is decoded from the bytes there are, without reading
// past them.
std::string FromUtf8(const std::string& text) {
    std::string out;
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        std::size_t length = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : 2;
        unsigned code = length == 1 ? c : c & (0x3F >> (length - 1));
        for (std::size_t k = 1; k < length && i + k < text.size(); ++k)
            code = (code << 6) | (static_cast<unsigned char>(text[i + k]) & 0x3F);
        out += code <= 0xFF ? static_cast<char>(code) : '?';
        i += length;
    }
    return out;
}

// Ties an element name to the member that holds its text, so loops can write, read and compare the
// members.
struct Element {
    const char* name;
    std::string CRequestObjectInfo::*member;
};

// The elements of a sending object in the order they are written. Parsing demands each of them, so
// an entry added here makes messages without it fail. operator== also compares by this table.
const Element kSendingElements[] = {
    {"RemoteAETitle", &CRequestObjectInfo::m_strRemoteAETitle},
    {"HostName", &CRequestObjectInfo::m_strHostName},
    {"Port", &CRequestObjectInfo::m_strPort},
    {"Encrypt", &CRequestObjectInfo::m_strEncrypt},
    {"Level", &CRequestObjectInfo::m_strLevel},
    {"Priority", &CRequestObjectInfo::m_strPriority},
    {"PatientsName", &CRequestObjectInfo::m_strPatientsName},
    {"PatientID", &CRequestObjectInfo::m_strPatientID},
    {"StudyUID", &CRequestObjectInfo::m_strStudyUID},
    {"SeriesUID", &CRequestObjectInfo::m_strSeriesUID},
    {"SOPUID", &CRequestObjectInfo::m_strSOPUID},
    {"SendTempFile", &CRequestObjectInfo::m_strSendTempFile},
};

// A retrieve carries the local AE title but no patient data, encryption, priority or temporary
// file; parsing one leaves those members as they were.
const Element kRetrievingElements[] = {
    {"RemoteAETitle", &CRequestObjectInfo::m_strRemoteAETitle},
    {"HostName", &CRequestObjectInfo::m_strHostName},
    {"Port", &CRequestObjectInfo::m_strPort},
    {"Level", &CRequestObjectInfo::m_strLevel},
    {"LocalAETitle", &CRequestObjectInfo::m_strLocalAETitle},
    {"StudyUID", &CRequestObjectInfo::m_strStudyUID},
    {"SeriesUID", &CRequestObjectInfo::m_strSeriesUID},
    {"SOPUID", &CRequestObjectInfo::m_strSOPUID},
};

// Looks at direct children only and returns the first match. The type test passes over the text
// nodes that blanks between elements produce.
xmlNode* ChildElement(xmlNode* parent, const char* name) {
    for (xmlNode* n = parent->children; n; n = n->next)
        if (n->type == XML_ELEMENT_NODE && xmlStrEqual(n->name, reinterpret_cast<const xmlChar*>(name))) return n;
    return nullptr;
}

// xmlNodeGetContent hands over a copy that the caller must free; it is taken into a string first.
// An empty element gives an empty text.
std::string Content(xmlNode* node) {
    xmlChar* text = xmlNodeGetContent(node);
    std::string value = text ? reinterpret_cast<const char*>(text) : "";
    xmlFree(text);
    return FromUtf8(value);
}

void LogMisc(const std::string& line) { sitebase::Log(line, sitebase::MISC); }

}  // namespace

CRequestObjectInfo::CRequestObjectInfo() = default;

// The form for sending: twelve texts and no local AE title.
CRequestObjectInfo::CRequestObjectInfo(std::string remoteAETitle, std::string hostName, std::string port,
                                       std::string encrypt, std::string level, std::string priority,
                                       std::string patientsName, std::string patientID, std::string studyUID,
                                       std::string seriesUID, std::string sopUID, std::string sendTempFile)
    : m_strRemoteAETitle(std::move(remoteAETitle)),
      m_strHostName(std::move(hostName)),
      m_strPort(std::move(port)),
      m_strEncrypt(std::move(encrypt)),
      m_strLevel(std::move(level)),
      m_strPriority(std::move(priority)),
      m_strPatientsName(std::move(patientsName)),
      m_strPatientID(std::move(patientID)),
      m_strStudyUID(std::move(studyUID)),
      m_strSeriesUID(std::move(seriesUID)),
      m_strSOPUID(std::move(sopUID)),
      m_strSendTempFile(std::move(sendTempFile)) {}

// The form for retrieving, told from the other by its eight arguments. The fourth is the local AE
// title here and the encryption there; as both are strings, the compiler does not notice a mix-up.
CRequestObjectInfo::CRequestObjectInfo(std::string remoteAETitle, std::string hostName, std::string port,
                                       std::string localAETitle, std::string level, std::string studyUID,
                                       std::string seriesUID, std::string sopUID)
    : m_strRemoteAETitle(std::move(remoteAETitle)),
      m_strLocalAETitle(std::move(localAETitle)),
      m_strHostName(std::move(hostName)),
      m_strPort(std::move(port)),
      m_strLevel(std::move(level)),
      m_strStudyUID(std::move(studyUID)),
      m_strSeriesUID(std::move(seriesUID)),
      m_strSOPUID(std::move(sopUID)),
      m_nRetrieving(1) {}

CRequestObjectInfo::CRequestObjectInfo(const CRequestObjectInfo& other) { CopyTexts(other); }

void CRequestObjectInfo::operator=(const CRequestObjectInfo& other) {
    // The test is needed: CopyTexts also resets the run state, so assigning an object to itself
    // would wipe its error message and start time.
    if (this != &other) CopyTexts(other);
}

void CRequestObjectInfo::CopyTexts(const CRequestObjectInfo& other) {
    m_strRemoteAETitle = other.m_strRemoteAETitle;
    m_strLocalAETitle = other.m_strLocalAETitle;
    m_strHostName = other.m_strHostName;
    m_strPort = other.m_strPort;
    m_strEncrypt = other.m_strEncrypt;
    m_strLevel = other.m_strLevel;
    m_strPriority = other.m_strPriority;
    m_strPatientsName = other.m_strPatientsName;
    m_strPatientID = other.m_strPatientID;
    m_strStudyUID = other.m_strStudyUID;
    m_strSeriesUID = other.m_strSeriesUID;
    m_strSOPUID = other.m_strSOPUID;
    m_strSendTempFile = other.m_strSendTempFile;
    m_nRetrieving = other.m_nRetrieving;
    // A copy is a request not yet started: the start time, the taken mark and the error message
    // are reset rather than copied.
    m_nStartTime = -1;
    m_bTaken = 0;
    m_strErrorMessage.clear();
}

// The sending table and the local AE title together cover the texts that CopyTexts copies. Start
// time, taken mark and error message do not count, so a copy equals its source even after the
// source has run.
bool CRequestObjectInfo::operator==(const CRequestObjectInfo& other) const {
    for (const Element& e : kSendingElements)
        if (this->*e.member != other.*e.member) return false;
    return m_strLocalAETitle == other.m_strLocalAETitle && m_nRetrieving == other.m_nRetrieving;
}

// Appends three characters for each byte and does not clear digits first. "AB" gives "065066";
// 0xE9 is -23 as a signed byte and gives "-23"; 0xFF gives "-01".
void CRequestObjectInfo::ConvertString2DigitalString(const std::string& text, std::string& digits) {
    for (char c : text) {
        char group[8];
        int value = static_cast<signed char>(c);
        // Bytes 0x80 to 0x9C would take four characters in the signed form; their unsigned
        // value (128 to 156) keeps three and reads back to the same byte.
        if (value < -99) value += 256;
        std::snprintf(group, sizeof group, "%03d", value);
        digits += group;
    }
}

// Appends to text, one byte for each group. The mask brings signed groups back: "-23" is -23, and
// its low eight bits are 0xE9. One or two characters left at the end are ignored.
void CRequestObjectInfo::ConvertDigitalString2String(const std::string& digits, std::string& text) {
    for (std::size_t i = 0; i + 3 <= digits.size(); i += 3) {
        std::string group = digits.substr(i, 3);
        text += static_cast<char>(std::atoi(group.c_str()) & 0xFF);
    }
}

// Writes xml only on success; on failure it returns false with the reason in m_strErrorMessage,
// and the caller's string keeps its old content.
bool CRequestObjectInfo::PackageSendingObject(std::string& xml) {
    Doc doc(xmlNewDoc(reinterpret_cast<const xmlChar*>("1.0")));
    if (!doc) {
        // Saved before logging, which may itself change errno.
        int code = errno;
        LogMisc(std::string(kPackage) + ". Unknown error.");
        char text[64];
        std::snprintf(text, sizeof text, "Error code = %d.", code);
        m_strErrorMessage = text;
        return false;
    }
    bool retrieving = m_nRetrieving != 0;
    xmlNode* root = xmlNewDocNode(doc.get(), nullptr,
                                  reinterpret_cast<const xmlChar*>(retrieving ? "RetrievingObject" : "SendingObject"),
                                  nullptr);
    // From here the document owns the root, so freeing the document frees the whole tree.
    xmlDocSetRootElement(doc.get(), root);
    auto add = [&](const Element& e) {
        std::string value = this->*e.member;
        if (e.member == &CRequestObjectInfo::m_strPatientsName) {
            // The conversion appends, so the plain name copied above must go first.
            value.clear();
            ConvertString2DigitalString(m_strPatientsName, value);
        }
        // xmlNewTextChild escapes the text as XML requires
        return xmlNewTextChild(root, nullptr, reinterpret_cast<const xmlChar*>(e.name),
                               reinterpret_cast<const xmlChar*>(ToUtf8(value).c_str())) != nullptr;
    };
    bool ok = root != nullptr;
    if (retrieving) {
        // After the first failure the && skips the remaining elements.
        for (const Element& e : kRetrievingElements) ok = ok && add(e);
    } else {
        for (const Element& e : kSendingElements) ok = ok && add(e);
    }
    // Stays null when an element could not be added, so the branch below handles that failure
    // together with those of the buffer and the dump.
    xmlBuffer* buffer = ok ? xmlBufferCreate() : nullptr;
    // Dumps the root element rather than the document, so the result has no XML declaration, and
    // with format 0 no indentation.
    if (!buffer || xmlNodeDump(buffer, doc.get(), root, 0, 0) < 0) {
        if (buffer) xmlBufferFree(buffer);
        LogMisc(std::string(kPackage) + " --> Out of memory");
        m_strErrorMessage = "Out of memory";
        return false;
    }
    xml = FromUtf8(reinterpret_cast<const char*>(xmlBufferContent(buffer)));
    xmlBufferFree(buffer);
    return true;
}

// Fills the object from either kind of message and sets m_nRetrieving to match. m_strErrorMessage
// is not cleared on success, so it tells something only after a false return.
bool CRequestObjectInfo::ParseSendingObject(const std::string& xml) {
    std::string utf8 = ToUtf8(xml);
    // libxml2 keeps its last error between calls; without the reset an old one could be reported
    // for this text.
    xmlResetLastError();
    // The encoding is given outright because the bytes were just converted, whatever a declaration
    // in the text says. NONET forbids fetching over the network; the other two options stop
    // libxml2 from printing errors, which are still recorded for xmlGetLastError.
    Doc doc(xmlReadMemory(utf8.data(), static_cast<int>(utf8.size()), nullptr, "UTF-8",
                          XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING));
    if (!doc) {
        const xmlError* error = xmlGetLastError();
        std::string reason = error && error->message ? error->message : "unknown error";
        while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r')) reason.pop_back();
        long line = error ? error->line : 0;
        long column = error ? error->int2 : 0;
        unsigned code = error ? static_cast<unsigned>(error->code) : 0;
        const char* kDetail = "\nError:\nCode = 0x%x\nSource = Line: %ld; Char: %ld\nError Description = %s.\n xml string = %s.";
        std::string format = std::string(kParse) + "--> " + kDetail;
        // A first call without a buffer measures the text, a second writes it. The extra byte is
        // for the terminator, which the resize then cuts off.
        int size = std::snprintf(nullptr, 0, format.c_str(), code, line, column, reason.c_str(), xml.c_str());
        std::string text(static_cast<std::size_t>(size) + 1, '\0');
        std::snprintf(text.data(), text.size(), format.c_str(), code, line, column, reason.c_str(), xml.c_str());
        text.resize(static_cast<std::size_t>(size));
        LogMisc(text);
        // The same detail with another opening for the caller, so the length has to be measured
        // again.
        format = std::string("Unable to parse sending object -> ") + kDetail;
        size = std::snprintf(nullptr, 0, format.c_str(), code, line, column, reason.c_str(), xml.c_str());
        m_strErrorMessage.assign(static_cast<std::size_t>(size) + 1, '\0');
        std::snprintf(m_strErrorMessage.data(), m_strErrorMessage.size(), format.c_str(), code, line, column,
                      reason.c_str(), xml.c_str());
        m_strErrorMessage.resize(static_cast<std::size_t>(size));
        return false;
    }
    xmlNode* root = xmlDocGetRootElement(doc.get());
    if (!root) return false;
    // Logs and notes the missing element and returns false for the caller to pass on. Members read
    // before it keep their new values: without Level, a sending object has already replaced
    // RemoteAETitle, HostName, Port and Encrypt.
    auto missing = [&](const char* name) {
        LogMisc(std::string(kParse) + " --> " + kInvalidPointer + " (element \"" + name + "\" is missing)");
        m_strErrorMessage = std::string(kInvalidPointer) + " (element \"" + name + "\" is missing)";
        return false;
    };
    bool sending = xmlStrEqual(root->name, reinterpret_cast<const xmlChar*>("SendingObject"));
    // A root of neither kind is reported as a missing RetrievingObject.
    if (!sending && !xmlStrEqual(root->name, reinterpret_cast<const xmlChar*>("RetrievingObject")))
        return missing("RetrievingObject");
    if (sending) {
        for (const Element& e : kSendingElements) {
            xmlNode* node = ChildElement(root, e.name);
            if (!node) return missing(e.name);
            std::string value = Content(node);
            if (e.member == &CRequestObjectInfo::m_strPatientsName) {
                // The name arrives as digit groups, and the conversion appends: "065066" must
                // replace the old name with "AB", not extend it.
                m_strPatientsName.clear();
                ConvertDigitalString2String(value, m_strPatientsName);
            } else {
                this->*e.member = value;
            }
        }
        // Set after the last element, so a failed parse leaves the earlier kind in place.
        m_nRetrieving = 0;
    } else {
        for (const Element& e : kRetrievingElements) {
            xmlNode* node = ChildElement(root, e.name);
            if (!node) return missing(e.name);
            this->*e.member = Content(node);
        }
        m_nRetrieving = 1;
    }
    return true;
}

}  // namespace korvia::studyservices
