#include "korvia/relay/Base64.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

int Value(char c) {
    if (c >= 'A' && c <= 'Z') return c - 'A';
    if (c >= 'a' && c <= 'z') return c - 'a' + 26;
    if (c >= '0' && c <= '9') return c - '0' + 52;
    if (c == '+') return 62;
    if (c == '/') return 63;
    return -1;
}

}  // namespace

std::string base64_encode(const unsigned char* bytes, unsigned length) {
    std::string out;
    out.reserve((length + 2) / 3 * 4);
    unsigned i = 0;
    for (; i + 3 <= length; i += 3) {
        unsigned v = bytes[i] << 16 | bytes[i + 1] << 8 | bytes[i + 2];
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += kAlphabet[v >> 6 & 63];
        out += kAlphabet[v & 63];
    }
    if (unsigned rest = length - i; rest > 0) {
        unsigned v = bytes[i] << 16 | (rest == 2 ? bytes[i + 1] << 8 : 0);
        out += kAlphabet[v >> 18 & 63];
        out += kAlphabet[v >> 12 & 63];
        out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
        out += '=';
    }
    return out;
}

std::string base64_decode(const std::string& text) {
    std::string out;
    out.reserve(text.size() / 4 * 3);
    unsigned group = 0;
    int count = 0;
    for (char c : text) {
        int v = Value(c);
        if (v < 0) break;
        group = group << 6 | static_cast<unsigned>(v);
        if (++count == 4) {
            out += static_cast<char>(group >> 16 & 0xff);
            out += static_cast<char>(group >> 8 & 0xff);
            out += static_cast<char>(group & 0xff);
            group = 0;
            count = 0;
        }
    }
    if (count == 2) {
        out += static_cast<char>(group >> 4 & 0xff);
    } else if (count == 3) {
        out += static_cast<char>(group >> 10 & 0xff);
        out += static_cast<char>(group >> 2 & 0xff);
    }
    return out;
}

bool is_valid_base64_string(const std::string& text, int* badIndex) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (Value(text[i]) < 0 && text[i] != '=') {
            if (badIndex) *badIndex = static_cast<int>(i);
            return false;
        }
    }
    return true;
}
