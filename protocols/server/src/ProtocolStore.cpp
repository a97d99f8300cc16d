/*
 * Answers the hanging-protocol operations from a folder of files: one XML file per protocol under
 * "protocols", and one text file of UIDs per user under "associations" and "mru". Handle is the
 * way in: it checks the size of the body, takes the mutex and picks the operation by name, and the
 * operations rely on that lock because they take none themselves. No protocol is cached, so a
 * search or a save reads the whole folder again. Changes are checked against the stored creator or
 * the named user, with administrators exempt. Files are written beside their target and renamed
 * over it.
 */
#include "korvia/protocols/ProtocolStore.h"

#include <algorithm>
#include <cctype>
#include <fstream>
#include <iterator>
#include <optional>
#include <set>
#include <unistd.h>

#include <libxml/parser.h>
#include <libxml/xmlreader.h>

#include "korvia/protocols/Com.h"
#include "korvia/protocols/HpDocument.h"
#include "korvia/protocols/Xml.h"

namespace korvia::protocols {

namespace fs = std::filesystem;

namespace {

constexpr size_t kMruLength = 10;

StoreAnswer Refuse(int status, std::string text) { return {status, std::move(text)}; }

// Counts the elements without building a tree, so a huge document is refused before it costs
// its size many times over; empty when the body may be parsed.
std::string OverBudget(const std::string& text) {
    // The cheap check comes first, so the reader below walks kMaxRequestBytes at most.
    if (text.size() > kMaxRequestBytes)
        return "The request body is larger than " + std::to_string(kMaxRequestBytes) + " bytes.";
    xmlTextReaderPtr reader = xmlReaderForMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                                 XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!reader) return {};
    std::size_t elements = 0;
    // The reader returns 0 at the end and -1 on malformed text, and both end the loop. A malformed
    // body within the limit therefore passes here, and the operation that parses it reports the
    // error with its reason.
    while (xmlTextReaderRead(reader) == 1) {
        // Start tags alone have this node type, so an element counts once. The loop stops at the
        // first element over the limit instead of reading the rest.
        if (xmlTextReaderNodeType(reader) == XML_READER_TYPE_ELEMENT && ++elements > kMaxRequestElements) break;
    }
    xmlFreeTextReader(reader);
    if (elements > kMaxRequestElements)
        return "The request holds more than " + std::to_string(kMaxRequestElements) + " elements.";
    return {};
}

std::string Lower(std::string s) {
    // The parameter is unsigned char because std::tolower is undefined for negative values, which
    // bytes above 127 would be as plain char.
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::tolower(c); });
    return s;
}

std::string Upper(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return std::toupper(c); });
    return s;
}

// ProtocolFile builds a file name from the UID, so the braced spelling is refused: it would name a
// second file for the same protocol.
bool IsGuid(const std::string& uid) { return Guid::Parse(uid).has_value() && uid.front() != '{'; }

std::optional<std::string> ReadFile(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Replaces the file whole: a reader never sees half of it.
bool WriteFile(const fs::path& file, const std::string& text) {
    std::error_code ec;
    fs::create_directories(file.parent_path(), ec);
    fs::path temp = file;
    // The temporary file lies in the target's folder, so the rename stays on one file system. The
    // process id keeps two processes on the same folder from writing to the same temporary file.
    temp += ".tmp" + std::to_string(::getpid());
    {
        // The inner block closes the stream before the rename.
        std::ofstream out(temp, std::ios::binary | std::ios::trunc);
        // The explicit flush brings out a write error, such as a full disk, while the old file is
        // still in place.
        if (!out || !(out << text) || !out.flush()) return false;
    }
    // On POSIX a rename replaces an existing target in one step.
    fs::rename(temp, file, ec);
    return !ec;
}

// A missing file reads as an empty list, which is the state of a user who has stored nothing yet.
// Blank lines are dropped, and a line counts only when its newline is there: "A\n\nB\n" gives A
// and B. WriteLines ends each line that way.
std::vector<std::string> ReadLines(const fs::path& file) {
    std::vector<std::string> lines;
    if (auto text = ReadFile(file)) {
        size_t start = 0;
        for (size_t pos; (pos = text->find('\n', start)) != std::string::npos; start = pos + 1) {
            if (pos > start) lines.push_back(text->substr(start, pos - start));
        }
    }
    return lines;
}

bool WriteLines(const fs::path& file, const std::vector<std::string>& lines) {
    std::string text;
    for (const auto& l : lines) text += l + "\n";
    return WriteFile(file, text);
}

// A stored protocol: its parsed document and the facts the store checks.
struct Stored {
    // Owns the tree; node pointers taken from it are valid only while this reference is held.
    ComPtr<XmlDocument> document;
    std::string uid, name, createdBy;
};

// Loads the protocols of the folder in file name order. A file that cannot be read or parsed is
// left out, so one bad file does not stop a search or a save.
std::vector<Stored> LoadAll(const fs::path& folder) {
    std::vector<Stored> all;
    std::error_code ec;
    std::vector<fs::path> files;
    // With the error code a folder that cannot be opened gives an empty list instead of an
    // exception. The extension test also passes over temporary files of WriteFile, whose names end
    // in ".tmp" and a number.
    for (const auto& entry : fs::directory_iterator(folder, ec)) {
        if (entry.path().extension() == ".xml") files.push_back(entry.path());
    }
    // The order of a directory iterator is unspecified; sorting gives the same answer order each
    // time.
    std::sort(files.begin(), files.end());
    for (const auto& file : files) {
        auto text = ReadFile(file);
        if (!text) continue;
        auto document = XmlDocument::FromText(*text);
        if (!document) continue;
        xmlNodePtr root = document->Root();
        all.push_back({document, GetAttribute(root, "UID").value_or(""), GetAttribute(root, "Name").value_or(""),
                       GetAttribute(root, "CreatedBy").value_or("")});
    }
    return all;
}

// One criterion of a query: the element's text and its operator.
struct Criterion {
    std::string value;
    std::string op;
};

// No value means that the query does not ask for this field, which differs from asking for an
// empty text. An element without an Operator attribute is compared with EQUAL.
std::optional<Criterion> CriterionAt(xmlNodePtr root, const std::string& path) {
    xmlNodePtr element = SelectSingleNode(root, path);
    if (!element) return std::nullopt;
    return Criterion{NodeText(element), GetAttribute(element, "Operator").value_or("EQUAL")};
}

// Text that does not begin with a number, the empty text included, gives -1, which no real count
// equals. Leading digits are enough: "2x" gives 2.
long long Number(const std::string& text) {
    try {
        return std::stoll(text);
    } catch (...) {
        return -1;
    }
}

// Texts compare without regard to case; "%" at both ends of a CONTAINS value only marks it.
bool Matches(const std::string& actual, const Criterion& c, bool numeric = false) {
    // CONTAINS is handled before the numeric case, so it compares as text even for a numeric
    // field.
    if (c.op == "CONTAINS") {
        std::string v = c.value;
        // "%Chest%" becomes "Chest" and is then found in "CHEST PA". The length test keeps a lone
        // "%" as it is, while "%%" becomes the empty text, which is found in everything.
        if (v.size() >= 2 && v.front() == '%' && v.back() == '%') v = v.substr(1, v.size() - 2);
        return Lower(actual).find(Lower(v)) != std::string::npos;
    }
    if (numeric) {
        long long a = Number(actual), v = Number(c.value);
        if (c.op == "LESS_OR_EQUAL") return a <= v;
        if (c.op == "GREATER_OR_EQUAL") return a >= v;
        // For numbers, an operator other than the two above means equality.
        return a == v;
    }
    // Only times use these two operators without the numeric flag in practice of the field table:
    // the first 19 characters, as in "2024-01-02T03:04:05", sort as text in order of time. What
    // follows, such as "Z" or fractions of a second, is left out of the comparison.
    if (c.op == "GREATER_OR_EQUAL") return actual.substr(0, 19) >= c.value.substr(0, 19);
    if (c.op == "LESS_OR_EQUAL") return actual.substr(0, 19) <= c.value.substr(0, 19);
    return Lower(actual) == Lower(c.value);
}

// One single definition must meet all the criteria given. A query for modality CT and laterality L
// does not match a protocol whose definitions are CT with R and MR with L.
bool DefinitionMatches(xmlNodePtr protocol, xmlNodePtr query) {
    const std::string d = "hp:ProtocolFilter/hp:DefinitionSequence/hp:Definition/hp:";
    auto modality = CriterionAt(query, d + "Modality");
    auto laterality = CriterionAt(query, d + "Laterality");
    auto description = CriterionAt(query, d + "StudyDescription");
    auto region = CriterionAt(query, d + "AnatomicRegion/hp:CodeMeaning");
    // Without this a protocol that has no definitions would fail a query that asks nothing about
    // them.
    if (!modality && !laterality && !description && !region) return true;
    for (xmlNodePtr definition : SelectNodes(protocol, hp::kDefinitions)) {
        if (modality && !Matches(GetAttribute(definition, "Modality").value_or(""), *modality)) continue;
        if (laterality && !Matches(GetAttribute(definition, "Laterality").value_or(""), *laterality)) continue;
        if (description && !Matches(GetAttribute(definition, "StudyDescription").value_or(""), *description)) continue;
        // The query gives the code meaning as a nested element, while a protocol keeps it as an
        // attribute of the definition's AnatomicRegion child.
        if (region) {
            xmlNodePtr anatomic = SelectSingleNode(definition, "hp:AnatomicRegion");
            if (!Matches(GetAttribute(anatomic, "CodeMeaning").value_or(""), *region)) continue;
        }
        return true;
    }
    return false;
}

// All criteria present in the query must hold; absent ones are passed over, so an empty filter
// matches each protocol.
bool ProtocolMatches(xmlNodePtr protocol, xmlNodePtr query) {
    const std::string f = "hp:ProtocolFilter/hp:";
    struct Field {
        const char* element;
        const char* attribute;
        bool numeric;
    };
    // The two creation date elements test the same attribute. Together they form a range through
    // the operators the query gives them, for example GREATER_OR_EQUAL on the first and
    // LESS_OR_EQUAL on the second.
    static constexpr Field kFields[] = {
        {"UID", "UID", false},
        {"Name", "Name", false},
        {"CreatedBy", "CreatedBy", false},
        {"CreationDateAndTimeFrom", "CreationDateAndTime", false},
        {"CreationDateAndTimeTo", "CreationDateAndTime", false},
        {"NumberOfColourScreens", "NumberOfColourScreens", true},
        {"NumberOfGrayscaleScreens", "NumberOfGrayscaleScreens", true},
    };
    for (const auto& field : kFields) {
        auto c = CriterionAt(query, f + field.element);
        if (c && !Matches(GetAttribute(protocol, field.attribute).value_or(""), *c, field.numeric)) return false;
    }
    // The number of priors is no attribute of the protocol; it is counted from its prior image
    // sets and compared as a number.
    if (auto c = CriterionAt(query, f + "NumberOfPriors")) {
        std::string priors = std::to_string(SelectNodes(protocol, hp::kPriorTimeBasedImageSets).size());
        if (!Matches(priors, *c, true)) return false;
    }
    return DefinitionMatches(protocol, query);
}

}  // namespace

ProtocolStore::ProtocolStore(Options options) : options_(std::move(options)) {
    // libxml2 sets up its globals once, before requests parse on several threads.
    xmlInitParser();
    std::error_code ec;
    // An error is not reported here. WriteFile creates the folder again if it is missing when a
    // protocol is saved.
    fs::create_directories(options_.folder / "protocols", ec);
}

// Names are compared exactly, case included. An empty name is no administrator, even if the
// configured list holds an empty entry.
bool ProtocolStore::IsAdministrator(const std::string& user) const {
    return !user.empty() && std::find(options_.administrators.begin(), options_.administrators.end(), user) !=
                                options_.administrators.end();
}

// Upper case gives the two spellings of a UID one file. Callers pass a UID that IsGuid accepted or
// that was just generated, so it holds no path separators.
fs::path ProtocolStore::ProtocolFile(const std::string& uid) const {
    return options_.folder / "protocols" / (Upper(uid) + ".xml");
}

// User names become file names byte by byte: letters and digits stand, the rest as %XX.
fs::path ProtocolStore::UserFile(const char* kind, const std::string& user) const {
    // For example "j.doe" becomes "j%2Edoe". The percent sign is itself written as %25, so an
    // encoded name cannot coincide with a user name that contains "%2E".
    std::string name;
    for (unsigned char c : user) {
        if (std::isalnum(c)) {
            name += static_cast<char>(c);
        } else {
            // Room for the percent sign, two hex digits and the terminating null.
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            name += buf;
        }
    }
    return options_.folder / kind / (name + ".txt");
}

// Refuses an oversized body before taking the lock, so counting its elements does not hold up
// other requests. Exceptions from the operations become a 500 answer.
StoreAnswer ProtocolStore::Handle(const std::string& operation, const std::map<std::string, std::string>& params,
                                  const std::string& body, const std::string& requester) {
    if (std::string why = OverBudget(body); !why.empty()) return Refuse(413, why);
    // Held until the answer is ready, so the steps of one operation, such as reading a list,
    // changing it and writing it back, do not mix with those of another request in this process.
    std::lock_guard lock(mutex_);
    // A missing parameter reads as empty, which the operations taking a user or a UID refuse with
    // 400.
    auto param = [&](const char* name) {
        auto it = params.find(name);
        return it == params.end() ? std::string() : it->second;
    };
    bool versionZero = options_.version[0] == 0 && options_.version[1] == 0;
    try {
        if (operation == "Initialize") return {200, "OK"};
        if (operation == "GetProtocolsByCriteria") return Search(body);
        // A change on nobody's behalf would leave a protocol anyone may change.
        static const std::set<std::string> changes = {"DeleteProtocolByUID",        "SaveProtocols",
                                                      "AssociateUserWithProtocol",  "DissociateUserFromProtocol",
                                                      "UpdateMRUProtocolByUser",    "InsertProtocols"};
        if (requester.empty() && changes.count(operation))
            return Refuse(401, "The request names no user; changes are made on behalf of a user only.");
        if (operation == "DeleteProtocolByUID") return Delete(param("uid"), requester);
        if (operation == "SaveProtocols") return Save(body, requester, false);
        if (operation == "AssociateUserWithProtocol") return Associate(param("user"), param("uid"), requester, true);
        if (operation == "DissociateUserFromProtocol") return Associate(param("user"), param("uid"), requester, false);
        if (operation == "UpdateMRUProtocolByUser") return UpdateMru(param("user"), param("uid"), requester);
        // A server of version zero answers these three operations as unknown, so a client finds
        // neither a version nor an alias table.
        if (!versionZero) {
            if (operation == "GetHPVisualizationServiceVersion") {
                const auto& v = options_.version;
                return {200, std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." +
                                 std::to_string(v[3])};
            }
            if (operation == "InsertProtocols") return Save(body, requester, true);
            if (operation == "GetAliasTable") return AliasTable();
        }
        return Refuse(404, "Unknown operation \"" + operation + "\".");
    } catch (const std::exception& e) {
        return Refuse(500, std::string("The server failed: ") + e.what());
    }
}

// Builds a new list document from copies of the matching protocols. When the query names a user,
// that user's associated UIDs follow the protocols.
StoreAnswer ProtocolStore::Search(const std::string& queryText) {
    std::string error;
    auto query = XmlDocument::FromText(queryText, &error);
    if (!query) return Refuse(400, "The query is not an XML document: " + error);
    query->SetSelectionNamespaces(hp::kSelectionNamespaces);
    xmlNodePtr q = query->Root();
    std::string user = NodeText(SelectSingleNode(q, "hp:ApplicationFilter/hp:CurrentUser"));
    bool associatedOnly = NodeText(SelectSingleNode(q, "hp:ApplicationFilter/hp:AssociatedProtocolsOnly")) == "true";
    std::vector<std::string> associated = ReadLines(UserFile("associations", user));
    // The set is for looking up UIDs whatever their case; the vector keeps the stored order for
    // the AssociatedList below.
    std::set<std::string> associatedSet;
    for (const auto& uid : associated) associatedSet.insert(Upper(uid));

    auto answer = XmlDocument::FromText(hp::kEmptyProtocolList);
    answer->SetSelectionNamespaces(hp::kSelectionNamespaces);
    xmlNodePtr list = answer->Root();
    for (const Stored& stored : LoadAll(options_.folder / "protocols")) {
        // The criteria use paths with the hp prefix, so each loaded document needs the prefix
        // mapping before it is matched.
        stored.document->SetSelectionNamespaces(hp::kSelectionNamespaces);
        xmlNodePtr protocol = stored.document->Root();
        if (associatedOnly && !associatedSet.count(Upper(stored.uid))) continue;
        if (!ProtocolMatches(protocol, q)) continue;
        // The original node belongs to the stored document, which is released after the loop, so
        // the answer needs its own copy. The 1 asks for a deep copy with attributes and children,
        // and xmlAddChild then hands it to the answer's tree.
        xmlNodePtr copy = xmlDocCopyNode(protocol, answer->Raw(), 1);
        xmlAddChild(list, copy);
        // Ties the namespaces used in the copy to declarations within the answer's own tree.
        xmlReconciliateNs(answer->Raw(), copy);
    }
    if (!user.empty()) {
        // Lists all associations of the user, whether or not the protocol matched the query.
        xmlNodePtr element = AppendElement(list, "AssociatedList");
        for (const auto& uid : associated) AppendElement(element, "ProtocolUID", uid);
    }
    return {200, answer->Xml()};
}

// Checks the list in one pass and writes it in a second. The answer is the same list with UID and
// CreatedBy filled in, which is how a sender learns the UIDs given to new protocols.
StoreAnswer ProtocolStore::Save(const std::string& listText, const std::string& requester, bool insert) {
    std::string error;
    auto list = XmlDocument::FromText(listText, &error);
    if (!list) return Refuse(400, "The protocol list is not an XML document: " + error);
    list->SetSelectionNamespaces(hp::kSelectionNamespaces);
    xmlNodePtr root = list->Root();
    // The local name is not enough: a ProtocolList in another namespace, or in none, is refused
    // too.
    if (!HasLocalName(root, "ProtocolList") || !root->ns || !xmlStrEqual(root->ns->href, BAD_CAST hp::kNamespace)) {
        return Refuse(400, "The document is not a hanging-protocol list.");
    }
    // Loaded once, so the checks see the folder as it was before this request. Clashes inside the
    // list itself need namesInList.
    std::vector<Stored> stored = LoadAll(options_.folder / "protocols");
    // The pointer refers into the vector above, which must not grow or be reordered while one is
    // in use.
    auto owner = [&](const std::string& uid) -> const Stored* {
        for (const auto& s : stored) {
            if (Upper(s.uid) == Upper(uid)) return &s;
        }
        return nullptr;
    };

    // Check every protocol before any is written: a refused list changes nothing.
    std::vector<std::pair<std::string, xmlNodePtr>> accepted;
    std::set<std::string> namesInList;
    for (xmlNodePtr protocol : SelectNodes(root, "hp:Protocol")) {
        std::string name = GetAttribute(protocol, "Name").value_or("");
        if (name.empty()) return Refuse(400, "A hanging protocol without a name cannot be saved.");
        std::string uid = GetAttribute(protocol, "UID").value_or("");
        if (!uid.empty() && !IsGuid(uid)) return Refuse(400, "The UID \"" + uid + "\" is not a valid protocol UID.");
        const Stored* existing = uid.empty() ? nullptr : owner(uid);
        // An insert keeps the UID its sender gave (the sender goes on using it), but never
        // replaces a stored protocol.
        if (insert && existing)
            return Refuse(409, "A hanging protocol with the UID " + uid + " already exists.");
        if (existing) {
            // A stored protocol without a creator may be changed by any named user.
            if (!existing->createdBy.empty() && existing->createdBy != requester && !IsAdministrator(requester)) {
                return Refuse(403, "The hanging protocol \"" + existing->name + "\" was created by " + existing->createdBy +
                                       "; only that user or an administrator may change it.");
            }
            // The creator stays as stored.
            if (!existing->createdBy.empty()) SetAttribute(protocol, "CreatedBy", existing->createdBy);
        } else {
            // ToString puts braces around the 36 characters; cutting them off gives the form
            // IsGuid accepts.
            if (uid.empty()) uid = NewGuid().ToString().substr(1, 36);
            // A new protocol is its sender's; an administrator may store one for another user.
            const std::string named = GetAttribute(protocol, "CreatedBy").value_or("");
            if (named.empty() || !IsAdministrator(requester)) SetAttribute(protocol, "CreatedBy", requester);
        }
        for (const auto& s : stored) {
            // The protocol's own UID is excepted, so saving it again under its old name is no
            // clash. Names are compared exactly: "Chest" and "chest" may both exist.
            if (s.name == name && Upper(s.uid) != Upper(uid)) {
                return Refuse(409, "A hanging protocol named \"" + name + "\" already exists.");
            }
        }
        if (!namesInList.insert(name).second) return Refuse(409, "The list names \"" + name + "\" twice.");
        // Set on the list's own node, so both the stored file and the answer carry the UID.
        SetAttribute(protocol, "UID", uid);
        accepted.emplace_back(uid, protocol);
    }
    for (const auto& [uid, protocol] : accepted) {
        if (!WriteFile(ProtocolFile(uid), NodeXml(protocol))) return Refuse(500, "The protocol could not be stored.");
    }
    return {200, list->Xml()};
}

// The creator is read from the protocol's own file, which the UID names, so the rest of the folder
// is not loaded.
StoreAnswer ProtocolStore::Delete(const std::string& uid, const std::string& requester) {
    if (!IsGuid(uid)) return Refuse(400, "The UID \"" + uid + "\" is not a valid protocol UID.");
    auto text = ReadFile(ProtocolFile(uid));
    if (!text) return Refuse(404, "There is no hanging protocol with the UID " + uid + ".");
    auto document = XmlDocument::FromText(*text);
    std::string createdBy = document ? GetAttribute(document->Root(), "CreatedBy").value_or("") : "";
    if (!createdBy.empty() && createdBy != requester && !IsAdministrator(requester)) {
        return Refuse(403, "The hanging protocol was created by " + createdBy +
                               "; only that user or an administrator may delete it.");
    }
    std::error_code ec;
    fs::remove(ProtocolFile(uid), ec);
    if (ec) return Refuse(500, "The protocol could not be deleted.");
    return {200, "OK"};
}

// Adds a protocol to a user's list or takes it out. Users change their own list; an administrator
// may change another's.
StoreAnswer ProtocolStore::Associate(const std::string& user, const std::string& uid, const std::string& requester,
                                     bool add) {
    if (user.empty()) return Refuse(400, "No user given.");
    if (user != requester && !IsAdministrator(requester)) {
        return Refuse(403, "Only " + user + " or an administrator may change the protocols of " + user + ".");
    }
    if (!IsGuid(uid)) return Refuse(400, "The UID \"" + uid + "\" is not a valid protocol UID.");
    std::error_code ec;
    // Only adding requires the protocol to exist, so an association left over from a deleted
    // protocol can still be removed.
    if (add && !fs::exists(ProtocolFile(uid), ec)) return Refuse(404, "There is no hanging protocol with the UID " + uid + ".");
    fs::path file = UserFile("associations", user);
    std::vector<std::string> uids = ReadLines(file);
    auto same = [&](const std::string& u) { return Upper(u) == Upper(uid); };
    // Erasing first serves both cases. Adding B to A, B, C gives A, C, B without a duplicate, and
    // removing a UID that is not in the list still succeeds.
    uids.erase(std::remove_if(uids.begin(), uids.end(), same), uids.end());
    if (add) uids.push_back(Upper(uid));
    if (!WriteLines(file, uids)) return Refuse(500, "The associations could not be stored.");
    return {200, "OK"};
}

// Keeps the user's recent protocols, newest first and without repeats, with the same rule on who
// may change them as Associate.
StoreAnswer ProtocolStore::UpdateMru(const std::string& user, const std::string& uid, const std::string& requester) {
    if (user.empty()) return Refuse(400, "No user given.");
    if (user != requester && !IsAdministrator(requester)) {
        return Refuse(403, "Only " + user + " or an administrator may change the recent protocols of " + user + ".");
    }
    // The file holds one entry per line, so a newline in the UID would turn into two entries.
    if (uid.empty() || uid.find('\n') != std::string::npos) return Refuse(400, "No protocol given.");
    fs::path file = UserFile("mru", user);
    std::vector<std::string> recent = ReadLines(file);
    recent.erase(std::remove(recent.begin(), recent.end(), uid), recent.end());
    // With A, B, C stored, using C gives C, A, B.
    recent.insert(recent.begin(), uid);
    // With ten entries stored, a new one makes eleven and the oldest, at the end, falls off.
    if (recent.size() > kMruLength) recent.resize(kMruLength);
    if (!WriteLines(file, recent)) return Refuse(500, "The recent protocols could not be stored.");
    return {200, "OK"};
}

// A missing file is a normal state and gives an empty table with status 200; a file that is there
// but does not parse gives 500.
StoreAnswer ProtocolStore::AliasTable() {
    auto text = ReadFile(options_.folder / "aliases.xml");
    if (!text) return {200, "<AliasTable xmlns='" + std::string(hp::kNamespace) + "'/>"};
    auto document = XmlDocument::FromText(*text);
    if (!document) return Refuse(500, "The alias table of the server is not an XML document.");
    return {200, document->Xml()};
}

}  // namespace korvia::protocols
