// The condition table: each condition name of the message-information file with its test. A test
// reads the object only through the public value calls, so it moves the cursors it reads.
#include "Conditions.h"
#include "DkTags.h"
#include "Message.h"
#include "dicora/dicora.h"

#include <cstring>
#include <initializer_list>
#include <iterator>

namespace dicora {
namespace {

// Answers have three values, and kCannot is 2, so an answer must be compared with kYes and not
// used as a truth value: a plain "if" would take "cannot tell" for yes.
constexpr int kYes = 1, kNo = 0, kCannot = 2;

// Value n (1-based) of an attribute as text; false when any read on the way fails.
bool value(int id, uint32_t tag, int n, char* buffer, int size) {
    // The first read puts the attribute's cursor on value 1, and the loop below then steps it. For
    // n = 3 on ORIGINAL\PRIMARY\WHOLE BODY the buffer holds ORIGINAL, then PRIMARY, then WHOLE
    // BODY. Each read overwrites the last, so after a failure the buffer must not be used as value
    // n.
    if (DK_Get_Value_To_String(id, tag, size, buffer) != DK_NORMAL_COMPLETION) return false;
    for (int i = 2; i <= n; ++i)
        if (DK_Get_Next_Value_To_String(id, tag, size, buffer) != DK_NORMAL_COMPLETION) return false;
    // The cursor is left on value n, and a test may go on from there: the one for TRANSMISSION in
    // value 4 reads value 3 through this function and then asks for the next value.
    return true;
}

// Compares only as many characters as the prefix has, so trailing text is accepted: "CTX" begins
// "CT". A text shorter than the prefix fails at its terminator, as "STAT" does against "STATIC".
// Where one defined term is the start of another, this test cannot tell them apart and isTest is
// needed.
bool begins(const char* text, const char* prefix) { return std::strncmp(text, prefix, std::strlen(prefix)) == 0; }

// Order in the list does not matter for the result, since one hit is enough. An empty list gives
// false.
bool beginsAny(const char* text, std::initializer_list<const char*> prefixes) {
    for (const char* p : prefixes)
        if (begins(text, p)) return true;
    return false;
}

// The standard answers for "value n begins one of".
int beginsTest(int id, uint32_t tag, int n, int size, std::initializer_list<const char*> prefixes) {
    // The size passed in is what limits the read, not this array, so it must never be more than
    // 64; the calls in the table pass 50 at most. It must also leave room for the terminator:
    // "RECON GATED TOMO" has 16 characters, which is why that test passes 17 and not the usual 16.
    char buffer[64];
    // A missing attribute, too few values and any other failed read all end up as "cannot tell".
    // Tests that want a plain no for these compare the result with kYes and turn the rest into kNo
    // themselves, as the stereo image type test does.
    if (!value(id, tag, n, buffer, size)) return kCannot;
    return beginsAny(buffer, prefixes) ? kYes : kNo;
}

// Unlike beginsTest this needs the whole text to be equal. VALUE_TYPE_IS_DATE depends on it:
// "DATETIME" begins "DATE", so a prefix test would answer yes for a date-time item, while strcmp
// tells the two apart.
int isTest(int id, uint32_t tag, int n, const char* text) {
    // Room for 15 characters and the terminator; the longest text asked for in the table,
    // NON_NORMAL, has 10.
    char buffer[16];
    if (!value(id, tag, n, buffer, sizeof buffer)) return kCannot;
    return std::strcmp(buffer, text) == 0 ? kYes : kNo;
}

// Any value begins the prefix: 1 at the first that does, 0 when a later read fails, 2 when value 1 fails.
int anyBegins(int id, uint32_t tag, const char* prefix) {
    char buffer[16];
    // Value 1 is read apart from the loop for two reasons: it sets the cursor that the "next"
    // calls move, and its failure means something else. No first value gives "cannot tell",
    // whereas running out of values later means that all were seen without a match.
    if (DK_Get_Value_To_String(id, tag, sizeof buffer, buffer) != DK_NORMAL_COMPLETION) return kCannot;
    for (;;) {
        // Tested before the next read, so value 1 counts too. With RECTANGULAR\CIRCULAR and the
        // prefix CIRCULAR, the first pass fails, the second read succeeds and the second pass
        // answers yes. The cursor stays on the value that matched.
        if (begins(buffer, prefix)) return kYes;
        if (DK_Get_Next_Value_To_String(id, tag, sizeof buffer, buffer) != DK_NORMAL_COMPLETION) return kNo;
    }
}

// The attribute's values are themselves tags, read as numbers. This looks through all of them and
// serves the "contains" conditions on the frame increment pointer; firstTagIs serves the "points
// to" ones. With the values FrameTime and SliceVector, a search for SliceVector gives yes here and
// no from firstTagIs.
int anyTagIs(int id, uint32_t tag, uint32_t wanted) {
    // The read call writes an unsigned long, which is 64 bits wide on some platforms, so the
    // variable has that type and not uint32_t. The 32-bit tag is widened in the comparison, which
    // keeps its value.
    unsigned long v = 0;
    if (DK_Get_Value_To_ULongInt(id, tag, &v) != DK_NORMAL_COMPLETION) return kCannot;
    for (;;) {
        if (v == wanted) return kYes;
        // This failed read is what ends the loop. The status is not looked at further, so the end
        // of the values and any other failure both give no.
        if (DK_Get_Next_Value_To_ULongInt(id, tag, &v) != DK_NORMAL_COMPLETION) return kNo;
    }
}

// Looks at value 1 only, and so leaves the cursor there. A pointer that names the wanted tag in a
// later value still answers no.
int firstTagIs(int id, uint32_t tag, uint32_t wanted) {
    unsigned long v = 0;
    if (DK_Get_Value_To_ULongInt(id, tag, &v) != DK_NORMAL_COMPLETION) return kCannot;
    return v == wanted ? kYes : kNo;
}

// Gives the node itself, so that callers can look at valueCount, valueLength or requirement
// without reading a value. A bad object id and a missing attribute both come back as null, and no
// caller can tell which it was. The node belongs to the object and must not be kept.
DKI_TagObj* find(int id, uint32_t tag) {
    DKI_MsgObj* msg = nullptr;
    DKI_TagObj* node = nullptr;
    if (DKI_GetMsgTagPtrs(id, tag, &msg, &node) != DK_NORMAL_COMPLETION) return nullptr;
    return node;
}

// True for an attribute that is in the object with no values, where present is false. The modality
// LUT test uses this one: an empty sequence there counts as being in the object, and the condition
// "not present" is answered with no.
bool exists(int id, uint32_t tag) { return find(id, tag) != nullptr; }

bool present(int id, uint32_t tag) {
    DKI_TagObj* node = find(id, tag);
    // The null check has to stand first. Only the count is tested, not the length, so a node with
    // one value of length zero passes; the transfer tube test adds a check of valueLength because
    // it must tell such a value from a real one.
    return node && node->valueCount > 0;
}

// This and absentTest answer yes or no and never "cannot tell". For a bad object id the lookup
// finds nothing, so this one gives no and absentTest gives yes.
int presentTest(int id, uint32_t tag) { return present(id, tag) ? kYes : kNo; }
int absentTest(int id, uint32_t tag) { return present(id, tag) ? kNo : kYes; }

// Rests on the status of the count call alone; the number it returns is not looked at. Whatever
// that call reports as other than normal completion counts as having no value, so this is not
// interchangeable with present, which tests the node's own count.
bool hasValue(int id, uint32_t tag) {
    int count = 0;
    return DK_Get_Value_Count(id, tag, &count) == DK_NORMAL_COMPLETION;
}

// The value may be used only when this returns true. Tests start their variable at 0 and check
// this result first; the test for ranges in the pixel component organization needs that order, as
// it looks for 0 and would otherwise take an unread attribute for a match.
bool asInt(int id, uint32_t tag, int* v) { return DK_Get_Value_To_Int(id, tag, v) == DK_NORMAL_COMPLETION; }

int nonZero(int id, uint32_t tag) {
    int v = 0;
    // A failed read gives no, not "cannot tell": an object without the count is treated like one
    // whose count is 0. The samples per pixel test differs here and answers kCannot when its value
    // cannot be read. A negative number counts as non-zero.
    return asInt(id, tag, &v) && v != 0 ? kYes : kNo;
}

// The same element in the curve group of the attribute under check.
uint32_t curve(uint32_t tag, uint16_t element) { return ((0x5000u | ((tag >> 16) & 0xFF)) << 16) | element; }

// Pixel Spacing makes the image plane module apply unless it is absent or optional.
bool planeModuleOptional(int id) {
    DKI_TagObj* node = find(id, DK_TAG_PixelSpacing);
    // A node with no requirement attached counts as not optional, so the answer is false; only
    // type 4 makes a node that is there optional. The aspect ratio test at the head of the table
    // spells out the reverse of this condition by hand, so a change to one has to be made in the
    // other.
    return !node || (node->requirement && node->requirement->type == 4);
}

// Fixes the attribute, value 1 and a size of 16, which leaves 15 characters for the text; the
// longest prefix asked for, COMPOSITE, has 9. A failed read gives kCannot, as in beginsTest.
int valueTypeBegins(int id, std::initializer_list<const char*> prefixes) {
    return beginsTest(id, DK_TAG_ValueType, 1, 16, prefixes);
}

// Wraps a single prefix in a list. It still matches by prefix, so it suits only value types that
// do not start another one.
int valueTypeOne(int id, const char* prefix) { return valueTypeBegins(id, {prefix}); }

// One condition name with its test. The name is compared exactly, letter by letter, with the one
// looked up, so its spelling must stay as it is even where it looks odd. Test functions get the
// object id and the tag of the attribute under check.
struct Entry {
    const char* name;
    DKI_ConditionFunction function;
};

// Opens an entry: the name becomes both the string and, by the stringizing operator, needs no
// quotes; the braces of the entry and of the lambda stay open for END. The lambda captures
// nothing, which is what lets it convert to a plain function pointer. The two casts to void
// silence warnings in tests that use only one parameter or neither.
#define C(name) {#name, [](int id, uint32_t tag) -> int { (void)id; (void)tag;
// The first brace closes the lambda's body and the second the entry, so each C needs exactly one
// END. The body between them is ordinary code and not a macro argument, so commas in it do no
// harm.
#define END }}

// The C(...) END entries read as a table; the formatter would fold them into one expression.
// clang-format off
const Entry kTests[] = {
    C(ASPECT_RATIO_NOT_1_TO_1_AND_IMAGE_PLANE_MODULE_NOT_APPLICABLE_TO_IMAGE)
        DKI_TagObj* spacing = find(id, DK_TAG_PixelSpacing);
        if (spacing && (!spacing->requirement || spacing->requirement->type != 4)) return kNo;
        int a = 0, b = 0;
        if (DK_Get_Value_To_Int(id, DK_TAG_PixelAspectRatio, &a) != DK_NORMAL_COMPLETION) return kCannot;
        if (DK_Get_Next_Value_To_Int(id, DK_TAG_PixelAspectRatio, &b) != DK_NORMAL_COMPLETION) return kCannot;
        return a == 1 && b == 1 ? kNo : kYes;
    END,
    C(APPROVAL_STATUS_IS_APPROVED_OR_REJECTED)
        return beginsTest(id, DK_TAG_ApprovalStatus, 1, 16, {"APPROVED", "REJECTED"});
    END,
    C(AXIS_UNITS_CONTAINS_CPS_OR_CNTS) return beginsTest(id, curve(tag, 0x0030), 1, 16, {"CPS", "CNTS"}); END,
    C(BODY_PART_EXAMINED_IS_PAIRED_STRUCTURE)
        char v[50];
        if (!value(id, DK_TAG_BodyPartExamined, 1, v, sizeof v)) return kCannot;
        if (beginsAny(v, {"KNEE", "BREAST", "HIP", "SHOULDER", "ELBOW", "ANKLE", "HAND", "FOOT"})) return kYes;
        if (beginsAny(v, {"SPINE", "SKULL", "COCCYX", "CHEST", "CLAVICLE", "ABDOMEN", "PELVIS"})) return kNo;
        return kCannot;
    END,
    C(CT_MR_NM_IMAGES)
        char v[10];
        if (!value(id, DK_TAG_Modality, 1, v, sizeof v)) return kCannot;
        if (beginsAny(v, {"CT", "MR", "NM", "MA", "MS"})) return kYes;
        return begins(v, "OT") ? kCannot : kNo;
    END,
    C(COLLIMATOR_SHAPE_IS_CIRCULAR) return anyBegins(id, DK_TAG_CollimatorShape, "CIRCULAR"); END,
    C(COLLIMATOR_SHAPE_IS_POLYGONAL) return anyBegins(id, DK_TAG_CollimatorShape, "POLYGONAL"); END,
    C(COLLIMATOR_SHAPE_IS_RECTANGULAR) return anyBegins(id, DK_TAG_CollimatorShape, "RECTANGULAR"); END,
    C(CURVE_DATA_DESCRIPTOR_IS_USED) return presentTest(id, DK_TAG_CurveDataDescriptor); END,
    C(CONTEXT_IDENTIFIER_PRESENT) return presentTest(id, DK_TAG_ContextIdentifier); END,
    C(CODE_SET_EXTENSION_FLAG_IS_Y) return beginsTest(id, DK_TAG_ContextGroupExtensionFlag, 1, 16, {"Y"}); END,
    C(CONTENT_IS_REFERENCED)
        return beginsTest(id, DK_TAG_RelationshipType, 1, 16, {"CONTAINS"}) == kYes ? kNo : kCannot;
    END,
    C(CONCEPT_NAME_CODE_REQUIRED)
        return valueTypeBegins(id, {"TEXT", "NUM", "CODE", "DATE", "TIME", "UIDREF", "PNAME"}) == kYes ? kYes : kCannot;
    END,
    C(DECAY_CORRECTION_IS_OTHER_THAN_NONE)
        int r = beginsTest(id, DK_TAG_DecayCorrection, 1, 16, {"NONE"});
        return r == kCannot ? kCannot : r == kYes ? kNo : kYes;
    END,
    {"DIMENSIONS_ARE_DESCRIBED_BY_INTERVAL_SPACING", DKI_ConditionAttrPresent},
    C(DEVICE_DIAMETER_PRESENT) return presentTest(id, DK_TAG_DeviceDiameter); END,
    C(DOSE_SUMMATION_TYPE_IS_PLAN_FRACTION_BEAM_OR_BRACHY)
        return beginsTest(id, DK_TAG_DoseSummationType, 1, 16, {"PLAN", "FRACTION", "BEAM", "BRACHY"});
    END,
    C(DOSE_REFERENCE_STRUCTURE_TYPE_IS_POINT_OR_VOLUME)
        return beginsTest(id, DK_TAG_DoseReferenceStructureType, 1, 16, {"POINT", "VOLUME"});
    END,
    C(DOSE_REFERENCE_STRUCTURE_TYPE_IS_COORDINATES)
        return beginsTest(id, DK_TAG_DoseReferenceStructureType, 1, 16, {"COORDINATES"});
    END,
    C(EXCEPT_WHEN_SCANNING_SEQUENCE_IS_EP_AND_SEQUENCE_VARIENT_NOT_SK)
        char v[10];
        if (!value(id, DK_TAG_ScanningSequence, 1, v, sizeof v)) return kCannot;
        if (!begins(v, "EP")) return kYes;
        if (!value(id, DK_TAG_SequenceVariant, 1, v, sizeof v)) return kCannot;
        return begins(v, "SK") ? kYes : kNo;
    END,
    C(EXPOSURE_IS_NOT_PRESENT) return absentTest(id, DK_TAG_Exposure); END,
    C(EXPOSURE_TIME_OR_XRAY_TUBE_CURRENT_NOT_PRESENT)
        return !present(id, DK_TAG_ExposureTime) && !present(id, DK_TAG_XRayTubeCurrent) ? kYes : kNo;
    END,
    C(FRAME_INCREMENT_POINTER_CONTAINS_TAG_FOR_PHASE_VECTOR)
        return anyTagIs(id, DK_TAG_FrameIncrementPointer, DK_TAG_PhaseVector);
    END,
    C(FRAME_INCREMENT_POINTER_CONTAINS_TAG_FOR_R_R_INTERVAL_VECTOR)
        return anyTagIs(id, DK_TAG_FrameIncrementPointer, DK_TAG_RRIntervalVector);
    END,
    C(FRAME_INCREMENT_POINTER_POINTS_TO_FRAME_TIME)
        return firstTagIs(id, DK_TAG_FrameIncrementPointer, DK_TAG_FrameTime);
    END,
    C(FRAME_INCREMENT_POINTER_POINTS_TO_FRAME_TIME_VECTOR)
        return firstTagIs(id, DK_TAG_FrameIncrementPointer, DK_TAG_FrameTimeVector);
    END,
    C(FRAME_INCREMENT_POINTER_CONTAINS_TAG_FOR_ANGULAR_VIEW_VECTOR)
        return anyTagIs(id, DK_TAG_FrameIncrementPointer, DK_TAG_AngularViewVector);
    END,
    C(FRAME_INCREMENT_POINTER_CONTAINS_TAG_FOR_DETECTOR_VECTOR)
        return anyTagIs(id, DK_TAG_FrameIncrementPointer, DK_TAG_DetectorVector);
    END,
    C(FRAME_INCREMENT_POINTER_CONTAINS_TAG_FOR_ENERGY_WINDOW_VECTOR)
        return anyTagIs(id, DK_TAG_FrameIncrementPointer, DK_TAG_EnergyWindowVector);
    END,
    C(FRAME_INCREMENT_POINTER_CONTAINS_TAG_FOR_ROTATION_VECTOR)
        return anyTagIs(id, DK_TAG_FrameIncrementPointer, DK_TAG_RotationVector);
    END,
    C(FRAME_INCREMENT_POINTER_CONTAINS_TAG_FOR_SLICE_VECTOR)
        return anyTagIs(id, DK_TAG_FrameIncrementPointer, DK_TAG_SliceVector);
    END,
    C(FRAME_INCREMENT_POINTER_CONTAINS_TAG_FOR_TIME_SLICE_VECTOR)
        return anyTagIs(id, DK_TAG_FrameIncrementPointer, DK_TAG_TimeSliceVector);
    END,
    C(FRAME_INCREMENT_POINTER_CONTAINS_TAG_FOR_TIME_SLOT_VECTOR)
        return anyTagIs(id, DK_TAG_FrameIncrementPointer, DK_TAG_TimeSlotVector);
    END,
    C(IMAGE_PART_OF_SERIES_WHICH_DOES_NOT_REQUIRE_IMAGE_PLANE_MODULE) return planeModuleOptional(id) ? kYes : kNo; END,
    C(IMAGE_LEVEL_QUERY) return beginsTest(id, DK_TAG_QueryRetrieveLevel, 1, 50, {"IMAGE"}); END,
    C(IMAGE_LEVEL_MOVE_OR_ABOVE)
        int r = beginsTest(id, DK_TAG_QueryRetrieveLevel, 1, 50, {"IMAGE", "SERIES", "STUDY", "PATIENT"});
        return r == kYes ? kYes : kCannot;
    END,
    C(IMAGE_TYPE_VALUE_3_CONTAINS_WHOLEBODY) return beginsTest(id, DK_TAG_ImageType, 3, 16, {"WHOLE BODY"}); END,
    C(IMAGE_TYPE_VALUE_3_IS_BIPLANEA_BIPLANEB)
        return beginsTest(id, DK_TAG_ImageType, 3, 16, {"BIPLANE A", "BIPLANE B"});
    END,
    C(IMAGE_TYPE_VALUE_3_IS_TOMO_GATEDTOMO_RECONTOMO_RECONGATEDTOMO)
        return beginsTest(id, DK_TAG_ImageType, 3, 17, {"TOMO", "GATED TOMO", "RECON TOMO", "RECON GATED TOMO"});
    END,
    C(IMAGE_TYPE_VALUE_3_IS_WHOLE_BODY_STATIC)
        return beginsTest(id, DK_TAG_ImageType, 3, 16, {"WHOLE BODY", "STATIC"});
    END,
    C(IMAGE_TYPE_VALUE_4_IS_TRANSMISSION) return beginsTest(id, DK_TAG_ImageType, 4, 16, {"TRANSMISSION"}); END,
    C(IMAGE_TYPE_VALUE_4_IS_TRANSMISSION_AND_VALUE_3_IS_NOT_TOMO)
        char v[16];
        if (!value(id, DK_TAG_ImageType, 3, v, sizeof v)) return kCannot;
        if (std::strcmp(v, "TOMO") == 0) return kNo;
        if (DK_Get_Next_Value_To_String(id, DK_TAG_ImageType, sizeof v, v) != DK_NORMAL_COMPLETION) return kNo;
        return std::strncmp(v, "TRANSMISSION", 10) == 0 ? kYes : kNo;
    END,
    C(IMAGE_TYPE_IS_SIMULATOR_OR_PORTAL) return beginsTest(id, DK_TAG_ImageType, 3, 16, {"SIMULATOR", "PORTAL"}); END,
    C(IMAGE_TYPE_VALUE_3_IS_STEREO_L_OR_STEREO_R)
        return beginsTest(id, DK_TAG_ImageType, 3, 16, {"STEREO L", "STEREO R"}) == kYes ? kYes : kNo;
    END,
    C(IMAGE_TYPE_DERIVED) return beginsTest(id, DK_TAG_ImageType, 1, 16, {"DERIVED"}); END,
    C(IMAGE_TYPE_ORIGINAL) return beginsTest(id, DK_TAG_ImageType, 1, 16, {"ORIGINAL"}); END,
    {"LOSSY_COMPRESSION_HAS_BEEN_PERFORMED_ON_THE_IMAGE", DKI_ConditionAttrPresent},
    C(LOSSY_COMPRESSION) return beginsTest(id, DK_TAG_LossyImageCompression, 1, 16, {"01"}); END,
    C(MATERIAL_ID_IS_NULL)
        unsigned long length = 0;
        return DK_Get_Value_Length(id, DK_TAG_MaterialID, 1, &length) == DK_NULL_VALUE ? kYes : kNo;
    END,
    C(MODALITY_IS_SM) return beginsTest(id, DK_TAG_Modality, 1, 16, {"SM"}); END,
    C(MODALITY_LUT_SEQUENCE_NOT_PRESENT) return exists(id, DK_TAG_ModalityLUTSequence) ? kNo : kYes; END,
    C(MASK_OPERAGING_IS_AVG_SUB)
        return beginsTest(id, DK_TAG_MaskOperation, 1, 16, {"AVG_SUB"}) == kYes ? kYes : kCannot;
    END,
    C(MASK_OPERATION_IS_TID) return beginsTest(id, DK_TAG_MaskOperation, 1, 16, {"TID"}) == kYes ? kYes : kCannot; END,
    C(NUMBER_OF_BLOCKS_IS_NON_ZERO) return nonZero(id, DK_TAG_NumberOfBlocks); END,
    C(NUMBER_OF_BEAMS_IS_NON_ZERO) return nonZero(id, DK_TAG_NumberOfBeams); END,
    C(NUMBER_OF_BRACHY_APPLICATION_SETUPS_IS_NON_ZERO) return nonZero(id, DK_TAG_NumberOfBrachyApplicationSetups); END,
    C(NUMBER_OF_WEDGES_IS_NON_ZERO) return nonZero(id, DK_TAG_NumberOfWedges); END,
    C(NUMBER_OF_COMPENSATORS_IS_NON_ZERO) return nonZero(id, DK_TAG_NumberOfCompensators); END,
    C(NUMBER_OF_BOLI_IS_NON_ZERO) return nonZero(id, DK_TAG_NumberOfBoli); END,
    C(NUMBER_OF_FRAMES_SENT) return presentTest(id, DK_TAG_NumberOfFrames); END,
    {"OVERLAY_DATA_IN_GROUP", DKI_ConditionAttrPresent},
    C(PHOTOMETRIC_INTERPRETATION_HAS_VALUE_PALETTE_COLOR_OR_ARGB)
        char photometric[50], presentation[50];
        bool read = value(id, DK_TAG_PhotometricInterpretation, 1, photometric, sizeof photometric);
        if (read && beginsAny(photometric, {"PALETTE COLOR", "ARGB"})) return kYes;
        if (!value(id, DK_TAG_PixelPresentation, 1, presentation, sizeof presentation)) return read ? kNo : kCannot;
        return beginsAny(presentation, {"COLOR", "MIXED"}) ? kYes : kNo;
    END,
    {"PIXEL_COMPONENT_CALIBRATION_EXISTS", DKI_ConditionAttrPresent},
    C(PIXEL_COMPONENT_ORGANIZATION_IS_BIT_ALIGNED)
        int v = 0;
        return asInt(id, DK_TAG_PixelComponentOrganization, &v) && v == 1 ? kYes : kNo;
    END,
    C(PIXEL_COMPONENT_ORGANIZATION_IS_RANGES)
        int v = 0;
        return asInt(id, DK_TAG_PixelComponentOrganization, &v) && v == 0 ? kYes : kNo;
    END,
    C(PIXEL_COMPONENT_ORGANIZATION_EXISTS) return presentTest(id, DK_TAG_PixelComponentOrganization); END,
    C(POSITIONER_MOTION_IS_DYNAMIC)
        return beginsTest(id, DK_TAG_PositionerMotion, 1, 16, {"DYNAMIC"}) == kYes ? kYes : kNo;
    END,
    C(PRIVATE_DIRECTORY_RECORD)
        return beginsTest(id, DK_TAG_DirectoryRecordType, 1, 16, {"PRIVATE"}) == kYes ? kYes : kCannot;
    END,
    // a de-identified object names its method by text or by code; either may be present
    // beside the other, so these never answer no
    C(PATIENT_IDENTITY_REMOVED_AND_NO_DEIDENTIFICATION_METHOD_CODE_SEQUENCE)
        if (isTest(id, DK_TAG_PatientIdentityRemoved, 1, "YES") != kYes) return kCannot;
        return present(id, DK_TAG_DeidentificationMethodCodeSequence) ? kCannot : kYes;
    END,
    C(PATIENT_IDENTITY_REMOVED_AND_NO_DEIDENTIFICATION_METHOD)
        if (isTest(id, DK_TAG_PatientIdentityRemoved, 1, "YES") != kYes) return kCannot;
        return present(id, DK_TAG_DeidentificationMethod) ? kCannot : kYes;
    END,
    // asked of the object holding the functional groups: a segmentation derived from images, or
    // placed on a slide, needs no plane macros of its own; 2 for an object without the groups
    C(DERIVATION_IMAGE_NOT_IN_FUNCTIONAL_GROUPS)
        int item = 0;
        if (!present(id, DK_TAG_PerFrameFunctionalGroupsSequence)) return kCannot;
        bool slide = tag != DK_TAG_PixelMeasuresSequence;
        if (DK_Get_Value_To_Int(id, DK_TAG_SharedFunctionalGroupsSequence, &item) == DK_NORMAL_COMPLETION &&
            (present(item, DK_TAG_DerivationImageSequence) || (slide && present(item, DK_TAG_PlanePositionSlideSequence))))
            return kNo;
        for (DK_STATUS s = DK_Get_Value_To_Int(id, DK_TAG_PerFrameFunctionalGroupsSequence, &item);
             s == DK_NORMAL_COMPLETION; s = DK_Get_Next_Value_To_Int(id, DK_TAG_PerFrameFunctionalGroupsSequence, &item))
            if (present(item, DK_TAG_DerivationImageSequence) || (slide && present(item, DK_TAG_PlanePositionSlideSequence)))
                return kNo;
        return kYes;
    END,
    C(PIXEL_DATA_IS_PRESENT) return presentTest(id, DK_TAG_PixelData); END,
    C(PATIENT_ADDITIONAL_POSITION_IS_NOT_PRESENT) return absentTest(id, DK_TAG_PatientAdditionalPosition); END,
    C(PATIENT_POSITION_IS_NOT_PRESENT) return absentTest(id, DK_TAG_PatientPosition); END,
    C(REFERENCED_SOP_INSTANCE_UID_ABSENT) return absentTest(id, DK_TAG_ReferencedSOPInstanceUIDInFile); END,
    C(RETRIEVE_AE_TITLE_NOT_PRESENT) return absentTest(id, DK_TAG_RetrieveAETitle); END,
    C(RESCALE_INTERCEPT_IS_PRESENT) return presentTest(id, DK_TAG_RescaleIntercept); END,
    C(REFERENCED_CONTENT_ITEM_ABSENT) return hasValue(id, DK_TAG_ReferencedContentItemIdentifier) ? kNo : kYes; END,
    C(REF_TIME_OFFSET_NEEDED)
        return !hasValue(id, DK_TAG_ReferencedSamplePositions) && !hasValue(id, DK_TAG_ReferencedDateTime) ? kYes : kNo;
    END,
    C(REF_DATETIME_NEEDED)
        bool neither = !hasValue(id, DK_TAG_ReferencedSamplePositions) && !hasValue(id, DK_TAG_ReferencedTimeOffsets);
        return neither ? kYes : kNo;
    END,
    C(REF_DATETIME_NEEDED_AND_VALUE_TYPE_TCOORD)
        int r = valueTypeOne(id, "TCOORD");
        if (r == kCannot) return kCannot;
        bool neither = !hasValue(id, DK_TAG_ReferencedSamplePositions) && !hasValue(id, DK_TAG_ReferencedTimeOffsets);
        return r == kYes && neither ? kYes : kNo;
    END,
    C(RT_BEAM_LIMITING_DEVICE_IS_MLCX_OR_MLCY)
        return beginsTest(id, DK_TAG_RTBeamLimitingDeviceType, 1, 16, {"MLCX", "MLCY"});
    END,
    C(RT_PLAN_GEOMETRY_IS_PATIENT) return isTest(id, DK_TAG_RTPlanGeometry, 1, "PATIENT"); END,
    C(RT_IMAGE_PLANE_IS_NON_NORMAL) return isTest(id, DK_TAG_RTImagePlane, 1, "NON_NORMAL"); END,
    C(SCAN_OPTIONS_WHICH_INCLUDE_HEART_GATING)
        char v[10];
        if (DK_Get_Value_To_String(id, DK_TAG_ScanOptions, sizeof v, v) != DK_NORMAL_COMPLETION) return kNo;
        for (;;) {
            // Every value is looked at, not only the first: with a first value that matches
            // neither prefix and CG as the second, the second pass answers yes. The loop is
            // written out instead of using anyBegins because it takes two prefixes and because a
            // missing attribute must give no, where anyBegins would give kCannot.
            if (beginsAny(v, {"CG", "PPG"})) return kYes;
            if (DK_Get_Next_Value_To_String(id, DK_TAG_ScanOptions, sizeof v, v) != DK_NORMAL_COMPLETION) return kNo;
        }
    END,
    C(SCANNING_SEQUENCE_HAS_VALUES_IR) return beginsTest(id, DK_TAG_ScanningSequence, 1, 10, {"IR"}); END,
    C(STUDY_LEVEL_QUERY_OR_BELOW)
        return beginsTest(id, DK_TAG_QueryRetrieveLevel, 1, 50, {"STUDY", "SERIES", "IMAGE"});
    END,
    C(SERIES_LEVEL_QUERY_OR_BELOW) return beginsTest(id, DK_TAG_QueryRetrieveLevel, 1, 50, {"SERIES", "IMAGE"}); END,
    C(STUDY_LEVEL_MOVE_OR_ABOVE) return beginsTest(id, DK_TAG_QueryRetrieveLevel, 1, 50, {"STUDY", "PATIENT"}); END,
    C(SERIES_LEVEL_MOVE_OR_ABOVE)
        return beginsTest(id, DK_TAG_QueryRetrieveLevel, 1, 50, {"STUDY", "PATIENT", "SERIES"});
    END,
    C(SAMPLES_PER_PIXEL_HAS_VALUE_GREATER_THAN_1)
        int v = 0;
        if (!asInt(id, DK_TAG_SamplesPerPixel, &v)) return kCannot;
        return v > 1 ? kYes : kNo;
    END,
    C(SHUTTER_SHAPE_IS_CIRCULAR) return anyBegins(id, DK_TAG_ShutterShape, "CIRCULAR"); END,
    C(SHUTTER_SHAPE_IS_POLYGONAL) return anyBegins(id, DK_TAG_ShutterShape, "POLYGONAL"); END,
    C(SHUTTER_SHAPE_IS_RECTANGULAR) return anyBegins(id, DK_TAG_ShutterShape, "RECTANGULAR"); END,
    C(STORAGE_MEDIA_FILE_SET_NOT_PRESENT)
        return !present(id, DK_TAG_StorageMediaFileSetID) && !present(id, DK_TAG_StorageMediaFileSetUID) ? kYes : kNo;
    END,
    C(SERIES_TYPE_VAL2_IS_REPROJECTION) return beginsTest(id, DK_TAG_SeriesType, 2, 16, {"REPROJECTION"}); END,
    C(SERIES_TYPE_VAL1_IS_GATED) return beginsTest(id, DK_TAG_SeriesType, 1, 16, {"GATED"}); END,
    C(SERIES_TYPE_VAL1_IS_DYNAMIC) return beginsTest(id, DK_TAG_SeriesType, 1, 16, {"DYNAMIC"}); END,
    C(SERIES_TYPE_VAL1_IS_GATED_AND_BEAT_REJECTION_FLAG_IS_Y)
        int r = beginsTest(id, DK_TAG_SeriesType, 1, 16, {"GATED"});
        if (r != kYes) return r;
        return beginsTest(id, DK_TAG_BeatRejectionFlag, 1, 16, {"Y"});
    END,
    C(SOURCE_APPLICATOR_NUMBER_IS_SENT) return presentTest(id, DK_TAG_SourceApplicatorNumber); END,
    C(SOURCE_MOVEMENT_TYPE_IS_STEPWISE) return beginsTest(id, DK_TAG_SourceMovementType, 1, 16, {"STEPWISE"}); END,
    C(TYPE_OF_DATA_IS_BLDSMPL) return beginsTest(id, curve(tag, 0x0020), 1, 16, {"BLDSMPL"}); END,
    C(TRANSFER_TUBE_NUMBER_IS_NON_NULL)
        DKI_TagObj* node = find(id, DK_TAG_TransferTubeNumber);
        return node && node->valueCount > 0 && node->valueLength > 0 ? kYes : kNo;
    END,
    C(TABLE_MOTION_IS_DYNAMIC)
        int r = beginsTest(id, DK_TAG_TableMotion, 1, 16, {"DYNAMIC"});
        return r == kCannot ? kNo : r == kYes ? kYes : kCannot;
    END,
    C(TRIGGER_VECTOR_USED) return presentTest(id, DK_TAG_TriggerVector); END,
    C(VALUE_TYPE_IS_TEXT) return valueTypeOne(id, "TEXT"); END,
    C(VALUE_TYPE_IS_DATETIME) return valueTypeOne(id, "DATETIME"); END,
    C(VALUE_TYPE_IS_DATE) return isTest(id, DK_TAG_ValueType, 1, "DATE"); END,
    C(VALUE_TYPE_IS_TIME) return valueTypeOne(id, "TIME"); END,
    C(VALUE_TYPE_IS_PNAME) return valueTypeOne(id, "PNAME"); END,
    C(VALUE_TYPE_IS_UIDREF) return valueTypeOne(id, "UIDREF"); END,
    C(VALUE_TYPE_IS_NUM) return valueTypeOne(id, "NUM"); END,
    C(VALUE_TYPE_IS_CODE) return valueTypeOne(id, "CODE"); END,
    C(VALUE_TYPE_IS_COMPOSITE_OR_IMAGE_OR_WAVEFORM) return valueTypeBegins(id, {"COMPOSITE", "IMAGE", "WAVEFORM"}); END,
    C(VALUE_TYPE_IS_SCOORD) return valueTypeOne(id, "SCOORD"); END,
    C(VALUE_TYPE_IS_TCOORD) return valueTypeOne(id, "TCOORD"); END,
    C(VERIFICATION_FLAG_IS_VERIFIED) return beginsTest(id, DK_TAG_VerificationFlag, 1, 16, {"VERIFIED"}); END,
    C(WINDOW_CENTER_SENT) return presentTest(id, DK_TAG_WindowCenter); END,
};
// clang-format on

#undef C
#undef END

// Names that are known but have no test, so the answer for them is 2. When a test is written for
// one of them, the name must be taken out here: DKI_FindConditionFunction searches this list after
// kTests, and a name left in both would go on answering "cannot tell".
const char* const kCannotTell[] = {
    "ANNOTATION_SOP_NEGOTIATED",
    "ALL_SOP_INSTANCES_BELONG_TO_SAME_STUDY_COMPONENT_AND_REPRESENT_COMPLETE_STUDY_COMPONENT",
    "ANATOMIC_REGIION_SEQUENCE_NOT_PRESENT", "ANATOMIC_REGION_PRESENT", "ACQUISITION_DEVICE_TYPE_CODE_SRT",
    "BRACHY_TREATMENT_TYPE_IS_PDR",
    "CUMULATIVE_METERSET_WEIGHT_IS_NON_NULL_IN_CONTROL_POINTS_SPECIFIED_IN_CONTROL_POINT_SEQUENCE",
    "CUMULATIVE_TIME_WEIGHT_IS_NON_NULL_IN_BRACHY_CONTROL_POINT_SEQUENCE", "CONTENT_ITEM_HAS_RELATIONSHIPS",
    "COMP_OBJECTS_EVALUATED_AS_EVIDENCE", "CONTENT_ITEM_BY_REFERENCE", "CONTRAST_ADMINISTERED",
    "CARDIAC_SYNCHRONIZATION_USED", "COLLIMATOR_SHAPE_RECTANGULAR", "COLLIMATOR_SHAPE_CIRCULAR",
    "COLLIMATOR_SHAPE_POLYGONA", "DOCUMENT_INCLUDES_OTHER_DOC_CONTENT",
    "DOSE_SUMMATION_TYPE_IS_FRACTION_BEAM_OR_BRACHY", "DOSE_SUMMATION_TYPE_IS_BEAM", "DOSE_SUMMATION_TYPE_IS_BRACHY",
    "DERIVED_FROM_ONE_OR_MORE_DICOM_INSTANCES", "DIFFUSION_BMATRIX", "EXTENDED_OR_REPLACEMENT_CHARACTER_SET_USED",
    "EXTENDED_OR_REPLACEMENT_CHAR_SET_USED", "ENCAPSULATED_DOCUMENT_IS_CDA",
    "ENCAPSULATED_DOCUMENT_INCORPORATES_SUBCOMPONENTS_WITH_DIFF_MIME_TYPES",
    "FILM_BOX_DIRECTORY_RECORD_ASSOCIATED_WITH_PRINT_QUEUE",
    "FILM_SESSION_DIRECTORY_RECORD_ASSOCIATED_WITH_PRINT_QUEUE",
    "FIRST_ITEM_OF_CONTROL_POINT_SEQUENCE_OR_BEAM_LIMITING_DEVICE_CHANGES_DURING_BEAM",
    "FIRST_ITEM_OF_CONTROL_POINT_SEQUENCE_OR_GANTRY_ANGLE_CHANGES_DURING_BEAM",
    "FIRST_ITEM_OF_CONTROL_POINT_SEQUENCE_OR_GANTRY_ROTATION_DIRECTION_CHANGES_DURING_BEAM",
    "FIRST_ITEM_OF_CONTROL_POINT_SEQUENCE_OR_BEAM_LIMITING_DEVICE_ANGLE_CHANGES_DURING_BEAM",
    "FIRST_ITEM_OF_CONTROL_POINT_SEQUENCE_OR_BEAM_LIMITING_DEVICE_ROTATION_DIRECTION_CHANGES_DURING_BEAM",
    "FIRST_ITEM_OF_CONTROL_POINT_SEQUENCE_OR_PATIENT_SUPPORT_ANGLE_CHANGES_DURING_BEAM",
    "FIRST_ITEM_OF_CONTROL_POINT_SEQUENCE_OR_PATIENT_SUPPORT_ROTATION_DIRECTION_CHANGES_DURING_BEAM",
    "FIRST_ITEM_OF_CONTROL_POINT_SEQUENCE_OR_TABLE_TOP_ECCENTRIC_ANGLE_CHANGES_DURING_BEAM",
    "FIRST_ITEM_OF_CONTROL_POINT_SEQUENCE_OR_TABLE_TOP_ECCENTRIC_ROTATION_DIRECTION_CHANGES_DURING_BEAM",
    "FIRST_ITEM_OF_CONTROL_POINT_SEQUENCE_OR_TABLE_TOP_VERTICAL_POSITION_CHANGES_DURING_BEAM",
    "FIRST_ITEM_OF_CONTROL_POINT_SEQUENCE_OR_TABLE_TOP_LONGITUDINAL_POSITION_CHANGES_DURING_BEAM",
    "FIRST_ITEM_OF_CONTROL_POINT_SEQUENCE_OR_TABLE_TOP_LATERAL_POSITION_CHANGES_DURING_BEAM",
    "FIRST_ITEM_OF_CONTROL_POINT_SEQUENCE_OR_ISOCENTER_POSITION_CHANGES_DURING_BEAM", "FRAME_TYPE_ORIGINAL",
    "FRAME_TYPE_VALUE_4_DIFFUSION_ANISO", "FRAME_TYPE_ORIGINAL_AND_DIFFUSION_B_MATRIX_SQ_NOT_PRESENT",
    "IMAGES_MAY_BE_RETRIEVED_AT_IMAGE_LEVEL", "IMAGES_MAY_BE_RETRIEVED_AT_IMAGE_LEVEL_USING_MEDIA_STORAGE",
    "IMAGES_MAY_BE_RETRIEVED_AT_SERIES_LEVEL", "IMAGES_MAY_BE_RETRIEVED_AT_SERIES_LEVEL_USING_MEDIA_STORAGE",
    "IMAGE_ACQUIRED_IN_STAGE_PROTOCOL", "IMAGE_DOES_NOT_REQUIRE_IMAGE_ORIENTATION_AND_IMAGE_POSITION",
    "IMAGING_SUBJECT_IS_SPECIMEN", "KNOWN_WHETHER_OR_NOT_LOSSY_COMPRESSION_PERFORMED",
    "LOSSY_IMAGE_COMPRESSION_IS_01", "LOSSY_COMPRESSION_PERFORMED", "LOSSY_IMAGE_COMPRESSION_01",
    "MODALITY_PERF_PROCEDURE_STEP_SOP_OR_GENERAL_PERF_PROCEDURE_STEP_SOP_SUPPORTED",
    "MULTIFRAME_IMAGE_AND_REFERENCE_DOES_NOT_APPLY_TO_ALL_FRAMES", "MULTIFRAME_IMAGE",
    "MULTI_FRAME_PIXEL_DATA_PRESENT_AND_FRAME_INCREMENT_POINTER_POINTS_TO_GRID_FRAME_OFFSET_VECTOR",
    "MORE_THAN_ONE_ITEM_IN_EXPOSURE_SEQUENCE_AND_MULTI_FRAME_IMAGE", "MODALITY_NOT_PRESENT",
    "MYDTIATIC_AGENT_CONCENTRATION", "MPPS_GPPPS_SC_SOP_CLASS_SUPPORTED",
    "NEEDED_TO_FULLY_SPECIFY_PATIENT_ORIENTATION_WITH_RESPECT_TO_GRAVITY", "NOT_ALL_WAVEFORM_CHANNELS_REFERENCED",
    "NOT_PRESENT_IN_REF_SERIES_AND_IMAGES_MAY_BE_RETRIEVED_AT_IMAGE_LEVEL",
    "NOT_PRESENT_IN_REF_SERIES_AND_IMAGES_MAY_BE_RETRIEVED_AT_IMAGE_LEVEL_USING_MEDIA", "OVERLAY_SOP_NEGOTIATED",
    "OVERLAY_DATA_CONTAINS_MULTIPLE_FRAMES", "OVERLAY_DATA_IS_ONE_PLANE_IN_BIPLANE_IMAGE",
    "OBSERVATION_DATETIME_DIFFERENT", "OTHER_SOP_INSTANCE_UIDS_USED", "OPHTHALMIC_PHOTOGRAPHY_REF_IMAGE",
    "OPHTHALMIC_IMAGE_ORIENTATION_IS_TRANSVERSE", "PORTAL_SIMULATOR_OR_RADIOGRAPH_IMAGE_TYPE", "PORTAL_IMAGE_TYPE",
    "PUPIL_DILATED_YES", "PIXEL_PADDING_VALUE_IS_DEFINED_AS_RANGE", "PATIENT_EYE_MOVEMENT_COMMANDED_IS_YES",
    "PATIENT_ID_OR_ADMISSION_ID_SUPPORTED", "PRODUCT_NAME_OR_PACKAGE_IDENTIFIER_SUPPORTED",
    "PRESENT_AND_CONSISTENT_IN_CONTRIBUTING_SOP_INSTANCES", "REFERENCES_MULTIFRAME_IMAGE",
    "REFERENCES_MULTIFRAME_OVERLAY", "REFERENCING_MRDR", "REF_SAMPLE_POSITIONS_NEEDED", "REFERENCING_SOP_INSTANCE",
    "RETRIEVE_AE_TITLE_NOT_OUTSIDE_SEQUENCE", "RETRIEVE_AE_TITLE_DOES_NOT_APPEAR_IN_REFERNCE_SOP_SEQUENCE",
    "RESPITORY_MOTION_COMPENSATION_TECHNIQUE_NOT_NONE_OR_REALTIME_AND_RESPITORY_SIGNAL_SOURCE_IS_BELT",
    "RECONSTRUCTION_CREATE_FROM_DICOM_SOP_INSTANCES", "REF_IMAGE_SEQ_PRESENT", "SIMULATOR_OR_RADIOGRAPH_IMAGE_TYPE",
    "STORE_SUBOPERATION_FAILED", "STORAGE_COMMITMENT_SUCCESSFUL_FOR_ONE_OR_MORE_SOP_INSTANCES",
    "SOP_INSTANCE_CREATED_FROM_OTHER_SOP_INSTANCES", "TEMPLATE_USED",
};

} // namespace

// Has the same signature as the real tests, so a lookup can hand it out in their place and the
// caller needs no special case for a name without a test. It reads nothing and moves no cursor.
int DKI_ConditionCannotTell(int, uint32_t) { return kCannot; }

// Tests the attribute under check itself, where most entries ask about a fixed tag. Four entries
// in the table point straight at it, with no lambda around it. It gives no, never "cannot tell",
// when the object or the attribute is not found.
int DKI_ConditionAttrPresent(int objectId, uint32_t tag) { return present(objectId, tag) ? kYes : kNo; }

// The table is constant data, so there is nothing left to build at run time.
void DKI_BuildConditionTable() {}

// Adds the lengths of both tables, so names without a test count as well. It is worked out from
// the arrays and follows them when an entry is added or removed; a name placed in both would be
// counted twice.
int DKI_ConditionNameCount() { return static_cast<int>(std::size(kTests) + std::size(kCannotTell)); }

// Writes the test through slot, which must not be null. The result is 1 in every case, also for a
// null or unknown name, so the return value does not tell whether the name was found. What is
// stored is a function pointer turned into void*, and it has to be cast back to
// DKI_ConditionFunction before it is called.
int DKI_FindConditionFunction(void** slot, const char* name) {
    *slot = nullptr;
    // Starting from this default means that slot always ends up with something that can be called:
    // an unknown name behaves just like one listed in kCannotTell.
    DKI_ConditionFunction found = DKI_ConditionCannotTell;
    // strcmp must not be given a null pointer, so a null name skips both searches and keeps the
    // default.
    if (name) {
        // Neither loop stops at a match, so the last one found decides. That is also why the order
        // of the two loops matters: a match in the second replaces one from the first. Each lookup
        // compares the name with every entry of both tables, so a caller that needs a test often
        // should keep the pointer.
        for (const Entry& e : kTests)
            if (std::strcmp(e.name, name) == 0) found = e.function ? e.function : DKI_ConditionCannotTell;
        for (const char* known : kCannotTell)
            if (std::strcmp(known, name) == 0) found = DKI_ConditionCannotTell;
    }
    *slot = reinterpret_cast<void*>(found);
    return 1;
}

} // namespace dicora
