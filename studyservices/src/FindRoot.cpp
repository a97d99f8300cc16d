/*
 * Answers C-FIND queries from the study index and sends C-FIND queries to other stations. When
 * answering, SCPQuery checks the caller, lets the level's GetQueryLevelTags fill m_keys, runs
 * PerformDatabaseSearch and hands the matches to SendCFINDReply, which sends a pending response
 * for each and then a final one. When asking, SCUQuery opens the association, and SendCFINDMessage
 * sends the request built from m_keys and reads the responses. The order of m_keys fixes the order
 * of the SQL conditions and of their bound parameters. A search returns the pending status when it
 * worked, even without a match.
 */
#include "korvia/studyservices/FindRoot.h"

#include <netdb.h>
#include <strings.h>

#include <algorithm>
#include <cstring>
#include <exception>
#include <optional>

#include "DicomHelpers.h"
#include "NetLog.h"
#include "korvia/objects/DICOMLibrary.h"
#include "korvia/sitebase/DicomText.h"
#include "korvia/sitebase/IR2UnicodeConverter.h"
#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/StringsConvHelper.h"
#include "korvia/studyservices/StudyIndexSets.h"

namespace korvia::studyservices {

namespace {

// A response's command value is its request's with the top bit set: 0x0020 becomes 0x8020.
constexpr unsigned short kCFindRq = 0x0020;
constexpr unsigned short kCFindRsp = 0x8020;
constexpr unsigned short kCCancelRq = 0x0FFF;
constexpr const char* kReply = "CFindRoot::SendCFINDReply";
constexpr const char* kSCPQuery = "CFindRoot::SCPQuery";
constexpr const char* kBuild = "CFindRoot::BuildRequestMessage";
constexpr const char* kSend = "CFindRoot::SendCFINDMessage";

// Blanks inside the text stay: " A B " gives "A B". Text of blanks only gives an empty string,
// which the key handling takes as no value.
std::string Trim(const std::string& text) {
    std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    std::size_t last = text.find_last_not_of(" \t\r\n");
    return text.substr(first, last - first + 1);
}

// A DICOM matching value as a LIKE pattern with '\' as escape: "*" any run, "?" one character,
// everything else (the pattern characters "%" and "_" among it) literal (PS3.4 C.2.2.2.4).
std::string LikePattern(const std::string& value) {
    // Example: "SM?TH*_1" becomes "SM_TH%\_1". The result is right only beside ESCAPE '\' in the
    // SQL, which AddParameter writes.
    std::string pattern;
    for (char c : value) {
        switch (c) {
        case '*': pattern += '%'; break;
        case '?': pattern += '_'; break;
        case '%':
        case '_':
        case '\\': pattern += '\\'; pattern += c; break;
        default: pattern += c;
        }
    }
    return pattern;
}

std::vector<std::string> SplitValues(const std::string& text) {
    std::vector<std::string> values;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find('\\', start);
        std::string v = Trim(text.substr(start, end == std::string::npos ? std::string::npos : end - start));
        if (!v.empty()) values.push_back(v);
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return values;
}

// A date or time range "a-b" as its two keys: ">=" takes a, "<=" takes b; a value without "-"
// is used whole by both (that one date or time).
void SplitRanges(std::vector<TAGFieldPair>& keys) {
    // Both keys of a range come in with the same whole text. "20240101-20240131" leaves 20240101
    // in the ">=" key and 20240131 in the "<=" key. "20240101-" leaves the "<=" key empty, and
    // since AddParameter skips empty keys the range is open at that end. Has to run after
    // ReadKeyValues, which refills the values.
    for (TAGFieldPair& key : keys) {
        if (key.op != ">=" && key.op != "<=") continue;
        std::size_t dash = key.value.find('-');
        if (dash != std::string::npos) key.value = key.op == ">=" ? key.value.substr(0, dash) : key.value.substr(dash + 1);
        key.value = Trim(key.value);
    }
}

// These names go into the SQL as text, not as bound parameters, so they have to be the literals
// given to AddKey and not something read from a request.
std::string Column(const TAGFieldPair& key) { return "[" + key.table + "].[" + key.column + "]"; }

// SetTagFromString for one reply value: a single value goes to the toolkit at once (which adds a
// missing standard attribute itself), with the statuses SetTagFromString gives.
DK_STATUS SetReplyValue(int message, std::uint32_t tag, const std::string& value) {
    // A backslash separates the values of a multi-valued attribute; such text takes the other way,
    // through SetTagFromString.
    if (value.find('\\') != std::string::npos)
        return SetTagFromString(message, tag, value.c_str(), static_cast<int>(value.size()));
    DK_STATUS s = DK_Set_Value_From_String(message, tag, value.c_str());
    // The direct call could not place the tag, so SetTagFromString gets a try and its status is
    // the answer.
    if (s == DK_INVALID_TAG || s == DK_INVALID_MESSAGE_ID)
        return SetTagFromString(message, tag, value.c_str(), static_cast<int>(value.size()));
    // Of the direct call's other statuses, these three go up to the caller; the rest count as set.
    if (s == DK_NULL_POINTER_PARM || s == DK_INCOMPATIBLE_VR || s == DK_VALUE_OUT_OF_RANGE) return s;
    return DK_NORMAL_COMPLETION;
}

bool ValidUtf8(const std::string& text) {
    for (std::size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        // The lead byte tells how many continuation bytes follow. 4 marks bytes that cannot lead a
        // sequence: 0x80 to 0xC1, and 0xF5 upwards.
        std::size_t more = c < 0x80 ? 0 : c >= 0xC2 && c <= 0xDF ? 1 : c >= 0xE0 && c <= 0xEF ? 2 : c >= 0xF0 && c <= 0xF4 ? 3 : 4;
        // The text ends inside a sequence: if 0xE2 is the second-last byte, 2 bytes are left and
        // more is 2, one too few.
        if (more == 4 || text.size() - i <= more) return false;
        for (std::size_t k = 1; k <= more; ++k)
            if ((static_cast<unsigned char>(text[i + k]) & 0xC0) != 0x80) return false;
        i += more + 1;
    }
    return true;
}

// Travels in a Match beside the reply values where the search provides it; image matches carry
// none. NameMatches and ReplyCharacterSet look for it, and SendCFINDReply leaves it out of the
// ordinary fields.
constexpr std::uint32_t kCharacterSetTag = 0x00080005;

}  // namespace

// Whether the index keeps the studies' character sets (an index of an earlier build may not
// yet): asked once a request, of the index this root answers from.
bool CFindRoot::KeepsCharacterSets() {
    if (m_keepsCharacterSets) return *m_keepsCharacterSets;
    // Stored before the index is asked, so a missing database or a throwing Columns call leaves
    // "no" as the remembered answer and is not tried again.
    m_keepsCharacterSets = false;
    if (!m_database) return false;
    try {
        const std::vector<std::string> columns = sitebase::odbc::Statement(*m_database).Columns("Study");
        m_keepsCharacterSets = std::find(columns.begin(), columns.end(), "SpecificCharacterSet") != columns.end();
    } catch (const std::exception&) {
    }
    return *m_keepsCharacterSets;
}

namespace {

// The character set kept for a study, or for any study of a patient (PatientUID), or empty.
// `database` null: the index keeps none.
std::string KeptCharacterSet(sitebase::CDatabase* database, const char* column, const sitebase::odbc::Value& key) {
    if (!database) return {};
    try {
        sitebase::odbc::Statement statement(*database);
        // MAX makes one row out of however many studies fit and passes over NULLs; when a
        // patient's studies name different sets, the greatest text wins. The column name goes into
        // the SQL as text, so callers pass a literal, while the key is bound.
        statement.Execute(std::string("SELECT MAX(\"SpecificCharacterSet\") FROM \"Study\" WHERE \"") + column + "\" = ?",
                          {key});
        return statement.Fetch() ? statement.Text(1).value_or("") : std::string();
    } catch (const std::exception&) {
        // A failed lookup costs the match only its character set; the match itself is still
        // answered.
        return {};
    }
}

// A name key beyond ASCII is written in the set the request names, and the index's names in the
// sets of their own images: the index is asked for the key's ASCII start, and each answer's name,
// read in its set, is matched here against the key read in the request's, without case.
struct TypedName {
    // While this is false, SCPQuery keeps the matches just as the index gave them.
    bool typed = false;
    std::u32string pattern;  // folded
};

TypedName TakeTypedName(std::vector<TAGFieldPair>& keys, const std::string& requestSet) {
    for (TAGFieldPair& key : keys) {
        // Only a patient name compared with Like is taken over. Other keys, and names that need no
        // decoding, go to the index as they are.
        if (key.tag != 0x00100010 || key.op != "Like" || !sitebase::NeedsDecoding(key.value)) continue;
        TypedName name;
        name.typed = true;
        // The "%" suffix makes the index match the start of a name. WildcardMatch gets a "*" for
        // the same effect, or names longer than the key would be lost here.
        name.pattern = sitebase::FoldedCase(sitebase::DicomTextToUtf8(key.value, requestSet) + (key.suffix == "%" ? "*" : ""));
        const auto cut = std::find_if(key.value.begin(), key.value.end(),
                                      [](char c) { return static_cast<unsigned char>(c) >= 0x80 || c == '\x1b'; });
        // Cut at the first byte beyond ASCII or at an escape: "Mül" is asked as "M*". A name that
        // starts with such a byte becomes "*", which AddParameter drops as universal, so the index
        // then returns every name for matching here.
        key.value = std::string(key.value.begin(), cut) + "*";
        return name;
    }
    return {};
}

// The name and its set may stand anywhere in the match, so both are collected before decoding. A
// match without a set is decoded with an empty one.
bool NameMatches(const TypedName& name, const Match& match) {
    std::string value, set;
    for (const FieldResult& field : match) {
        if (field.tag == 0x00100010) value = field.value;
        if (field.tag == kCharacterSetTag) set = field.value;
    }
    return sitebase::WildcardMatch(name.pattern, sitebase::FoldedCase(sitebase::DicomTextToUtf8(value, set)));
}

// The Specific Character Set of a reply's values; empty when they are ASCII. The index keeps
// the bytes of each value as its file held them, and this station reads them in the repertoire
// of its language, so the reply names that one: ISO_IR 100 for the western languages, whose
// code page it stands for. Values that switch repertoires by ISO 2022 escape sequences name
// the ones they switch to; UTF-8 text is ISO_IR 192 (the single-byte sets give it only by chance).
std::string ReplyCharacterSet(const Match& match, int language) {
    using sitebase::IR2UnicodeConverter;
    // The values are judged together, because one attribute names the character set for the whole
    // reply.
    std::string all;
    for (const FieldResult& field : match) {
        // the set the index keeps for the values: they are the bytes written in it
        if (field.tag == kCharacterSetTag && !field.value.empty()) return field.value;
        all += field.value;
    }
    bool escapes = all.find('\x1b') != std::string::npos;
    bool high = std::any_of(all.begin(), all.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (!escapes && !high) return {};
    const int own = IR2UnicodeConverter::GetIndexFromRepertoire(sitebase::CStringsConvHelper::GetRepertoireFromLangID(language));
    const auto& table = IR2UnicodeConverter::s_CodePageTable;
    auto narrow = [](const wchar_t* wide) {
        std::string text;
        for (; *wide; ++wide) text += static_cast<char>(*wide);
        return text;
    };
    if (!escapes) {
        // UTF-8 is tried first: the bytes C3 BC pass and give ISO_IR 192, while a lone FC fails
        // and falls back to the station's own set. For that set the table's alternative name is
        // taken when there is one.
        if (ValidUtf8(all)) return "ISO_IR 192";
        return own == 0 ? "ISO_IR 100" : narrow(table[own].alternative[0] ? table[own].alternative : table[own].repertoire);
    }
    // Holds table rows, without duplicates. The station's own row comes first, since it covers the
    // text before any switch.
    std::vector<int> records{own};
    for (std::size_t at = all.find('\x1b'); at != std::string::npos; at = all.find('\x1b', at + 1)) {
        // The table ends at the row with code page -1. Rows without an escape sequence are passed
        // over, and the first row whose sequence stands at this position is taken. A sequence that
        // fits no row adds nothing.
        for (int i = 0; table[i].codePage != -1; ++i) {
            if (!*table[i].escape || all.compare(at, std::strlen(table[i].escape), table[i].escape) != 0) continue;
            if (std::find(records.begin(), records.end(), i) == records.end()) records.push_back(i);
            break;
        }
    }
    std::string terms;
    // Joined by backslashes as the values of one attribute, so SetReplyValue sends a list of
    // several through SetTagFromString.
    for (int record : records) terms += (terms.empty() ? "" : "\\") + narrow(table[record].repertoire);
    return terms;
}

// Reads the leading digits only: "104" and "104x" both give 104, "" and "x" give 0. The range is
// checked after each digit, so "70000" gives 0 and a long run of digits ends before the int can
// overflow.
int PortNumber(const std::string& text) {
    int port = 0;
    for (char c : text) {
        if (c < '0' || c > '9') break;
        port = port * 10 + (c - '0');
        if (port > 65535) return 0;
    }
    return port;
}

}  // namespace

// Compares in order of cost: first the texts as they stand, without case, then the addresses the
// row's host name resolves to.
bool SameHost(const std::string& rowHost, const DK_Assoc_Info& info) {
    // A row without a host fits any address; the title alone then decides.
    if (rowHost.empty()) return true;
    if (strcasecmp(rowHost.c_str(), info.RemoteIPAddress) == 0 || strcasecmp(rowHost.c_str(), info.RemoteHostName) == 0)
        return true;
    addrinfo hints{};
    // With one socket type named, getaddrinfo does not list the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    // A name that does not resolve counts as another host. The lookup can block while the resolver
    // waits for an answer.
    if (getaddrinfo(rowHost.c_str(), nullptr, &hints, &found) != 0) return false;
    bool same = false;
    for (addrinfo* a = found; a && !same; a = a->ai_next) {
        char address[NI_MAXHOST];
        // Both sides are compared as numeric text, so RemoteIPAddress has to be written the way
        // getnameinfo writes it. A host with several addresses fits when one of them does.
        if (getnameinfo(a->ai_addr, a->ai_addrlen, address, sizeof address, nullptr, 0, NI_NUMERICHOST) == 0)
            same = std::strcmp(address, info.RemoteIPAddress) == 0;
    }
    freeaddrinfo(found);
    return same;
}

// A peer is known when a row has its AE title and a fitting host. Several rows may share a title,
// and one that fits is enough. Without a database, or when the set does not open, no peer is known
// and SCPQuery refuses the query.
bool IsKnownPeer(sitebase::CDatabase* database, const DK_Assoc_Info& info) {
    if (!database) return false;
    CServersSet servers(database);
    servers.m_strFilter = "[AE Title] = ?";
    // The title comes from the peer, so it is bound and not written into the filter text.
    servers.m_filterParameters = {sitebase::odbc::Value(std::string(info.RemoteApplicationTitle))};
    if (!servers.Open()) return false;
    for (; !servers.IsEOF(); servers.MoveNext()) {
        if (SameHost(Trim(servers.m_Hostname), info)) return true;
    }
    return false;
}

// ---- the base ----

CFindRoot::CFindRoot(sitebase::CDatabase* database, const std::string& level, const std::string& serviceName,
                     CResultsArray* results, objects::CDICOMLibrary* library)
    : m_database(database),
      m_level(level),
      m_language(LanguageFromRegistry()),
      m_serviceName(serviceName),
      m_loggingLevel(DicomLoggingLevel()),
      m_results(results),
      m_library(library) {}

void CFindRoot::ReplaceWildcard(std::string& text) { std::replace(text.begin(), text.end(), '*', '%'); }

// The order of calls matters: it becomes the order of the conditions and their parameters, and the
// image search finds its series key by position. The operator picks the branch in AddParameter.
// The suffix is added to the value there, so "%" makes a key match the start of a column.
void CFindRoot::AddKey(std::uint32_t tag, const char* table, const char* column, const char* op, const char* suffix,
                       std::string value) {
    m_keys.push_back({tag, table, column, std::move(value), suffix, op});
}

void CFindRoot::ReadKeyValues(int messageID) {
    // Starts afresh for each request, or a key refused earlier would refuse this one too.
    m_refusedKey = 0;
    for (TAGFieldPair& key : m_keys) {
        // Only the list operators take all values of an attribute; the others use the first. The
        // first key that cannot be read is remembered, for the refusal and its log line, and the
        // remaining keys are still read.
        if (!ReadKeyValue(messageID, key.tag, key.op == "IN" || key.op == "LISTED", key.value) && !m_refusedKey) m_refusedKey = key.tag;
    }
}

// False means a value is there but could not be read, and the query must then be refused. True
// with an empty value means the key does not narrow the search. Several values are joined by
// backslashes: 1.2 and 1.3 come back as "1.2\1.3".
bool CFindRoot::ReadKeyValue(int messageID, std::uint32_t tag, bool allValues, std::string& value) {
    value.clear();
    int count = 0;
    DK_STATUS s = DK_Get_Value_Count(messageID, tag, &count);
    // missing or without a value: universal matching
    if (s == DK_INVALID_TAG || s == DK_NULL_VALUE || s == DK_EMPTY_VALUE) return true;
    if (s != DK_NORMAL_COMPLETION) return false;
    // Further values of a key that compares with one value are left unread.
    if (!allValues) count = std::min(count, 1);
    for (int i = 0; i < count; ++i) {
        // Room for 1023 characters and the terminating null. It is cleared for each value, so
        // nothing of the one before is left in it.
        char buffer[1024] = {};
        s = i == 0 ? DK_Get_Value_To_String(messageID, tag, sizeof buffer, buffer)
                   : DK_Get_Next_Value_To_String(messageID, tag, sizeof buffer, buffer);
        // An empty value among others keeps its place as an empty part, which SplitValues drops
        // later.
        if (s == DK_NULL_VALUE || s == DK_EMPTY_VALUE) buffer[0] = '\0';
        // a value cut short would match more than was asked, dropped it would match everything
        else if (s != DK_NORMAL_COMPLETION) return false;
        if (i > 0) value += '\\';
        value += buffer;
    }
    return true;
}

// False without a database, so callers need no null check of their own.
bool CFindRoot::PostgresIndex() const {
    return m_database && sitebase::odbc::KindOf(*m_database) == sitebase::odbc::Kind::PostgreSQL;
}

// Adds one key's condition to the text and its values to the parameters in step, so the question
// marks and the bound values keep the same order. A key that asks for nothing adds to neither.
// Values are bound; table, column and operator go in as text.
void CFindRoot::AddParameter(std::string& condition, std::vector<sitebase::odbc::Value>& parameters,
                             const TAGFieldPair& key, bool postgres) {
    // Without this an empty key would be compared with an empty text instead of matching
    // everything.
    if (key.value.empty()) return;
    std::string part;
    if (strcasecmp(key.op.c_str(), "Is NULL") == 0) {
        part = "(" + Column(key) + " IS NULL OR " + Column(key) + " = '')";
    } else if (key.op == "IN") {
        std::vector<std::string> values = SplitValues(key.value);
        if (values.empty()) return;
        // One question mark for each value: two series UIDs give "[Series].[SeriesInstanceUID] IN
        // (?, ?)" and two parameters.
        part = Column(key) + " IN (";
        for (std::size_t i = 0; i < values.size(); ++i) {
            part += i ? ", ?" : "?";
            parameters.emplace_back(values[i]);
        }
        part += ")";
    } else if (key.op == "LISTED") {
        // The column holds a backslash-separated list (a study's modalities): a row matches when
        // one of its values is one of the asked values.
        std::vector<std::string> values = SplitValues(key.value);
        if (values.empty()) return;
        // The alternatives are joined with OR, so they need their own brackets among the
        // conditions joined with AND.
        part = "(";
        for (std::size_t i = 0; i < values.size(); ++i) {
            // Separators go around the column and around the asked value, so only a whole list
            // entry fits: '\CT\PR\' fits '%\CT\%', while '\CTX\' does not. The escape is '!'
            // because the backslash is part of the compared text.
            part += std::string(i ? " OR " : "") + "('\\' || " + Column(key) + " || '\\') LIKE ? ESCAPE '!'";
            std::string pattern = "%\\";
            for (char c : values[i]) {
                if (c == '%' || c == '_' || c == '!') pattern += '!';
                pattern += c;
            }
            parameters.emplace_back(pattern + "\\%");
        }
        part += ")";
    } else if (key.op == "Like") {
        std::string pattern = LikePattern(key.value) + key.suffix;
        // "*" with the suffix "%" gives "%%", still nothing but percent signs. Leaving the
        // condition out also keeps the rows where the column is NULL, which LIKE would not match.
        if (pattern.find_first_not_of('%') == std::string::npos) return;  // "*": universal
        // names match without case on either index kind: SQLite's LIKE folds ASCII letters
        // itself, PostgreSQL's does not
        const bool name = key.tag == 0x00100010 || key.tag == 0x00080090;
        part = Column(key) + (name && postgres ? " ILIKE ? ESCAPE '\\'" : " LIKE ? ESCAPE '\\'");
        parameters.emplace_back(pattern);
    } else {
        // Reached by "=", ">=" and "<=", which serve as the SQL operator themselves. The value is
        // bound as text.
        part = Column(key) + " " + key.op + " ?";
        parameters.emplace_back(key.value + key.suffix);
    }
    condition += (condition.empty() ? "" : " AND ") + part;
}

// An empty result means that no key narrows the search. Parameters are appended, so a caller that
// puts a condition of its own in front has to add that condition's value before calling, as the
// image search does.
std::string CFindRoot::ConstructQueryFilter(std::vector<sitebase::odbc::Value>& parameters) const {
    std::string condition;
    const bool postgres = PostgresIndex();
    for (const TAGFieldPair& key : m_keys) AddParameter(condition, parameters, key, postgres);
    return condition;
}

// Returns normal completion once SendCFINDReply has sent a complete answer, and a refusal counts
// as one. If the reply breaks off, a failure response is tried on a fresh message and the status
// of that attempt is returned.
DK_STATUS CFindRoot::SCPQuery(int associationID, int messageID, DK_Assoc_Info* info) {
    std::vector<Match> matches;
    std::uint16_t status = kStatusInvalidDataSet;
    m_errorComment.clear();
    if (!info || !IsKnownPeer(m_database, *info)) {
        KV_LOG("%s : The calling AE %s is not a known remote AE: query refused.", kSCPQuery,
               info ? info->RemoteApplicationTitle : "");
        status = kStatusUnableToProcess;
        m_errorComment = "Refused: calling AE title is not a known remote AE";
    } else {
        // The order of these steps is fixed: the keys are read first because TakeTypedName
        // rewrites the name key among them, and the request's character set has to be known before
        // that name can be decoded.
        GetQueryLevelTags(messageID);
        std::string requestSet;
        // All values are taken, since a request that switches repertoires names several sets.
        ReadKeyValue(messageID, kCharacterSetTag, true, requestSet);
        const TypedName typed = TakeTypedName(m_keys, requestSet);
        // Looked at before the search, so a key that was not read whole does not reach the index.
        if (m_refusedKey) {
            KV_LOG("%s : The key (%04x,%04x) cannot be read whole: query refused.", kSCPQuery, m_refusedKey >> 16,
                   m_refusedKey & 0xFFFFu);
            status = kStatusInvalidDataSet;
            m_errorComment = "Refused: a query key is too long";
        } else {
            status = PerformDatabaseSearch(matches);
            // The index was asked only for the ASCII start of the name and may have returned too
            // many; those whose decoded name does not fit go here. After a failed search the list
            // is empty and nothing happens.
            if (typed.typed)
                matches.erase(std::remove_if(matches.begin(), matches.end(),
                                             [&](const Match& m) { return !NameMatches(typed, m); }),
                              matches.end());
        }
    }
    // The reply frees its own message on each way out, so the failure response below has to open
    // another.
    DK_STATUS result = SendCFINDReply(associationID, info, status, matches);
    if (result == DK_NORMAL_COMPLETION) return result;
    int message = -1;
    DK_STATUS s = DK_Open_Empty_Message(&message);
    if (s != DK_NORMAL_COMPLETION) {
        KV_LOG("%s : Unable to DK_Open_Empty_Message for Service Name(%s) and Command(C_FIND_RSP). Error message = %s.",
               kSCPQuery, m_serviceName.c_str(), DK_Error_Message(s));
        return s;
    }
    if (m_loggingLevel > 2)
        KV_LOG("%s : DK_Open_Empty_Message(MessageID = %d) for Service name(%s) and Command(C_FIND_RSP)).", kSCPQuery,
               message, m_serviceName.c_str());
    s = DK_Set_Service_Command(message, m_serviceName.c_str(), kCFindRsp);
    // Each step runs only if the one before it succeeded, so s keeps the first failure for the log
    // and the caller.
    if (s == DK_NORMAL_COMPLETION) s = DK_Set_Value_From_String(message, 0x00080052, m_level.c_str());
    if (s == DK_NORMAL_COMPLETION) {
        s = DK_Send_Response_Message(associationID, kStatusUnableToProcess, message);
        if (s != DK_NORMAL_COMPLETION)
            KV_LOG("%s : Unable to DK_Send_Response_Message(AssociationID = %d, RespStatus = 0x%08x, MessageID = %d). "
                   "Error message = %s.",
                   kSCPQuery, associationID, kStatusUnableToProcess, message, DK_Error_Message(s));
    } else {
        KV_LOG("%s : Unable to DK_Set_Service_Command(MessageID = %d, Service Name = %s, Command = C_FIND_RSP). Error "
               "message = %s.",
               kSCPQuery, message, m_serviceName.c_str(), DK_Error_Message(s));
    }
    DK_Free_Message(&message);
    return s;
}

// Only the pending status sends matches; any other goes straight to the final response. One
// message serves all matches in turn. With no matches the peer gets a single response, the final
// success. An error frees the message and returns its status, on which SCPQuery tries a failure
// response.
DK_STATUS CFindRoot::SendCFINDReply(int associationID, DK_Assoc_Info* info, std::uint16_t status,
                                    const std::vector<Match>& matches) {
    int message = -1;
    DK_STATUS s = DK_Open_Empty_Message(&message);
    if (s != DK_NORMAL_COMPLETION) {
        KV_LOG("%s : Unable to DK_Open_Empty_Message for Service Name(%s) and Command(C_FIND_RSP). Error message = %s.",
               kReply, m_serviceName.c_str(), DK_Error_Message(s));
        return s;
    }
    if (m_loggingLevel > 2)
        KV_LOG("%s : DK_Open_Empty_Message(MessageID = %d) for Service Name(%s) and Command(C_FIND_RSP).", kReply,
               message, m_serviceName.c_str());
    // Each failure after the open leaves through here, so the shared message is freed before its
    // status goes up.
    auto fail = [&](DK_STATUS failed) {
        DK_Free_Message(&message);
        return failed;
    };
    s = DK_Set_Service_Command(message, m_serviceName.c_str(), kCFindRsp);
    if (s != DK_NORMAL_COMPLETION) {
        KV_LOG("%s : Unable to DK_Set_Service_Command(MessageID = %d, Service Name = %s, Command = C_FIND_RSP). Error "
               "message = %s.",
               kReply, message, m_serviceName.c_str(), DK_Error_Message(s));
        return fail(s);
    }
    if (status == kStatusPending) {
        for (const Match& match : matches) {
            s = DK_Set_Value_From_String(message, 0x00080054, info ? info->RemoteApplicationTitle : "");
            if (s == DK_NORMAL_COMPLETION) s = DK_Set_Value_From_String(message, 0x00080052, m_level.c_str());
            if (s != DK_NORMAL_COMPLETION) {
                KV_LOG("%s : Unable to DK_Set_Value_From_String(MessageID = %d, Tag = 0x%08x, Value = %s). Error "
                       "message = %s.",
                       kReply, message, 0x00080052u, m_level.c_str(), DK_Error_Message(s));
                return fail(s);
            }
            // the message goes from match to match: a set named for one is not the next one's
            const std::string characterSet = ReplyCharacterSet(match, m_language);
            if (characterSet.empty()) DK_Delete_Attribute(message, 0x00080005);
            else if ((s = SetReplyValue(message, 0x00080005, characterSet)) != DK_NORMAL_COMPLETION) {
                KV_LOG("%s : Unable to DK_Set_Value_From_String(MessageID = %d, Tag = 0x00080005, Value = %s). Error "
                       "message = %s.",
                       kReply, message, characterSet.c_str(), DK_Error_Message(s));
                return fail(s);
            }
            // Overwriting in place works only if the matches of one search all carry the same
            // tags. If a search left a tag out of one match, the value of the match before would
            // be sent in its place. A missing value therefore has to come as an empty text.
            for (const FieldResult& field : match) {
                if (field.tag == kCharacterSetTag) continue;  // named above
                s = SetReplyValue(message, field.tag, field.value);
                if (s == DK_NORMAL_COMPLETION) continue;
                bool identifying = (field.tag & 0xFFFF0000u) == 0x00100000u;  // patient data stays out of the log
                const char* shown = identifying ? "***" : field.value.c_str();
                if (s == DK_INVALID_CHARS_IN_VALUE || s == DK_INVALID_VALUE_FOR_VR) {
                    if (m_loggingLevel >= 2)
                        KV_LOG("%s : (Warning)Unable to DK_Set_Value_From_String(MessageID = %d, Tag = 0x%08x, Value = "
                               "%s). Error message = %s.",
                               kReply, message, field.tag, shown, DK_Error_Message(s));
                    // The rejected tag is removed, so no value of an earlier match goes out under
                    // it. The rest of the match is still sent.
                    DK_Delete_Attribute(message, field.tag);
                    continue;
                }
                KV_LOG("%s : Unable to DK_Set_Value_From_String(MessageID = %d, Tag = 0x%08x, Value = %s). Error "
                       "message = %s.",
                       kReply, message, field.tag, shown, DK_Error_Message(s));
                return fail(s);
            }
            s = DK_Send_Response_Message(associationID, kStatusPending, message);
            if (s != DK_NORMAL_COMPLETION) {
                KV_LOG("%s : Unable to DK_Send_Response_Message(AssoicationID = %d, RespStatus = 0x%08x, RespMessage= "
                       "%d). Error message = %s.",
                       kReply, associationID, kStatusPending, message, DK_Error_Message(s));
                return fail(s);
            }
            if (m_loggingLevel > 2)
                KV_LOG("%s : DK_Send_Response_Message(AssoicationID = %d, RespStatus = 0x%08x, RespMessage= %d).",
                       kReply, associationID, kStatusPending, message);
            // Every match sets the same attributes, so the next one overwrites this one's values in
            // place instead of emptying the message; only a Message ID the toolkit gave this
            // response goes, so the next gets its own.
            DK_Delete_Attribute(message, 0x00000110);
            int received = -1;
            char* service = nullptr;
            unsigned short command = 0;
            // With a time-out of 0 this only looks whether the peer has sent something, so the
            // matches are not held up. DK_TIMEOUT is the ordinary case and leads on to the next
            // match.
            s = DK_Read_Message(associationID, 0, &received, &service, &command);
            if (s == DK_NORMAL_COMPLETION) {
                if (m_loggingLevel > 2)
                    KV_LOG("%s : DK_Read_Message(AssociationID = %d, timeout = %d, MessageID = %d, serviceName = %s, "
                           "command = %d).",
                           kReply, associationID, 0, received, service ? service : "", command);
                // The command is already in a local variable, so the message can go before it is
                // examined. Anything but a cancel is passed over and the matches continue.
                DK_Free_Message(&received);
                if (command == kCCancelRq) {
                    // The cancelled status goes out on a message of its own, because the shared
                    // one still holds the values of the last match.
                    int cancel = -1;
                    s = DK_Open_Empty_Message(&cancel);
                    if (s != DK_NORMAL_COMPLETION) {
                        KV_LOG("%s : Unable to DK_Open_Empty_Message for Service Name(%s), Command(C_FIND_RSP). Error "
                               "message = %s.",
                               kReply, m_serviceName.c_str(), DK_Error_Message(s));
                        return fail(s);
                    }
                    s = DK_Set_Service_Command(cancel, m_serviceName.c_str(), kCFindRsp);
                    if (s == DK_NORMAL_COMPLETION) s = DK_Send_Response_Message(associationID, kStatusCancelled, cancel);
                    if (s != DK_NORMAL_COMPLETION)
                        KV_LOG("%s : Unable to DK_Send_Response_Message(AssociationID = %d, RespStatus = 0x%08x, "
                               "MessageID = %d). Error message = %s.",
                               kReply, associationID, kStatusCancelled, cancel, DK_Error_Message(s));
                    DK_Free_Message(&cancel);
                    if (s != DK_NORMAL_COMPLETION) return fail(s);
                    DK_Free_Message(&message);
                    // The cancelled status was the final response. An error status here would make
                    // SCPQuery send another.
                    return DK_NORMAL_COMPLETION;
                }
            } else if (s != DK_TIMEOUT) {
                KV_LOG("%s : Unable to DK_Read_Message(AssociationID = %d, timeout = %d, MessageID = %d, serviceName = "
                       "%s, command = %d). Error message = %s.",
                       kReply, associationID, 0, received, "", 0, DK_Read_Failure_Message(s));
                return fail(s);
            }
        }
    }
    // Clears out the last match's values; without matches there is nothing of that kind to remove.
    s = DK_Empty_Message(message);
    if (s != DK_NORMAL_COMPLETION) {
        KV_LOG("%s : Unable to DK_Empty_Message(MessageID = %d). Error message = %s.", kReply, message,
               DK_Error_Message(s));
        return fail(s);
    }
    // Pending only says that the search worked, and it would tell the peer to wait for more. As
    // the final status it becomes success, while failure codes go out unchanged.
    std::uint16_t final = status == kStatusPending || status == 0xFF01 ? kStatusSuccess : status;
    if (final != kStatusSuccess && !m_errorComment.empty()) {
        // the reason of a refusal goes in the command; a failing one only loses the reason
        DK_Add_Standard_Attribute(message, 0x00000902);
        DK_Set_Value_From_String(message, 0x00000902, m_errorComment.c_str());
        // The tag of the refused key is added only if the message takes the attribute; a failure
        // here does not stop the response.
        if (m_refusedKey && DK_Add_Standard_Attribute(message, 0x00000901) == DK_NORMAL_COMPLETION)
            DK_Set_Value_From_ULongInt(message, 0x00000901, m_refusedKey);
    }
    // the final response goes without an identifier: peers refuse one (PS3.4 C.4.1.1.4)
    s = DK_Send_Response_Message(associationID, final, message);
    if (s != DK_NORMAL_COMPLETION) {
        KV_LOG("%s : Unable to DK_Send_Response_Message(AssociationID = %d, RespStatus = 0x%08x, MessageID = %d). Error "
               "message = %s.",
               kReply, associationID, final, message, DK_Error_Message(s));
        return fail(s);
    }
    if (m_loggingLevel > 2)
        KV_LOG("%s : DK_Send_Response_Message(AssociationID = %d, RespStatus = 0x%08x, MessageID = %d).", kReply,
               associationID, final, message);
    DK_Free_Message(&message);
    return DK_NORMAL_COMPLETION;
}

// ---- user side ----

void CFindRoot::SCUQuery(const std::string& host, const std::string& port, const std::string&,
                         const std::string& aeTitle, int* cancel, DCMDLL_STATUS* status) {
    // Runs one query on an association of its own and reports the outcome through status. Both
    // status and cancel may be null, and exceptions end here as DCMDLL_FAILED.
    try {
        CQueryAssociation association(m_library);
        if (m_library) association.SetApplicationID(m_library->GetApplicationID());
        // The toolkit's status is kept in m_openFailure, since the caller's status says only that
        // the association failed. A port text that PortNumber cannot use arrives as 0.
        m_openFailure = association.Open(aeTitle.c_str(), host.c_str(), PortNumber(port));
        if (m_openFailure != DK_NORMAL_COMPLETION) {
            if (status) *status = DCMDLL_ASSOCIATION_FAILED;
            return;
        }
        // Catches a cancel that came while the association was being opened, before a request goes
        // out. Once the request is sent, SendCFINDMessage watches m_cancel.
        if ((cancel && *cancel) || (m_cancel && *m_cancel)) {
            association.Abort();
            if (status) *status = DCMDLL_CANCELLED;
            return;
        }
        // Cleared for this query; SendCFINDMessage sets it when the peer stays silent too long.
        m_timedOut = false;
        // Normal completion means the exchange came to its end, so the association is closed in
        // order. After any other status responses may still be under way, and it is aborted.
        if (SendCFINDMessage(association.GetAssociationID()) == DK_NORMAL_COMPLETION) association.Close();
        else association.Abort();
        if (status) *status = m_cancel && *m_cancel ? DCMDLL_CANCELLED : m_timedOut ? DCMDLL_FAILED : DCMDLL_COMPLETED;
    } catch (const std::exception&) {
        if (status) *status = DCMDLL_FAILED;
    }
}

// After success the message belongs to the caller. After a failure it may be open as well, so the
// caller passes in -1 and frees the message whenever the ID has changed.
DK_STATUS CFindRoot::BuildRequestMessage(int& messageID) {
    DK_STATUS s = DK_Open_Empty_Message(&messageID);
    if (s != DK_NORMAL_COMPLETION) {
        KV_LOG("%s : Unable to DK_Open_Empty_Message for Service Name(%s) and Command(C_FIND_RQ). Error message = %s.",
               kBuild, m_serviceName.c_str(), DK_Error_Message(s));
        return s;
    }
    s = DK_Set_Service_Command(messageID, m_serviceName.c_str(), kCFindRq);
    if (s != DK_NORMAL_COMPLETION) {
        KV_LOG("%s : Unable to DK_Set_Service_Command(MessageID = %d, Service Name = %s, Command = C_FIND_RQ). Error "
               "message = %s.",
               kBuild, messageID, m_serviceName.c_str(), DK_Error_Message(s));
        return s;
    }
    // Keys without a value are sent too, as nulls: in C-FIND an empty key asks the peer to return
    // that attribute without narrowing the search.
    for (const TAGFieldPair& key : m_keys) {
        DK_Add_Standard_Attribute(messageID, key.tag);
        s = key.value.empty() ? DK_Set_Value_To_NULL(messageID, key.tag)
                              : DK_Set_Value_From_String(messageID, key.tag, key.value.c_str());
        if (s == DK_NORMAL_COMPLETION) continue;
        // Values of group 0010, the patient's, are masked in the log here as well.
        bool identifying = (key.tag & 0xFFFF0000u) == 0x00100000u;
        const char* shown = identifying ? "***" : key.value.c_str();
        // A value the toolkit rejects is logged at level 2 and above, and the remaining keys still
        // go in. Any other error ends the build.
        if (s == DK_INVALID_CHARS_IN_VALUE || s == DK_INVALID_VALUE_FOR_VR) {
            if (m_loggingLevel >= 2)
                KV_LOG("%s : (Warning)Unable to DK_Set_Value_From_String(MessageID = %d, Tag = 0x%08x, Value = %s). "
                       "Error message = %s.",
                       kBuild, messageID, key.tag, shown, DK_Error_Message(s));
            continue;
        }
        KV_LOG("%s : Unable to DK_Set_Value_From_String(messageID = %d, Tag = 0x%08x, value = %s). Error message = %s.",
               kBuild, messageID, key.tag, shown, DK_Error_Message(s));
        return s;
    }
    return DK_NORMAL_COMPLETION;
}

// Sends one request and reads responses until one ends the exchange. A final status from the peer
// returns normal completion, even when it reports an error. Any other return makes SCUQuery abort
// the association.
DK_STATUS CFindRoot::SendCFINDMessage(int associationID) {
    int request = -1;
    DK_STATUS s = BuildRequestMessage(request);
    if (s != DK_NORMAL_COMPLETION) {
        if (request != -1) DK_Free_Message(&request);
        return s;
    }
    s = DK_Send_Request_Message(associationID, request);
    if (s != DK_NORMAL_COMPLETION) {
        KV_LOG("%s : Unable to DK_Send_Request_Message(AssocID = %d, MeesageID = %d). Error message = %s.", kSend,
               associationID, request, DK_Error_Message(s));
        DK_Free_Message(&request);
        return s;
    }
    if (m_loggingLevel > 1)
        KV_LOG("%s : DK_Send_Request_Message(AssocID = %d, MeesageID = %d).", kSend, associationID, request);
    DK_Free_Message(&request);
    // the wait restarts with every response; a peer silent for the association time-out ends it
    int limit = sitebase::GetRegLocalMachineInt("DICOM Association Timeout", 1);
    // A setting of zero or less gives 300 seconds, or the first silent second would end the wait.
    if (limit <= 0) limit = 300;
    int idle = 0;
    for (;;) {
        int response = -1;
        char* service = nullptr;
        unsigned short command = 0;
        // Each read waits one second, so idle counts silent seconds and a cancel is noticed within
        // about that time.
        s = DK_Read_Message(associationID, 1, &response, &service, &command);
        if (s == DK_TIMEOUT) {
            if (m_cancel && *m_cancel) return s;  // the caller aborts
            // With a limit of 30, the thirtieth silent read in a row ends the wait; a response in
            // between sets the count back to 0.
            if (++idle < limit) continue;
            KV_LOG("%s : No response within %d seconds (AssocID = %d).", kSend, limit, associationID);
            m_timedOut = true;
            return s;
        }
        if (s != DK_NORMAL_COMPLETION) {
            KV_LOG("%s : Unable to DK_Read_Message(AssocID = %d, 1, ...). Error message = %s.", kSend, associationID,
                   DK_Read_Failure_Message(s));
            return s;
        }
        idle = 0;
        unsigned int value = 0;
        // Without a status it cannot be told whether more responses follow, so the query ends
        // here.
        s = DK_Get_Value_To_UInt(response, 0x00000900, &value);
        if (s != DK_NORMAL_COMPLETION) {
            KV_LOG("%s : Unable to DK_Get_Value_To_UInt(MeesageID = %d, Tag = 0x%08x, ...). Error message = %s.", kSend,
                   response, 0x00000900u, DK_Error_Message(s));
            DK_Free_Message(&response);
            return s;
        }
        bool stop = false;
        // Success closes the exchange. A cancelled or an unknown status below stops the loop in
        // the same way, after the response has been freed.
        if (value == 0) {
            stop = true;
        } else if (value == kStatusCancelled) {
            KV_LOG("%s : C_FIND_CANCEL_REQUEST_RECEIVED", kSend);
            stop = true;
        } else if (value == kStatusPending || value == 0xFF01) {
            // Both pending codes come with a match and are read alike; 0xFF01 is only logged in
            // addition.
            if (value == 0xFF01) KV_LOG("%s : C_FIND_PENDING_NO_OPTIONAL_KEY_SUPPORT was received...", kSend);
            // A match that cannot be read ends the whole query: its status goes up and the
            // association is aborted.
            s = ReadCFINDMessage(response);
            if (s != DK_NORMAL_COMPLETION) {
                DK_Free_Message(&response);
                return s;
            }
        } else {
            KV_LOG("%s : Response is Unknown Error: %X.", kSend, value);
            stop = true;
        }
        int id = response;
        s = DK_Free_Message(&response);
        if (s != DK_NORMAL_COMPLETION) {
            KV_LOG("%s : Unable to DK_Free_Message(ID = %d). Error message = %s.", kSend, id, DK_Error_Message(s));
            return s;
        }
        if (stop) return DK_NORMAL_COMPLETION;
        // Looked at after each response too, because a peer that answers without pause never
        // reaches the time-out branch. DK_TIMEOUT only serves as a status other than normal
        // completion here: m_timedOut stays false, so SCUQuery reports a cancel and not a failure.
        if (m_cancel && *m_cancel) return DK_TIMEOUT;  // the caller aborts
    }
}

// ---- patient root ----

CFindPatientRoot::CFindPatientRoot(const std::string& serviceName, sitebase::CDatabase* database)
    : CFindRoot(database, "PATIENT", serviceName, nullptr, nullptr) {}

// The form for asking another station: it takes the array for the results and the library whose
// application ID the association uses.
CFindPatientRoot::CFindPatientRoot(CResultsArray* results, sitebase::CDatabase* database,
                                   objects::CDICOMLibrary* library)
    : CFindRoot(database, "STUDY", "", results, library) {}

// Neither key has a suffix, so a name has to match in full unless the request brings wildcards; at
// study level the start of a name is enough.
DK_STATUS CFindPatientRoot::GetQueryLevelTags(int messageID) {
    m_keys.clear();
    AddKey(0x00100010, "Patient", "PatientsName", "Like");
    AddKey(0x00100020, "Patient", "PatientID", "Like");
    ReadKeyValues(messageID);
    return DK_NORMAL_COMPLETION;
}

// No rows still returns pending, and SendCFINDReply makes a plain success of it.
std::uint16_t CFindPatientRoot::PerformDatabaseSearch(std::vector<Match>& matches) {
    try {
        CPatientQuerySet set(m_database);
        // Fills the filter text and its parameters in one call; both have to be there before Open.
        set.m_strFilter = ConstructQueryFilter(set.m_filterParameters);
        if (!set.Open()) return kStatusInvalidDataSet;
        // Where the index keeps character sets, each match costs one more query, for the set of
        // the patient's studies. Otherwise the null database makes KeptCharacterSet return at
        // once.
        for (; !set.IsEOF(); set.MoveNext())
            matches.push_back({{0x00100010, set.m_PatientsName},
                               {0x00100020, set.m_PatientID},
                               {0x00100030, set.m_PatientsBirthDate},
                               {0x00100032, set.m_PatientBirthTime},
                               {0x00100040, set.m_PatientsSex},
                               {0x00101000, set.m_OtherPatientID},
                               {0x00101001, set.m_OtherPatientNames},
                               {0x00102160, set.m_EthnicGroup},
                               {0x00104000, set.m_PatientComments},
                               {kCharacterSetTag, KeptCharacterSet(KeepsCharacterSets() ? m_database : nullptr, "PatientUID",
                                                                   sitebase::odbc::Value(std::int64_t{set.m_PatientUID}))}});
    } catch (const std::exception&) {
        // The rows read before the failure are dropped, so part of a list is not taken for the
        // whole answer.
        matches.clear();
        return kStatusInvalidDataSet;
    }
    return kStatusPending;
}

// ---- study root ----

CFindStudyRoot::CFindStudyRoot(const std::string& serviceName, sitebase::CDatabase* database)
    : CFindRoot(database, "STUDY", serviceName, nullptr, nullptr) {}

CFindStudyRoot::CFindStudyRoot(CResultsArray* results, sitebase::CDatabase* database, objects::CDICOMLibrary* library)
    : CFindRoot(database, "STUDY", "", results, library) {}

// The patient keys count only for the study root. In any other service they are neither read nor
// searched, and the reply leaves the patient columns out too.
DK_STATUS CFindStudyRoot::GetQueryLevelTags(int messageID) {
    m_keys.clear();
    bool studyRoot = m_serviceName == "STUDY_ROOT_QR_FIND";
    // Two keys share the tag: both read the same text, and SplitRanges gives each its end. A
    // single date such as 20240115 stays whole in both, which selects just that day.
    AddKey(0x00080020, "Study", "StudyDate", ">=");
    AddKey(0x00080020, "Study", "StudyDate", "<=");
    // The "%" suffix lets the start of a number match: "A12" also finds "A123".
    AddKey(0x00080050, "Study", "AccessionNumber", "Like", "%");
    if (studyRoot) {
        AddKey(0x00100010, "Patient", "PatientsName", "Like", "%");
        AddKey(0x00100020, "Patient", "PatientID", "Like");
    }
    AddKey(0x00200010, "Study", "StudyID", "Like");
    AddKey(0x0020000D, "Study", "StudyInstanceUID", "IN");
    // Here the column itself holds a list, so the comparison goes entry by entry; IN would compare
    // an asked value with the whole list.
    AddKey(0x00080061, "Study", "Modality", "LISTED");
    AddKey(0x00080090, "Study", "ReferringPhysiciansName", "Like", "%");
    AddKey(0x00081030, "Study", "StudyDescription", "Like", "%");
    ReadKeyValues(messageID);
    SplitRanges(m_keys);
    return DK_NORMAL_COMPLETION;
}

namespace {

// The study set's join and the columns a study-level reply carries, in reply order; the set's
// other columns are not read. (0010,xxxx) columns are answered by the study root only.
constexpr const char* kStudyJoin = "[Study].[PatientUID] = [Patient].[PatientUID]";
// One reply attribute and the SQL expression that supplies it.
struct ReplyColumn {
    std::uint32_t tag;
    const char* column;
    bool studyRootOnly;
};
// The search builds its SELECT list from this table and keeps pointers to the entries it used, so
// each result column finds its tag by position. The study root gets all 15 columns, other services
// the 10 without patient data, in both cases before the character set.
constexpr ReplyColumn kStudyReply[] = {
    {0x00080020, "[StudyDate]", false},
    {0x00080030, "[StudyTime]", false},
    {0x00080050, "[AccessionNumber]", false},
    {0x00100010, "[PatientsName]", true},
    {0x00100020, "[Patient].[PatientID]", true},
    {0x00200010, "[StudyID]", false},
    {0x0020000D, "[StudyInstanceUID]", false},
    {0x00080061, "[Modality]", false},
    {0x00080090, "[ReferringPhysiciansName]", false},
    {0x00081030, "[StudyDescription]", false},
    {0x00100030, "[PatientsBirthDate]", true},
    {0x00100032, "[PatientBirthTime]", true},
    {0x00100040, "[PatientsSex]", true},
    {0x00081040, "[InstitutionalDepartmentName]", false},
    {0x00080080, "[InstitutionName]", false},
};
constexpr std::size_t kTextWidth = 255;  // the record sets' text width

}  // namespace

namespace {

// A name with a leading wildcard cannot use the name index, so SQLite walks every study and
// looks up its patient. When no indexed study or patient key narrows the search, the patients'
// name index is scanned first instead and only their studies are read: far fewer pages.
bool NameScanFirst(const std::vector<TAGFieldPair>& keys) {
    // Example: "*SON" alone gives true, "SM*" gives false, and "*SON" with a study date, a study
    // UID or a patient ID gives false. Empty keys do not narrow anything and are passed over, so
    // SplitRanges has to have run before.
    bool leading = false;
    for (const TAGFieldPair& key : keys) {
        if (key.value.empty()) continue;
        if (key.tag == 0x00100010) leading = key.value[0] == '*' || key.value[0] == '?';
        else if (key.tag == 0x00080020 || key.tag == 0x0020000D || key.tag == 0x00100020) return false;
    }
    return leading;
}

}  // namespace

// Builds its own statement instead of opening a record set: the reply columns from kStudyReply,
// the join with the patient, then the conditions from m_keys.
std::uint16_t CFindStudyRoot::PerformDatabaseSearch(std::vector<Match>& matches) {
    bool studyRoot = m_serviceName == "STUDY_ROOT_QR_FIND";
    if (!m_database) return kStatusInvalidDataSet;
    try {
        sitebase::odbc::Dialect dialect{sitebase::odbc::KindOf(*m_database)};
        std::vector<sitebase::odbc::Value> parameters;
        // The patient-first form needs the name key, which only the study root has, and it is used
        // on SQLite alone.
        bool byPatients = studyRoot && dialect.kind == sitebase::odbc::Kind::SQLite && NameScanFirst(m_keys);
        std::string condition;
        // In both forms the keys pass through AddParameter in the order of m_keys, so the
        // parameters still fit the question marks when the name sits in a subquery.
        for (const TAGFieldPair& key : m_keys) {
            if (!byPatients || key.tag != 0x00100010) {
                AddParameter(condition, parameters, key, PostgresIndex());
                continue;
            }
            // The name condition is built apart so that it can be wrapped. For "*SON" it reads
            // "[Patient].[PatientsName] LIKE ? ESCAPE '\'" with "%SON%" bound.
            std::string name;
            AddParameter(name, parameters, key, PostgresIndex());
            if (name.empty()) continue;  // "*": universal
            condition += (condition.empty() ? "" : " AND ") +
                         ("[Study].[PatientUID] IN (SELECT [Patient].[PatientUID] FROM [Patient] WHERE " + name + ")");
        }
        std::vector<const ReplyColumn*> columns;
        std::string sql = "SELECT ";
        for (const ReplyColumn& c : kStudyReply) {
            if (c.studyRootOnly && !studyRoot) continue;
            sql += columns.empty() ? "" : ", ";
            sql += c.column;
            columns.push_back(&c);
        }
        // Static because columns keeps its address. It stands outside kStudyReply because an index
        // may lack the column, and naming it there would make the whole statement fail.
        static constexpr ReplyColumn kSet{kCharacterSetTag, "[Study].[SpecificCharacterSet]", false};
        if (KeepsCharacterSets()) {
            sql += ", " + std::string(kSet.column);
            columns.push_back(&kSet);
        }
        sql += " FROM [Study], [Patient] WHERE ";
        // The join comes first, so WHERE has a condition in any case and the keys can simply
        // follow with AND.
        sql += kStudyJoin;
        if (!condition.empty()) sql += " AND " + condition;
        if (byPatients) sql += " ORDER BY [Study].[rowid]";  // the order of the study scan it replaces
        sitebase::odbc::Statement statement(*m_database);
        statement.Execute(dialect.Translate(sql), parameters);
        // one driver call a row: the reply's values are cut to the text width anyway
        statement.BindTexts(static_cast<int>(columns.size()), kTextWidth);
        while (statement.Fetch()) {
            Match m;
            m.reserve(columns.size());
            for (std::size_t i = 0; i < columns.size(); ++i) {
                // Bound columns are counted from 1, the entries of columns from 0.
                std::optional<std::string_view> text = statement.BoundText(static_cast<int>(i + 1));
                // NULL becomes an empty text and not a missing field, so each match carries the
                // same tags, which SendCFINDReply relies on.
                m.push_back({columns[i]->tag, text ? std::string(*text) : std::string()});
            }
            matches.push_back(std::move(m));
        }
    } catch (const sitebase::CDBException& e) {
        // the recordsets of the other levels log theirs
        sitebase::Log(std::string("ERROR [Study] ") + e.what(), sitebase::DB);
        matches.clear();
        return kStatusInvalidDataSet;
    } catch (const std::exception&) {
        matches.clear();
        return kStatusInvalidDataSet;
    }
    return kStatusPending;
}

// ---- series and image roots ----

CFindSeriesRoot::CFindSeriesRoot(const std::string& serviceName, sitebase::CDatabase* database)
    : CFindRoot(database, "SERIES", serviceName, nullptr, nullptr) {}

DK_STATUS CFindSeriesRoot::GetQueryLevelTags(int messageID) {
    m_keys.clear();
    // A series row keeps the instance UID of its study in ReferencedStudyComponent; the search
    // uses the same column to look up the study's character set.
    AddKey(0x0020000D, "Series", "ReferencedStudyComponent", "IN");
    AddKey(0x0020000E, "Series", "SeriesInstanceUID", "IN");
    AddKey(0x00080060, "Series", "Modality", "Like");
    AddKey(0x00200011, "Series", "SeriesNumber", "=");
    AddKey(0x0008103E, "Series", "SeriesDescription", "Like");
    // Date and time are separate ranges: 20240101-20240102 with 0800-1200 asks for the mornings of
    // both days, not for one span from the first morning to the second noon.
    AddKey(0x00080021, "Series", "SeriesDate", ">=");
    AddKey(0x00080021, "Series", "SeriesDate", "<=");
    AddKey(0x00080031, "Series", "SeriesTime", ">=");
    AddKey(0x00080031, "Series", "SeriesTime", "<=");
    ReadKeyValues(messageID);
    SplitRanges(m_keys);
    // DICOM pads text values to an even length with a blank, and "=" would compare the blank as
    // well: "5 " has to become "5". Like and IN values are not touched here.
    for (TAGFieldPair& key : m_keys)
        if (key.op == "=") key.value = Trim(key.value);
    return DK_NORMAL_COMPLETION;
}

namespace {

// Counts the images of each series in a subquery; the search sends the number from m_NumImages as
// decimal text.
constexpr const char* kSeriesWithCounts =
    "SELECT [Series].*, (SELECT COUNT(*) FROM [Image] WHERE [Image].SeriesInstanceUID = [Series].SeriesInstanceUID) "
    "AS NumImages FROM [Series]";
constexpr const char* kHasImages =
    "EXISTS (SELECT 1 FROM [Image] WHERE [Image].SeriesInstanceUID = [Series].SeriesInstanceUID)";

// The series that have images and meet the condition, with their image counts, in date, time,
// number order.
bool OpenSeries(CSeriesQuerySet& set, const std::string& condition) {
    // Series without images are left out. The test has no question mark, so putting it in front
    // does not shift the parameters of the condition.
    set.m_strFilter = kHasImages;
    if (!condition.empty()) set.m_strFilter += " AND " + condition;
    return set.Open(CRecordset::forwardOnly, kSeriesWithCounts);
}

}  // namespace

std::uint16_t CFindSeriesRoot::PerformDatabaseSearch(std::vector<Match>& matches) {
    try {
        CSeriesQuerySet set(m_database);
        // The parameters go into the set while the condition text is being built, so both are
        // complete when OpenSeries opens it.
        if (!OpenSeries(set, ConstructQueryFilter(set.m_filterParameters))) return kStatusInvalidDataSet;
        // The character set belongs to the study, so it is looked up by the study UID in the
        // series row and would be the same for all series of one study.
        for (; !set.IsEOF(); set.MoveNext())
            matches.push_back({{0x00080060, set.m_Modality},
                               {0x00200011, set.m_SeriesNumber},
                               {0x0020000E, set.m_SeriesInstanceUID},
                               {0x00201209, std::to_string(set.m_NumImages)},
                               {0x0008103E, set.m_SeriesDescription},
                               {0x00080021, set.m_SeriesDate},
                               {0x00080031, set.m_SeriesTime},
                               {kCharacterSetTag, KeptCharacterSet(KeepsCharacterSets() ? m_database : nullptr, "StudyInstanceUID",
                                                                   sitebase::odbc::Value(set.m_ReferencedStudyComponent))}});
    } catch (const std::exception&) {
        matches.clear();
        return kStatusInvalidDataSet;
    }
    return kStatusPending;
}

CFindImageRoot::CFindImageRoot(const std::string& serviceName, sitebase::CDatabase* database)
    : CFindRoot(database, "IMAGE", serviceName, nullptr, nullptr) {}

DK_STATUS CFindImageRoot::GetQueryLevelTags(int messageID) {
    m_keys.clear();
    // Has to stay the first key: the search looks at m_keys[0] to see whether a series was asked
    // for.
    AddKey(0x0020000E, "Image", "SeriesInstanceUID", "IN");
    AddKey(0x0020000D, "Image", "StudyInstanceUID", "IN");
    AddKey(0x00080018, "Image", "SOPInstanceUID", "IN");
    AddKey(0x00200013, "Image", "InstanceNumber", "=");
    ReadKeyValues(messageID);
    // The instance number is compared with "=" and may come padded, like the series number.
    for (TAGFieldPair& key : m_keys)
        if (key.op == "=") key.value = Trim(key.value);
    return DK_NORMAL_COMPLETION;
}

// The matches carry only the instance number and the SOP Instance UID. There is no character set
// among them, so ReplyCharacterSet judges by the bytes of the values.
std::uint16_t CFindImageRoot::PerformDatabaseSearch(std::vector<Match>& matches) {
    try {
        CImageSet set(m_database);
        // the series is always compared: without one only images of no series could match
        std::string condition;
        // A series value of nothing but blanks and backslashes counts as missing, because
        // AddParameter would skip it too.
        if (m_keys.empty() || SplitValues(m_keys[0].value).empty()) {
            condition = "[Image].[SeriesInstanceUID] = ?";
            // This condition stands first in the filter, so its value has to be added before
            // ConstructQueryFilter appends the others.
            set.m_filterParameters.emplace_back(std::string());
        }
        std::string rest = ConstructQueryFilter(set.m_filterParameters);
        if (!rest.empty()) condition += (condition.empty() ? "" : " AND ") + rest;
        set.m_strFilter = condition;
        if (!set.Open()) return kStatusInvalidDataSet;
        for (; !set.IsEOF(); set.MoveNext())
            matches.push_back({{0x00200013, set.m_InstanceNumber}, {0x00080018, set.m_SOPInstanceUID}});
    } catch (const std::exception&) {
        matches.clear();
        return kStatusInvalidDataSet;
    }
    return kStatusPending;
}

// The caller owns the returned object and has to delete it. Level names are compared exactly, so
// "study" in small letters gives null, as a null level does. The service name is handed on and
// decides, for CFindStudyRoot, whether patient data is searched and returned.
CFindRoot* CreateRootApplicator::CreateFindRoot(const char* level, const char* serviceName,
                                                sitebase::CDatabase* database) {
    if (!level) return nullptr;
    std::string service = serviceName ? serviceName : "";
    if (std::strcmp(level, "PATIENT") == 0) return new CFindPatientRoot(service, database);
    if (std::strcmp(level, "STUDY") == 0) return new CFindStudyRoot(service, database);
    if (std::strcmp(level, "SERIES") == 0) return new CFindSeriesRoot(service, database);
    if (std::strcmp(level, "IMAGE") == 0) return new CFindImageRoot(service, database);
    return nullptr;
}

}  // namespace korvia::studyservices
