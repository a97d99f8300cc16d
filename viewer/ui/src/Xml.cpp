#include "korvia/viewer/ui/Xml.h"

#include <libxml/parser.h>
#include <libxml/tree.h>

#include <cstdlib>
#include <fstream>
#include <system_error>

namespace korvia::viewer::ui {

namespace {
const xmlChar* X(const char* text) { return reinterpret_cast<const xmlChar*>(text); }
std::string S(const xmlChar* text) { return text ? reinterpret_cast<const char*>(text) : std::string(); }
bool Is(XmlNode node, std::string_view name) {
    return node && node->type == XML_ELEMENT_NODE && std::string_view(reinterpret_cast<const char*>(node->name)) == name;
}
constexpr int kParseOptions = XML_PARSE_NONET | XML_PARSE_NOBLANKS;

XmlDocument Own(xmlDocPtr doc) { return doc ? XmlDocument(doc, xmlFreeDoc) : XmlDocument(); }

std::string LastError() {
    const xmlError* e = xmlGetLastError();
    return e && e->message ? std::string(e->message) : std::string("not well-formed");
}

xmlNsPtr DataTypes(XmlNode node) {
    xmlNsPtr ns = xmlSearchNsByHref(node->doc, node, X(kDataTypesNamespace));
    // A section built apart from the document uses the root's declaration once it is attached.
    if (!ns && node->doc && xmlDocGetRootElement(node->doc))
        ns = xmlSearchNsByHref(node->doc, xmlDocGetRootElement(node->doc), X(kDataTypesNamespace));
    if (!ns) ns = xmlNewNs(node, X(kDataTypesNamespace), X("dt"));
    if (!ns) throw DomError(kInvalidPointer, "namespace");
    return ns;
}

std::string DeclaredType(XmlNode node) {
    xmlChar* value = xmlGetNsProp(node, X("dt"), X(kDataTypesNamespace));
    std::string type = S(value);
    xmlFree(value);
    return type;
}
}  // namespace

XmlNode Need(XmlNode node, const char* what) {
    if (!node) throw DomError(kInvalidPointer, std::string("missing ") + what);
    return node;
}

XmlDocument ParseXml(std::string_view text, std::string* error) {
    xmlResetLastError();
    xmlDocPtr doc = xmlReadMemory(text.data(), static_cast<int>(text.size()), nullptr, nullptr, kParseOptions);
    if (!doc && error) *error = LastError();
    return Own(doc);
}

XmlDocument LoadXmlFile(const std::filesystem::path& file, std::string* error) {
    std::ifstream in(file, std::ios::binary);
    if (!in) {
        if (error) *error = "cannot read " + file.string();
        return {};
    }
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    return ParseXml(text, error);
}

std::string XmlText(const XmlDocument& doc) {
    if (!doc) return {};
    xmlChar* text = nullptr;
    int size = 0;
    xmlDocDumpFormatMemoryEnc(doc.get(), &text, &size, "UTF-8", 1);
    std::string out(reinterpret_cast<const char*>(text), static_cast<std::size_t>(size));
    xmlFree(text);
    return out;
}

bool SaveXmlFile(const XmlDocument& doc, const std::filesystem::path& file) {
    if (!doc) return false;
    std::filesystem::path temporary = file;
    temporary += ".tmp";
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return false;
        std::string text = XmlText(doc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        if (!out.flush()) return false;
    }
    std::error_code ec;
    std::filesystem::rename(temporary, file, ec);
    return !ec;
}

XmlNode Root(const XmlDocument& doc) { return doc ? xmlDocGetRootElement(doc.get()) : nullptr; }

std::string NameOf(XmlNode node) { return node ? S(node->name) : std::string(); }

std::vector<XmlNode> ChildElements(XmlNode node) {
    std::vector<XmlNode> out;
    if (!node) return out;
    for (XmlNode c = node->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) out.push_back(c);
    return out;
}

std::vector<XmlNode> ChildElements(XmlNode node, std::string_view name) {
    std::vector<XmlNode> out;
    if (!node) return out;
    for (XmlNode c = node->children; c; c = c->next)
        if (Is(c, name)) out.push_back(c);
    return out;
}

XmlNode FirstChild(XmlNode node, std::string_view name) {
    if (!node) return nullptr;
    for (XmlNode c = node->children; c; c = c->next)
        if (Is(c, name)) return c;
    return nullptr;
}

XmlNode FindChildByAttr(XmlNode node, std::string_view name, std::string_view attribute, std::string_view value) {
    if (!node) return nullptr;
    for (XmlNode c = node->children; c; c = c->next)
        if (Is(c, name)) {
            std::optional<std::string> text = Attr(c, attribute);
            if (text && *text == value) return c;
        }
    return nullptr;
}

XmlNode FindGrandChildByAttr(XmlNode node, std::string_view name, std::string_view childName,
                             std::string_view attribute, std::string_view value) {
    for (XmlNode c : ChildElements(node, name))
        if (XmlNode found = FindChildByAttr(c, childName, attribute, value)) return found;
    return nullptr;
}

std::optional<std::string> Attr(XmlNode node, std::string_view name) {
    if (!node) return std::nullopt;
    std::string key(name);
    xmlChar* value = xmlGetNoNsProp(node, X(key.c_str()));
    if (!value) return std::nullopt;
    std::string text = S(value);
    xmlFree(value);
    return text;
}

void SetAttr(XmlNode node, std::string_view name, std::string_view value) {
    Need(node, "element");
    std::string key(name), text(value);
    if (!xmlSetProp(node, X(key.c_str()), X(text.c_str()))) throw DomError(kInvalidPointer, "attribute " + key);
}

void RemoveAttr(XmlNode node, std::string_view name) {
    std::string key(name);
    if (node) xmlUnsetProp(node, X(key.c_str()));
}

std::string Text(XmlNode node) {
    if (!node) return {};
    xmlChar* text = xmlNodeGetContent(node);
    std::string out = S(text);
    xmlFree(text);
    return out;
}

void SetText(XmlNode node, std::string_view text) {
    Need(node, "element");
    std::string value(text);
    xmlChar* escaped = xmlEncodeSpecialChars(node->doc, X(value.c_str()));
    xmlNodeSetContent(node, escaped);
    xmlFree(escaped);
}

long TypedInt(XmlNode node) {
    std::string text = Text(node);
    if (text == "true") return 1;
    return std::strtol(text.c_str(), nullptr, 10);
}

void SetTypedValue(XmlNode node, std::string_view dataType, std::string_view text) {
    Need(node, "element");
    std::string type(dataType);
    if (!xmlSetNsProp(node, DataTypes(node), X("dt"), X(type.c_str()))) throw DomError(kInvalidPointer, "data type");
    SetText(node, text);
}

void SetTypedInt(XmlNode node, long value) { SetTypedValue(node, "int", std::to_string(value)); }
void SetTypedBool(XmlNode node, bool value) { SetTypedValue(node, "boolean", value ? "1" : "0"); }

void PutTypedInt(XmlNode node, long value) {
    Need(node, "element");
    std::string type = DeclaredType(node);
    if (type == "boolean") SetText(node, value ? "1" : "0");
    else if (type.empty()) SetTypedInt(node, value);
    else SetText(node, std::to_string(value));
}

void PutTypedBool(XmlNode node, bool value) {
    Need(node, "element");
    if (DeclaredType(node).empty()) SetTypedBool(node, value);
    else SetText(node, value ? "1" : "0");
}

void PutTypedString(XmlNode node, std::string_view value) {
    Need(node, "element");
    if (DeclaredType(node).empty()) SetTypedValue(node, "string", value);
    else SetText(node, value);
}

XmlNode NewElement(const XmlDocument& doc, std::string_view name) {
    std::string text(name);
    XmlNode node = xmlNewDocNode(doc.get(), nullptr, X(text.c_str()), nullptr);
    return Need(node, "new element");
}

XmlNode CloneInto(XmlNode node, const XmlDocument& into) {
    Need(node, "node to copy");
    return Need(xmlDocCopyNode(node, into.get(), 1), "copy");
}

void AppendChild(XmlNode parent, XmlNode child) {
    Need(parent, "parent");
    Need(child, "child");
    if (!xmlAddChild(parent, child)) throw DomError(kInvalidPointer, "append");
}

void ReplaceNode(XmlNode old, XmlNode replacement) {
    Need(old, "node to replace");
    Need(replacement, "replacement");
    xmlReplaceNode(old, replacement);
    xmlFreeNode(old);
}

void Unlink(XmlNode node) {
    if (node) xmlUnlinkNode(node);
}

void FreeNode(XmlNode node) {
    if (node) xmlFreeNode(node);
}

}  // namespace korvia::viewer::ui
