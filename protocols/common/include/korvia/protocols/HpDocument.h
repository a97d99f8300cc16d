// Names of the hanging-protocol document: its namespace, the selection binding every reader relies
// on, and the selection paths shared by the components.
#pragma once

namespace korvia::protocols::hp {

inline constexpr const char* kNamespace = "urn:schemas-quenwickkorvia-com:hanging-protocol";
inline constexpr const char* kSelectionNamespaces =
    "xmlns:hp='urn:schemas-quenwickkorvia-com:hanging-protocol'";
inline constexpr const char* kEmptyProtocolList =
    "<ProtocolList xmlns='urn:schemas-quenwickkorvia-com:hanging-protocol'/>";

// On a protocol list document and its root.
inline constexpr const char* kAllProtocols = "/hp:ProtocolList/hp:Protocol";
inline constexpr const char* kProtocolByName = "hp:Protocol[@Name=$name]";
inline constexpr const char* kProtocolByUid = "hp:Protocol[@UID=$uid]";
inline constexpr const char* kAssociatedUids = "hp:AssociatedList/hp:ProtocolUID";

// On a protocol.
inline constexpr const char* kDefinitions = "hp:DefinitionSequence/hp:Definition";
inline constexpr const char* kAllImageSets = "hp:ImageSetsSequence/hp:ImageSet | hp:ImageSetsSequence/hp:PrimaryImageSet";
inline constexpr const char* kPriorImageSets = "hp:ImageSetsSequence/hp:ImageSet";
inline constexpr const char* kPriorTimeBasedImageSets =
    "hp:ImageSetsSequence/hp:ImageSet/hp:TimeBasedImageSetsSequence/hp:TimeBasedImageSet";
inline constexpr const char* kPresentationGroups =
    "hp:PresentationGroupSequence/hp:PresentationGroup | hp:PresentationGroupSequence/hp:ResidualPresentationGroup";
inline constexpr const char* kAllMatchingImages = "hp:PresentationGroupSequence//hp:MatchingImages";

// On an image set.
inline constexpr const char* kSelectors = "hp:ImageSetSelectorSequence/hp:ImageSetSelector";
inline constexpr const char* kTimeBasedImageSets = "hp:TimeBasedImageSetsSequence/hp:TimeBasedImageSet";

// On a presentation group and a screen.
inline constexpr const char* kScreens = "hp:ScreenSequence/hp:Screen";
inline constexpr const char* kDisplaySetEntries =
    "hp:DisplaySetSequence/hp:ChoiceDisplaySet/hp:DisplaySet | hp:DisplaySetSequence/hp:ResidualDisplaySet | "
    "hp:DisplaySetSequence/hp:ChoiceDisplaySet/hp:BlankDisplaySet";

// On a display set.
inline constexpr const char* kFilterOperations = "hp:FilterOperationsSequence/hp:FilterOperation";

}  // namespace korvia::protocols::hp
