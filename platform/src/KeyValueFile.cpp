// The text form of a key's values file.
#include <cstdio>
#include <string>

#include "korvia/platform/KeyStore.h"

namespace korvia::platform {

namespace {

constexpr std::string_view kHeader = "korvia-key 1\n";

struct TypeName {
    ValueType type;
    std::string_view name;
};
constexpr TypeName kTypeNames[] = {
    {ValueType::None, "REG_NONE"},     {ValueType::String, "REG_SZ"},  {ValueType::ExpandString, "REG_EXPAND_SZ"},
    {ValueType::Binary, "REG_BINARY"}, {ValueType::Dword, "REG_DWORD"}, {ValueType::MultiString, "REG_MULTI_SZ"},
};

void Escape(std::string& out, std::string_view bytes) {
    for (unsigned char c : bytes) {
        switch (c) {
            case '\\': out += "\\\\"; break;
            case '\t': out += "\\t"; break;
            case '\n': out += "\\n"; break;
            case '\r': out += "\\r"; break;
            case 0: out += "\\0"; break;
            default:
                if (c < 0x20 || c == 0x7f) {
                    char buf[5];
                    std::snprintf(buf, sizeof buf, "\\x%02X", c);
                    out += buf;
                } else {
                    out += static_cast<char>(c);
                }
        }
    }
}

int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    return -1;
}

std::optional<std::string> Unescape(std::string_view text) {
    std::string out;
    for (size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c != '\\') {
            out += c;
            continue;
        }
        if (++i >= text.size()) return std::nullopt;
        switch (text[i]) {
            case '\\': out += '\\'; break;
            case 't': out += '\t'; break;
            case 'n': out += '\n'; break;
            case 'r': out += '\r'; break;
            case '0': out += '\0'; break;
            case 'x': {
                if (i + 2 >= text.size()) return std::nullopt;
                int hi = HexDigit(text[i + 1]), lo = HexDigit(text[i + 2]);
                if (hi < 0 || lo < 0) return std::nullopt;
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                break;
            }
            default: return std::nullopt;
        }
    }
    return out;
}

std::string TypeText(ValueType type) {
    for (const auto& t : kTypeNames) {
        if (t.type == type) return std::string(t.name);
    }
    return std::to_string(static_cast<std::uint32_t>(type));
}

std::optional<ValueType> ParseType(std::string_view text) {
    for (const auto& t : kTypeNames) {
        if (t.name == text) return t.type;
    }
    if (text.empty() || text.size() > 10) return std::nullopt;
    std::uint64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return std::nullopt;
        n = n * 10 + static_cast<std::uint64_t>(c - '0');
    }
    if (n > 0xffffffffu) return std::nullopt;
    return static_cast<ValueType>(n);
}

}  // namespace

std::string EncodeKeyValues(const std::vector<std::pair<std::string, KeyValue>>& values) {
    std::string out(kHeader);
    for (const auto& [name, value] : values) {
        Escape(out, name);
        out += '\t';
        out += TypeText(value.type);
        out += '\t';
        Escape(out, value.data);
        out += '\n';
    }
    return out;
}

std::optional<std::vector<std::pair<std::string, KeyValue>>> DecodeKeyValues(std::string_view text) {
    std::vector<std::pair<std::string, KeyValue>> values;
    if (text.empty()) return values;
    if (text.substr(0, kHeader.size()) != kHeader) return std::nullopt;
    text.remove_prefix(kHeader.size());
    while (!text.empty()) {
        size_t end = text.find('\n');
        if (end == std::string_view::npos) return std::nullopt;  // a line without its end is not whole
        std::string_view line = text.substr(0, end);
        text.remove_prefix(end + 1);
        size_t tab1 = line.find('\t');
        size_t tab2 = tab1 == std::string_view::npos ? tab1 : line.find('\t', tab1 + 1);
        if (tab2 == std::string_view::npos) return std::nullopt;
        auto name = Unescape(line.substr(0, tab1));
        auto type = ParseType(line.substr(tab1 + 1, tab2 - tab1 - 1));
        auto data = Unescape(line.substr(tab2 + 1));
        if (!name || !type || !data) return std::nullopt;
        values.emplace_back(std::move(*name), KeyValue{*type, std::move(*data)});
    }
    return values;
}

}  // namespace korvia::platform
