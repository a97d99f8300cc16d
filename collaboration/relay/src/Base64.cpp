#include "korvia/relay/Base64.h"

namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Each byte's value in the alphabet, -1 for the others ("=" among them).
struct Values {
    signed char of[256];
    constexpr Values() : of() {
        for (int i = 0; i < 256; ++i) of[i] = -1;
        for (int i = 0; i < 64; ++i) of[static_cast<unsigned char>(kAlphabet[i])] = static_cast<signed char>(i);
    }
};
constexpr Values kValues;

int Value(char c) { return kValues.of[static_cast<unsigned char>(c)]; }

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

std::string base64_decode(const std::string& text) { return base64_decode(text, nullptr); }

std::string base64_decode(const std::string& text, std::size_t* stoppedAt) {
    // megabytes of image data come this way: whole groups of four are taken at once into a buffer
    // of the final size
    std::string out(text.size() / 4 * 3 + 2, '\0');
    auto* to = reinterpret_cast<unsigned char*>(out.data());
    const auto* from = reinterpret_cast<const unsigned char*>(text.data());
    const std::size_t n = text.size();
    std::size_t i = 0;
    for (; i + 4 <= n; i += 4) {
        const int a = kValues.of[from[i]], b = kValues.of[from[i + 1]], c = kValues.of[from[i + 2]],
                  d = kValues.of[from[i + 3]];
        if ((a | b | c | d) < 0) break;
        const unsigned group = unsigned(a) << 18 | unsigned(b) << 12 | unsigned(c) << 6 | unsigned(d);
        to[0] = static_cast<unsigned char>(group >> 16);
        to[1] = static_cast<unsigned char>(group >> 8);
        to[2] = static_cast<unsigned char>(group);
        to += 3;
    }
    // the rest, up to the first character outside the alphabet
    unsigned group = 0;
    int count = 0;
    for (; i < n; ++i) {
        int v = Value(text[i]);
        if (v < 0) break;
        group = group << 6 | static_cast<unsigned>(v);
        if (++count == 4) {
            *to++ = static_cast<unsigned char>(group >> 16 & 0xff);
            *to++ = static_cast<unsigned char>(group >> 8 & 0xff);
            *to++ = static_cast<unsigned char>(group & 0xff);
            group = 0;
            count = 0;
        }
    }
    if (stoppedAt) *stoppedAt = i;
    if (count == 2) {
        *to++ = static_cast<unsigned char>(group >> 4 & 0xff);
    } else if (count == 3) {
        *to++ = static_cast<unsigned char>(group >> 10 & 0xff);
        *to++ = static_cast<unsigned char>(group >> 2 & 0xff);
    }
    out.resize(static_cast<std::size_t>(to - reinterpret_cast<unsigned char*>(out.data())));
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
