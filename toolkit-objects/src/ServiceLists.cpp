// Service lists for outgoing associations, the site's syntax lists, syntax kinds and tag names.
#include <algorithm>
#include <cctype>
#include <cstring>
#include <fstream>
#include <string>

#include "ObjectTrace.h"
#include "korvia/objects/DICOMLibrary.h"

namespace korvia::objects {

namespace {

constexpr const char* kClass = "class CDICOMLibrary *";
constexpr int kMaxSopClasses = 43;     // 3 presentation contexts each must stay below 128
constexpr size_t kMaxListSyntaxes = 15;
constexpr size_t kMaxServiceName = 34;
constexpr size_t kMaxProposedServices = 127;
constexpr size_t kUidPrefixLength = 14;  // "1.2.840.10008."

std::string trim(const std::string& text, const char* blanks = " \t\r\n") {
    size_t first = text.find_first_not_of(blanks);
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(blanks) - first + 1);
}

bool contains(const std::string& text, const char* part) { return text.find(part) != std::string::npos; }

// The flags an entry carries: a lossy stored syntax allows only lossy proposals, anything else
// only lossless ones.
void entryFlags(const std::string& syntax, bool allowLossy, bool allowLossless, bool& lossy, bool& lossless) {
    if (!syntax.empty() && CDICOMLibrary::SyntaxIsLossy(syntax)) {
        lossy = allowLossy;
        lossless = false;
    } else {
        lossy = false;
        lossless = allowLossless;
    }
}

bool requestIsShort(const std::vector<std::string>& sopClasses, const std::vector<std::string>& syntaxes,
                    const std::vector<std::string>& photometrics) {
    return syntaxes.size() < sopClasses.size() || photometrics.size() < sopClasses.size();
}

}  // namespace

// ---- syntax lists ------------------------------------------------------------------------------

int CDICOMLibrary::Get_Next_Entry(FILE* file, std::string& key, std::string& value) {
    char raw[256];
    if (!std::fgets(raw, 255, file)) return -2;  // end of file
    std::string line = trim(raw);
    if (line.empty() || raw[0] == '#') return -3;
    if (line.find('[') != std::string::npos) {
        if (line.find(']') == std::string::npos) return -1;
        key = trim(trim(line, " \t["), " \t]");
        return 1;
    }
    size_t equals = line.find('=');
    if (equals == std::string::npos) return -1;
    key = trim(line.substr(0, equals));
    value = trim(line.substr(equals + 1));
    return 0;
}

bool CDICOMLibrary::ReadSyntaxListFile(const char* folder) {
    std::string path = std::string(folder) + "/SyntaxLists.ini";
    FILE* file = std::fopen(path.c_str(), "r");
    if (!file) {
        TraceLine(1, kClass, "ReadSyntaxListFile()", "Unable to find the syntax list file SyntaxLists.ini");
        return false;
    }
    std::string current;
    std::vector<TRANSFER_SYNTAX> syntaxes;
    auto finish = [&]() -> bool {
        if (!current.empty() && !syntaxes.empty()) {
            std::vector<TRANSFER_SYNTAX> terminated = syntaxes;
            terminated.push_back(static_cast<TRANSFER_SYNTAX>(0));
            if (DK_NewSyntaxList(current.c_str(), terminated.data()) != DK_NORMAL_COMPLETION) {
                TraceLine(4, kClass, "ReadSyntaxListFile()",
                          FormatText("Unable to create new syntax list: [%s]", current.c_str()));
                return false;
            }
            TraceLine(5, kClass, "ReadSyntaxListFile()", FormatText("Creating new syntax list: [%s]", current.c_str()));
        }
        syntaxes.clear();
        return true;
    };
    bool ok = true;
    for (;;) {
        std::string key, value;
        int kind = Get_Next_Entry(file, key, value);
        if (kind == -2) break;
        if (kind == 1) {
            if (!(ok = finish())) break;
            current = key;
        } else if (kind == 0) {
            TRANSFER_SYNTAX syntax = IMPLICIT_LITTLE_ENDIAN;
            if (DK_Get_Enum_From_Transfer_Syntax(value.c_str(), &syntax) != DK_NORMAL_COMPLETION) {
                TraceLine(1, kClass, "ReadSyntaxListFile()", FormatText("Invalid transfer syntax: [%s]", value.c_str()));
                syntax = IMPLICIT_LITTLE_ENDIAN;
            }
            if (syntaxes.size() < kMaxListSyntaxes) syntaxes.push_back(syntax);
            else
                TraceLine(1, kClass, "ReadSyntaxListFile()",
                          FormatText("More than %zu syntaxes in [%s]: [%s] left out", kMaxListSyntaxes,
                                     current.c_str(), value.c_str()));
        }
    }
    if (ok) ok = finish();
    std::fclose(file);
    return ok;
}

// ---- syntax kinds ------------------------------------------------------------------------------

bool CDICOMLibrary::SyntaxIsLossy(TRANSFER_SYNTAX ts) {
    switch (ts) {
    case IMPLICIT_LITTLE_ENDIAN:
    case EXPLICIT_LITTLE_ENDIAN:
    case EXPLICIT_BIG_ENDIAN:
    case IMPLICIT_BIG_ENDIAN:
    case DEFLATED_EXPLICIT_LITTLE_ENDIAN:
    case RLE:
    case JPEG_LOSSLESS_NON_HIER_14:
    case JPEG_LOSSLESS_NON_HIER_15:
    case JPEG_LOSSLESS_HIER_28:
    case JPEG_LOSSLESS_HIER_29:
    case JPEG_LOSSLESS_HIER_14:
    case JPEG_2000_LOSSLESS_ONLY:
    case JPEG_2000_MC_LOSSLESS_ONLY:
    case JPEG_LS_LOSSLESS: return false;
    default: return true;
    }
}

bool CDICOMLibrary::SyntaxIsCompressed(TRANSFER_SYNTAX ts) {
    return ts != IMPLICIT_LITTLE_ENDIAN && ts != EXPLICIT_LITTLE_ENDIAN && ts != EXPLICIT_BIG_ENDIAN;
}

bool CDICOMLibrary::SyntaxIsLossy(const std::string& uid) {
    TRANSFER_SYNTAX ts;
    if (uid.empty() || DK_Get_Enum_From_Transfer_Syntax(uid.c_str(), &ts) != DK_NORMAL_COMPLETION) return false;
    return SyntaxIsLossy(ts);
}

bool CDICOMLibrary::SyntaxIsCompressed(const std::string& uid) {
    TRANSFER_SYNTAX ts;
    if (uid.empty() || DK_Get_Enum_From_Transfer_Syntax(uid.c_str(), &ts) != DK_NORMAL_COMPLETION) return false;
    return SyntaxIsCompressed(ts);
}

// ---- service lists -----------------------------------------------------------------------------

ProposedService CDICOMLibrary::MakeProposedService(const std::string& sopClass, const std::string& syntax,
                                                   const std::string& photometric, bool lossy, bool lossless) {
    ProposedService entry{sopClass, syntax, photometric, lossy, lossless, 0, {}};
    const char* base = lossy && lossless ? "DKT_Full_Syntax_List"
                       : lossy           ? "DKT_Lossy_Syntax_List"
                       : lossless        ? "DKT_Lossless_Syntax_List"
                                         : nullptr;
    const char* suffix = contains(photometric, "MONOCHROME") ? "_Mono"
                         : contains(photometric, "RGB")      ? "_RGB"
                         : contains(photometric, "YBR")      ? "_YBR"
                                                             : nullptr;
    if (suffix) {
        TRANSFER_SYNTAX stored;
        if (syntax.size() > kUidPrefixLength &&
            DK_Get_Enum_From_Transfer_Syntax(syntax.c_str(), &stored) == DK_NORMAL_COMPLETION) {
            std::string name = syntax.substr(kUidPrefixLength) + "_STX";
            const TRANSFER_SYNTAX one[] = {stored, static_cast<TRANSFER_SYNTAX>(0)};
            DK_STATUS status = DK_NewSyntaxList(name.c_str(), one);
            if (status == DK_NORMAL_COMPLETION || status == DK_DUPLICATE_NAME || status == DK_DUPLICATE_SYNTAX)
                entry.syntaxLists.push_back(name);
        }
        if (base) entry.syntaxLists.push_back(std::string(base) + suffix);
    }
    entry.syntaxLists.push_back("DKT_Uncomp_Syntax_List");
    entry.syntaxListCount = static_cast<int>(entry.syntaxLists.size());
    return entry;
}

bool CDICOMLibrary::RegisterServiceList(const ProposedServiceList& list) {
    std::vector<std::string> names;
    for (size_t j = 0; j < list.services.size(); ++j) {
        const ProposedService& entry = list.services[j];
        for (size_t k = 0; k < entry.syntaxLists.size(); ++k) {
            std::string name = list.name + "_" + std::to_string(j) + "_" + std::to_string(k);
            if (name.size() > kMaxServiceName || names.size() >= kMaxProposedServices) continue;
            DK_STATUS status =
                DK_NewServiceFromUID(name.c_str(), entry.sopClassUID.c_str(), entry.syntaxLists[k].c_str(), 1, 0);
            if (status != DK_NORMAL_COMPLETION) {
                TraceLine(1, kClass, "GetServiceList()",
                          FormatText("Unable to define service %s for %s with %s: %s", name.c_str(),
                                     entry.sopClassUID.c_str(), entry.syntaxLists[k].c_str(),
                                     DK_Error_Message(status)));
                return false;
            }
            names.push_back(name);
        }
    }
    std::vector<const char*> pointers;
    for (const std::string& n : names) pointers.push_back(n.c_str());
    pointers.push_back(nullptr);
    DK_STATUS status = DK_NewProposedServiceList(list.name.c_str(), pointers.data());
    if (status != DK_NORMAL_COMPLETION) {
        TraceLine(1, kClass, "GetServiceList()",
                  FormatText("Unable to create service list %s: %s", list.name.c_str(), DK_Error_Message(status)));
        return false;
    }
    return true;
}

std::string CDICOMLibrary::SearchServiceLists(std::vector<std::string>& sopClasses, std::vector<std::string>& syntaxes,
                                              std::vector<std::string>& photometrics, bool allowLossy,
                                              bool allowLossless) {
    Barrier();
    TraceEntry(kClass, "SearchServiceLists()");
    if (requestIsShort(sopClasses, syntaxes, photometrics)) {
        TraceLine(1, kClass, "SearchServiceLists()", "ServiceList vector corrupt");
        return {};
    }
    std::string found;
    for (const ProposedServiceList& list : m_serviceLists) {
        if (!list.registered) continue;
        size_t equal = 0;
        for (size_t i = 0; i < sopClasses.size(); ++i) {
            // The stored entries carry the flags derived from the request, so compare with those.
            bool lossy, lossless;
            entryFlags(syntaxes[i], allowLossy, allowLossless, lossy, lossless);
            for (const ProposedService& entry : list.services)
                if (entry.sopClassUID == sopClasses[i] && entry.transferSyntaxUID == syntaxes[i] &&
                    entry.photometric == photometrics[i] && entry.lossyAllowed == lossy &&
                    entry.losslessAllowed == lossless)
                    ++equal;
        }
        if (equal == sopClasses.size()) found = list.name;
    }
    return found;
}

std::string CDICOMLibrary::GetServiceList(std::vector<std::string>& sopClasses, std::vector<std::string>& syntaxes,
                                          std::vector<std::string>& photometrics, std::vector<bool>&,
                                          bool allowLossy, bool allowLossless) {
    Barrier();
    TraceEntry(kClass, "GetServiceList()");
    if (static_cast<int>(sopClasses.size()) >= kMaxSopClasses) {
        TraceLine(1, kClass, "GetServiceList()", "Too many potential SOP Classes for this association");
        return {};
    }
    if (requestIsShort(sopClasses, syntaxes, photometrics)) {
        TraceLine(1, kClass, "GetServiceList()", "ServiceList vector corrupt");
        return {};
    }
    std::string earlier = SearchServiceLists(sopClasses, syntaxes, photometrics, allowLossy, allowLossless);
    if (!earlier.empty()) return earlier;

    ProposedServiceList list;
    list.name = "SERVICELIST_" + std::to_string(m_serviceLists.size());
    for (size_t i = 0; i < sopClasses.size(); ++i) {
        bool lossy, lossless;
        entryFlags(syntaxes[i], allowLossy, allowLossless, lossy, lossless);
        list.services.push_back(MakeProposedService(sopClasses[i], syntaxes[i], photometrics[i], lossy, lossless));
    }
    // Kept even when the toolkit refused it: the name is taken, and numbering goes on after it.
    list.registered = RegisterServiceList(list);
    m_serviceLists.push_back(list);
    return list.registered ? list.name : std::string();
}

std::string CDICOMLibrary::GetServiceList(std::vector<std::string>& sopClasses, std::vector<std::string>& syntaxes) {
    std::vector<std::string> photometrics(sopClasses.size());
    std::vector<bool> flags;
    return GetServiceList(sopClasses, syntaxes, photometrics, flags, true, true);
}

std::string CDICOMLibrary::GetServiceList(std::string& sopClass, std::string& syntax, std::string& photometric) {
    std::vector<std::string> sopClasses{sopClass}, syntaxes{syntax}, photometrics{photometric};
    std::vector<bool> flags;
    return GetServiceList(sopClasses, syntaxes, photometrics, flags, true, true);
}

std::string CDICOMLibrary::GetServiceList(std::string& sopClass) {
    std::string syntax, photometric;
    return GetServiceList(sopClass, syntax, photometric);
}

// ---- tag names ---------------------------------------------------------------------------------

bool CDICOMLibrary::LoadTags(const char* path) {
    Barrier();
    TraceEntry(kClass, "LoadTags()");
    std::ifstream in(path ? path : "");
    if (!in) {
        TraceLine(1, kClass, "LoadTags()", FormatText("Dictionary file not found: %s", path ? path : ""));
        return false;
    }
    std::string name, number;
    while (in >> name >> number) m_mapTag.emplace(name, static_cast<int>(std::strtol(number.c_str(), nullptr, 0)));
    return true;
}

bool CDICOMLibrary::LookupTag(const char* name, int* tag) {
    if (!name || !tag) return false;
    std::string upper = name;
    std::transform(upper.begin(), upper.end(), upper.begin(), [](unsigned char c) { return std::toupper(c); });
    auto it = m_mapTag.find(upper);
    if (it == m_mapTag.end()) return false;
    *tag = it->second;
    return true;
}

bool CDICOMLibrary::GetTag(int messageID, int tag, char* buffer, int size) {
    Barrier();
    TraceEntry(kClass, "GetTag()");
    DK_STATUS status = DK_Get_Value_To_String(messageID, static_cast<uint32_t>(tag), size, buffer);
    if (status == DK_NORMAL_COMPLETION) return true;
    TraceLine(4, kClass, "GetTag()", FormatText("Unable get get tag's (0x%08x) value: %s", static_cast<unsigned>(tag),
                                                 DK_Error_Message(status)));
    return false;
}

bool CDICOMLibrary::GetTag(int messageID, const char* name, char* buffer, int size) {
    int tag = 0;
    if (!LookupTag(name, &tag)) {
        TraceLine(2, kClass, "GetTag()", FormatText("Lookup of tag %s failed", name ? name : ""));
        return false;
    }
    return GetTag(messageID, tag, buffer, size);
}

}  // namespace korvia::objects
