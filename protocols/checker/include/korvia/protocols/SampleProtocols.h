// The two sample protocols the validator's self test checks: they differ only in the name of the
// image-sets element, so the first passes the schema and the second does not.
#pragma once

namespace korvia::protocols {

// Builds two complete Protocol documents at compile time from one text, pasting the argument into
// both the opening and the closing tag of a single element. The counts inside agree with each
// other: 1 colour plus 0 grayscale screens for one Screen, whose 1 by 1 grid holds one display
// set. The macro is undefined again at the end, so an including file sees just the two constants.
#define KORVIA_SAMPLE_PROTOCOL(IMAGE_SETS)                                                                        \
    "<Protocol xmlns='urn:schemas-quenwickkorvia-com:hanging-protocol' Name='2MR' Description='Study' "          \
    "Level='SINGLE_USER' NumberOfColourScreens='1' NumberOfGrayscaleScreens='0' "                                 \
    "UID='fb26f654-1e51-43f8-958d-fac02e0bacff' CreationDateAndTime='2004-09-24T22:51:12Z' "                      \
    "ModifiedDateAndTime='2004-09-24T22:51:12Z'>"                                                                 \
    "<Version Major='2' Minor='0'/>"                                                                              \
    "<DefinitionSequence><Definition Modality='MR' StudyDescription='BRAIN'><AnatomicRegion CodeMeaning=''/>"     \
    "</Definition></DefinitionSequence>"                                                                          \
    "<" IMAGE_SETS "><PrimaryImageSet><TimeBasedImageSetsSequence>"                                               \
    "<TimeBasedImageSet Number='1' Category='ABSTRACT_PRIOR' AbstractPriorValue='PRIMARY' Label='MRBrain'/>"      \
    "</TimeBasedImageSetsSequence></PrimaryImageSet></" IMAGE_SETS ">"                                            \
    "<PresentationGroupSequence><ResidualPresentationGroup Description='Res'><ScreenSequence>"                    \
    "<Screen Rows='1' Columns='1'><DisplaySetSequence><ResidualDisplaySet Description='Res'><MatchingImages/>"    \
    "</ResidualDisplaySet></DisplaySetSequence></Screen></ScreenSequence></ResidualPresentationGroup>"            \
    "</PresentationGroupSequence></Protocol>"

// The argument must be a string literal, since the pieces are joined by literal concatenation and
// not at run time.
inline constexpr const char* kSampleProtocolValid = KORVIA_SAMPLE_PROTOCOL("ImageSetsSequence");
// Still well-formed, as both tags carry the changed name, so it parses and the refusal is left to
// the schema.
inline constexpr const char* kSampleProtocolInvalid = KORVIA_SAMPLE_PROTOCOL("ImageSetsSequenceAAA");

#undef KORVIA_SAMPLE_PROTOCOL

}  // namespace korvia::protocols
