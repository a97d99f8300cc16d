// What the test peer program writes into keys, so a reader can tell a whole value from a torn one.
#pragma once

#include <string>

namespace korvia::test {

inline std::string PeerPayload(const std::string& tag, int n, size_t length = 2000) {
    std::string body(length, static_cast<char>('a' + n % 26));
    return tag + ":" + std::to_string(n) + ":" + body + ":" + std::to_string(length);
}

// Whether `value` is exactly some PeerPayload(tag, n, length); n is returned.
inline bool IsWholePayload(const std::string& value, const std::string& tag, int* n = nullptr) {
    size_t a = value.find(':');
    if (a == std::string::npos || value.substr(0, a) != tag) return false;
    size_t b = value.find(':', a + 1);
    size_t c = value.rfind(':');
    if (b == std::string::npos || c <= b) return false;
    int number = std::stoi(value.substr(a + 1, b - a - 1));
    size_t length = std::stoul(value.substr(c + 1));
    if (value != PeerPayload(tag, number, length)) return false;
    if (n) *n = number;
    return true;
}

}  // namespace korvia::test
