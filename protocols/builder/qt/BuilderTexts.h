// The ids of the builder's texts (its table ProtocolDesigner).
#pragma once

namespace korvia::protocols::builder {

// Names the numbers by which the builder looks up its texts, so that code can pass a constant to T
// or BuilderPage::Message, which both take an unsigned id. A number has to agree with its entry in
// the table: changing one here picks another text, while renaming a constant leaves the table
// alone. The values rise down the list and none occurs twice. A gap means only that a number has
// no name here, not that it is free.
inline constexpr unsigned kTextNoNavigator = 2016;
inline constexpr unsigned kTextNoUser = 2020;
inline constexpr unsigned kTextAdjusted = 2021;
inline constexpr unsigned kTextCannotSave = 2023;
inline constexpr unsigned kTextSingleUser = 2025;
inline constexpr unsigned kTextLoseWork = 2028;
inline constexpr unsigned kTextLeaveAfterFailure = 2029;
inline constexpr unsigned kTextDuplicate = 2030;
inline constexpr unsigned kTextUnspecified = 2031;
inline constexpr unsigned kTextSelectOne = 2032;
inline constexpr unsigned kTextManyModalities = 2033;
inline constexpr unsigned kTextEmptyDescription = 2034;
inline constexpr unsigned kTextLoadCom = 2035;
inline constexpr unsigned kTextBadCapture = 2036;
inline constexpr unsigned kTextNoStudy = 2037;
// 2038 to 2045 have no names, but DisplaySetPages.cpp passes 2041 to 2044 to T as plain numbers
// for its column headings.
inline constexpr unsigned kTextOrientation = 2046;
inline constexpr unsigned kTextOrientationCaption = 2049;
inline constexpr unsigned kTextNeedName = 2050;
inline constexpr unsigned kTextWarningCaption = 2053;
inline constexpr unsigned kTextInvalidValue = 2054;
inline constexpr unsigned kTextSaveFailed = 2055;
inline constexpr unsigned kTextUnknown = 2056;
inline constexpr unsigned kTextExportCaption = 2057;
inline constexpr unsigned kTextNoCopy = 2058;
inline constexpr unsigned kTextRange = 2059;
inline constexpr unsigned kTextErrorCaption = 2060;
inline constexpr unsigned kTextCaptureFailed = 2061;
inline constexpr unsigned kTextExport = 2062;
inline constexpr unsigned kTextOpenFile = 2063;
inline constexpr unsigned kTextCheckPage = 2064;
inline constexpr unsigned kTextComError = 2065;
inline constexpr unsigned kTextSaveCom = 2067;
inline constexpr unsigned kTextSaveNode = 2068;
inline constexpr unsigned kTextNoModality = 2069;
inline constexpr unsigned kTextSetPage = 2072;
inline constexpr unsigned kTextNoCurrent = 2075;
inline constexpr unsigned kTextServerSave = 2076;
inline constexpr unsigned kTextParser = 2077;
// Also the number InitializePageNavigator throws in its KorviaException.
inline constexpr unsigned kTextNavigatorInit = 2078;
inline constexpr unsigned kTextResidualPreview = 2079;
inline constexpr unsigned kTextTitle = 2080;
inline constexpr unsigned kTextRelatedRemoved = 2082;
inline constexpr unsigned kTextPriorsCaptured = 2083;
inline constexpr unsigned kTextAskDelete = 2084;
inline constexpr unsigned kTextUniqueName = 2085;
inline constexpr unsigned kTextPriorsUpdate = 2086;
// The next number, 2088, is in use as well: it titles the study-selection editor.
inline constexpr unsigned kTextNotCreator = 2087;

}  // namespace korvia::protocols::builder
