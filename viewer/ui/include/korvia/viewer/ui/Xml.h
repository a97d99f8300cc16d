// The profile and toolbar-properties documents on libxml2: shared documents, element look-ups by
// name and attribute without building query strings, and the typed values (`dt:dt`) the profile
// uses. Parsing never loads external entities, DTDs or anything from the network.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

struct _xmlDoc;
struct _xmlNode;

namespace korvia::viewer::ui {

using XmlNode = _xmlNode*;
using XmlDocument = std::shared_ptr<_xmlDoc>;

// The namespace of the `dt:dt` data-type attribute.
inline constexpr const char* kDataTypesNamespace = "urn:korvia:datatypes";

// A failed DOM call. A node that a step needs but that is missing gives kInvalidPointer.
inline constexpr std::int32_t kInvalidPointer = static_cast<std::int32_t>(0x80004003);
class DomError : public std::runtime_error {
public:
    DomError(std::int32_t code, const std::string& what) : std::runtime_error(what), code_(code) {}
    std::int32_t Code() const { return code_; }

private:
    std::int32_t code_;
};
// Throws DomError(kInvalidPointer) when the node is null; the node otherwise.
XmlNode Need(XmlNode node, const char* what);

XmlDocument ParseXml(std::string_view text, std::string* error = nullptr);
XmlDocument LoadXmlFile(const std::filesystem::path& file, std::string* error = nullptr);
// Written whole to a temporary file beside the target and renamed over it.
bool SaveXmlFile(const XmlDocument& doc, const std::filesystem::path& file);
std::string XmlText(const XmlDocument& doc);
XmlNode Root(const XmlDocument& doc);

std::string NameOf(XmlNode node);
// Direct element children, all or those of one name, in document order.
std::vector<XmlNode> ChildElements(XmlNode node);
std::vector<XmlNode> ChildElements(XmlNode node, std::string_view name);
// The first direct element child of that name; null when none (or when node is null).
XmlNode FirstChild(XmlNode node, std::string_view name);
// The first direct child `name` whose attribute `attribute` has exactly the text `value`.
XmlNode FindChildByAttr(XmlNode node, std::string_view name, std::string_view attribute, std::string_view value);
// The same among the `childName` children of every `name` child (as "ITEM/SUBITEM[@id=…]").
XmlNode FindGrandChildByAttr(XmlNode node, std::string_view name, std::string_view childName,
                             std::string_view attribute, std::string_view value);

std::optional<std::string> Attr(XmlNode node, std::string_view name);
void SetAttr(XmlNode node, std::string_view name, std::string_view value);
void RemoveAttr(XmlNode node, std::string_view name);
std::string Text(XmlNode node);
void SetText(XmlNode node, std::string_view text);
// The element's value read as a number (0 for a text that is not one); booleans give 1 or 0.
long TypedInt(XmlNode node);
// Sets the element's data type ("int", "boolean", "string") and its value as text.
void SetTypedValue(XmlNode node, std::string_view dataType, std::string_view text);
void SetTypedInt(XmlNode node, long value);
void SetTypedBool(XmlNode node, bool value);
// Keeps the data type the element declares (int when it declares none).
void PutTypedInt(XmlNode node, long value);
void PutTypedBool(XmlNode node, bool value);
void PutTypedString(XmlNode node, std::string_view value);

XmlNode NewElement(const XmlDocument& doc, std::string_view name);
// A deep copy of the node made in the document `into`; not yet attached.
XmlNode CloneInto(XmlNode node, const XmlDocument& into);
void AppendChild(XmlNode parent, XmlNode child);
// Puts `replacement` where `old` stands and frees `old`.
void ReplaceNode(XmlNode old, XmlNode replacement);
// Detaches the node without freeing it.
void Unlink(XmlNode node);
void FreeNode(XmlNode node);

}  // namespace korvia::viewer::ui
