// Validation against a small hand-made definition: requirement types, multiplicity, value lists,
// items, deleted attributes, levels; and the condition table.
#include "Conditions.h"
#include "GlobalState.h"
#include "Message.h"
#include "MsgFileWriter.h"
#include "Services.h"
#include "ToolkitFixture.h"

#include <ctime>
#include <fcntl.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <tuple>
#include <vector>

namespace dicora::test {
namespace {

// These are the attributes the small definition in SetUp() describes. Others used in the tests,
// such as 0x00080050, are unknown to it and bring a warning from level 2.
constexpr uint32_t kImageType = 0x00080008u, kModality = 0x00080060u, kPatientName = 0x00100010u;
constexpr uint32_t kPatientId = 0x00100020u, kInstance = 0x00200013u, kSpacing = 0x00280030u;
constexpr uint32_t kSamples = 0x00280002u, kContext = 0x00400555u, kValueType = 0x0040A040u;
constexpr uint32_t kExposure = 0x00181152u, kSeriesDate = 0x00080021u, kStudyDesc = 0x00081030u;
constexpr uint32_t kComments = 0x00204000u;

using Finding = std::tuple<uint32_t, int, DK_STATUS>; // tag, value number, status

// Gives each test its own definition of STANDARD_CT with command 0x0001, written to the test's
// folder, and one message opened from it. Expected findings can be traced to the rows in SetUp()
// without the full message-information file.
class ValidateTest : public ToolkitTest {
protected:
    // The order matters: the library must be started before Cfg and the service and item lookups
    // are used, and the file must be written before the message that needs it is opened.
    void SetUp() override {
        ToolkitTest::SetUp();
        start();
        msgFile_ = (dir() / "test.msg").string();
        // The configuration holds only a pointer into msgFile_, so that string must not be changed
        // while the library is in use.
        Cfg->MSG_INFO_FILE = msgFile_.c_str();
        MsgFileWriter w;
        // Rows are tag, number and text. As the tests use them, 9999 gives the requirement type,
        // 2000 the name of a condition, a small number n an enumerated term for value n, and 1000
        // + n a defined term for value n. So 1003 with AXIAL concerns the third image type value.
        // For a sequence, the row numbered 1 names the item type.
        w.service(DKI_GetSOPEntryByName("STANDARD_CT")->number, 0x0001,
                  {{kImageType, 9999, "1"},
                   {kImageType, 1, "ORIGINAL"},
                   {kImageType, 1, "DERIVED"},
                   {kImageType, 2, "PRIMARY"},
                   {kImageType, 1003, "AXIAL"},
                   {kSeriesDate, 9999, "1C"},
                   {kSeriesDate, 2000, "NO_SUCH_CONDITION"},
                   {kModality, 9999, "1"},
                   {kModality, 1001, "CT"},
                   {kStudyDesc, 9999, "1C"},
                   {kPatientName, 9999, "2"},
                   {kPatientId, 9999, "1"},
                   {kExposure, 9999, "3"},
                   {kInstance, 9999, "2C"},
                   {kInstance, 2000, "IMAGE_TYPE_ORIGINAL"},
                   {kComments, 9999, "3"},
                   {kSamples, 9999, "1"},
                   {kSamples, 1, "1"},
                   {kSpacing, 9999, "3"},
                   {kContext, 9999, "3"},
                   {kContext, 1, "ACQUISITION_CONTEXT"}});
        int item = DKI_GetItemNumber("ACQUISITION_CONTEXT");
        // Items have a definition of their own. TEXT and CODE are the whole list, which makes NUM
        // in a later test an error.
        w.item(item, {{kValueType, 9999, "1"}, {kValueType, 1, "TEXT"}, {kValueType, 1, "CODE"}});
        w.write(msgFile_, S.serviceCount, item);
        ASSERT_EQ(DK_Open_Message(&msg_, "STANDARD_CT", 0x0001), DK_NORMAL_COMPLETION);
    }
    void TearDown() override {
        // RulesTable frees and reopens msg_, so the id may be invalid here if an open failed.
        if (msg_ > 0) DK_Free_Message(&msg_);
        ToolkitTest::TearDown();
    }
    // A message that validates: every type 1 and 2 attribute given.
    void fill() {
        // ORIGINAL does more than satisfy the value list: it makes the condition of kInstance
        // hold, so that attribute needs a value. Cases that change the first image type value turn
        // the same kInstance value into a finding.
        DK_Set_Value_From_String(msg_, kImageType, "ORIGINAL");
        DK_Set_Next_Value_From_String(msg_, kImageType, "PRIMARY");
        DK_Set_Value_From_String(msg_, kModality, "CT");
        DK_Set_Value_From_String(msg_, kPatientName, "Doe^Jane");
        DK_Set_Value_From_String(msg_, kPatientId, "P1");
        DK_Set_Value_From_String(msg_, kInstance, "7");
        // Set as a binary number, yet it is checked against the term 1, which the definition holds
        // as text.
        DK_Set_Value_From_UShortInt(msg_, kSamples, 1);
    }
    // Validates msg_ and returns the findings in the order reported, while the object each belongs
    // to goes to objects_. That list grows over calls, so a test that compares it clears it first.
    std::vector<Finding> validate(int level, DK_STATUS* result = nullptr) {
        DK_Validation_Error* e = nullptr;
        DK_STATUS status = DK_Validate_Message(msg_, &e, level);
        if (result) *result = status;
        std::vector<Finding> out;
        // A message that validates must hand back a null pointer, so no earlier finding can be
        // mistaken for a new one.
        if (status == DK_MESSAGE_VALIDATES) {
            EXPECT_EQ(e, nullptr);
        }
        // Other failures, such as an unreadable definition, also give an empty list; only the
        // status tells them from success.
        if (status != DK_DOES_NOT_VALIDATE) return out;
        // The first finding came with the validation call itself and is stored before the next is
        // fetched.
        do {
            out.emplace_back(e->tag, e->value_number, e->status);
            objects_.push_back(e->object_id);
        } while (DK_Get_Next_Validate_Error(msg_, &e) == DK_NORMAL_COMPLETION);
        return out;
    }
    std::string msgFile_;
    int msg_ = -1;
    std::vector<int> objects_;
};

TEST_F(ValidateTest, FilledMessageValidatesAndLeavesNoRecords) {
    fill();
    DK_STATUS status;
    EXPECT_TRUE(validate(1, &status).empty());
    EXPECT_EQ(status, DK_MESSAGE_VALIDATES);
    DK_Validation_Error* e = nullptr;
    // The list of findings is attached to the message, so asking after a successful validation
    // finds it empty and reports its end at once.
    EXPECT_EQ(DK_Get_Next_Validate_Error(msg_, &e), DK_END_OF_LIST);
}

// One rule: change is applied to a freshly filled message, which is then validated at level and
// must give exactly the expected findings in that order.
struct RuleCase {
    const char* what;
    std::function<void(int)> change;
    int level;
    std::vector<Finding> expected;
};

// The character set attribute is not part of the small definition, so it would itself be a warning
// at level 2. Cases that use this helper validate at level 1.
void charset(int msg, const char* terms) {
    // ASSERT leaves only this helper; the calling lambda goes on, with the failure already
    // recorded.
    ASSERT_EQ(DK_Add_Standard_Attribute(msg, 0x00080005u), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Set_Value_From_String(msg, 0x00080005u, terms), DK_NORMAL_COMPLETION);
}

TEST_F(ValidateTest, RulesTable) {
    // Level 1 reports errors, level 2 adds warnings and level 3 adds conditions that could not be
    // checked. One change may have two effects: COPY as first image type value is not in the list,
    // and since it is not ORIGINAL, the kInstance value is no longer allowed. kStudyDesc is 1C
    // without a condition row and so yields two findings at level 3.
    const std::vector<RuleCase> cases = {
        {"type 1 set to NULL", [](int m) { DK_Set_Value_To_NULL(m, kPatientId); }, 1, {{kPatientId, 0, DK_VALUE_MAY_NOT_BE_NULL}}},
        {"type 1 never given", [](int m) { DK_Set_Value_To_Empty(m, kPatientId); }, 1, {{kPatientId, 0, DK_REQUIRED_VALUE_MISSING}}},
        {"type 2 NULL validates", [](int m) { DK_Set_Value_To_NULL(m, kPatientName); }, 2, {}},
        {"type 2 without value", [](int m) { DK_Set_Value_To_Empty(m, kPatientName); }, 1, {{kPatientName, 0, DK_REQUIRED_VALUE_MISSING}}},
        {"type 3 empty is fine", [](int m) { DK_Set_Value_To_Empty(m, kExposure); }, 2, {}},
        {"2C condition holds, no value", [](int m) { DK_Set_Value_To_Empty(m, kInstance); }, 1, {{kInstance, 0, DK_REQUIRED_VALUE_MISSING}}},
        {"2C condition fails, value given",
         [](int m) { DK_Set_Value_From_String(m, kImageType, "DERIVED"); DK_Set_Next_Value_From_String(m, kImageType, "PRIMARY"); },
         1, {{kInstance, 0, DK_VALUE_NOT_ALLOWED}}},
        {"1C with an unknown condition name: only at level 3",
         [](int m) { DK_Set_Value_From_String(m, kSeriesDate, "20240101"); }, 2, {}},
        {"1C unknown condition, and one without condition record, at level 3",
         [](int m) { DK_Set_Value_From_String(m, kSeriesDate, "20240101"); }, 3,
         {{kSeriesDate, 0, DK_UNABLE_TO_CHECK_CONDITION}, {kStudyDesc, 0, DK_NO_CONDITION_FUNCTION},
          {kStudyDesc, 0, DK_UNABLE_TO_CHECK_CONDITION}}},
        {"too many values", [](int m) { DK_Set_Next_Value_From_String(m, kModality, "MR"); }, 1, {{kModality, 0, DK_TOO_MANY_VALUES}}},
        {"enumerated value wrong is an error (value of its own number)",
         [](int m) { DK_Set_Value_From_String(m, kImageType, "COPY"); DK_Set_Next_Value_From_String(m, kImageType, "PRIMARY"); },
         1, {{kImageType, 1, DK_NOT_ONE_OF_ENUMERATED_VALUES}, {kInstance, 0, DK_VALUE_NOT_ALLOWED}}},
        {"enumerated value with a trailing space matches",
         [](int m) { DK_Set_Value_From_Buffer(m, kImageType, "ORIGINAL\\PRIMARY ", 17); }, 2, {}},
        {"defined term wrong is a warning",
         [](int m) { DK_Set_Next_Value_From_String(m, kImageType, "CORONAL"); }, 2, {{kImageType, 3, DK_NOT_ONE_OF_DEFINED_TERMS}}},
        {"defined term warning left out at level 1",
         [](int m) { DK_Set_Value_From_String(m, kModality, "US"); }, 1, {}},
        {"binary enumerated value",
         [](int m) { DK_Set_Value_From_UShortInt(m, kSamples, 3); }, 1, {{kSamples, 1, DK_NOT_ONE_OF_ENUMERATED_VALUES}}},
        {"text check of the VR", [](int m) { DK_Set_Value_From_String(m, kSeriesDate, "2024-13"); }, 1,
         {{kSeriesDate, 1, DK_INVALID_VALUE_FOR_VR}}},
        {"a dashed date is no date of a stored object",
         [](int m) { DK_Set_Value_From_String(m, kSeriesDate, "2024-01-01"); }, 1, {{kSeriesDate, 1, DK_INVALID_VALUE_FOR_VR}}},
        {"a short string over 16 characters",
         [](int m) { DK_Add_Standard_Attribute(m, 0x00080050u);
                     // 26 letters against a limit of 16. No character set is given here; the next
                     // cases repeat the text under a single-byte set and under UTF-8.
                     DK_Set_Value_From_String(m, 0x00080050u, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"); }, 1,
         {{0x00080050u, 1, DK_INVALID_VALUE_FOR_VR}}},
        {"a short string over 16 characters in a single-byte set",
         [](int m) { charset(m, "ISO_IR 100"); DK_Add_Standard_Attribute(m, 0x00080050u);
                     DK_Set_Value_From_String(m, 0x00080050u, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"); }, 1,
         {{0x00080050u, 1, DK_INVALID_VALUE_FOR_VR}}},
        {"a short string over 16 characters in UTF-8",
         [](int m) { charset(m, "ISO_IR 192"); DK_Add_Standard_Attribute(m, 0x00080050u);
                     DK_Set_Value_From_String(m, 0x00080050u, "ABCDEFGHIJKLMNOPQRSTUVWXYZ"); }, 1,
         {{0x00080050u, 1, DK_INVALID_VALUE_FOR_VR}}},
        {"16 UTF-8 characters of two bytes each",
         [](int m) { charset(m, "ISO_IR 192"); DK_Add_Standard_Attribute(m, 0x00080050u);
                     std::string text;
                     // Each character takes two bytes, so the text has 32 bytes but 16 characters.
                     // It must pass, which shows that the limit counts characters.
                     for (int i = 0; i < 16; ++i) text += "\xC3\xA9";
                     DK_Set_Value_From_String(m, 0x00080050u, text.c_str()); }, 1, {}},
        {"17 UTF-8 characters of two bytes each",
         [](int m) { charset(m, "ISO_IR 192"); DK_Add_Standard_Attribute(m, 0x00080050u);
                     std::string text;
                     // 17 characters in 34 bytes: one character over the limit.
                     for (int i = 0; i < 17; ++i) text += "\xC3\xA9";
                     DK_Set_Value_From_String(m, 0x00080050u, text.c_str()); }, 1,
         {{0x00080050u, 1, DK_INVALID_VALUE_FOR_VR}}},
        {"16 characters of a two-byte ISO 2022 set and its escapes",
         [](int m) { charset(m, "ISO 2022 IR 87"); DK_Add_Standard_Attribute(m, 0x00080050u);
                     // Two letters, then the escape that switches to the two-byte set.
                     std::string text = "AB\x1B$B";
                     // 14 characters of two bytes follow, 2 + 14 = 16 in all. With the two escapes
                     // of 3 bytes the text is 36 bytes long, so neither the escapes nor the second
                     // bytes may count.
                     for (int i = 0; i < 14; ++i) text += "\x30\x21";
                     // The closing escape switches back to ASCII.
                     DK_Set_Value_From_String(m, 0x00080050u, (text + "\x1B(B").c_str()); }, 1, {}},
        {"a short string of 16 characters and its padding",
         [](int m) { DK_Add_Standard_Attribute(m, 0x00080050u);
                     // 18 bytes, but the leading and the trailing space do not count, which leaves
                     // the 16 letters from A to P.
                     DK_Set_Value_From_String(m, 0x00080050u, " ABCDEFGHIJKLMNOP "); }, 1, {}},
        {"attribute the definition lacks: warning",
         [](int m) { DK_Add_Standard_Attribute(m, 0x00081090u); DK_Set_Value_From_String(m, 0x00081090u, "X"); }, 2,
         {{0x00081090u, 0, DK_NON_SERVICE_ATTRIBUTE}}},
        {"deleted type 1 attribute comes last",
         [](int m) { DK_Delete_Attribute(m, kPatientId); DK_Set_Value_To_Empty(m, kPatientName); }, 1,
         {{kPatientName, 0, DK_REQUIRED_VALUE_MISSING}, {kPatientId, 0, DK_REQUIRED_ATTRIBUTE_MISSING}}},
        {"standard attribute with VR UN and values",
         [](int m) { DK_Add_Nonstandard_Attribute(m, 0x00081001u, DK_VR_UN);
                     // The tag has an even group and is therefore a standard attribute, for which
                     // VR UN with a value is reported. The next case does the same in an odd,
                     // private group.
                     DK_Set_Value_From_Buffer(m, 0x00081001u, "ab", 2); }, 1, {{0x00081001u, 0, DK_INVALID_VR_CODE}}},
        {"private attribute with VR UN is ignored",
         [](int m) { DK_Add_Private_Block(m, "KORVIA TEST", 0x0029);
                     DK_Add_Private_Attribute(m, "KORVIA TEST", 0x0029, 0x01, DK_VR_UN);
                     // The first private block of a group gets the number 0x10, so element 0x01 of
                     // the block is found at 0x1001. The three findings expected are those a
                     // filled message gives at level 3 anyway; none concerns this tag.
                     DK_Set_Value_From_Buffer(m, 0x00291001u, "ab", 2); }, 3,
         {{kSeriesDate, 0, DK_UNABLE_TO_CHECK_CONDITION}, {kStudyDesc, 0, DK_NO_CONDITION_FUNCTION},
          {kStudyDesc, 0, DK_UNABLE_TO_CHECK_CONDITION}}},
        {"level 0 records nothing", [](int m) { DK_Set_Value_To_Empty(m, kPatientId); }, 0, {}},
    };
    for (const RuleCase& c : cases) {
        SCOPED_TRACE(c.what);
        // Each case starts from a new message, because changes such as a deleted attribute would
        // otherwise carry over into the next.
        DK_Free_Message(&msg_);
        ASSERT_EQ(DK_Open_Message(&msg_, "STANDARD_CT", 0x0001), DK_NORMAL_COMPLETION);
        fill();
        c.change(msg_);
        DK_STATUS status;
        EXPECT_EQ(validate(c.level, &status), c.expected);
        // Any finding makes the status a failure, even one that is only a warning. Level 0 records
        // nothing and so reports success for a message without its patient ID.
        EXPECT_EQ(status, c.expected.empty() ? DK_MESSAGE_VALIDATES : DK_DOES_NOT_VALIDATE);
    }
}

TEST_F(ValidateTest, TooFewValuesOfTypeThreeFollowsTheSetting) {
    fill();
    // One value where two are needed. The attribute is type 3, so it could have been left out, but
    // a value that is given must still be complete.
    DK_Set_Value_From_String(msg_, kSpacing, "0.5"); // VM 2
    EXPECT_EQ(validate(1), (std::vector<Finding>{{kSpacing, 0, DK_TOO_FEW_VALUES}}));
    // W turns the finding from an error into a warning: it is gone at level 1 and back at level 2.
    Cfg->NULL_TYPE3_VALIDATION = 'W';
    EXPECT_TRUE(validate(1).empty());
    EXPECT_EQ(validate(2), (std::vector<Finding>{{kSpacing, 0, DK_TOO_FEW_VALUES}}));
}

TEST_F(ValidateTest, ItemFindingsCarryTheItemIdAndFollowTheirSequence) {
    fill();
    int good = -1, bad = -1, untyped = -1;
    ASSERT_EQ(DK_Open_Item(&good, "ACQUISITION_CONTEXT"), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Open_Item(&bad, "ACQUISITION_CONTEXT"), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Open_Empty_Item(&untyped), DK_NORMAL_COMPLETION);
    DK_Set_Value_From_String(good, kValueType, "TEXT");
    // NUM is in neither row of the item definition; the other two items hold listed values and
    // must give no finding.
    DK_Set_Value_From_String(bad, kValueType, "NUM");
    DK_Set_Value_From_String(untyped, kValueType, "CODE");
    DK_Set_Value_From_Int(msg_, kContext, good);
    DK_Set_Next_Value_From_Int(msg_, kContext, bad);
    DK_Set_Next_Value_From_Int(msg_, kContext, untyped);
    // A fault in the message itself, placed at a lower tag than the sequence, shows that item
    // findings come at the position of their sequence and not ahead of the message's own.
    DK_Set_Value_To_Empty(msg_, kPatientId);
    objects_.clear();
    EXPECT_EQ(validate(1), (std::vector<Finding>{{kPatientId, 0, DK_REQUIRED_VALUE_MISSING},
                                                 {kValueType, 1, DK_NOT_ONE_OF_ENUMERATED_VALUES}}));
    // The message's finding carries the message id and the item's finding carries the id of bad,
    // which is how a caller tells which of several items is wrong.
    EXPECT_EQ(objects_, (std::vector<int>{msg_, bad}));
    // the untyped item was given the sequence's item type
    DKI_MsgObj* item = DKI_msgObjPtr(untyped);
    ASSERT_NE(item, nullptr);
    EXPECT_STREQ(item->serviceName, "ACQUISITION_CONTEXT");
}

TEST_F(ValidateTest, SingleAttributeAndFailures) {
    fill();
    DK_Validation_Error* e = nullptr;
    DK_Set_Value_To_NULL(msg_, kPatientId);
    // Only the attribute named is checked. The kModality call below succeeds although the patient
    // ID is still NULL.
    EXPECT_EQ(DK_Validate_Attribute(msg_, kPatientId, &e, 1), DK_DOES_NOT_VALIDATE);
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->status, DK_VALUE_MAY_NOT_BE_NULL);
    EXPECT_EQ(DK_Validate_Attribute(msg_, kModality, &e, 1), DK_MESSAGE_VALIDATES);
    EXPECT_EQ(DK_Validate_Attribute(msg_, 0x00000000u, &e, 1), DK_INVALID_TAG);
    // A missing place for the result, an unknown id and tag 0 are each refused with a status of
    // their own, not as a failed validation.
    EXPECT_EQ(DK_Validate_Message(msg_, nullptr, 1), DK_NULL_POINTER_PARM);
    EXPECT_EQ(DK_Validate_Message(99999, &e, 1), DK_INVALID_MESSAGE_ID);
    EXPECT_EQ(DK_Get_Next_Validate_Error(99999, &e), DK_INVALID_MESSAGE_ID);

    int empty = -1;
    ASSERT_EQ(DK_Open_Empty_Message(&empty), DK_NORMAL_COMPLETION);
    // Asking for findings before any validation is no error; the list is just at its end.
    EXPECT_EQ(DK_Get_Next_Validate_Error(empty, &e), DK_END_OF_LIST);
    // Without service and command no definition can be looked up. The status is the general one
    // for the message-information file, so the log line checked next is what names the cause.
    EXPECT_EQ(DK_Validate_Message(empty, &e, 1), DK_MSGFILE_ERROR);
    EXPECT_NE(readFile(g_logPath).find("Unable to validate, no service and command for message object."),
              std::string::npos);
    DK_Free_Message(&empty);
}

TEST_F(ValidateTest, FindingsAreLoggedAtTraceFive) {
    // testConfiguration() sends only the first two destinations to the file, so this one must be
    // turned on for the findings to be written there.
    Cfg->logDestination[7] = DK_LOG_DEST_FILE; // T5
    fill();
    DK_Set_Value_From_String(msg_, kImageType, "COPY");
    DK_Set_Next_Value_From_String(msg_, kImageType, "PRIMARY");
    DK_Set_Value_To_Empty(msg_, kPatientName);
    // The returned list is not needed; this call is made for what it writes to the log.
    validate(2);
    std::string log = readFile(g_logPath);
    // A wrong value is quoted in brackets, while a missing one has nothing to quote. On failure
    // the whole log is printed.
    EXPECT_NE(log.find("T5: (0008,0008) VE: [COPY] Value not an enumerated value"), std::string::npos) << log;
    EXPECT_NE(log.find("T5: (0010,0010) VE: Required attribute has no value"), std::string::npos) << log;
}

TEST_F(ValidateTest, AddingAnAttributeReadsTheFileAgain) {
    fill();
    EXPECT_TRUE(validate(1).empty());
    // With the file gone, any attempt to read it must fail, so a validation that succeeds proves
    // that the definition already loaded was used.
    std::filesystem::remove(msgFile_);
    EXPECT_TRUE(validate(1).empty()); // nothing changed: no read
    // Adding an attribute makes the loaded definition out of date for this message; the next
    // validation has to read the file and reports that it cannot.
    DK_Add_Standard_Attribute(msg_, 0x00081090u);
    DK_Validation_Error* e = nullptr;
    EXPECT_EQ(DK_Validate_Message(msg_, &e, 1), DK_MSGFILE_ERROR);
}

TEST_F(ValidateTest, HandBuiltMessageGetsTheDefinitionsMissingAttributes) {
    int m = -1;
    ASSERT_EQ(DK_Open_Empty_Message(&m), DK_NORMAL_COMPLETION);
    // The message was opened without a definition, so service and command are set by hand to give
    // the validation something to look up.
    ASSERT_EQ(DK_Set_Service_Command(m, "STANDARD_CT", 0x0001), DK_NORMAL_COMPLETION);
    DK_Set_Value_From_String(m, kModality, "CT");
    DK_Validation_Error* e = nullptr;
    ASSERT_EQ(DK_Validate_Message(m, &e, 1), DK_DOES_NOT_VALIDATE);
    bool missingId = false;
    // kPatientId was never added here. It is reported as a missing value and not as a missing
    // attribute, the status a deleted one gets, so the validation must have added it. The flag
    // keeps its value once set while the loop runs through the remaining findings.
    do missingId = missingId || (e->tag == kPatientId && e->status == DK_REQUIRED_VALUE_MISSING);
    while (DK_Get_Next_Validate_Error(m, &e) == DK_NORMAL_COMPLETION);
    EXPECT_TRUE(missingId);
    DK_Free_Message(&m);
}

// ---- conditions

class ConditionTest : public ToolkitTest {
public:
    // An empty message without a service is enough here, because the condition functions are
    // called directly and look only at the attributes a case has set.
    void SetUp() override {
        ToolkitTest::SetUp();
        start();
        ASSERT_EQ(DK_Open_Empty_Message(&msg_), DK_NORMAL_COMPLETION);
    }
    void TearDown() override {
        DK_Free_Message(&msg_);
        ToolkitTest::TearDown();
    }
    // Looks the condition up by name and calls it on msg_. The answer is 1 when it holds, 0 when
    // it does not and 2 when the message does not settle it. The tag is that of the attribute
    // whose requirement is being decided.
    int answer(const char* name, uint32_t tag = 0x00080008u) {
        void* slot = nullptr;
        EXPECT_EQ(DKI_FindConditionFunction(&slot, name), 1);
        // The lookup hands the function back through an untyped pointer, so it must be cast to its
        // real signature before the call.
        return reinterpret_cast<DKI_ConditionFunction>(slot)(msg_, tag);
    }
    // Replaces the attribute's values: the first call sets, later ones append. An empty list
    // changes nothing.
    void set(uint32_t tag, std::initializer_list<const char*> values) {
        bool first = true;
        for (const char* v : values) {
            if (first) DK_Set_Value_From_String(msg_, tag, v);
            else DK_Set_Next_Value_From_String(msg_, tag, v);
            first = false;
        }
    }
    // Public like the methods above, since the lambdas of the case table reach the message through
    // a reference to the fixture.
    int msg_ = -1;
};

// An exact count, so adding or removing a condition must change this number too.
TEST_F(ConditionTest, TableKnowsEveryName) { EXPECT_EQ(DKI_ConditionNameCount(), 215); }

TEST_F(ConditionTest, CasesTable) {
    struct Case {
        std::function<void(ConditionTest&)> setUp;
        const char* name;
        // 0 stands for the default tag 0x00080008, for conditions where the asking attribute does
        // not matter.
        uint32_t tag;
        int expected;
    };
    const uint32_t collimator = 0x00181700u, imageType = 0x00080008u, modality = 0x00080060u;
    // Names are found whatever their case, as the first row shows. The collimator rows match on
    // any value, not just the first. An attribute added without a value counts as present for the
    // modality LUT condition, but not for the exposure condition.
    const std::vector<Case> cases = {
        {[](ConditionTest&) {}, "image_type_original", 0, 2},
        {[&](ConditionTest& t) { t.set(collimator, {"CIRCULAR", "RECTANGULAR"}); }, "COLLIMATOR_SHAPE_IS_CIRCULAR", 0, 1},
        {[&](ConditionTest& t) { t.set(collimator, {"CIRCULAR", "RECTANGULAR"}); }, "COLLIMATOR_SHAPE_IS_RECTANGULAR", 0, 1},
        {[&](ConditionTest& t) { t.set(collimator, {"CIRCULAR", "RECTANGULAR"}); }, "COLLIMATOR_SHAPE_IS_POLYGONAL", 0, 0},
        {[](ConditionTest&) {}, "COLLIMATOR_SHAPE_IS_CIRCULAR", 0, 2},
        {[](ConditionTest& t) { t.set(0x0040A040u, {"DATETIME"}); }, "VALUE_TYPE_IS_DATETIME", 0, 1},
        {[](ConditionTest& t) { t.set(0x0040A040u, {"DATETIME"}); }, "VALUE_TYPE_IS_DATE", 0, 0},
        {[](ConditionTest& t) { t.set(0x0040A040u, {"DATETIME"}); }, "CONCEPT_NAME_CODE_REQUIRED", 0, 1},
        {[&](ConditionTest& t) { t.set(imageType, {"ORIGINAL", "PRIMARY"}); }, "IMAGE_TYPE_VALUE_3_IS_WHOLE_BODY_STATIC", 0, 2},
        {[&](ConditionTest& t) { t.set(imageType, {"ORIGINAL", "PRIMARY"}); }, "IMAGE_TYPE_VALUE_3_IS_STEREO_L_OR_STEREO_R", 0, 0},
        {[&](ConditionTest& t) { t.set(imageType, {"ORIGINAL", "PRIMARY", "RECON GATED TOMO"}); },
         "IMAGE_TYPE_VALUE_3_IS_TOMO_GATEDTOMO_RECONTOMO_RECONGATEDTOMO", 0, 1},
        {[&](ConditionTest& t) { t.set(modality, {"OT"}); }, "CT_MR_NM_IMAGES", 0, 2},
        {[&](ConditionTest& t) { t.set(modality, {"US"}); }, "CT_MR_NM_IMAGES", 0, 0},
        {[](ConditionTest& t) { t.set(0x00180015u, {"LEG"}); }, "BODY_PART_EXAMINED_IS_PAIRED_STRUCTURE", 0, 2},
        {[](ConditionTest&) {}, "TABLE_MOTION_IS_DYNAMIC", 0, 0},
        {[](ConditionTest& t) { t.set(0x00181134u, {"STATIC"}); }, "TABLE_MOTION_IS_DYNAMIC", 0, 2},
        {[](ConditionTest& t) { t.set(0x00180020u, {"EP"}); t.set(0x00180021u, {"SK"}); },
         "EXCEPT_WHEN_SCANNING_SEQUENCE_IS_EP_AND_SEQUENCE_VARIENT_NOT_SK", 0, 1},
        {[](ConditionTest& t) { t.set(0x00180020u, {"EP"}); t.set(0x00180021u, {"NONE"}); },
         "EXCEPT_WHEN_SCANNING_SEQUENCE_IS_EP_AND_SEQUENCE_VARIENT_NOT_SK", 0, 0},
        {[](ConditionTest& t) { t.set(0x00180020u, {"SE"}); }, "EXCEPT_WHEN_SCANNING_SEQUENCE_IS_EP_AND_SEQUENCE_VARIENT_NOT_SK", 0, 1},
        {[](ConditionTest& t) { t.set(0x50040020u, {"BLDSMPL"}); }, "TYPE_OF_DATA_IS_BLDSMPL", 0x50040022u, 1},
        {[](ConditionTest& t) { t.set(0x50040020u, {"BLDSMPL"}); }, "TYPE_OF_DATA_IS_BLDSMPL", 0x50020022u, 2},
        {[](ConditionTest& t) { t.set(0x00280034u, {"1", "1"}); }, "ASPECT_RATIO_NOT_1_TO_1_AND_IMAGE_PLANE_MODULE_NOT_APPLICABLE_TO_IMAGE", 0, 0},
        {[](ConditionTest& t) { t.set(0x00280034u, {"4", "3"}); }, "ASPECT_RATIO_NOT_1_TO_1_AND_IMAGE_PLANE_MODULE_NOT_APPLICABLE_TO_IMAGE", 0, 1},
        {[](ConditionTest& t) { DK_Add_Standard_Attribute(t.msg_, 0x00283000u); }, "MODALITY_LUT_SEQUENCE_NOT_PRESENT", 0, 0},
        {[](ConditionTest& t) { DK_Add_Standard_Attribute(t.msg_, 0x00181152u); }, "EXPOSURE_IS_NOT_PRESENT", 0, 1},
        {[](ConditionTest& t) { t.set(0x00080052u, {"SERIES"}); }, "STUDY_LEVEL_MOVE_OR_ABOVE", 0, 0},
        {[](ConditionTest& t) { t.set(0x00080052u, {"PATIENT"}); }, "STUDY_LEVEL_MOVE_OR_ABOVE", 0, 1},
        {[](ConditionTest&) {}, "TEMPLATE_USED", 0, 2},
    };
    // For TYPE_OF_DATA_IS_BLDSMPL the asking tag matters: the type is read from the same group.
    // 0x50040022 finds the value set at 0x50040020 and gives 1, while 0x50020022 finds nothing in
    // group 5002 and gives 2.
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // A fresh message for each case, so that no attribute of the previous one can decide the
        // next condition.
        DK_Free_Message(&msg_);
        ASSERT_EQ(DK_Open_Empty_Message(&msg_), DK_NORMAL_COMPLETION);
        c.setUp(*this);
        EXPECT_EQ(answer(c.name, c.tag ? c.tag : 0x00080008u), c.expected);
    }
}

// The message-information file is kept between messages only while it is unchanged: a file
// rewritten in place gives its new definition to the next message opened.
TEST_F(ValidateTest, ARewrittenMessageInfoFileIsReadAfresh) {
    // Replaces the file with a definition that holds a single type 1 attribute and sets its time
    // age seconds into the past. The two calls below use 60 and 30, so the second file is newer
    // than the first and both are old enough to be kept.
    auto write = [&](uint32_t tag, long age) {
        MsgFileWriter w;
        w.service(DKI_GetSOPEntryByName("STANDARD_CT")->number, 0x0001, {{tag, 9999, "1"}});
        w.item(DKI_GetItemNumber("ACQUISITION_CONTEXT"), {{kValueType, 9999, "1"}});
        w.write(msgFile_, S.serviceCount, DKI_GetItemNumber("ACQUISITION_CONTEXT"));
        // dated back: a file changed in the last seconds is never kept
        timespec times[2] = {{std::time(nullptr) - age, 0}, {std::time(nullptr) - age, 0}};
        // Both times are set, access and modification; the path is absolute, so AT_FDCWD has no
        // effect on it.
        ASSERT_EQ(utimensat(AT_FDCWD, msgFile_.c_str(), times, 0), 0);
    };
    // Opens a new message and tells whether its definition contains the tag. The lookup has to
    // finish before the message is freed, and a failed open counts as not defined.
    auto defines = [&](uint32_t tag) {
        int id = -1;
        EXPECT_EQ(DK_Open_Message(&id, "STANDARD_CT", 0x0001), DK_NORMAL_COMPLETION);
        bool found = id > 0 && DKI_GetTagInfo(DKI_msgObjPtr(id), tag) != nullptr;
        if (id > 0) DK_Free_Message(&id);
        return found;
    };
    write(kModality, 60);
    EXPECT_TRUE(defines(kModality));
    EXPECT_TRUE(defines(kModality)); // from the kept copy
    write(kPatientId, 30);
    EXPECT_TRUE(defines(kPatientId));
    // The old attribute must be gone as well: the new definition replaces the kept copy and is not
    // merged into it.
    EXPECT_FALSE(defines(kModality));
}

} // namespace
} // namespace dicora::test
