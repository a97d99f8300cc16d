// The markup characters of a value written into hand-made XML. Text content needs only "&", "<"
// and ">"; a value inside an attribute also its quotes.
#pragma once

#include <string>
#include <string_view>

namespace korvia::platform {

enum class XmlPlace { Text, Attribute };

inline std::string XmlEscaped(std::string_view value, XmlPlace place = XmlPlace::Text) {
    std::string out;
    out.reserve(value.size());
    for (char c : value) {
        switch (c) {
        case '&': out += "&amp;"; break;
        case '<': out += "&lt;"; break;
        case '>': out += "&gt;"; break;
        case '"': out += place == XmlPlace::Attribute ? "&quot;" : "\""; break;
        case '\'': out += place == XmlPlace::Attribute ? "&apos;" : "'"; break;
        default: out += c;
        }
    }
    return out;
}

}  // namespace korvia::platform
