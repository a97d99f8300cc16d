// Editing the KORVIAOVERLAY section as XML text (options page) and moving the marker item's row.
// Elements are found by comparing attribute values, never by building query strings from them.
#include <libxml/tree.h>

#include <cstdio>
#include <functional>

#include "korvia/viewer/Image.h"
#include "korvia/viewer/overlay/OverlayManager.h"
#include "korvia/platform/XmlEscape.h"

namespace korvia::viewer {

namespace {
// All trailing carriage returns and newlines go and one CRLF is put back, so "a\n\n" becomes
// "a\r\n" and an empty text becomes "\r\n". Only the end changes, which keeps reported error lines
// in step with what the user typed.
void Normalise(std::string& text) {
    while (!text.empty() && (text.back() == '\r' || text.back() == '\n')) text.pop_back();
    text += "\r\n";
}
// AddItemRow builds markup as a string, so a quote or ampersand in an item name must be escaped to
// stay part of the attribute value.
std::string EscapeAttribute(std::string_view text) { return platform::XmlEscaped(text, platform::XmlPlace::Attribute); }
// The message box the two reloads show; the shell's box when installed, else the log.
void ReloadFailed() {
    ShowDisplayMessage("Error", "Unknown error in COverlayManager::ReloadDisplayItemDefinition.", 0x10);
}
}  // namespace

// The position is kept twice, as numbers for the caller and inside the message. codeForm is the
// wording before the hexadecimal code, "Code: " or "Code = ". The code is printed unsigned, so -1
// shows as 0xffffffff. The description is added outside the fixed buffer because its length is not
// known.
void COverlayManager::RecordParseError(const XmlParseError& e, const char* codeForm) {
    mErrorLine = e.line;
    mErrorChar = e.column;
    char head[160];
    std::snprintf(head, sizeof head, "Error parsing DisplayItemDefinition Overlay XML at (Line %ld, Char %ld)\r\n%s0x%x\r\n",
                  e.line, e.column, codeForm, static_cast<unsigned>(e.code));
    mErrorText = std::string(head) + "Description: " + e.what() + "\r\n";
}

// A null parent means the profile's root element. With empty text an empty element called name is
// built; otherwise the text alone decides what is added, and name is only checked for being
// non-empty. Failures are thrown on to the caller.
ui::XmlNode COverlayManager::CreateNode(ui::XmlNode parent, const std::string& name, std::string text) {
    if (name.empty()) return nullptr;
    if (text.empty()) text = "<" + name + ">\r\n</" + name + ">\r\n";
    else text += "\r\n";
    // The parse stands outside the try block, so malformed text reaches the caller as an
    // XmlParseError and mErrorText is left alone.
    ui::XmlDocument parsed = ParseOverlayXml(text);
    try {
        if (!parent) parent = ui::Need(ui::Root(mpXMLDomDocOverlay), "profile root");
        // The parsed document is freed on return, so the node hung into the profile has to be a
        // clone that belongs to the profile document.
        ui::XmlNode node = ui::CloneInto(ui::Root(parsed), mpXMLDomDocOverlay);
        ui::AppendChild(parent, node);
        return node;
    } catch (...) {
        mErrorText = "Unknown error in CreateNode";
        throw;
    }
}

// Null means that not even the section could be made. A child element that fails is left out, and
// the section is still returned with whatever was built.
ui::XmlNode COverlayManager::CreateDefaultOverlay() {
    if (!mpXMLDomDocOverlay) return nullptr;
    ui::XmlNode section = nullptr;
    try {
        section = CreateNode(nullptr, "KORVIAOVERLAY",
                             std::string("<KORVIAOVERLAY name=\"\" description=\"\" version=\"") + OverlayFormatVersion +
                                 "\">\r\n</KORVIAOVERLAY>\r\n");
    } catch (...) {
        return nullptr;
    }
    // Turning an exception into null lets the remaining elements be tried: if
    // DISPLAYITEMDEFINITION fails, its children are skipped but LAYOUTDEFINITION is still added.
    auto make = [&](ui::XmlNode parent, const std::string& name, const std::string& text) -> ui::XmlNode {
        try {
            return CreateNode(parent, name, text);
        } catch (...) {
            return nullptr;
        }
    };
    if (ui::XmlNode definition = make(section, "DISPLAYITEMDEFINITION", "")) {
        // LoadDisplayItemDefinition does not read this element back; LoadMandatoryDisplayItem
        // fills the model from its own list of the same five names. A name added here must be
        // added there too.
        if (ui::XmlNode mandatory = make(definition, "MANDATORYITEMS", ""))
            for (const char* item : {"M_CompressionInfo", "M_MammoLossyWarning", "M_NonPrimaryStudy", "M_NotToScale",
                                     "M_SizesAreApproximate"})
                make(mandatory, "DISPLAYITEM", std::string("<DISPLAYITEM item=\"") + item + "\"/>");
        make(definition, "KORVIADEFINEDITEMS", "");
        make(definition, "USERDEFINEDITEMS", "");
    }
    make(section, "LAYOUTDEFINITION", "");
    return section;
}

// The text is filled before it is checked, so after a parse or validation error the caller still
// holds the XML that the error position refers to. Without the element the text stays untouched.
bool COverlayManager::GetDisplayItemDefinitionString(std::string& text) {
    if (!mpXMLDomDocOverlay) return false;
    try {
        ui::XmlNode element = ui::FirstChild(Section(), "DISPLAYITEMDEFINITION");
        if (!element) return false;
        text = NodeXml(element);
        // Parsing the serialised string again makes line and column count from the start of the
        // text handed back, not from the start of the profile.
        ui::XmlDocument parsed;
        try {
            parsed = ParseOverlayXml(text);
        } catch (const XmlParseError& e) {
            RecordParseError(e, "Code: ");
            return false;
        }
        return Validate(parsed, GetDisplayItemSchemaPath());
    } catch (...) {
        mErrorText = "Unknown error in GetDisplayItemDefinitionString";
        return false;
    }
}

// Parsing, schema check and root name check all come before the old definition is touched, so
// rejected text leaves it in place. A missing section is created before those checks and remains
// even if they fail.
bool COverlayManager::SaveDisplayItemDefinition(std::string text) {
    if (!mpXMLDomDocOverlay) return false;
    try {
        Normalise(text);
        ui::XmlNode section = Section();
        if (!section) section = CreateDefaultOverlay();
        if (!section) throw std::runtime_error("no section");
        ui::XmlDocument parsed;
        try {
            parsed = ParseOverlayXml(text);
        } catch (const XmlParseError& e) {
            RecordParseError(e, "Code: ");
            return false;
        }
        if (!Validate(parsed, GetDisplayItemSchemaPath())) return false;
        ui::XmlNode root = ui::Root(parsed);
        if (!root || ui::NameOf(root) != "DISPLAYITEMDEFINITION") throw std::runtime_error("root");
        ui::XmlNode replacement = ui::CloneInto(root, mpXMLDomDocOverlay);
        // An existing element is replaced instead of added to, because the readers take the first
        // DISPLAYITEMDEFINITION and would not see a second one.
        if (ui::XmlNode old = ui::FirstChild(section, "DISPLAYITEMDEFINITION")) ui::ReplaceNode(old, replacement);
        else ui::AppendChild(section, replacement);
        // Up to here only the XML tree has changed; the reload brings the item tables in line with
        // it.
        ReloadDisplayItemDefinition();
        return true;
    } catch (...) {
        mErrorText = "Unknown error when saving DisplayItemDefinition Overlay";
        return false;
    }
}

bool COverlayManager::ReloadDisplayItemDefinition() {
    if (!mpXMLDomDocOverlay) return false;
    try {
        ui::XmlNode element = ui::FirstChild(Section(), "DISPLAYITEMDEFINITION");
        if (!element) return false;
        // Clearing must come before loading, since the loader skips names already in a table and a
        // changed tag would otherwise keep its old value. It comes after the element check, so a
        // missing element leaves the tables as they were.
        mpOverlayDefinition->ClearDisplayItems();
        LoadDisplayItemDefinition(element);
        return true;
    } catch (...) {
        ReloadFailed();
        return false;
    }
}

// The result is the first undefined name in document order. Items without an item attribute are
// passed over, and with no layout or no definition the result is empty.
std::string COverlayManager::FindUndefinedItem(const ui::XmlDocument& layout) const {
    if (!layout || !mpOverlayDefinition) return {};
    for (ui::XmlNode q : ui::ChildElements(ui::Root(layout), "QUADRANT"))
        for (ui::XmlNode r : ui::ChildElements(q, "ROW"))
            for (ui::XmlNode i : ui::ChildElements(r, "OVERLAYITEM")) {
                const auto name = ui::Attr(i, "item");
                if (name && !mpOverlayDefinition->IsDefined(*name)) return *name;
            }
    return {};
}

bool COverlayManager::GetModalityOverlayString(const std::string& modality, std::string& text) {
    if (!mpXMLDomDocOverlay || modality.empty()) return false;
    try {
        ui::XmlNode element = ModalityElement(modality);
        if (!element) return false;
        text = NodeXml(element);
        ui::XmlDocument parsed;
        try {
            parsed = ParseOverlayXml(text);
        } catch (const XmlParseError& e) {
            RecordParseError(e, "Code: ");
            return false;
        }
        if (!Validate(parsed, GetModalitySchemaPath())) return false;
        const std::string undefined = FindUndefinedItem(parsed);
        if (!undefined.empty()) {
            mErrorLine = 0;
            // The position is a byte offset into the whole text, counted from one, which is why
            // the line is set to 0: a name found at offset 57 gives 58. If the name is spelt
            // differently in the text, for example escaped, find returns npos and the sum is 0.
            mErrorChar = static_cast<long>(text.find(undefined)) + 1;
            mErrorText = undefined + " is not defined in DisplayItemDefinition (Char " + std::to_string(mErrorChar) + ")\r\n";
            return false;
        }
        return true;
    } catch (...) {
        mErrorText = "Unknown error when saving DisplayItemDefinition Overlay";
        return false;
    }
}

// Item names are checked against the loaded definition, so new display items have to be saved
// before a layout that uses them. The old layout is replaced only after every check has passed.
bool COverlayManager::SaveModalityOverlay(const std::string& modality, std::string text) {
    if (!mpXMLDomDocOverlay || modality.empty()) return false;
    try {
        Normalise(text);
        ui::XmlNode section = Section();
        if (!section) section = CreateDefaultOverlay();
        if (!section) throw std::runtime_error("no section");
        ui::XmlNode layouts = ui::FirstChild(section, "LAYOUTDEFINITION");
        if (!layouts) layouts = CreateNode(section, "LAYOUTDEFINITION", "");
        if (!layouts) throw std::runtime_error("no layouts");
        ui::XmlDocument parsed;
        try {
            parsed = ParseOverlayXml(text);
        } catch (const XmlParseError& e) {
            RecordParseError(e, "Code = ");
            return false;
        }
        if (!Validate(parsed, GetModalitySchemaPath())) return false;
        const std::string undefined = FindUndefinedItem(parsed);
        if (!undefined.empty()) {
            mErrorLine = 0;
            mErrorChar = static_cast<long>(text.find(undefined)) + 1;
            mErrorText = undefined + " is not defined in DisplayItemDefinition (Char " + std::to_string(mErrorChar) + ")\r\n";
            return false;
        }
        ui::XmlNode root = ui::Root(parsed);
        if (!root || ui::NameOf(root) != "MODALITYOVERLAY") throw std::runtime_error("root");
        const std::string upper = ToUpper(modality);
        ui::XmlNode replacement = ui::CloneInto(root, mpXMLDomDocOverlay);
        if (ui::XmlNode old = ui::FindChildByAttr(layouts, "MODALITYOVERLAY", "modality", upper))
            ui::ReplaceNode(old, replacement);
        else
            ui::AppendChild(layouts, replacement);
        ReloadModalityOverlay(upper);
        return true;
    } catch (...) {
        mErrorText = "Unknown error when saving Modality Overlay";
        return false;
    }
}

bool COverlayManager::ReloadModalityOverlay(const std::string& modality) {
    if (!mpXMLDomDocOverlay || modality.empty()) return false;
    try {
        ui::XmlNode element = ui::FindGrandChildByAttr(Section(), "LAYOUTDEFINITION", "MODALITYOVERLAY", "modality", modality);
        if (!element) return false;
        // The old layout is removed before the new one is added, so the model does not hold two
        // for one modality. The name is looked up as given; SaveModalityOverlay passes it in upper
        // case.
        mpOverlayDefinition->RemoveModalityOverlay(modality);
        auto layout = std::make_unique<CModalityOverlay>();
        layout->modality = modality;
        layout->owner = mpOverlayDefinition.get();
        LoadOverlayQuadrant(layout.get(), element);
        mpOverlayDefinition->modalities.push_back(std::move(layout));
        return true;
    } catch (...) {
        ReloadFailed();
        return false;
    }
}

// The whole row goes, including other items in it, and only the first matching row is removed. The
// change is made in the XML tree; the loaded model is not reloaded here.
bool COverlayManager::RemoveItemRow(const std::string& modality, const std::string& item) {
    if (!mpXMLDomDocOverlay) throw ui::DomError(ui::kInvalidPointer, "no profile");
    ui::XmlNode layout = ModalityElement(modality);
    if (!layout) return false;
    for (ui::XmlNode quadrant : ui::ChildElements(layout))
        for (ui::XmlNode row : ui::ChildElements(quadrant))
            if (ui::FindChildByAttr(row, "OVERLAYITEM", "item", item)) {
                // Unlinking comes first so that neighbouring nodes do not keep pointers to freed
                // memory, and returning at once means the freed row is not used again.
                ui::Unlink(row);
                ui::FreeNode(row);
                return true;
            }
    return false;
}

// The location must equal the attribute exactly, so "TL" does not match "TOPLEFT". If no quadrant
// matches, nothing is added, as quadrants are not created here.
void COverlayManager::AddItemRow(const std::string& modality, const std::string& item, const std::string& location) {
    if (!mpXMLDomDocOverlay) throw ui::DomError(ui::kInvalidPointer, "no profile");
    ui::XmlNode layout = ModalityElement(modality);
    if (!layout) return;
    for (ui::XmlNode quadrant : ui::ChildElements(layout))
        if (ui::Attr(quadrant, "location").value_or(std::string()) == location)
            CreateNode(quadrant, "ROW", "<ROW><OVERLAYITEM item= \"" + EscapeAttribute(item) + "\"/></ROW>");
}

}  // namespace korvia::viewer
