// Small protocol documents built in code for the tests.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "korvia/protocols/HpDocument.h"
#include "korvia/protocols/Xml.h"

namespace korvia::protocols::test {

// Returns null after recording a test failure if the text does not parse. A helper that returns a
// value cannot use ASSERT, so the calling test carries on.
inline ComPtr<XmlDocument> Parse(const std::string& text) {
    std::string error;
    auto doc = XmlDocument::FromText(text, &error);
    EXPECT_TRUE(doc) << error << "\n" << text;
    // XPath 1.0 ignores the default namespace, so queries need a bound prefix such as hp to match
    // the elements.
    if (doc) doc->SetSelectionNamespaces(std::string(hp::kSelectionNamespaces) + " xmlns:hpst='studies'");
    return doc;
}

// Does not compare the entries with rows times columns, so tests can build screens that are short.
// Here and in the other builders, text goes in unescaped, and a single quote in an attribute value
// would end it early.
inline std::string Screen(int rows, int columns, const std::string& entries) {
    return "<Screen Rows='" + std::to_string(rows) + "' Columns='" + std::to_string(columns) +
           "'><DisplaySetSequence>" + entries + "</DisplaySetSequence></Screen>";
}

// An empty filter string leaves out the whole sequence element instead of writing an empty one.
inline std::string DisplaySet(int imageSet, const std::string& filters = "", const std::string& description = "") {
    return "<ChoiceDisplaySet><DisplaySet Description='" + description + "' ImageSetNumber='" +
           std::to_string(imageSet) + "'>" + (filters.empty() ? "" : "<FilterOperationsSequence>" + filters + "</FilterOperationsSequence>") +
           "<MatchingImages/></DisplaySet></ChoiceDisplaySet>";
}
inline std::string Blank() { return "<ChoiceDisplaySet><BlankDisplaySet Description='Blank'/></ChoiceDisplaySet>"; }
inline std::string Residual() { return "<ResidualDisplaySet Description='Residual'><MatchingImages/></ResidualDisplaySet>"; }

// The flag changes only the element's name; both kinds of group have the same content.
inline std::string Group(const std::string& screens, bool residual = false) {
    const char* name = residual ? "ResidualPresentationGroup" : "PresentationGroup";
    return std::string("<") + name + " Description='G'><ScreenSequence>" + screens + "</ScreenSequence></" + name + ">";
}

// Number 1 is taken by the primary set that Protocol adds, which is why the tests number theirs
// from 2.
inline std::string TimeBased(int number, const std::string& prior) {
    return "<TimeBasedImageSet Number='" + std::to_string(number) + "' Category='ABSTRACT_PRIOR' AbstractPriorValue='" +
           prior + "' Label='L'/>";
}
inline std::string ImageSet(const std::string& timeBased, const std::string& selectors = "") {
    return "<ImageSet>" + (selectors.empty() ? "" : "<ImageSetSelectorSequence>" + selectors + "</ImageSetSelectorSequence>") +
           "<TimeBasedImageSetsSequence>" + timeBased + "</TimeBasedImageSetsSequence></ImageSet>";
}

// One protocol; `attributes` go on the element after the required ones (or replace the screen
// counts when `screens` is empty).
inline std::string Protocol(const std::string& name, const std::string& imageSets, const std::string& groups,
                            const std::string& screens = "NumberOfColourScreens='1' NumberOfGrayscaleScreens='0'",
                            const std::string& uid = "fb26f654-1e51-43f8-958d-fac02e0bacff") {
    // The primary image set is written first and the caller's sets follow it. The text must begin
    // with the bare element name, because Alone inserts at a fixed offset.
    return "<Protocol Name='" + name + "' Description='d' Level='SINGLE_USER' " + screens + " UID='" + uid +
           "' CreationDateAndTime='2004-09-24T22:51:12Z' ModifiedDateAndTime='2004-09-24T22:51:12Z'>"
           "<Version Major='2' Minor='0'/><DefinitionSequence><Definition Modality='MR' StudyDescription='BRAIN'/>"
           "</DefinitionSequence><ImageSetsSequence><PrimaryImageSet><TimeBasedImageSetsSequence>" +
           TimeBased(1, "PRIMARY") + "</TimeBasedImageSetsSequence></PrimaryImageSet>" + imageSets +
           "</ImageSetsSequence><PresentationGroupSequence>" + groups + "</PresentationGroupSequence></Protocol>";
}

// The default namespace on the list is inherited by the protocols inside, so they are passed in
// without one.
inline std::string List(const std::string& protocols) {
    return "<ProtocolList xmlns='urn:schemas-quenwickkorvia-com:hanging-protocol'>" + protocols + "</ProtocolList>";
}
// Makes a protocol a document of its own. '<Protocol' is 9 characters long, so the namespace lands
// right after the element name and before the Name attribute. Text shorter than that makes substr
// throw.
inline std::string Alone(const std::string& protocol) {
    return protocol.substr(0, 9) + " xmlns='urn:schemas-quenwickkorvia-com:hanging-protocol'" + protocol.substr(9);
}

}  // namespace korvia::protocols::test
