/*
 * Keeps one XML document per user in a folder and decides who may read or replace it. Handle is
 * the way in: under one lock it sorts out the operation, maps the user to a file, checks the
 * requester's rights and then reads, dates or saves. A save is checked for size and form before a
 * temporary file takes the place of the old profile. Refusals are returned as a status with a
 * text.
 */
#include <libxml/parser.h>
#include <libxml/xmlreader.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <iterator>
#include <system_error>

#include "korvia/viewer/prefs/ProfileServer.h"

namespace korvia::viewer::prefs {

namespace fs = std::filesystem;

namespace {
constexpr const char* kDefault = "Default";

// Reads the document through without building a tree: memory stays small whatever its size, and
// one with more elements than a profile has is refused.
bool WellFormed(const std::string& text, std::size_t maxElements) {
    // The cast to int holds because Handle refuses bodies above 16 MiB before it calls this.
    xmlTextReaderPtr reader = xmlReaderForMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                                 XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    if (!reader) return false;
    std::size_t elements = 0;
    int status = 0;
    while ((status = xmlTextReaderRead(reader)) == 1) {
        // An empty element counts once and end tags do not count. The break leaves status at 1, so
        // the return below gives false: with a limit of 2, a root with two children stops at the
        // second child.
        if (xmlTextReaderNodeType(reader) == XML_READER_TYPE_ELEMENT && ++elements > maxElements) break;
    }
    xmlFreeTextReader(reader);
    return status == 0 && elements > 0;
}

// The file's last change in local time.
std::string LocalTime(const fs::path& file) {
    struct stat st {};
    if (::stat(file.c_str(), &st) != 0) return {};
    std::time_t t = st.st_mtime;
    std::tm tm{};
    localtime_r(&t, &tm);
    char text[32];
    std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S", &tm);
    return text;
}
}  // namespace

ProfileStore::ProfileStore(Options options) : options_(std::move(options)) {
    std::error_code ec;
    // The error code keeps a failure from throwing here; without the folder, saves answer 500 and
    // permitted reads 404.
    fs::create_directories(options_.folder, ec);
}

bool ProfileStore::MayRead(const std::string& user, const std::string& requester) const {
    return user == kDefault || MayWrite(user, requester);
}

bool ProfileStore::MayWrite(const std::string& user, const std::string& requester) const {
    // Must come first: an empty requester would otherwise equal an empty user name.
    if (requester.empty()) return false;
    if (std::find(options_.administrators.begin(), options_.administrators.end(), requester) != options_.administrators.end())
        return true;
    // A requester who is himself called Default gains no right to the shared profile.
    return user == requester && user != kDefault;
}

// User names become file names byte by byte: letters and digits stand, the rest as %XX.
fs::path ProfileStore::ProfileFile(const std::string& user) const {
    std::string name;
    // The percent sign is escaped too, so two different names cannot share a file: "a.b" gives
    // a%2Eb.xml and "a%2Eb" gives a%252Eb.xml. The unsigned type keeps bytes above 127 valid for
    // isalnum.
    for (unsigned char c : user) {
        if (std::isalnum(c)) {
            name += static_cast<char>(c);
        } else {
            char hex[4];
            std::snprintf(hex, sizeof hex, "%%%02X", c);
            name += hex;
        }
    }
    return options_.folder / (name + ".xml");
}

ProfileStoreAnswer ProfileStore::Handle(const std::string& operation, const std::string& user, const std::string& body,
                                        const std::string& requester) {
    // Held for the whole operation, since two saves of one profile would write the same temporary
    // file.
    std::lock_guard<std::mutex> hold(mutex_);
    if (operation == "Initialize") return {200, {}};
    if (operation == "GetProfileVisualizationServiceVersion") {
        const auto& v = options_.version;
        return {200, std::to_string(v[0]) + "." + std::to_string(v[1]) + "." + std::to_string(v[2]) + "." + std::to_string(v[3])};
    }
    bool get = operation == "GetUserProfile", date = operation == "GetLastUpdatedDate", save = operation == "SaveUserProfile";
    if (!get && !date && !save) return {400, "Unknown operation " + operation + "."};
    if (user.empty()) return {400, "No user given."};
    fs::path file = ProfileFile(user);
    std::error_code ec;
    if (save) {
        if (!MayWrite(user, requester)) return {403, "Only " + user + " or an administrator may change the profile of " + user + "."};
        if (body.size() > kMaxRequestBytes)
            return {413, "The profile is larger than " + std::to_string(kMaxRequestBytes) + " bytes."};
        if (!WellFormed(body, kMaxRequestElements))
            return {400, "The profile is not a well-formed XML document of at most " +
                             std::to_string(kMaxRequestElements) + " elements."};
        fs::path temporary = file;
        temporary += ".tmp";
        {
            // The inner block closes the stream before the rename. Until then the old profile
            // stays in place, so a failed write loses nothing.
            std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
            out.write(body.data(), static_cast<std::streamsize>(body.size()));
            if (!out.flush()) return {500, "The profile cannot be written."};
        }
        fs::rename(temporary, file, ec);
        if (ec) return {500, "The profile cannot be written."};
        return {200, {}};
    }
    if (!MayRead(user, requester)) return {403, "Only " + user + " or an administrator may read the profile of " + user + "."};
    // Asked only after the rights check, so a stranger gets 403 whether or not the profile exists.
    if (!fs::is_regular_file(file, ec)) return {404, "1001"};
    if (date) return {200, LocalTime(file)};
    std::ifstream in(file, std::ios::binary);
    return {200, std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>())};
}

}  // namespace korvia::viewer::prefs
