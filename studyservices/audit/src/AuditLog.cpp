/*
 * Turns audit events into XML messages and sends them over a loopback TCP connection, steered by
 * process-wide settings read from the registry. An entry goes from AuditLogClient, which drops
 * repeats, to AuditLog, which checks the audit level, then through AuditMessageXMLPackager for its
 * text and AuditorClient for delivery. AuditLog::Connect has to run before an entry can be
 * written, since it creates the client and the packager. The settings live in one locked State
 * that a detached watcher thread reloads whenever a save signals a named event. Failures reach the
 * caller as KorviaException, which does not derive from std::exception, so a handler for the
 * standard type misses them.
 */
#include "korvia/audit/AuditLog.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <optional>
#include <thread>

#include <libxml/parser.h>
#include <libxml/xpath.h>

#include "korvia/platform/DataRoot.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/platform/NamedEvent.h"
#include "korvia/sitebase/DicomText.h"

namespace korvia::audit {

namespace {

constexpr const char* kLoopbackHost = "127.0.0.1";
constexpr const char* kServiceSuffix = "/AuditHost";

// The settings shared by the whole process; `lock` guards the other members, and the getters copy
// a value out under it.
struct State {
    std::mutex lock;
    // Auditing counts as on until a load says otherwise, and a load that can't read the level sets
    // it back to on.
    bool auditOn = true;
    // The "Auditor URI" value as last loaded; empty before the first load and after one that could
    // not read it.
    std::string address;
    std::string sourceID = "korvia";
    // Created once by StartWatcher and kept open from then on; SaveAuditSettings signals through
    // it.
    std::optional<platform::NamedEvent> event;
    // True once a watcher has been claimed, which keeps a process to one such thread however often
    // the settings are loaded.
    bool watcher = false;
};

State& Shared() {
    // Allocated and not freed on purpose: a static object would be destroyed at exit while the
    // detached watcher may still lock its mutex.
    static State* state = new State;  // lives to the end of the process, past the watcher
    return *state;
}

// Builds the tail of an error detail. `code` prints in decimal and errno in hexadecimal, so an
// errno of 13 shows as d.
std::string CodeLines(int code) {
    char text[96];
    std::snprintf(text, sizeof text, "\nThe returned code is: %d\nThe last error is: %x", code, errno);
    return text;
}

void Load();

// Makes sure the event exists and one thread waits on it; later calls return at the flag. Throws
// when the event or the thread can't be made.
void StartWatcher() {
    State& s = Shared();
    std::string name;
    {
        std::lock_guard<std::mutex> hold(s.lock);
        if (s.watcher) return;
        // The name is fixed by the source ID at the first start, for example "korviaEvent"; a
        // later SetSourceID does not move the watcher to another event. Processes hear each
        // other's saves when they started with the same source ID.
        name = s.sourceID + "Event";
        if (!s.event) {
            // Manual reset keeps the event set until SaveAuditSettings resets it, so one waiter
            // waking does not use up the signal for the others.
            s.event = platform::NamedEvent::Create(name, platform::EventReset::Manual);
            if (!s.event) throw KorviaException("Failed to create Audit Settings Event.");
        }
        // Claimed under the lock before the thread exists, so that two callers at once can't both
        // start one.
        s.watcher = true;
    }
    try {
        // The thread gets its own copy of the name and opens its own handle, so it waits without
        // holding the state's lock.
        std::thread([name] {
            auto event = platform::NamedEvent::Open(name);
            if (!event) return;
            for (;;) {
                if (event->Wait() == platform::WaitResult::Failed) return;
                try {
                    Load();
                } catch (const KorviaException&) {
                    // the settings keep what the failed load set
                }
                // Longer than the 2000 ms for which a save keeps the event set. A load at 0 s
                // sleeps until 3 s, the event is reset at 2 s, and the next Wait blocks again;
                // without the pause the loop would reload over and over while the event is set.
                std::this_thread::sleep_for(std::chrono::milliseconds(3000));
            }
        }).detach();
    } catch (const std::system_error&) {
        std::lock_guard<std::mutex> hold(s.lock);
        // Gives the claim back so that the next call tries again; the event already created is
        // reused then.
        s.watcher = false;
        throw KorviaException("The Audit settings thread failed to start.");
    }
}

// Reads the level first and the address second, and stores each as it goes, so a throw halfway
// leaves a defined state. No key: auditing on and no address. No level: auditing on and the
// address as it was. No address: the level just read and an empty address.
void Load() {
    State& s = Shared();
    auto key = platform::RegistryKey::Open(platform::Hive::LocalMachine, kAdminKey);
    std::lock_guard<std::mutex> hold(s.lock);
    if (!key) {
        s.auditOn = true;
        s.address.clear();
        throw KorviaException("Unable to read the Audit settings from the Registry.",
                              std::string("AuditSettings::LoadSettings --> RegOpenKeyEx() failed.\nThe key is: ") +
                                  kAdminKey + CodeLines(2));
    }
    auto level = key->GetDword("Audit Level");
    if (!level) {
        s.auditOn = true;
        throw KorviaException("Unable to read the Audit Level from the Registry.",
                              "AuditSettings::LoadSettings --> RegQueryValueEx() failed.\nThe key is: Audit Level" +
                                  CodeLines(2));
    }
    // Any value other than 0 turns auditing on.
    s.auditOn = *level != 0;
    auto uri = key->GetString("Auditor URI");
    if (!uri) {
        s.address.clear();
        throw KorviaException("Unable to read the Audit Channel from the Registry.",
                              "AuditSettings::LoadSettings --> RegQueryValueEx() failed.\nThe key is: Auditor URI" +
                                  CodeLines(2));
    }
    s.address = uri->substr(0, 259);
}

// One XPath context for all the look-ups in a message: making one registers every XPath
// function anew, which costs more than the look-up.
class XPath {
public:
    // The context refers to the document without owning it, so the document has to outlive this
    // object.
    explicit XPath(xmlDocPtr doc) : context_(xmlXPathNewContext(doc)) {}
    ~XPath() { xmlXPathFreeContext(context_); }
    XPath(const XPath&) = delete;
    XPath& operator=(const XPath&) = delete;

    // From `context`, or from the document when it is null.
    xmlXPathObjectPtr Select(xmlNodePtr context, const char* path) {
        // A context that could not be made gives null, which callers treat like an expression that
        // selected nothing.
        if (!context_) return nullptr;
        context_->node = context;
        return xmlXPathEvalExpression(reinterpret_cast<const xmlChar*>(path), context_);
    }

private:
    xmlXPathContextPtr context_;
};

// Sets the value of the first attribute or element the expression selects.
// An attribute (by name) of an element, or the element's text when the name is empty.
struct Field {
    xmlNodePtr element = nullptr;  // null: the template has no such field
    std::string attribute;
};

// Resolves a path to its first match and throws when there is none. An attribute is kept as its
// parent element plus its name, because xmlSetProp needs those two. The element belongs to the
// document, so a Field is valid only as long as that document and that element exist.
Field FindField(XPath& xpath, xmlNodePtr context, const char* path) {
    xmlXPathObjectPtr found = xpath.Select(context, path);
    xmlNodePtr node = found && found->nodesetval && found->nodesetval->nodeNr > 0 ? found->nodesetval->nodeTab[0]
                                                                                   : nullptr;
    Field field;
    if (node && node->type == XML_ATTRIBUTE_NODE && node->parent && node->name && node->name[0]) {
        field.element = node->parent;
        field.attribute = reinterpret_cast<const char*>(node->name);
    } else if (node && node->type == XML_ELEMENT_NODE) {
        field.element = node;
    }
    // Frees the result list but not the nodes in it, and comes before the throw so that a failed
    // look-up does not leak; a null result is accepted.
    xmlXPathFreeObject(found);
    if (!field.element) throw KorviaException("Unable to set attribute.", "AuditMessageXMLPackager::SetAttribute failed");
    return field;
}

// Replaces the old value instead of adding to it, which lets the same Field be filled again for
// the next entry.
void SetField(const Field& field, const std::string& value) {
    const auto* text = reinterpret_cast<const xmlChar*>(value.c_str());
    if (!field.attribute.empty()) {
        // the value is taken as text, not markup
        xmlSetProp(field.element, reinterpret_cast<const xmlChar*>(field.attribute.c_str()), text);
    } else {
        // Emptied first and then added to, because xmlNodeSetContent would parse the text for
        // entity references. Given through xmlNodeAddContent, a name such as "A&B" is plain text
        // and is escaped when the document is written out.
        xmlNodeSetContent(field.element, nullptr);
        xmlNodeAddContent(field.element, text);
    }
}

void SetValue(XPath& xpath, xmlNodePtr context, const char* path, const std::string& value) {
    SetField(FindField(xpath, context, path), value);
}

std::string ToText(xmlDocPtr doc) {
    xmlChar* bytes = nullptr;
    int size = 0;
    xmlDocDumpMemoryEnc(doc, &bytes, &size, "UTF-8");
    std::string text(reinterpret_cast<const char*>(bytes), static_cast<std::size_t>(size));
    // libxml2 allocated the buffer, so it goes back through xmlFree once the string has its copy.
    xmlFree(bytes);
    return text;
}

// Frees a copied document on every way out, including a throw from a field look-up.
struct DocCopy {
    xmlDocPtr doc;
    ~DocCopy() { xmlFreeDoc(doc); }
};

}  // namespace

std::string AuditPrefix() { return std::string("tcp://") + kLoopbackHost + ":"; }

// The watcher starts before the first read, so a process whose first load throws still picks up
// settings saved later.
void AuditSettings::LoadSettings() {
    StartWatcher();
    Load();
}

// Writes both values before it signals, so that a watcher woken by the event finds the pair
// complete. The settings of this process change through its own watcher, not directly here. The
// call blocks for about two seconds while the event stays set.
void AuditSettings::SaveAuditSettings(bool auditOn, const std::string& port) {
    auto key = platform::RegistryKey::Create(platform::Hive::LocalMachine, kAdminKey);
    if (!key)
        throw KorviaException("Unable to save the Audit settings into the Registry.",
                              "AuditSettings::SaveAuditSettings --> RegOpenKeyEx() failed");
    // A non-zero result from a setter counts as failure.
    if (key->SetDword("Audit Level", auditOn ? 1 : 0))
        throw KorviaException("Unable to save the Audit level into the Registry.",
                              "AuditSettings::SaveAuditSettings --> RegSetValueEx() failed");
    std::string address = (AuditPrefix() + port.substr(0, 4) + kServiceSuffix).substr(0, 63);
    if (key->SetString("Auditor URI", address))
        throw KorviaException("Unable to save the Auditor URI into the Registry.",
                              "AuditSettings::SaveAuditSettings --> RegSetValueEx() failed");
    // Needed when this process has not loaded any settings yet: the event to signal is created
    // here.
    StartWatcher();
    State& s = Shared();
    if (s.event) {
        s.event->Set();
        std::this_thread::sleep_for(std::chrono::milliseconds(2000));
        s.event->Reset();
    }
}

bool AuditSettings::GetAuditLevel() {
    std::lock_guard<std::mutex> hold(Shared().lock);
    return Shared().auditOn;
}

std::string AuditSettings::GetAuditorURI() {
    std::lock_guard<std::mutex> hold(Shared().lock);
    return Shared().address;
}

// Cuts the port out from between the prefix and the suffix. The prefix is 16 characters, so with a
// port of 4000 the suffix starts at 20 and characters 16 to 19 are returned. An address without
// either part gives an empty string.
std::string AuditSettings::GetAuditorPort() {
    std::string address = GetAuditorURI();
    std::string prefix = AuditPrefix();
    std::size_t start = address.find(prefix);
    if (start == std::string::npos) return {};
    start += prefix.size();
    std::size_t end = address.find(kServiceSuffix, start);
    return end == std::string::npos ? std::string() : address.substr(start, end - start);
}

void AuditSettings::SetSourceID(const std::string& source) {
    std::lock_guard<std::mutex> hold(Shared().lock);
    Shared().sourceID = source;
}

std::string AuditSettings::GetSourceID() {
    std::lock_guard<std::mutex> hold(Shared().lock);
    return Shared().sourceID;
}

// ---- packager ----

std::string AuditMessageXMLPackager::TemplatePath() {
    return (platform::ShareDir() / "XML" / "AuditMessageTemplate.xml").string();
}

// The object entry's fields, in the order they are filled: a path from the document (-1) or from
// its first (0) or second (1) participant object.
enum { kDateTime, kEventID, kOutcome, kUserID, kSourceID, kObject1, kAccession, kObject2, kName, kFieldCount };
// Indexed by the enum above, and PackageMessage lists its values in the same order; a field added
// or moved has to change in all three places. Of the four texts, the first two go to the first
// participant object and the last two to the second.
constexpr struct {
    int object;
    const char* path;
} kObjectEntryFields[kFieldCount] = {
    {-1, "//EventIdentification/@EventDateTime"},
    {-1, "//EventIdentification/EventID/@code"},
    {-1, "//EventIdentification/@EventOutcomeIndicator"},
    {-1, "//ActiveParticipant/@UserID"},
    {-1, "//AuditSourceIdentification/@AuditSourceID"},
    {0, "@ParticipantObjectID"},
    {0, "ParticipantObjectDescription/Accession/@Number"},
    {1, "@ParticipantObjectID"},
    {1, "ParticipantObjectName"},
};

// A parsed document that is refilled for each entry, with pointers straight to its fields, so that
// neither a copy nor an XPath search is needed per entry.
struct AuditMessageXMLPackager::Filled {
    // Declared first, so it is already built when a look-up in the constructor throws, and its
    // destructor then frees the document.
    DocCopy copy{nullptr};
    Field fields[kFieldCount];
    std::mutex lock;  // callers on several threads share one packager

    // Finds the fields in a copy of the template; throws when it lacks one.
    explicit Filled(xmlDocPtr templateDoc) : copy{xmlCopyDoc(templateDoc, 1)} {
        if (!copy.doc)
            throw KorviaException("Unable to copy the XML Audit template.", "AuditMessageXMLPackager::PackageMessage failed");
        XPath xpath(copy.doc);
        xmlNodePtr objects[2] = {nullptr, nullptr};
        for (int i = 0; i < kFieldCount; ++i) {
            int object = kObjectEntryFields[i].object;
            // The two participant objects are looked up once, at the first field that needs them
            // (kObject1), and serve the remaining object fields as context.
            if (object >= 0 && !objects[0]) {
                xmlXPathObjectPtr found = xpath.Select(nullptr, "//ParticipantObjectIdentification");
                bool two = found && found->nodesetval && found->nodesetval->nodeNr >= 2;
                if (two) objects[0] = found->nodesetval->nodeTab[0], objects[1] = found->nodesetval->nodeTab[1];
                xmlXPathFreeObject(found);
                if (!two)
                    throw KorviaException("The template contains less than two ParticipantObjectID XML nodes.",
                                          "AuditMessageXMLPackager::PackageMessage failed");
            }
            fields[i] = FindField(xpath, object >= 0 ? objects[object] : nullptr, kObjectEntryFields[i].path);
        }
    }
};

AuditMessageXMLPackager::AuditMessageXMLPackager() {
    // XML_PARSE_NONET keeps the parser from fetching anything over the network; the other two
    // flags keep it from printing, as a failure is reported by the exception below.
    m_template = xmlReadFile(TemplatePath().c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!m_template)
        throw KorviaException("Unable to load the XML Audit template file.",
                              "AuditMessageXMLPackager::LoadMessageTemplate --> mspMsgTemplate->load failed");
    PrepareObjectEntry();
}

// The prepared object entry holds its own copy of the document, so freeing the template first does
// not touch it.
AuditMessageXMLPackager::~AuditMessageXMLPackager() { xmlFreeDoc(m_template); }

// Left null when the template lacks a field: each such entry then says which.
void AuditMessageXMLPackager::PrepareObjectEntry() {
    // The failure is held back because entries with an event type don't use the participant fields
    // and can still be packaged from such a template.
    try {
        m_objectEntry = std::make_unique<Filled>(m_template);
    } catch (const KorviaException&) {
        m_objectEntry.reset();
    }
}

// Splits the offset into hours and minutes without sign and writes the sign apart. 19800 s is 330
// minutes, so "+05:30"; -12600 s is -210 minutes, hours -3 and rest 30, so "-03:30"; -1800 s has
// hours 0 and still gives "-00:30".
std::string AuditMessageXMLPackager::FormatDateTime(const struct tm& local, long offsetSeconds) {
    long minutes = offsetSeconds / 60;
    int hours = static_cast<int>(minutes / 60);
    int rest = static_cast<int>(minutes < 0 ? -minutes % 60 : minutes % 60);
    char text[64];
    int n = std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d", local.tm_year + 1900, local.tm_mon + 1,
                          local.tm_mday, local.tm_hour, local.tm_min, local.tm_sec);
    // the sign goes with the hours also when they are zero (-00:30)
    int m = n > 0 ? std::snprintf(text + n, sizeof text - static_cast<std::size_t>(n), "%c%02d:%02d",
                                  offsetSeconds < 0 ? '-' : '+', hours < 0 ? -hours : hours, rest)
                  : -1;
    if (n <= 0 || m <= 0)
        throw KorviaException("Unable to get the system time.", "AuditMessageXMLPackager::GetCurrentDateTime failed");
    return text;
}

std::string AuditMessageXMLPackager::GetCurrentDateTime() {
    std::time_t now = std::time(nullptr);
    struct tm local {};
    if (!localtime_r(&now, &local))
        throw KorviaException("Unable to get the system time.", "AuditMessageXMLPackager::GetCurrentDateTime failed");
    // tm_gmtoff is in seconds east of UTC and includes daylight saving time, so the offset fits
    // the local time beside it.
    return FormatDateTime(local, local.tm_gmtoff);
}

std::string AuditMessageXMLPackager::PackageMessage(const std::string& userID, const std::string& sourceID,
                                                    long eventID, const std::string& text1, const std::string& text2,
                                                    const std::string& text3, const std::string& text4) {
    if (!m_template)
        throw KorviaException("The XML Audit template DOM object is NULL.",
                              "AuditMessageXMLPackager::PackageMessage --> mspMsgTemplate is NULL");
    // a copy filled anew for every entry costs more than sending it
    std::unique_ptr<Filled> fresh;
    // Normally the prepared entry. Without one, a Filled is built for this call alone, which
    // repeats the look-ups and so throws the error that names the problem.
    Filled* filled = m_objectEntry.get();
    if (!filled) filled = (fresh = std::make_unique<Filled>(m_template)).get();  // throws what it lacks
    // The document is UTF-8: a text a caller gives as an image's bytes is read as the corner
    // texts read bytes without a set, so that the message stays a well-formed document.
    auto xmlText = [](const std::string& text) {
        return sitebase::IsUtf8(text) ? text : sitebase::DicomTextToUtf8(text, "");
    };
    // Built before the lock is taken, so that text conversion does not hold up other threads. The
    // outcome of an object entry is "0" in every case.
    const std::string values[kFieldCount] = {GetCurrentDateTime(), std::to_string(eventID), "0", userID, sourceID,
                                             xmlText(text1), xmlText(text2), xmlText(text3), xmlText(text4)};
    // Held over both filling and writing out: a second thread in between would put its patient
    // into this thread's message.
    std::lock_guard<std::mutex> hold(filled->lock);
    for (int i = 0; i < kFieldCount; ++i) SetField(filled->fields[i], values[i]);
    return ToText(filled->copy.doc);
}

std::string AuditMessageXMLPackager::PackageMessage(const std::string& userID, const std::string& sourceID,
                                                    long eventID, long eventTypeCode, int outcome) {
    if (!m_template)
        throw KorviaException("The XML Audit template DOM object is NULL.",
                              "AuditMessageXMLPackager::PackageMessage --> mspMsgTemplate is NULL");
    // A new copy for each call, because participant nodes are removed from it below; doing that in
    // the prepared object entry would leave its field pointers dangling.
    DocCopy copy{xmlCopyDoc(m_template, 1)};
    xmlDocPtr doc = copy.doc;
    // Declared after the copy, so it is destroyed first and its context does not outlast the
    // document.
    XPath xpath(doc);
    SetValue(xpath, nullptr, "//EventIdentification/@EventDateTime", GetCurrentDateTime());
    SetValue(xpath, nullptr, "//EventIdentification/EventID/@code", std::to_string(eventID));
    SetValue(xpath, nullptr, "//EventIdentification/EventTypeCode/@code", std::to_string(eventTypeCode));
    SetValue(xpath, nullptr, "//EventIdentification/@EventOutcomeIndicator", std::to_string(outcome));
    SetValue(xpath, nullptr, "//ActiveParticipant/@UserID", userID);
    SetValue(xpath, nullptr, "//AuditSourceIdentification/@AuditSourceID", sourceID);
    xmlNodePtr root = xmlDocGetRootElement(doc);
    // An entry of this kind is about a user and not a study, so the template's participant objects
    // directly under the root are taken out instead of being sent with their template values.
    xmlXPathObjectPtr objects = xpath.Select(nullptr, "//ParticipantObjectIdentification");
    if (objects && objects->nodesetval) {
        for (int i = 0; i < objects->nodesetval->nodeNr; ++i) {
            xmlNodePtr node = objects->nodesetval->nodeTab[i];
            if (node->parent != root) continue;
            // xmlFreeNode does not detach a node, so it has to be unlinked first or the tree would
            // keep a pointer to freed memory.
            xmlUnlinkNode(node);
            xmlFreeNode(node);
            // xmlXPathFreeObject looks at each node left in the list, so a freed one has to be
            // cleared from it.
            objects->nodesetval->nodeTab[i] = nullptr;
        }
    }
    xmlXPathFreeObject(objects);
    return ToText(doc);
}

// ---- client of the audit service ----

AuditorClient::~AuditorClient() { Close(); }

// Checks the address and stores the port without connecting; the connection is opened by the first
// write. On a refusal the earlier port and connection stay as they were.
bool AuditorClient::Initialize(const std::string& address, std::string& error) {
    std::string prefix = AuditPrefix();
    std::size_t end = address.rfind(kServiceSuffix);
    // rfind with position 0 is a test for "starts with". An `end` at the prefix's own length means
    // that the port is empty.
    if (address.rfind(prefix, 0) != 0 || end == std::string::npos || end <= prefix.size()) {
        error = "The audit service address \"" + address + "\" is not " + prefix + "<port>" + kServiceSuffix + ".";
        return false;
    }
    std::string port = address.substr(prefix.size(), end - prefix.size());
    char* stop = nullptr;
    long value = std::strtol(port.c_str(), &stop, 10);
    // `*stop` is not the end of the string when something follows the digits, so "40a0" is
    // refused, and so are 0 and 70000.
    if (port.empty() || *stop || value <= 0 || value > 65535) {
        error = "The audit service port \"" + port + "\" is not a port number.";
        return false;
    }
    std::lock_guard<std::mutex> hold(m_lock);
    // A kept connection leads to the old port, so it is dropped when the port changes; the same
    // port keeps it.
    if (m_port != static_cast<int>(value)) Close();
    m_host = kLoopbackHost;
    m_port = static_cast<int>(value);
    return true;
}

// Resetting to -1 makes a second call do nothing and marks that there is no connection. Outside
// the destructor, callers hold m_lock.
void AuditorClient::Close() {
    if (m_socket >= 0) ::close(m_socket);
    m_socket = -1;
}

// Expects m_lock held and no open socket. m_socket is set only after connect succeeds, so a value
// of 0 or more means a connection was made.
bool AuditorClient::Open(std::string& error) {
    int s = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        error = std::string("socket: ") + std::strerror(errno);
        return false;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<std::uint16_t>(m_port));
    ::inet_pton(AF_INET, m_host.c_str(), &a.sin_addr);
    // Set before connect, because on Linux the send timeout limits connect as well; a service that
    // hangs holds the caller for about five seconds per blocked call instead of without end.
    timeval limit{5, 0};
    ::setsockopt(s, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    // Without TCP_NODELAY a small frame could wait in the kernel for the acknowledgement of the
    // one before it.
    int on = 1;
    ::setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
    if (::connect(s, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
        // The text is built before the socket is closed, since close may change errno.
        error = "Unable to reach the audit service at " + m_host + ":" + std::to_string(m_port) + ": " +
                std::strerror(errno);
        ::close(s);
        return false;
    }
    m_socket = s;
    return true;
}

bool AuditorClient::Send(const std::string& data, std::size_t from, std::size_t& sent, std::string& error) {
    sent = from;
    while (sent < data.size()) {
        // MSG_NOSIGNAL turns a write to a closed connection into an EPIPE error; otherwise SIGPIPE
        // would by default end the process. send may take only part of the data, hence the loop.
        ssize_t n = ::send(m_socket, data.data() + sent, data.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) {
            if (n < 0 && errno == EINTR) continue;
            error = std::string("Unable to send the audit message: ") + std::strerror(errno);
            // Part of a frame may already be out, so this connection can't carry another frame;
            // closing it makes the next write open a new one.
            Close();
            return false;
        }
        sent += static_cast<std::size_t>(n);
    }
    return true;
}

bool AuditorClient::WriteLogEntry(const std::string& xml, std::string& error) { return WriteLogEntries({xml}, error); }

bool AuditorClient::WriteLogEntries(const std::vector<std::string>& xmls, std::string& error) {
    std::lock_guard<std::mutex> hold(m_lock);
    if (m_port <= 0) {
        error = "The audit client is not initialized.";
        return false;
    }
    if (xmls.empty()) return true;
    // The service never writes to us: a kept connection that reads as ready has been closed by
    // it (a restart, an idle limit), and an entry sent into it would be lost.
    if (m_socket >= 0) {
        pollfd p{m_socket, POLLIN | POLLRDHUP, 0};
        // A timeout of 0 only asks and does not wait. Any result other than 0 closes the
        // connection, an error of poll itself included.
        if (::poll(&p, 1, 0) != 0) Close();
    }
    std::string frames;
    std::vector<std::size_t> starts;
    for (const std::string& xml : xmls) {
        // Remembers where each frame begins. Messages of 300 and 200 bytes become "300 " plus 300
        // bytes and "200 " plus 200 bytes, so the starts are 0 and 304. The length counts bytes,
        // not characters.
        starts.push_back(frames.size());
        frames += std::to_string(xml.size());
        frames += ' ';
        frames += xml;
    }
    // Taken after the check above and before Open, so it tells whether the first attempt runs on a
    // connection made just now; in that case there is no second attempt.
    bool fresh = m_socket < 0;
    if (fresh && !Open(error)) return false;
    std::size_t sent = 0;
    if (Send(frames, 0, sent, error)) return true;
    // a kept connection that failed gets one fresh try: the service drops a frame that its
    // closed connection cut short, so that frame goes again whole with those after it
    if (fresh || !Open(error)) return false;
    // Finds the last frame start at or before `sent`. With starts 0 and 304, a failure at 350
    // resends from 304, and one at 100 resends from 0. The first start is 0, so there is always an
    // element to step back to.
    std::size_t cut = *(std::upper_bound(starts.begin(), starts.end(), sent) - 1);
    return Send(frames, cut, sent, error);
}

// ---- audit log ----

AuditLog::~AuditLog() = default;

// May be called again: the client is kept, and with it an open connection to the same port, while
// the template is read anew. With auditing off it returns before creating either object.
void AuditLog::Connect() {
    AuditSettings::LoadSettings();
    if (!AuditSettings::GetAuditLevel()) return;
    if (!m_client) m_client = std::make_unique<AuditorClient>();
    std::string error;
    if (!m_client->Initialize(AuditSettings::GetAuditorURI(), error))
        throw KorviaException("Failed to initialize the Auditor client.", "AuditLog::Initialize --> " + error);
    m_packager = std::make_unique<AuditMessageXMLPackager>();
}

void AuditLog::WriteLogEntry(std::uint32_t eventID, std::string studyUID, std::string accession,
                             std::string patientID, std::string patientName) {
    // Asked for each entry, so auditing switched off by a save takes effect here without a new
    // Connect.
    if (!AuditSettings::GetAuditLevel()) return;
    if (!m_client) throw KorviaException("Failed to log audit event.", "The AuditClient object is NULL.");
    if (!m_packager) throw KorviaException("Failed to log audit event.", "The XML Packager object is NULL.");
    std::string xml =
        m_packager->PackageMessage(m_userID, m_sourceID, eventID, studyUID, accession, patientID, patientName);
    std::string error;
    if (!m_client->WriteLogEntry(xml, error))
        throw KorviaException("Failed to log audit event.", "AuditLog::WriteLogEntry --> " + error);
}

void AuditLog::WriteLogEntries(std::uint32_t eventID, const std::vector<ObjectTexts>& objects) {
    if (!AuditSettings::GetAuditLevel() || objects.empty()) return;
    if (!m_client) throw KorviaException("Failed to log audit event.", "The AuditClient object is NULL.");
    if (!m_packager) throw KorviaException("Failed to log audit event.", "The XML Packager object is NULL.");
    std::vector<std::string> xmls;
    xmls.reserve(objects.size());
    // All messages are built before the first is sent, so an error in packaging one of them means
    // that none goes out.
    for (const ObjectTexts& o : objects)
        xmls.push_back(m_packager->PackageMessage(m_userID, m_sourceID, eventID, o.studyUID, o.accession, o.patientID,
                                                  o.patientName));
    std::string error;
    if (!m_client->WriteLogEntries(xmls, error))
        throw KorviaException("Failed to log audit event.", "AuditLog::WriteLogEntry --> " + error);
}

// For events about a user, such as a login with its outcome; no study or patient is named in the
// message.
void AuditLog::WriteLogEntry(std::uint32_t eventID, std::uint32_t eventTypeCode, int outcome) {
    if (!AuditSettings::GetAuditLevel()) return;
    if (!m_client) throw KorviaException("Failed to log audit event.", "The AuditClient object is NULL.");
    if (!m_packager) throw KorviaException("Failed to log audit event.", "The XML Packager object is NULL.");
    std::string xml = m_packager->PackageMessage(m_userID, m_sourceID, eventID, eventTypeCode, outcome);
    std::string error;
    if (!m_client->WriteLogEntry(xml, error))
        throw KorviaException("Failed to log audit event.", "AuditLog::WriteLogEntry --> " + error);
}

AuditLogClient::AuditLogClient(const std::string& sourceID) {
    // Comes before Connect, which starts the watcher and takes the event's name from this source
    // ID. If Connect throws, the constructor fails and no client object exists.
    AuditSettings::SetSourceID(sourceID);
    m_auditLog = std::make_unique<AuditLog>();
    m_auditLog->SetSourceID(sourceID);
    m_auditLog->Connect();
}

void AuditLogClient::LogEvent(std::uint32_t eventID, const std::string& text1, const std::string& text2,
                              const std::string& text3, const std::string& text4, bool force) {
    if (!m_auditLog) return;
    // Compares with the last entry only: A, A sends one, while A, B, A sends three. `force` skips
    // the comparison, and the forced entry is then the one remembered.
    if (!force && eventID == m_lastEventID && text1 == m_lastTexts[0] && text2 == m_lastTexts[1] &&
        text3 == m_lastTexts[2] && text4 == m_lastTexts[3])
        return;
    m_lastEventID = eventID;
    m_lastTexts[0] = text1;
    m_lastTexts[1] = text2;
    m_lastTexts[2] = text3;
    m_lastTexts[3] = text4;
    m_auditLog->WriteLogEntry(eventID, text1, text2, text3, text4);
}

// Is neither compared nor remembered, so repeated logins are each written, and one between two
// equal object entries does not make the second count as new.
void AuditLogClient::LogSimpleEvent(std::uint32_t eventID, std::uint32_t eventTypeCode, int outcome) {
    if (m_auditLog) m_auditLog->WriteLogEntry(eventID, eventTypeCode, outcome);
}

// Applies to entries written from now on; the user ID is read when a message is packaged.
void AuditLogClient::SetUserName(const std::string& user) {
    if (m_auditLog) m_auditLog->SetUserID(user);
}

}  // namespace korvia::audit
