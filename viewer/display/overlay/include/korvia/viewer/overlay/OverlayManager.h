// The viewer's one text-overlay manager: loads the KORVIAOVERLAY section of the user's profile
// into the layout model, validates sections against the overlay schemas, edits the section for
// the options page, and draws the layout of an image's modality for the image object.
// Not thread-safe: used on the user-interface thread (drawing only reads the model).
#pragma once

#include <map>
#include <memory>
#include <stdexcept>
#include <string>

#include "korvia/viewer/OverlayText.h"
#include "korvia/viewer/overlay/OverlayModel.h"
#include "korvia/viewer/ui/Xml.h"

namespace korvia::viewer {

inline constexpr const char* kOverlayNamespace = "urn:schemas-quenwickkorvia-com:korvia-overlay";

// The four application-wide values of the mammography marker.
struct MammoMarkerSettings {
    bool shown = true;
    std::string settings = "0,0,25,25,3,1,50,50,1,-1,-1,1,-1,-1,1";
    int quadrant = 3;
    bool followsText = false;
};
MammoMarkerSettings& MarkerSettings();

// A text that does not parse: the parser's line, column and reason.
class XmlParseError : public std::runtime_error {
public:
    XmlParseError(long line, long column, int code, const std::string& reason)
        : std::runtime_error(reason), line(line), column(column), code(code) {}
    long line, column;
    int code;
};
// Parses without network, external entities or DTD loading; throws XmlParseError.
ui::XmlDocument ParseOverlayXml(const std::string& text);
// The element's own XML text.
std::string NodeXml(ui::XmlNode node);

class COverlayManager : public OverlayLayouts {
public:
    explicit COverlayManager(ui::XmlDocument profile);
    ~COverlayManager() override;
    COverlayManager(const COverlayManager&) = delete;
    COverlayManager& operator=(const COverlayManager&) = delete;

    void SetProfile(ui::XmlDocument profile);
    bool LoadKorviaOverlay();
    bool Validate(const ui::XmlDocument& document, const std::string& schemaPath);
    std::string GetOverlaySchemaPath() const;
    std::string GetDisplayItemSchemaPath() const;
    std::string GetModalitySchemaPath() const;
    // The folder holding "XML/Overlay*.xsd"; defaults to the running program's resources.
    void SetSchemaFolder(const std::string& folder) { schemaFolder_ = folder; }

    bool LoadDisplayItemDefinition(ui::XmlNode element);
    bool LoadMandatoryDisplayItem(DisplayItemTable& table);
    bool LoadOverlayModality(COverlayDefinition* definition, ui::XmlNode element);
    bool LoadOverlayQuadrant(CModalityOverlay* layout, ui::XmlNode element);
    bool LoadOverlayRow(CQuadrantOverlay* quadrant, ui::XmlNode element);
    bool LoadOverlayItem(COverlayRow* row, ui::XmlNode element);

    // Section editing for the options page.
    ui::XmlNode CreateDefaultOverlay();
    bool GetDisplayItemDefinitionString(std::string& text);
    bool SaveDisplayItemDefinition(std::string text);
    bool ReloadDisplayItemDefinition();
    bool GetModalityOverlayString(const std::string& modality, std::string& text);
    bool SaveModalityOverlay(const std::string& modality, std::string text);
    bool ReloadModalityOverlay(const std::string& modality);

    // Edits of the profile document in place. CreateNode throws XmlParseError.
    ui::XmlNode CreateNode(ui::XmlNode parent, const std::string& name, std::string text);
    std::string FindUndefinedItem(const ui::XmlDocument& layout) const;
    bool RemoveItemRow(const std::string& modality, const std::string& item);
    void AddItemRow(const std::string& modality, const std::string& item, const std::string& location);
    std::string GetItemLocation(const std::string& modality, const std::string& item) const;
    void UpdateMammoMarkerLocation();

    COverlayDefinition* Definition() const { return mpOverlayDefinition.get(); }
    const ui::XmlDocument& Profile() const { return mpXMLDomDocOverlay; }

    // OverlayLayouts, for the image object.
    std::vector<std::string> ItemTagTexts() const override;
    std::vector<std::string> MessageItemNames() const override;
    std::vector<std::string> DisplayItemNames() const override;
    void SetMessageItemText(const std::string& name, const std::string& text) override;
    void SetDisplayItemText(const std::string& name, const std::string& text) override;
    bool HasLayout(const std::string& modalityKey) const override;
    void DrawLayout(const std::string& modalityKey, CDC& dc, const RECT& textRect,
                    const std::map<std::uint32_t, std::string>& tagCache, const LayoutMessageFlags& flags,
                    bool orientationShown, int* position, int fullText, int layoutArgument,
                    const std::vector<OverlayMark>& marks) override;

    long mErrorLine = 0;
    long mErrorChar = 0;
    std::string mErrorText;

private:
    ui::XmlNode Section() const;
    ui::XmlNode ModalityElement(const std::string& modality) const;
    void RecordParseError(const XmlParseError& e, const char* form);
    std::string SchemaPath(const char* file) const;

    std::unique_ptr<COverlayDefinition> mpOverlayDefinition;
    ui::XmlDocument mpXMLDomDocOverlay;
    std::string schemaFolder_;
};

}  // namespace korvia::viewer
