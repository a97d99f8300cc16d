#include "ParseXml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdio>

namespace korvia::viewer::prefs {

ui::XmlDocument ParseText(std::string_view text, ParseError* error) {
    xmlResetLastError();
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                  XML_PARSE_NONET | XML_PARSE_NOBLANKS);
    if (!doc || !xmlDocGetRootElement(doc)) {
        if (error) {
            const xmlError* e = xmlGetLastError();
            error->code = e ? e->code : 1;
            error->line = e ? e->line : 0;
            error->column = e ? e->int2 : 0;
            error->reason = e && e->message ? e->message : "the document has no root element";
            while (!error->reason.empty() && error->reason.back() == '\n') error->reason.pop_back();
        }
        if (doc) xmlFreeDoc(doc);
        return {};
    }
    return ui::XmlDocument(doc, xmlFreeDoc);
}

std::string ParserMessage(const std::string& head, const ParseError& error) {
    char numbers[160];
    std::snprintf(numbers, sizeof numbers, "Code = 0x%x\nSource = Line: %ld; Char: %ld\n", static_cast<unsigned>(error.code),
                  error.line, error.column);
    return head + ":\nError:\n" + numbers + "Error Description = " + error.reason + "\n";
}

void ReplaceContent(const ui::XmlDocument& into, const ui::XmlDocument& from) {
    xmlDocPtr target = into.get();
    while (xmlNodePtr child = target->children) {
        xmlUnlinkNode(child);
        xmlFreeNode(child);
    }
    for (xmlNodePtr child = from->children; child; child = child->next) {
        if (child->type == XML_DTD_NODE) continue;
        xmlNodePtr copy = xmlDocCopyNode(child, target, 1);
        if (copy) xmlAddChild(reinterpret_cast<xmlNodePtr>(target), copy);
    }
}

}  // namespace korvia::viewer::prefs
