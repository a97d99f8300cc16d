/*
 * Exercises the editing side of COverlayManager: saving definition and layout texts into a
 * profile, reading them back, appending nodes and moving an item's row. A test typically loads a
 * manager from a small section through Loaded, calls an operation, then looks at the profile XML,
 * the model behind Definition(), or both, because the two can differ after a save. Refusals are
 * judged by the return value together with mErrorLine, mErrorChar and mErrorText, which the failed
 * call leaves on the manager. MarkerSettings() is shared by all managers, so the test that moves
 * the marker resets it at its end.
 */
#include <gtest/gtest.h>

#include "OverlayTestSupport.h"

namespace korvia::viewer::test {
namespace {

const char* kCT =
    "<MODALITYOVERLAY modality=\"CT\"><QUADRANT location=\"TL\"><ROW><OVERLAYITEM item=\"E_WindowLevel\"/></ROW>"
    "</QUADRANT></MODALITYOVERLAY>";

// The result of the load is dropped, so a test can pass a section that fails validation and still
// get its manager.
std::unique_ptr<COverlayManager> Loaded(const std::string& section) {
    auto m = std::make_unique<COverlayManager>(Profile(section));
    m->LoadKorviaOverlay();
    return m;
}
// Serialises from the root, so comparing two of these texts reveals a change anywhere in the
// profile, not just in the overlay section.
std::string ProfileText(const COverlayManager& m) { return NodeXml(ui::Root(m.Profile())); }

TEST(OverlayEditing, SavingDefinitionsIntoAProfileWithoutSection) {
    COverlayManager m(Profile("<OTHER/>"));
    // This manager was never loaded, so the save itself has to create the section around the
    // definition and fill the model. The blank lines at the end of the text must not make it fail.
    ASSERT_TRUE(m.SaveDisplayItemDefinition(
        "<DISPLAYITEMDEFINITION><KORVIADEFINEDITEMS><DISPLAYITEM item=\"E_Date\"/></KORVIADEFINEDITEMS></DISPLAYITEMDEFINITION>\r\n\r\n\r\n"))
        << m.mErrorText;
    ui::XmlNode section = ui::FirstChild(ui::Root(m.Profile()), "KORVIAOVERLAY");
    ASSERT_NE(section, nullptr);
    EXPECT_EQ(ui::Attr(section, "version"), "1.0");
    EXPECT_NE(ui::FirstChild(section, "LAYOUTDEFINITION"), nullptr);
    EXPECT_EQ(ui::ChildElements(section, "DISPLAYITEMDEFINITION").size(), 1u);
    EXPECT_EQ(m.Definition()->korviaDefinedItems.count("E_Date"), 1u);
    // The saved text lists no mandatory items, yet the model must hold all five.
    EXPECT_EQ(m.Definition()->mandatoryItems.size(), 5u);

    // A new section on its own carries the five mandatory items in their fixed order.
    COverlayManager fresh(Profile(""));
    ui::XmlNode created = fresh.CreateDefaultOverlay();
    const auto items = ui::ChildElements(ui::FirstChild(ui::FirstChild(created, "DISPLAYITEMDEFINITION"), "MANDATORYITEMS"));
    ASSERT_EQ(items.size(), 5u);
    EXPECT_EQ(ui::Attr(items[2], "item"), "M_NonPrimaryStudy");
}

TEST(OverlayEditing, AnUndefinedItemIsRefusedWithItsPosition) {
    // E_WindowLevel is defined here so that the first row of the text below passes and the refusal
    // can come from the second row alone.
    auto m = Loaded(Layouts(kCT, "<DISPLAYITEM item=\"E_WindowLevel\"/>"));
    const std::string before = ProfileText(*m);
    const std::string text = "<MODALITYOVERLAY modality=\"CT\"><QUADRANT location=\"TL\">\n"
                             "<ROW><OVERLAYITEM item=\"E_WindowLevel\"/></ROW>\n<ROW><OVERLAYITEM item=\"Nowhere\"/></ROW>\n"
                             "</QUADRANT></MODALITYOVERLAY>";
    EXPECT_FALSE(m->SaveModalityOverlay("ct", text));
    // An undefined item is reported by its offset in the whole text, counted from 1, with the line
    // left at 0. Here 127 characters, line breaks included, precede "Nowhere", so mErrorChar is
    // 128.
    EXPECT_EQ(m->mErrorLine, 0);
    EXPECT_EQ(m->mErrorChar, static_cast<long>(text.find("Nowhere")) + 1);
    EXPECT_EQ(m->mErrorText, "Nowhere is not defined in DisplayItemDefinition (Char " + std::to_string(m->mErrorChar) + ")\r\n");
    // A refused save must change neither side: the profile text stays identical and the loaded CT
    // layout keeps its single row.
    EXPECT_EQ(ProfileText(*m), before);
    EXPECT_EQ(m->Definition()->modalities.at(0)->quadrants.at(0)->rows.size(), 1u);
}

TEST(OverlayEditing, ParseAndSchemaErrorsStopTheSave) {
    auto m = Loaded(Layouts(kCT, "<DISPLAYITEM item=\"E_WindowLevel\"/>"));
    // The ROW is still open when the closing QUADRANT tag arrives. Both stand on the third line,
    // which is the line the parser must report.
    EXPECT_FALSE(m->SaveModalityOverlay("CT", "<MODALITYOVERLAY modality=\"CT\">\n<QUADRANT location=\"TL\">\n  <ROW></QUADRANT>"));
    EXPECT_EQ(m->mErrorLine, 3);
    EXPECT_EQ(m->mErrorText.rfind("Error parsing DisplayItemDefinition Overlay XML at (Line 3, Char ", 0), 0u) << m->mErrorText;
    EXPECT_NE(m->mErrorText.find("Code = 0x"), std::string::npos);
    // This text is well formed, but "middle" is no location the schema accepts, so the message
    // comes from validation and not from parsing.
    EXPECT_FALSE(m->SaveModalityOverlay("CT", "<MODALITYOVERLAY modality=\"CT\"><QUADRANT location=\"middle\"/></MODALITYOVERLAY>"));
    EXPECT_EQ(m->mErrorText.rfind("Validation failed at Line: 1", 0), 0u) << m->mErrorText;
    // An empty modality is refused even though the layout text itself is valid.
    EXPECT_FALSE(m->SaveModalityOverlay("", kCT));
}

TEST(OverlayEditing, SavedLayoutsReplaceTheirElementAndReload) {
    auto m = Loaded(Layouts(std::string(kCT) + "<MODALITYOVERLAY modality=\"mr\"/>", "<DISPLAYITEM item=\"E_WindowLevel\"/>"));
    std::string text;
    // The requested name may be in either case, but the stored attribute has to be in upper case
    // to be found, as the lookup of "mr" two lines further down shows.
    ASSERT_TRUE(m->GetModalityOverlayString("ct", text)) << m->mErrorText;
    EXPECT_EQ(text, kCT);
    EXPECT_FALSE(m->GetModalityOverlayString("MR", text));  // stored in lower case: not found
    const std::string two = "<MODALITYOVERLAY modality=\"CT\"><QUADRANT location=\"BR\"><ROW/><ROW/></QUADRANT></MODALITYOVERLAY>";
    // The trailing line breaks are not stored: reading the layout back must give exactly the text
    // without them.
    ASSERT_TRUE(m->SaveModalityOverlay("ct", two + "\n\n\n")) << m->mErrorText;
    ASSERT_TRUE(m->GetModalityOverlayString("CT", text));
    EXPECT_EQ(text, two);
    // After the save the CT layout is expected at the end of the model's list, behind the one for
    // mr, so an index taken before a save cannot be relied on.
    const auto* ct = m->Definition()->modalities.back().get();
    EXPECT_EQ(ct->modality, "CT");
    EXPECT_EQ(ct->quadrants.at(0)->rows.size(), 2u);

    // A CT text that names MR takes CT's place; the model keeps its CT until the next full load.
    ASSERT_TRUE(m->SaveModalityOverlay("CT", "<MODALITYOVERLAY modality=\"MR\"/>"));
    EXPECT_FALSE(m->GetModalityOverlayString("CT", text));
    EXPECT_EQ(m->Definition()->FindModalityOverlay("CT")->quadrants.size(), 1u);
}

TEST(OverlayEditing, DefinitionTextIsGivenEvenWhenInvalid) {
    auto m = Loaded("<KORVIAOVERLAY><DISPLAYITEMDEFINITION><STRAY/></DISPLAYITEMDEFINITION></KORVIAOVERLAY>");
    std::string text;
    // A false result here reports that the text is invalid, not that there is none. The text is
    // still handed out, so a caller can show it for correction.
    EXPECT_FALSE(m->GetDisplayItemDefinitionString(text));
    EXPECT_EQ(text, "<DISPLAYITEMDEFINITION><STRAY/></DISPLAYITEMDEFINITION>");
    EXPECT_NE(m->mErrorText.find("Validation failed"), std::string::npos);
}

TEST(OverlayEditing, CreateNodeAppendsParsedElements) {
    auto m = Loaded(Layouts(kCT));
    // The quadrant found is a node inside the manager's own profile, so the nodes appended below
    // change that profile directly.
    ui::XmlNode quadrant = ui::FindGrandChildByAttr(ui::FirstChild(ui::FirstChild(ui::Root(m->Profile()), "KORVIAOVERLAY"),
                                                                   "LAYOUTDEFINITION"),
                                                    "MODALITYOVERLAY", "QUADRANT", "location", "TL");
    ASSERT_NE(quadrant, nullptr);
    // With an empty text an empty element of the given name is appended, making two rows with the
    // one that kCT brings.
    ASSERT_NE(m->CreateNode(quadrant, "ROW", ""), nullptr);
    EXPECT_EQ(ui::ChildElements(quadrant, "ROW").size(), 2u);
    // A null parent stands for the root of the profile.
    ASSERT_NE(m->CreateNode(nullptr, "X", ""), nullptr);
    EXPECT_NE(ui::FirstChild(ui::Root(m->Profile()), "X"), nullptr);
    // Unparsable text throws before anything is attached, so the quadrant still has its two rows.
    // Without a name and a text there is nothing to create, and the result is null.
    EXPECT_THROW(m->CreateNode(quadrant, "ROW", "<ROW>"), XmlParseError);
    EXPECT_EQ(ui::ChildElements(quadrant, "ROW").size(), 2u);
    EXPECT_EQ(m->CreateNode(quadrant, "", ""), nullptr);
}

TEST(OverlayEditing, UndefinedItemsOfALayout) {
    auto m = Loaded(Layouts("", "<DISPLAYITEM item=\"A\"/>"));
    // An OVERLAYITEM without a name is passed over, and M_NotToScale counts as defined although
    // this test does not list it. An empty result means that nothing is undefined.
    EXPECT_EQ(m->FindUndefinedItem(ParseOverlayXml("<MODALITYOVERLAY><QUADRANT><ROW><OVERLAYITEM item=\"A\"/><OVERLAYITEM/>"
                                                   "<OVERLAYITEM item=\"M_NotToScale\"/></ROW></QUADRANT></MODALITYOVERLAY>")),
              "");
    // Item names are compared with regard to case, unlike modalities: "a" does not match the
    // defined "A".
    EXPECT_EQ(m->FindUndefinedItem(ParseOverlayXml("<MODALITYOVERLAY><QUADRANT><ROW><OVERLAYITEM item=\"a\"/></ROW>"
                                                   "</QUADRANT></MODALITYOVERLAY>")),
              "a");
}

TEST(OverlayEditing, TheMarkerRowMovesBetweenQuadrants) {
    // TR occurs twice on purpose, to show what AddItemRow does when a location is not unique.
    auto m = Loaded(Layouts("<MODALITYOVERLAY modality=\"MG\"><QUADRANT location=\"TR\"/><QUADRANT location=\"BR\">"
                            "<ROW><OVERLAYITEM item=\"X\"/><OVERLAYITEM item=\"CM_ShowMammoMarker\"/></ROW></QUADRANT>"
                            "<QUADRANT location=\"TR\"/></MODALITYOVERLAY>"));
    ASSERT_TRUE(m->RemoveItemRow("mg", "CM_ShowMammoMarker"));
    EXPECT_EQ(m->GetItemLocation("MG", "X"), "");  // the whole row went
    // The second removal finds no row and says so with false.
    EXPECT_FALSE(m->RemoveItemRow("MG", "CM_ShowMammoMarker"));
    m->AddItemRow("MG", "CM_ShowMammoMarker", "TR");
    std::string text;
    m->GetModalityOverlayString("MG", text);
    std::size_t count = 0;
    for (auto at = text.find("CM_ShowMammoMarker"); at != std::string::npos; at = text.find("CM_ShowMammoMarker", at + 1)) ++count;
    EXPECT_EQ(count, 2u);  // both quadrants that carry the location
    // The marker settings change through this call. TR corresponds to quadrant 1.
    m->UpdateMammoMarkerLocation();
    EXPECT_TRUE(MarkerSettings().shown);
    EXPECT_EQ(MarkerSettings().quadrant, 1);
    // A quote in the item name cannot leave its attribute.
    m->AddItemRow("MG", "a\"/><INJECTED x=\"", "TR");
    EXPECT_EQ(m->GetItemLocation("MG", "a\"/><INJECTED x=\""), "TR");

    // Without an MG layout the added row has no place to go, so the marker must end up not shown.
    auto none = Loaded(Layouts("<MODALITYOVERLAY modality=\"CT\"/>"));
    none->AddItemRow("MG", "CM_ShowMammoMarker", "TR");
    none->UpdateMammoMarkerLocation();
    EXPECT_FALSE(MarkerSettings().shown);
    MarkerSettings() = {};
}

}  // namespace
}  // namespace korvia::viewer::test
