#include "korvia/platform/KeyPath.h"

#include <cstdio>
#include <stdexcept>
#include <string>

#include <pwd.h>
#include <unistd.h>

#include "korvia/platform/DataRoot.h"

namespace korvia::platform {
namespace fs = std::filesystem;

namespace {

std::string EscapeComponent(std::string_view part) {
    if (part.empty() || part == "." || part == "..") {
        throw std::invalid_argument("invalid key name component '" + std::string(part) + "'");
    }
    std::string out;
    for (unsigned char c : part) {
        bool plain = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') ||
                     c == ' ' || c == '.' || c == '_' || c == '-';
        if (plain) {
            out += static_cast<char>(c);
        } else {
            char buf[4];
            std::snprintf(buf, sizeof buf, "%%%02X", c);
            out += buf;
        }
    }
    return out;
}

}  // namespace

std::string CurrentUserName() {
    if (const passwd* pw = getpwuid(geteuid())) return pw->pw_name;
    return "uid" + std::to_string(geteuid());
}

fs::path KeyFolder(Hive hive, std::string_view key) {
    fs::path folder = FolderPath(Folder::Registry);
    folder /= hive == Hive::LocalMachine ? fs::path("HKLM") : fs::path("HKCU") / EscapeComponent(CurrentUserName());
    while (!key.empty()) {
        size_t cut = key.find_first_of("\\/");
        std::string_view part = key.substr(0, cut);
        // Leading, trailing and doubled separators carry no name.
        if (!part.empty()) folder /= EscapeComponent(part);
        if (cut == std::string_view::npos) break;
        key.remove_prefix(cut + 1);
    }
    return folder;
}

}  // namespace korvia::platform
