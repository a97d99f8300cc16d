// UIDs under the site's root, the first network adapter's address, the thread, the time of the
// process's first UID and a counter.
#include <dirent.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fstream>
#include <random>
#include <string>

#include "ObjectTrace.h"
#include "korvia/objects/DICOMLibrary.h"
#include "korvia/sitebase/Settings.h"

namespace korvia::objects {

namespace {

constexpr const char* kClass = "CDICOMLibrary";
constexpr size_t kMaxUID = 64;  // PS3.5 9.1

int64_t g_uidTime = 0;
uint32_t g_uidCounter = 0;
char g_uid[kMaxUID + 1];

// The root sites replace with their own (setting "UID Root"). The default is the suite's own UUID
// arc, which leaves no room for the machine parts, so its UIDs come out UUID-derived.
constexpr const char* kDefaultUIDRoot = "2.25.302458164771391052461216473094651212801";

std::string uidRoot() {
    std::string root = sitebase::GetRegLocalMachineStr("UID Root", 1);
    return root.empty() ? kDefaultUIDRoot : root;
}

void dropTrailingDot(std::string& text) {
    if (!text.empty() && text.back() == '.') text.pop_back();
}

__extension__ typedef unsigned __int128 u128;

// 2.25 followed by a random (version 4) UUID as one decimal number.
std::string uuidUID() {
    static std::mt19937_64 engine{std::random_device{}()};
    u128 value = (static_cast<u128>(engine()) << 64) | engine();
    value = (value & ~(u128{0xF} << 76)) | (u128{0x4} << 76);  // version 4
    value = (value & ~(u128{0x3} << 62)) | (u128{0x2} << 62);  // RFC 4122 variant
    std::string digits;
    do {
        digits.insert(digits.begin(), static_cast<char>('0' + static_cast<int>(value % 10)));
        value /= 10;
    } while (value);
    return std::string("2.25.").append(digits);
}

std::string readLine(const std::string& path) {
    std::ifstream in(path);
    std::string line;
    std::getline(in, line);
    return line;
}

}  // namespace

std::string FormatAdapterDigits(const std::vector<unsigned char>& address) {
    char text[19] = {};
    if (address.size() >= 6)
        std::snprintf(text, sizeof text, "%03d%03d%03d%03d%03d%03d", address[0], address[1], address[2], address[3],
                      address[4], address[5]);
    return text;
}

std::vector<std::vector<unsigned char>> ReadAdapterAddresses(const std::string& sysClassNet) {
    std::vector<std::pair<int, std::vector<unsigned char>>> found;
    DIR* dir = opendir(sysClassNet.c_str());
    if (!dir) return {};
    while (dirent* entry = readdir(dir)) {
        std::string name = entry->d_name;
        if (name == "." || name == ".." || name == "lo") continue;
        std::string base = sysClassNet + "/" + name;
        // IFF_LOOPBACK is 0x8 in the interface flags.
        if (std::strtoul(readLine(base + "/flags").c_str(), nullptr, 16) & 0x8) continue;
        unsigned values[6];
        std::string text = readLine(base + "/address");
        if (std::sscanf(text.c_str(), "%x:%x:%x:%x:%x:%x", &values[0], &values[1], &values[2], &values[3],
                        &values[4], &values[5]) != 6)
            continue;
        std::vector<unsigned char> address(values, values + 6);
        if (std::all_of(address.begin(), address.end(), [](unsigned char b) { return b == 0; })) continue;
        found.emplace_back(std::atoi(readLine(base + "/ifindex").c_str()), address);
    }
    closedir(dir);
    std::sort(found.begin(), found.end());
    std::vector<std::vector<unsigned char>> addresses;
    for (auto& f : found) addresses.push_back(f.second);
    return addresses;
}

bool CDICOMLibrary::GetMachineSerialNumber() {
    Barrier();
    TraceEntry(kClass, "GetMachineSerialNumber");
    if (!m_strMachineSerialNumber.empty()) return true;
    auto addresses = ReadAdapterAddresses("/sys/class/net");
    if (addresses.empty()) {
        TraceLine(1, kClass, "GetMachineSerialNumber", "No network adapter card found on this machine.");
        return false;
    }
    if (addresses.size() > 1)
        TraceLine(2, kClass, "GetMachineSerialNumber",
                  "More than one network adapter cards are found on this machine. The first one will be used");
    m_strMachineSerialNumber = FormatAdapterDigits(addresses.front());
    return true;
}

char* CDICOMLibrary::QuenwickUID(const char* root, const char* part2, const char* part3, int n) {
    Barrier();
    if (g_uidTime == 0) g_uidTime = static_cast<int64_t>(std::time(nullptr));
    if (++g_uidCounter >= 0xFFFFFFF0u) {
        ++g_uidTime;
        g_uidCounter = 1;
    }
    std::string text = root ? root : uidRoot();
    dropTrailingDot(text);
    if (part2) {
        if (part2[0] != '.') text += '.';
        text += part2;
        dropTrailingDot(text);
    }
    if (part3) {
        if (part3[0] != '.') text += '.';
        text += part3;
        text += ".4";
    } else {
        text += ".1";
    }
    dropTrailingDot(text);
    char tail[64];
    std::snprintf(tail, sizeof tail, ".%d.%lld.%u00", n, static_cast<long long>(g_uidTime), g_uidCounter);
    text += tail;
    if (text.size() > kMaxUID) text = uuidUID();
    std::snprintf(g_uid, sizeof g_uid, "%s", text.c_str());
    return g_uid;
}

char* CDICOMLibrary::GenSOPUID() {
    TraceEntry(kClass, "GenSOPUID");
    if (!GetMachineSerialNumber()) return nullptr;
    std::string digits = m_strMachineSerialNumber;
    return QuenwickUID(nullptr, nullptr, digits.c_str(), static_cast<int>(syscall(SYS_gettid)));
}

}  // namespace korvia::objects
