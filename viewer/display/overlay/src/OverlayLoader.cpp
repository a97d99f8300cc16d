// Loading the KORVIAOVERLAY section into the model and checking sections against the schemas.
#include <libxml/parser.h>
#include <libxml/tree.h>
#include <libxml/xmlschemas.h>

#include <cstdlib>
#include <memory>

#include "korvia/platform/DataRoot.h"
#include "korvia/sitebase/Log.h"
#include "korvia/viewer/overlay/OverlayManager.h"

namespace korvia::viewer {

namespace {
using sitebase::Log;
constexpr int kOverlayLog = sitebase::OVERLAY;
const xmlChar* X(const char* s) { return reinterpret_cast<const xmlChar*>(s); }

// The attribute as read into the original's fixed fields: longer values are cut at the limit.
std::string Attribute(ui::XmlNode node, const char* name, std::size_t limit = 127) {
    // A missing attribute and an empty one both come back as an empty string; HasAttribute tells
    // them apart where that matters. The limit counts bytes, not characters.
    std::string v = ui::Attr(node, name).value_or(std::string());
    if (v.size() > limit) v.resize(limit);
    return v;
}
// LoadOverlayRow needs this because crop="" and font="" mean something other than leaving the
// attribute out.
bool HasAttribute(ui::XmlNode node, const char* name) { return ui::Attr(node, name).has_value(); }

// Only the first %s is replaced and the inserted value is not scanned again, so a percent sign in
// a path or attribute stays plain text.
std::string Format(const char* pattern, const std::string& a) {
    std::string out(pattern);
    const auto at = out.find("%s");
    if (at != std::string::npos) out.replace(at, 2, a);
    return out;
}

// Thrown inside the layout loaders to give up the rest of the current list, and caught in the same
// method, which logs the detail and returns false.
struct LoadError {
    std::string message, detail;
};

// The input must already be in upper case. Long and short forms give the same value, and -1 stands
// for an unknown location.
int LocationOf(const std::string& upper) {
    if (upper == "TOPLEFT" || upper == "TL") return TOPLEFT;
    if (upper == "TOPRIGHT" || upper == "TR") return TOPRIGHT;
    if (upper == "BOTTOMLEFT" || upper == "BL") return BOTTOMLEFT;
    if (upper == "BOTTOMRIGHT" || upper == "BR") return BOTTOMRIGHT;
    return -1;
}

// Filled by KeepFirst through a plain pointer, so an instance must outlive the libxml2 call it is
// registered for. While set is false the other fields hold no result.
struct FirstError {
    bool set = false;
    long line = 0, column = 0;
    int code = -1;
    std::string message;
};
// libxml2 calls this for each error, and all but the first are dropped. The message is copied
// because libxml2 owns the original, and its trailing newline is cut so that callers can add their
// own line ending. For parser errors int2 carries the column.
void KeepFirst(void* context, xmlErrorPtr error) {
    auto* first = static_cast<FirstError*>(context);
    if (first->set || !error) return;
    first->set = true;
    first->line = error->line;
    first->column = error->int2;
    first->code = error->code;
    first->message = error->message ? error->message : "invalid";
    while (!first->message.empty() && (first->message.back() == '\n' || first->message.back() == '\r'))
        first->message.pop_back();
}
}  // namespace

// Returns a document with a root element or throws XmlParseError, so callers need no null check.
// The result owns the document and frees it with xmlFreeDoc.
ui::XmlDocument ParseOverlayXml(const std::string& text) {
    std::unique_ptr<xmlParserCtxt, void (*)(xmlParserCtxtPtr)> ctxt(xmlNewParserCtxt(), xmlFreeParserCtxt);
    if (!ctxt) throw XmlParseError(0, 0, -1, "out of memory");
    FirstError first;
    // The handler points at a local variable, so it is taken off again right after the read,
    // before any of the throws below.
    xmlSetStructuredErrorFunc(&first, KeepFirst);
    // No network, no external entities, no DTD: a section is plain elements and attributes.
    xmlDocPtr doc = xmlCtxtReadMemory(ctxt.get(), text.data(), static_cast<int>(text.size()), nullptr, nullptr,
                                      XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    if (!doc || !ctxt->wellFormed || !xmlDocGetRootElement(doc)) {
        // The document has no owner yet at this point and must be freed by hand before throwing.
        if (doc) xmlFreeDoc(doc);
        // The first error is the one that names the fault; later ones follow from it.
        const xmlError* e = xmlCtxtGetLastError(ctxt.get());
        // The code comes from the first reported error, then from the context's last error, and is
        // -1 if libxml2 reported neither.
        const int code = first.set ? first.code : e ? e->code : -1;
        if (first.set) throw XmlParseError(first.line, first.column, code, first.message);
        if (e) throw XmlParseError(e->line, e->int2, code, e->message ? e->message : "not well-formed");
        throw XmlParseError(0, 0, code, "no root element");
    }
    return ui::XmlDocument(doc, xmlFreeDoc);
}

// Format 0 adds no indentation, so the text keeps the whitespace stored in the tree. A null node
// gives an empty string.
std::string NodeXml(ui::XmlNode node) {
    if (!node) return {};
    std::unique_ptr<xmlBuffer, void (*)(xmlBufferPtr)> buffer(xmlBufferCreate(), xmlBufferFree);
    xmlNodeDump(buffer.get(), node->doc, node, 0, 0);
    return std::string(reinterpret_cast<const char*>(xmlBufferContent(buffer.get())),
                       static_cast<std::size_t>(xmlBufferLength(buffer.get())));
}

// There is one instance for the whole process, shared by all managers: UpdateMammoMarkerLocation
// writes it and DrawLayout reads the quadrant from it.
MammoMarkerSettings& MarkerSettings() {
    static MammoMarkerSettings settings;
    return settings;
}

COverlayManager::COverlayManager(ui::XmlDocument profile) { SetProfile(std::move(profile)); }
COverlayManager::~COverlayManager() = default;

// The definition is replaced along with the profile, so items and layouts of the old profile are
// gone and pointers into them are no longer valid. The new model stays unfilled until
// LoadKorviaOverlay is called.
void COverlayManager::SetProfile(ui::XmlDocument profile) {
    mpOverlayDefinition = std::make_unique<COverlayDefinition>();
    mpXMLDomDocOverlay = std::move(profile);
}

// A folder set on the manager takes precedence over the shared data folder. If the latter cannot
// be found the path is empty, and Validate then returns false without changing the error text.
std::string COverlayManager::SchemaPath(const char* file) const {
    std::string folder = schemaFolder_;
    if (folder.empty()) {
        try {
            folder = platform::ShareDir().string();
        } catch (...) {
            return {};
        }
    }
    return folder + "/XML/" + file;
}
std::string COverlayManager::GetOverlaySchemaPath() const { return SchemaPath("Overlay.xsd"); }
std::string COverlayManager::GetDisplayItemSchemaPath() const { return SchemaPath("Overlay-DisplayItemDefinition.xsd"); }
std::string COverlayManager::GetModalitySchemaPath() const { return SchemaPath("Overlay-Modality.xsd"); }

// The caller's document is left unchanged, as namespaces are set on a copy. Failures before the
// actual check set only mErrorText; an invalid document also sets mErrorLine and mErrorChar.
bool COverlayManager::Validate(const ui::XmlDocument& document, const std::string& schemaPath) {
    if (!document || schemaPath.empty()) return false;
    auto fail = [&](const std::string& detail) {
        mErrorText = "Failed to validate Korvia overlay\r\nDetails: " + detail + "\r\n";
        return false;
    };
    xmlNodePtr root = xmlDocGetRootElement(document.get());
    if (!root || !root->name) return fail("Failed to parse overlay");
    // The section carries no namespace in the profile: a copy is put into the schema's one.
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> copy(xmlCopyDoc(document.get(), 1), xmlFreeDoc);
    if (!copy) return fail("Failed to create temporary document for validation");
    xmlNodePtr copyRoot = xmlDocGetRootElement(copy.get());
    // A null prefix declares a default namespace. It is declared once on the root, and the
    // elements below refer to that declaration.
    xmlNsPtr ns = xmlNewNs(copyRoot, X(kOverlayNamespace), nullptr);
    // The tree is walked without recursion: first child, else next sibling, else up until an
    // ancestor has one. For a root holding A with child B, and then C, the order is root, A, B, C.
    // Elements that already have a namespace keep it, and attributes are not touched.
    for (xmlNodePtr n = copyRoot; n;) {
        if (n->type == XML_ELEMENT_NODE && !n->ns) xmlSetNs(n, ns);
        if (n->children) {
            n = n->children;
            continue;
        }
        while (n && n != copyRoot && !n->next) n = n->parent;
        // The climb has come back to the root, or the root had no children. Stopping here also
        // keeps the walk away from comments that follow the root element.
        if (!n || n == copyRoot) break;
        n = n->next;
    }

    FirstError first;
    xmlSetStructuredErrorFunc(&first, KeepFirst);
    // The schema is read from disk on each call, so a changed file takes effect at the next check,
    // at the cost of parsing it every time.
    xmlDocPtr schemaDoc = xmlReadFile(schemaPath.c_str(), nullptr, XML_PARSE_NONET | XML_PARSE_NOERROR | XML_PARSE_NOWARNING);
    xmlSetStructuredErrorFunc(nullptr, nullptr);
    if (!schemaDoc) return fail(Format("Failed to load schema file at %s", schemaPath));
    // A parser context made from a document does not take ownership of it. Locals are destroyed in
    // reverse order, so declaring this owner first keeps the schema tree alive until parser and
    // schema are gone.
    std::unique_ptr<xmlDoc, void (*)(xmlDocPtr)> schemaOwner(schemaDoc, xmlFreeDoc);
    std::unique_ptr<xmlSchemaParserCtxt, void (*)(xmlSchemaParserCtxtPtr)> parser(xmlSchemaNewDocParserCtxt(schemaDoc),
                                                                                 xmlSchemaFreeParserCtxt);
    if (!parser) return fail("Failed to create schema cache");
    FirstError schemaError;
    xmlSchemaSetParserStructuredErrors(parser.get(), KeepFirst, &schemaError);
    std::unique_ptr<xmlSchema, void (*)(xmlSchemaPtr)> schema(xmlSchemaParse(parser.get()), xmlSchemaFree);
    if (!schema) return fail(schemaError.set ? schemaError.message : std::string("Failed to create schema cache"));
    std::unique_ptr<xmlSchemaValidCtxt, void (*)(xmlSchemaValidCtxtPtr)> valid(xmlSchemaNewValidCtxt(schema.get()),
                                                                              xmlSchemaFreeValidCtxt);
    if (!valid) return fail("Failed to create schema cache");
    FirstError invalid;
    xmlSchemaSetValidStructuredErrors(valid.get(), KeepFirst, &invalid);
    const int code = xmlSchemaValidateDoc(valid.get(), copy.get());
    // libxml2 returns 0 for a valid document, a positive error code for an invalid one and a
    // negative value when the check itself failed.
    if (code == 0) return true;
    if (code < 0) return fail(invalid.set ? invalid.message : std::string("Unknown error"));
    mErrorLine = invalid.line;
    mErrorChar = invalid.column;
    mErrorText = "Validation failed at Line: " + std::to_string(invalid.line) + "; Char: " +
                 std::to_string(invalid.column) + "\r\nDetails: " + (invalid.set ? invalid.message : "invalid") + "\r\n";
    return false;
}

// Only direct children of the profile's root are searched. The node belongs to the profile and is
// no longer valid once SetProfile replaces it.
ui::XmlNode COverlayManager::Section() const {
    if (!mpXMLDomDocOverlay) return nullptr;
    return ui::FirstChild(ui::Root(mpXMLDomDocOverlay), "KORVIAOVERLAY");
}

// The result says that loading ran through, not that each part loaded: the sub-loaders log their
// own failures and their return values are not used. Before loading a second time SetProfile must
// be called, because modalities still in the model count as duplicates and stop the layout
// loading.
bool COverlayManager::LoadKorviaOverlay() {
    if (!mpXMLDomDocOverlay) {
        Log("Failed to load customize overlay because mpXMLDomDocOverlay is not set.", kOverlayLog);
        return false;
    }
    ui::XmlNode section = Section();
    if (!section) {
        Log("Failed to load customize overlay because pKorviaOverlayElement is NULL.", kOverlayLog);
        return false;
    }
    // The check is for the log only: an invalid section is still loaded.
    const char* heading = "Validation error in COverlayManager::LoadKorviaOverlay";
    try {
        // The section is serialised and parsed as a document of its own, so logged line numbers
        // count from the start of the section.
        ui::XmlDocument copy = ParseOverlayXml(NodeXml(section));
        if (!Validate(copy, GetOverlaySchemaPath()))
            Log(std::string(heading) + "\r\n" + mErrorText + "\r\n", kOverlayLog);
    } catch (const XmlParseError& e) {
        Log(std::string(heading) + "\r\nValidation failed at Line: " + std::to_string(e.line) + "; Char: " +
                std::to_string(e.column) + "\r\nDetails: " + e.what() + "\r\n",
            kOverlayLog);
    } catch (...) {
        Log("Unknown validation error in COverlayManager::LoadKorviaOverlay", kOverlayLog);
    }
    try {
        for (const char* field : {"name", "description", "version"}) {
            const std::string v = Attribute(section, field);
            if (v.empty()) continue;
            // The target is picked by the first letter: n for name, d for description, anything
            // else for version. Another field in the list would need its own test here. Empty
            // attributes were skipped above and leave the model's value alone.
            if (field[0] == 'n') mpOverlayDefinition->name = v;
            else if (field[0] == 'd') mpOverlayDefinition->description = v;
            else mpOverlayDefinition->version = v;
        }
        // Either element may be missing: both loaders return false on null, and the other part is
        // still loaded.
        LoadDisplayItemDefinition(ui::FirstChild(section, "DISPLAYITEMDEFINITION"));
        LoadOverlayModality(mpOverlayDefinition.get(), ui::FirstChild(section, "LAYOUTDEFINITION"));
        UpdateMammoMarkerLocation();
        return true;
    } catch (...) {
        Log("Unknown error in COverlayManager::LoadKorviaOverlay.", kOverlayLog);
        return false;
    }
}

bool COverlayManager::LoadMandatoryDisplayItem(DisplayItemTable& table) {
    try {
        for (const char* name : {"M_CompressionInfo", "M_MammoLossyWarning", "M_NotToScale", "M_NonPrimaryStudy",
                                 "M_SizesAreApproximate"}) {
            // Existing entries are kept, so a repeated call does not wipe texts set through
            // SetMessageItemText.
            if (table.count(name)) continue;
            auto item = std::make_unique<CDisplayItem>();
            item->item = name;
            item->category = MANDATORY;
            table.emplace(name, std::move(item));
        }
        return true;
    } catch (...) {
        Log("Unknown error in COverlayManager::LoadMandatoryDisplayItem.", kOverlayLog);
        return false;
    }
}

// A null element returns before even the mandatory items are added. Otherwise those items come
// from the code and are present whatever the profile lists.
bool COverlayManager::LoadDisplayItemDefinition(ui::XmlNode element) {
    if (!element) return false;
    try {
        COverlayDefinition& d = *mpOverlayDefinition;
        LoadMandatoryDisplayItem(d.mandatoryItems);
        // Each row ties an element name to its table and category; a further kind of item needs a
        // row here.
        const std::tuple<const char*, DisplayItemTable*, DisplayItemCategory> sections[] = {
            {"USERDEFINEDITEMS", &d.userDefinedItems, USERDEFINED},
            {"KORVIADEFINEDITEMS", &d.korviaDefinedItems, KORVIADEFINED},
            {"CONDITIONALMANDATORYITEMS", &d.conditionalMandatoryItems, CONDITIONALMANDATORY},
        };
        for (const auto& [name, table, category] : sections) {
            for (ui::XmlNode item : ui::ChildElements(ui::FirstChild(element, name), "DISPLAYITEM")) {
                const std::string key = Attribute(item, "item");
                // The first definition of a name wins and later ones are skipped without a log
                // entry. The test covers one table only, so the same name may appear in two
                // tables.
                if (key.empty() || table->count(key)) continue;
                auto entry = std::make_unique<CDisplayItem>();
                entry->item = key;
                entry->category = category;
                // A tag or vr attribute on the other kinds of item is ignored. The vr is stored in
                // upper case, so "da" becomes "DA".
                if (category == USERDEFINED) {
                    entry->tag = Attribute(item, "tag");
                    entry->vr = ToUpper(Attribute(item, "vr"));
                }
                table->emplace(key, std::move(entry));
            }
        }
        return true;
    } catch (...) {
        Log("Unknown error in COverlayManager::LoadDisplayItemDefinition.", kOverlayLog);
        return false;
    }
}

bool COverlayManager::LoadOverlayModality(COverlayDefinition* definition, ui::XmlNode element) {
    if (!element || !definition) return false;
    try {
        for (ui::XmlNode m : ui::ChildElements(element, "MODALITYOVERLAY")) {
            const std::string modality = Attribute(m, "modality", 63);
            if (modality.empty()) continue;
            // Names are compared without regard to case, and a duplicate ends the loading: with
            // MG, CT, mg, US the first two stay and US is not read.
            for (const auto& existing : definition->modalities)
                if (ToUpper(existing->modality) == ToUpper(modality))
                    throw LoadError{Format("Failed to load modality overlay for %s modality", modality),
                                    Format("Duplicate overlay defined for %s modality", modality)};
            auto layout = std::make_unique<CModalityOverlay>();
            layout->modality = modality;
            layout->owner = definition;
            // The result is not used, so a layout with a bad quadrant is still added, with the
            // quadrants read before the bad one.
            LoadOverlayQuadrant(layout.get(), m);
            definition->modalities.push_back(std::move(layout));
        }
        return true;
    } catch (const LoadError& e) {
        Log(e.detail, kOverlayLog);
        return false;
    } catch (...) {
        Log("Unknown error in COverlayManager::LoadOverlayModality.", kOverlayLog);
        return false;
    }
}

bool COverlayManager::LoadOverlayQuadrant(CModalityOverlay* layout, ui::XmlNode element) {
    if (!element || !layout) return false;
    try {
        for (ui::XmlNode q : ui::ChildElements(element, "QUADRANT")) {
            const std::string location = ToUpper(Attribute(q, "location"));
            if (location.empty()) continue;
            const int at = LocationOf(location);
            const std::string message = Format("Failed to load quadrant overlay for location=%s", location);
            if (at < 0) throw LoadError{message, Format("Korvia does not recognize the quadrant location (%s)", location)};
            // The comparison is on the numeric location, so TL and TOPLEFT in one layout are
            // duplicates. As with an unknown location, the remaining quadrants are dropped and the
            // earlier ones kept; other modalities are not affected.
            if (layout->FindQuadrant(at)) throw LoadError{message, Format("Duplicate overlay defined for the %s quadrant", location)};
            auto quadrant = std::make_unique<CQuadrantOverlay>();
            quadrant->location = at;
            quadrant->owner = layout;
            const std::string font = Attribute(q, "font", 63);
            if (!font.empty()) quadrant->font = font;
            // atof gives 0 for a missing or unreadable number, and 0 is taken as the normal size:
            // "1.5" gives 1.5, while "" and "big" give 1.0.
            const float scale = static_cast<float>(std::atof(Attribute(q, "fontscale", 63).c_str()));
            quadrant->fontscale = scale == 0.0f ? 1.0f : scale;
            // Rows are read after the quadrant's location, font and scale have been set, because
            // LoadOverlayRow falls back on all three.
            LoadOverlayRow(quadrant.get(), q);
            layout->quadrants.push_back(std::move(quadrant));
        }
        return true;
    } catch (const LoadError& e) {
        Log(e.detail, kOverlayLog);
        return false;
    } catch (...) {
        Log("Unknown error in COverlayManager::LoadOverlayQuadrant.", kOverlayLog);
        return false;
    }
}

bool COverlayManager::LoadOverlayRow(CQuadrantOverlay* quadrant, ui::XmlNode element) {
    if (!element || !quadrant) return false;
    try {
        const std::vector<ui::XmlNode> rows = ui::ChildElements(element, "ROW");
        const std::size_t n = rows.size();
        for (std::size_t i = 0; i < n; ++i) {
            ui::XmlNode r = rows[i];
            auto row = std::make_unique<COverlayRow>();
            row->owner = quadrant;
            // There are three cases. Without the attribute the row keeps its initial crop value.
            // An empty one picks the row at the outer edge: the first row in a top quadrant, the
            // last in a bottom one, so of three bottom rows it is i = 2. Otherwise a number above
            // zero switches crop on, and unreadable text counts as zero.
            if (HasAttribute(r, "crop")) {
                const std::string crop = Attribute(r, "crop", 63);
                if (crop.empty()) {
                    const bool top = quadrant->location == TOPLEFT || quadrant->location == TOPRIGHT;
                    row->crop = top ? i == 0 : i + 1 == n;
                } else {
                    row->crop = std::atof(crop.c_str()) > 0;
                }
            }
            const std::string on = ToUpper(Attribute(r, "displayon", 63));
            // A missing or unknown value shows the row both on screen and in print; the level
            // below falls back to NORMAL in the same way.
            row->displayOn = on == "SCREEN" ? SCREEN : on == "PRINT" ? PRINT : BOTH;
            const std::string level = ToUpper(Attribute(r, "level", 63));
            row->level = level == "ALWAYS" ? ALWAYS : level == "MINIMAL" ? MINIMAL : NORMAL;
            // An empty font attribute copies the quadrant's font into the row, while a missing one
            // leaves the row's initial value.
            if (HasAttribute(r, "font")) {
                const std::string font = Attribute(r, "font", 63);
                row->font = font.empty() ? quadrant->font : font;
            }
            const std::string scale = Attribute(r, "fontscale", 63);
            if (!scale.empty()) {
                const float v = static_cast<float>(std::atof(scale.c_str()));
                // A zero or unreadable scale takes the quadrant's, which is never zero here
                // because LoadOverlayQuadrant turned zero into 1.0.
                row->fontscale = v == 0.0f ? quadrant->fontscale : v;
            }
            LoadOverlayItem(row.get(), r);
            quadrant->rows.push_back(std::move(row));
        }
        return true;
    } catch (...) {
        Log("Unknown error in COverlayManager::LoadOverlayRow.", kOverlayLog);
        return false;
    }
}

// Items keep their order in the XML, and repeated names are kept. Names are not compared with the
// display item definition here; FindUndefinedItem does that for the options page.
bool COverlayManager::LoadOverlayItem(COverlayRow* row, ui::XmlNode element) {
    if (!element || !row) return false;
    try {
        for (ui::XmlNode i : ui::ChildElements(element, "OVERLAYITEM")) {
            const std::string name = Attribute(i, "item");
            if (name.empty()) continue;
            auto item = std::make_unique<COverlayItem>();
            item->item = name;
            item->format = Attribute(i, "format");
            item->prefix = Attribute(i, "prefix");
            item->postfix = Attribute(i, "postfix");
            item->owner = row;
            // Owners are plain pointers. Moving the unique_ptr into the list leaves the object at
            // the same address, so the links set before stay valid.
            row->items.push_back(std::move(item));
        }
        return true;
    } catch (...) {
        Log("Unknown error in COverlayManager::LoadOverlayItem.", kOverlayLog);
        return false;
    }
}

// The name is put into upper case before the lookup, so callers may pass "mg" or "MG". Null means
// no profile, no section or no such layout.
ui::XmlNode COverlayManager::ModalityElement(const std::string& modality) const {
    return ui::FindGrandChildByAttr(Section(), "LAYOUTDEFINITION", "MODALITYOVERLAY", "modality", ToUpper(modality));
}

// The first quadrant holding the item decides, and its location is returned as written. The search
// runs on the XML tree and not on the loaded model, so rows moved by RemoveItemRow and AddItemRow
// are seen without a reload.
std::string COverlayManager::GetItemLocation(const std::string& modality, const std::string& item) const {
    ui::XmlNode layout = ModalityElement(modality);
    if (!layout) return {};
    for (ui::XmlNode child : ui::ChildElements(layout))
        if (ui::FindGrandChildByAttr(child, "ROW", "OVERLAYITEM", "item", item))
            return ui::Attr(child, "location").value_or(std::string());
    return {};
}

void COverlayManager::UpdateMammoMarkerLocation() {
    const std::string location = GetItemLocation("MG", "CM_ShowMammoMarker");
    MammoMarkerSettings& m = MarkerSettings();
    // The two-letter forms are matched exactly, giving 0 to 3, and -1 covers an item that is not
    // in the layout.
    const int at = location == "TL" ? 0 : location == "TR" ? 1 : location == "BL" ? 2 : location == "BR" ? 3 : -1;
    if (at >= 0) {
        m.quadrant = at;
        m.shown = true;
        // followsText is only switched on here; with other settings it keeps its value, and it is
        // cleared when the marker has no place.
        if (!m.settings.empty() && m.settings[0] == '2') m.followsText = true;
    } else {
        // The quadrant is left as it was, so the last known place remains while the marker is
        // hidden.
        m.shown = false;
        m.followsText = false;
    }
}

}  // namespace korvia::viewer
