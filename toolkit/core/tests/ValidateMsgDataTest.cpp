// Validation of real requests against the generated message-information file.
#include "GlobalState.h"
#include "ToolkitFixture.h"

#include <algorithm>
#include <cstring>
#include <sstream>
#include <string>
#include <vector>

namespace dicora::test {
namespace {

// Tags carry the group in the upper 16 bits and the element in the lower 16, so 0x0020000D is
// (0020,000D).
constexpr uint32_t kLevel = 0x00080052u, kStudyUid = 0x0020000Du, kSeriesUid = 0x0020000Eu;
constexpr uint32_t kInstanceUid = 0x00080018u;

using Finding = std::pair<uint32_t, DK_STATUS>;

// Runs against the full generated definitions, so expectations here depend on the contents of that
// file as well as on the validation code.
class MsgDataTest : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        start();
        // Set after start(), because initialization takes its configuration from
        // testConfiguration(), which names another message-information file.
        Cfg->MSG_INFO_FILE = DICORA_TEST_MSG_FILE;
    }
    void TearDown() override {
        // The objects go before the base class releases the library. The loop takes references
        // because DK_Free_Message() wants the address of the id.
        for (int& id : opened_) DK_Free_Message(&id);
        ToolkitTest::TearDown();
    }
    int open(const char* service, unsigned short command) {
        int id = -1;
        // A failed open does not stop the caller, which is why some tests assert a positive id
        // before they use it.
        EXPECT_EQ(DK_Open_Message(&id, service, command), DK_NORMAL_COMPLETION);
        opened_.push_back(id);
        return id;
    }
    // Collects tag and status of each finding in the order reported. The list is also empty when
    // validation could not run at all, so a caller that must tell this from a valid message passes
    // result.
    std::vector<Finding> findings(int id, int level, DK_STATUS* result = nullptr) {
        DK_Validation_Error* e = nullptr;
        DK_STATUS status = DK_Validate_Message(id, &e, level);
        if (result) *result = status;
        std::vector<Finding> out;
        if (status != DK_DOES_NOT_VALIDATE) return out;
        // DK_Validate_Message() already delivers the first finding in e, so it is stored before
        // the next one is fetched.
        do out.emplace_back(e->tag, e->status);
        while (DK_Get_Next_Validate_Error(id, &e) == DK_NORMAL_COMPLETION);
        return out;
    }
    std::vector<int> opened_;
};

TEST_F(MsgDataTest, MoveIdentifierAtEachLevel) {
    struct Case {
        const char* service;
        const char* level;
        std::vector<uint32_t> given;
        std::vector<Finding> expected;
    };
    // Each level demands the keys down to itself and refuses those below. SERIES with only the
    // study UID reports the series UID missing, while STUDY with a series UID reports it as not
    // allowed. PATIENT is no level of the study root, so there the level attribute itself is the
    // finding.
    const std::vector<Case> cases = {
        {"STUDY_ROOT_QR_MOVE", "STUDY", {kStudyUid}, {}},
        {"STUDY_ROOT_QR_MOVE", "SERIES", {kStudyUid, kSeriesUid}, {}},
        {"STUDY_ROOT_QR_MOVE", "IMAGE", {kStudyUid, kSeriesUid, kInstanceUid}, {}},
        {"STUDY_ROOT_QR_MOVE", "SERIES", {kStudyUid}, {{kSeriesUid, DK_REQUIRED_VALUE_MISSING}}},
        {"STUDY_ROOT_QR_MOVE", "STUDY", {kStudyUid, kSeriesUid}, {{kSeriesUid, DK_VALUE_NOT_ALLOWED}}},
        {"STUDY_ROOT_QR_MOVE", "PATIENT", {kStudyUid}, {{kLevel, DK_NOT_ONE_OF_ENUMERATED_VALUES}}},
        {"PATIENT_ROOT_QR_MOVE", "PATIENT", {0x00100020u}, {}},
        {"PATIENT_ROOT_QR_MOVE", "IMAGE", {0x00100020u, kStudyUid, kSeriesUid}, {{kInstanceUid, DK_REQUIRED_VALUE_MISSING}}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.service) + " " + c.level);
        int id = open(c.service, 0x0021);
        ASSERT_GT(id, 0);
        ASSERT_EQ(DK_Set_Value_From_String(id, kLevel, c.level), DK_NORMAL_COMPLETION);
        // One UID text serves for all keys, since the expected findings depend on which keys are
        // present.
        for (uint32_t tag : c.given) ASSERT_EQ(DK_Set_Value_From_String(id, tag, "1.2.3.4"), DK_NORMAL_COMPLETION);
        DK_STATUS status;
        // Level 2 brings in warnings too, so an empty list means neither errors nor warnings.
        EXPECT_EQ(findings(id, 2, &status), c.expected);
        EXPECT_EQ(status, c.expected.empty() ? DK_MESSAGE_VALIDATES : DK_DOES_NOT_VALIDATE);
    }
}

TEST_F(MsgDataTest, ParametricMapWithFloatPixelsMayHoldRowsAndColumns) {
    int id = open("PARAMETRIC_MAP", 0x0001);
    ASSERT_GT(id, 0);
    for (uint32_t tag : {0x00280010u, 0x00280011u, 0x00280002u, 0x00280100u}) {
        DK_Add_Standard_Attribute(id, tag);
        // 4 rows by 4 columns by 1 sample of 32 bits make 16 times 4 bytes, the 64 bytes of the
        // pixel buffer below.
        ASSERT_EQ(DK_Set_Value_From_Int(id, tag, tag == 0x00280100u ? 32 : tag == 0x00280002u ? 1 : 4), DK_NORMAL_COMPLETION);
    }
    DK_Add_Standard_Attribute(id, 0x00280004u);
    DK_Set_Value_From_String(id, 0x00280004u, "MONOCHROME2");
    std::vector<unsigned char> pixels(64, 0);
    DK_Add_Standard_Attribute(id, 0x7FE00008u);
    ASSERT_EQ(DK_Set_Value_From_Buffer(id, 0x7FE00008u, pixels.data(), pixels.size()), DK_NORMAL_COMPLETION);
    // The message is far from complete and other findings are accepted; only a refusal of an
    // attribute in group 0028 fails the test.
    for (const Finding& f : findings(id, 1)) {
        // The shift leaves the group: 0x00280010 becomes 0x0028.
        if (f.first >> 16 == 0x0028) {
            EXPECT_NE(f.second, DK_VALUE_NOT_ALLOWED) << std::hex << f.first;
        }
    }
}

TEST_F(MsgDataTest, PrintFilmSessionCreate) {
    int id = open("BASIC_FILM_SESSION", 0x0140);
    // A session with nothing filled in has no findings even at level 3, so those below come from
    // the two values set next.
    EXPECT_TRUE(findings(id, 3).empty());
    DK_Set_Value_From_String(id, 0x20000020u, "URGENT");
    DK_Set_Value_From_String(id, 0x20000030u, "GLASS");
    // URGENT breaks an enumerated list, which is an error and shows at level 1. GLASS is only
    // missing from a list of defined terms, a warning that appears from level 2.
    EXPECT_EQ(findings(id, 1), (std::vector<Finding>{{0x20000020u, DK_NOT_ONE_OF_ENUMERATED_VALUES}}));
    EXPECT_EQ(findings(id, 2), (std::vector<Finding>{{0x20000020u, DK_NOT_ONE_OF_ENUMERATED_VALUES},
                                                     {0x20000030u, DK_NOT_ONE_OF_DEFINED_TERMS}}));
}

TEST_F(MsgDataTest, CtImageStore) {
    int id = open("STANDARD_CT", 0x0001);
    // A backslash separates the values of one attribute; the loop below splits the text there.
    const std::vector<std::pair<uint32_t, const char*>> values = {
        {0x00080008u, "ORIGINAL\\PRIMARY\\AXIAL"}, {0x00080016u, "1.2.840.10008.5.1.4.1.1.2"},
        {kInstanceUid, "1.2.3.4.5"}, {0x00080060u, "CT"}, {kStudyUid, "1.2.3"}, {kSeriesUid, "1.2.3.4"},
        {0x00200032u, "0\\0\\0"}, {0x00200037u, "1\\0\\0\\0\\1\\0"}, {0x00200052u, "1.2.3.9"},
        {0x00280002u, "1"}, {0x00280004u, "MONOCHROME2"}, {0x00280010u, "2"}, {0x00280011u, "2"},
        {0x00280030u, "0.5\\0.5"}, {0x00280100u, "16"}, {0x00280101u, "12"}, {0x00280102u, "11"},
        {0x00280103u, "0"}, {0x00281052u, "0"}, {0x00281053u, "1"}};
    // The bare message must fail first, which shows that the definition is in force and gives the
    // empty result at the end its meaning.
    std::vector<Finding> bare = findings(id, 1);
    EXPECT_NE(std::find(bare.begin(), bare.end(), Finding{kInstanceUid, DK_REQUIRED_VALUE_MISSING}), bare.end());
    for (auto& [tag, text] : values) {
        std::stringstream parts(text);
        std::string part;
        // The first part replaces the attribute's value and later parts are appended, so 0\0\0
        // becomes three values of 0.
        for (bool first = true; std::getline(parts, part, '\\'); first = false)
            ASSERT_EQ(first ? DK_Set_Value_From_String(id, tag, part.c_str())
                            : DK_Set_Next_Value_From_String(id, tag, part.c_str()),
                      DK_NORMAL_COMPLETION);
    }
    // the type 2 attributes (and those their conditions ask for) take one NULL value each
    std::vector<Finding> partial = findings(id, 1);
    // NULL satisfies type 2 but not type 1. A type 1 attribute left out of the table therefore
    // changes its finding to one about NULL and still fails in the last pass.
    for (const Finding& f : partial)
        if (f.second == DK_REQUIRED_VALUE_MISSING) DK_Set_Value_To_NULL(id, f.first);
    std::vector<Finding> rest = findings(id, 1);
    // hex stays in force on a stream until changed, so dec is needed for the status to print in
    // decimal.
    for (const Finding& f : rest) ADD_FAILURE() << std::hex << f.first << " " << std::dec << f.second;
}

// Items without a type that follow a sequence whose definition names none still get theirs.
TEST_F(MsgDataTest, ItemsAfterAnUntypedSequenceAreTyped) {
    int annotation = -1, units = -1, conceptName = -1;
    // Only the annotation is opened with a type; the two code items start without one.
    ASSERT_EQ(DK_Open_Item(&annotation, "WAVEFORM_ANNOTATION"), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Open_Empty_Item(&units), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Open_Empty_Item(&conceptName), DK_NORMAL_COMPLETION);
    opened_.insert(opened_.end(), {annotation, units, conceptName});
    for (int code : {units, conceptName}) {
        DK_Set_Value_From_String(code, 0x00080100u, "1");
        DK_Set_Value_From_String(code, 0x00080102u, "DCM");
        DK_Set_Value_From_String(code, 0x00080104u, "x");
    }
    // This sequence has the lower tag, 0x004008EA against 0x0040A043, so it comes before the one
    // whose item must be typed.
    DK_Set_Value_From_Int(annotation, 0x004008EAu, units);   // measurement units: no item type
    DK_Set_Value_From_Int(annotation, 0x0040A043u, conceptName); // conceptName name: one
    DK_Set_Value_From_String(annotation, 0x0040A0B0u, "1");
    for (const Finding& f : findings(annotation, 1))
        EXPECT_NE(f, Finding(0x0040A043u, DK_NOT_ONE_OF_DEFINED_TERMS));
    // The item was opened empty, so a service name found on it now must have been given to it
    // since.
    DKI_MsgObj* item = DKI_msgObjPtr(conceptName);
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(item->serviceName, "CONCEPT_NAME_CODE_SEQUENCE");
}

// A secondary capture has no image plane module (its Pixel Spacing is the calibration
// macro's): its Patient Orientation is asked for, not refused.
TEST_F(MsgDataTest, SecondaryCapturePatientOrientation) {
    int id = open("STANDARD_SEC_CAPTURE", 0x0001);
    DK_Set_Value_From_String(id, 0x00200020u, "L");
    DK_Set_Next_Value_From_String(id, 0x00200020u, "P");
    // Either a missing value or a refused one would carry this tag, so no finding on it is
    // allowed, whatever its status.
    for (const Finding& f : findings(id, 1)) EXPECT_NE(f.first, 0x00200020u) << f.second;
}

} // namespace
} // namespace dicora::test
