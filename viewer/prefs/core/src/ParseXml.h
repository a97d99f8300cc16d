// Parsing with the parser's error code, line, column and reason, for the parser-error messages.
#pragma once

#include <string>
#include <string_view>

#include "korvia/viewer/ui/Xml.h"

namespace korvia::viewer::prefs {

struct ParseError {
    int code = 0;
    long line = 0, column = 0;
    std::string reason;
};

// Never loads external entities, DTDs or anything from the network.
ui::XmlDocument ParseText(std::string_view text, ParseError* error);
// "<head>:\nError:\nCode = 0x..\nSource = Line: ..; Char: ..\nError Description = ..\n"
std::string ParserMessage(const std::string& head, const ParseError& error);
// Puts the content of `from` into `into`, so every holder of `into` sees the new content.
void ReplaceContent(const ui::XmlDocument& into, const ui::XmlDocument& from);
// Whether ReplaceContent(a, b) would leave `a` as it is: the same nodes, names, namespaces,
// attributes and text, in the same order.
bool SameContent(const ui::XmlDocument& a, const ui::XmlDocument& b);

}  // namespace korvia::viewer::prefs
