#include "OsRule.h"

#include <cstdlib>
#include <sstream>
#include <vector>

namespace korvia::install {
namespace {

struct Minimum {
    const char* id;
    const char* name;
    const char* version;
};

// The oldest releases the suite's libraries are built and tested on.
const Minimum kMinimums[] = {
    {"debian", "Debian", "12"},
    {"ubuntu", "Ubuntu", "22.04"},
};

std::vector<long> numbers(const std::string& v) {
    std::vector<long> out;
    std::stringstream in(v);
    std::string piece;
    while (std::getline(in, piece, '.')) out.push_back(std::atol(piece.c_str()));
    return out;
}

std::string unquote(std::string v) {
    if (v.size() >= 2 && (v.front() == '"' || v.front() == '\'') && v.back() == v.front()) v = v.substr(1, v.size() - 2);
    return v;
}

}  // namespace

std::map<std::string, std::string> ParseOsRelease(const std::string& text) {
    std::map<std::string, std::string> fields;
    std::stringstream in(text);
    std::string line;
    while (std::getline(in, line)) {
        std::size_t eq = line.find('=');
        if (line.empty() || line[0] == '#' || eq == std::string::npos) continue;
        fields[line.substr(0, eq)] = unquote(line.substr(eq + 1));
    }
    return fields;
}

int CompareVersions(const std::string& a, const std::string& b) {
    std::vector<long> x = numbers(a), y = numbers(b);
    for (std::size_t i = 0; i < x.size() || i < y.size(); ++i) {
        long p = i < x.size() ? x[i] : 0, q = i < y.size() ? y[i] : 0;
        if (p != q) return p < q ? -1 : 1;
    }
    return 0;
}

Verdict CheckRelease(const std::map<std::string, std::string>& release) {
    auto field = [&release](const char* key) {
        auto it = release.find(key);
        return it == release.end() ? std::string() : it->second;
    };
    std::string id = field("ID"), version = field("VERSION_ID");
    for (const Minimum& m : kMinimums) {
        if (id != m.id || version.empty() || CompareVersions(version, m.version) >= 0) continue;
        Verdict v;
        v.supported = false;
        v.message = std::string("You are attempting to install Korvia Workstation 3.0 on an UNSUPPORTED\n") +
                    "Operating System version: " + m.name + " " + version + "\n\n" +
                    "Korvia Workstation 3.0 cannot be installed on this Operating System version.\n" +
                    "If you require that Korvia Workstation 3.0 run on this computer, Quenwick Healthcare\n" +
                    "advises that you first upgrade your Operating System to " + m.name + " " + m.version + ",\n" +
                    "and then install the Korvia Workstation 3.0 software.\n\n" +
                    "Note - " + m.name + " " + m.version + " is available from the distribution's web site. YOU SHOULD\n" +
                    "OBTAIN INDEPENDENT ADVICE if you are uncertain how to do this. Quenwick Healthcare\n" +
                    "cannot provide support for an Operating System upgrade.\n\n";
        return v;
    }
    return {};
}

}  // namespace korvia::install
