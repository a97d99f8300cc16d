// Messages and items: opening with and without definitions, nodes, private blocks, walking,
// freeing, listing.
#include "Message.h"
#include "ToolkitFixture.h"

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

using dicora::test::ToolkitTest;

// Runs message cases against a started library. Messages and items are reached by integer ids
// through the public calls, and by DKI_msgObjPtr where a case has to see the attribute list or the
// search cursor itself.
class Messages : public ToolkitTest {
protected:
    // The flag is raised before start(), so it already holds when the library comes up.
    void SetUp() override {
        ToolkitTest::SetUp();
        dicora::test::g_standardSyntaxes = true;
        start();
    }
    // Reads the file anew on each call, so a check sees what was logged up to that moment.
    std::string log() { return dicora::test::readFile(dir() / "quenwick.log"); }
};

TEST_F(Messages, OpenChecksTheCommandAndReadsTheDefinition) {
    // Starts at a value that is not -1, to show that a failed open overwrites the caller's id
    // instead of leaving it.
    int id = 5;
    EXPECT_EQ(DK_Open_Message(&id, "STANDARD_CT", 0x0002), DK_INVALID_COMMAND);
    EXPECT_EQ(id, -1);
    ASSERT_EQ(DK_Open_Message(&id, "STANDARD_CT", 0x0001), DK_NORMAL_COMPLETION);
    DKI_MsgObj* msg = DKI_msgObjPtr(id);
    ASSERT_TRUE(msg);
    EXPECT_TRUE(msg->fullyDefined);
    DKI_TagObj* name = dicora::DKI_GetTagInfo(msg, 0x00100010);
    ASSERT_TRUE(name);
    ASSERT_TRUE(name->requirement);
    // The text is padded to two characters, so type 2 reads as a 2 and a space; the number itself
    // is checked further down.
    EXPECT_STREQ(dicora::DKI_RequirementTypeText(name->requirement->type), "2 ");
    EXPECT_TRUE(dicora::DKI_GetTagInfo(msg, 0x00000100)) << "the command group is added";
    // a defined message takes values only for its attributes
    EXPECT_EQ(DK_Set_Value_From_String(id, 0x00540081, "3"), DK_INVALID_TAG);
    // a deleted defined attribute comes back with its requirement; a private one is freed
    ASSERT_EQ(DK_Delete_Attribute(id, 0x00100010), DK_NORMAL_COMPLETION);
    EXPECT_FALSE(dicora::DKI_GetTagInfo(msg, 0x00100010));
    ASSERT_EQ(DK_Add_Standard_Attribute(id, 0x00100010), DK_NORMAL_COMPLETION);
    // Looked up again because the delete took the attribute out of the message; the earlier
    // pointer must not be relied on.
    name = dicora::DKI_GetTagInfo(msg, 0x00100010);
    ASSERT_TRUE(name && name->requirement);
    EXPECT_EQ(name->requirement->type, 2);
    EXPECT_EQ(DK_Add_Nonstandard_Attribute(id, 0x00100010, DK_VR_PN), DK_INVALID_TAG);
    // Group 0051 is odd, so the tag suits a private attribute; it is the VR value, cast from 28,
    // that has to be refused.
    EXPECT_EQ(DK_Add_Nonstandard_Attribute(id, 0x00511000, static_cast<DK_VR_CODE>(28)), DK_INVALID_VR_CODE);
    EXPECT_EQ(DK_Free_Message(&id), DK_NORMAL_COMPLETION);
    EXPECT_EQ(id, -1);
}

// Deleted defined attributes wait in the reuse list and come back linked in tag order, whatever
// order they were deleted and added in; a range deleted and emptied leaves a walk that sees each
// attribute once, ascending.
TEST_F(Messages, DeletedAttributesComeBackInTagOrderAndTheWalkSeesEachOnce) {
    int id = -1;
    ASSERT_EQ(DK_Open_Message(&id, "STANDARD_CT", 0x0001), DK_NORMAL_COMPLETION);
    // Collects the tags through the public walk: the first call sets the position and each next
    // call moves it on, until a status other than normal completion ends the loop. A broken link
    // in the attribute list shows up as a missing, repeated or misplaced tag.
    auto walk = [&] {
        std::vector<uint32_t> tags;
        uint32_t tag = 0;
        DK_VR_CODE vr;
        int count = 0;
        for (DK_STATUS s = DK_Get_First_Attribute(id, &tag, &vr, &count); s == DK_NORMAL_COMPLETION;
             s = DK_Get_Next_Attribute(id, &tag, &vr, &count))
            tags.push_back(tag);
        return tags;
    };
    const std::vector<uint32_t> before = walk();
    ASSERT_GT(before.size(), 10u);
    // Deleted in this order and added back in a different one below, neither of them ascending, so
    // reuse that just follows either order would leave the list unsorted.
    const uint32_t chosen[] = {0x00200013, 0x00100010, 0x00280010, 0x00080020, 0x00100020};
    for (uint32_t tag : chosen) ASSERT_EQ(DK_Delete_Attribute(id, tag), DK_NORMAL_COMPLETION) << std::hex << tag;
    EXPECT_EQ(walk().size(), before.size() - 5);
    for (uint32_t tag : {0x00100020u, 0x00280010u, 0x00200013u, 0x00080020u, 0x00100010u}) {
        ASSERT_EQ(DK_Add_Standard_Attribute(id, tag), DK_NORMAL_COMPLETION) << std::hex << tag;
        ASSERT_TRUE(dicora::DKI_GetTagInfo(DKI_msgObjPtr(id), tag)->requirement) << "its definition came back";
    }
    // Compares contents and order at once: the five are back, each in its old place among the
    // untouched attributes.
    EXPECT_EQ(walk(), before);
    // Both ends count, so this takes groups 0010 to 0020 whole. Only 0010,0010 is added again, and
    // it must be the single tag the walk finds in that range.
    ASSERT_EQ(DK_Delete_Range(id, 0x00100000, 0x0020FFFF), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Add_Standard_Attribute(id, 0x00100010), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Set_Value_From_String(id, 0x00100010, "Doe^Jane"), DK_NORMAL_COMPLETION);
    std::vector<uint32_t> after = walk();
    EXPECT_TRUE(std::is_sorted(after.begin(), after.end()));
    // In a sorted list equal tags stand side by side, so finding no equal neighbours means that no
    // tag is seen twice.
    EXPECT_EQ(std::adjacent_find(after.begin(), after.end()), after.end());
    EXPECT_EQ(std::count(after.begin(), after.end(), 0x00100010u), 1);
    EXPECT_EQ(std::count_if(after.begin(), after.end(), [](uint32_t t) { return t > 0x00100010 && t <= 0x0020FFFF; }), 0);
    ASSERT_EQ(DK_Empty_Message(id), DK_NORMAL_COMPLETION);
    after = walk();
    EXPECT_TRUE(std::is_sorted(after.begin(), after.end()));
    EXPECT_EQ(DK_Free_Message(&id), DK_NORMAL_COMPLETION);
}

TEST_F(Messages, WithoutTheInformationFileOnlyCommandsWithoutDataSetsOpen) {
    // Changed after start(), which is early enough because the file is opened when a message needs
    // its definition.
    Cfg->MSG_INFO_FILE = "/nonexistent/dicora3.msg";
    int id = -1;
    // An echo request carries no data set, so it opens without the file. The find request below
    // does carry one and fails, setting id back to -1.
    EXPECT_EQ(DK_Open_Message(&id, "STANDARD_ECHO", 0x0030), DK_NORMAL_COMPLETION);
    EXPECT_GT(id, 0);
    EXPECT_EQ(DK_Open_Message(&id, "STUDY_ROOT_QR_FIND", 0x0020), DK_MSGFILE_ERROR);
    EXPECT_EQ(id, -1);
    EXPECT_NE(log().find("Could not open message info file /nonexistent/dicora3.msg: (2):"), std::string::npos);
}

TEST_F(Messages, PrivateBlocksTakeTheLowestFreeCreatorElement) {
    int id = -1;
    ASSERT_EQ(DK_Open_Empty_Message(&id), DK_NORMAL_COMPLETION);
    // Creator elements 0010 and 0012 are taken and 0011 is left free between them, so the new
    // block has to fill the gap rather than follow the last one.
    ASSERT_EQ(DK_Add_Nonstandard_Attribute(id, 0x00290010, DK_VR_LO), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Add_Nonstandard_Attribute(id, 0x00290012, DK_VR_LO), DK_NORMAL_COMPLETION);
    DK_Set_Value_From_String(id, 0x00290010, "FIRST");
    DK_Set_Value_From_String(id, 0x00290012, "THIRD");
    // The trailing space is dropped: the creator reads back without it, and the later request for
    // SECOND finds this same block instead of taking another.
    ASSERT_EQ(DK_Add_Private_Block(id, "SECOND ", 0x0029), DK_NORMAL_COMPLETION);
    char text[32];
    ASSERT_EQ(DK_Get_Value_To_String(id, 0x00290011, sizeof text, text), DK_NORMAL_COMPLETION);
    EXPECT_STREQ(text, "SECOND");
    EXPECT_EQ(DK_Add_Private_Block(id, "SECOND", 0x0029), DK_NORMAL_COMPLETION) << "an existing block is fine";
    // The caller gives only the low byte of the element. The creator sits at 0029,0011, so the
    // block covers 0029,1100 to 0029,11FF and byte 05 becomes 0029,1105, the tag used in the next
    // calls.
    ASSERT_EQ(DK_Add_Private_Attribute(id, "SECOND", 0x0029, 0x05, DK_VR_US), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Add_Private_Attribute(id, "SECOND", 0x0029, 0x05, DK_VR_US), DK_TAG_ALREADY_EXISTS);
    EXPECT_EQ(DK_Set_Value_From_Int(id, 0x00291105, 7), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Add_Private_Attribute(id, "NONE", 0x0029, 0x05, DK_VR_US), DK_PRIVATE_BLOCK_NOT_FOUND);
    EXPECT_EQ(DK_Add_Private_Block(id, "EVEN", 0x0028), DK_PRIVATE_GROUP_NOT_ODD);
    DK_VR_CODE vr;
    int count = 0;
    ASSERT_EQ(DK_Get_pAttribute_Info(id, "SECOND", 0x0029, 0x05, &vr, &count), DK_NORMAL_COMPLETION);
    EXPECT_EQ(vr, DK_VR_US);
    EXPECT_EQ(count, 1);
    // emptying keeps the creator codes, so the blocks stay reserved, unless asked otherwise
    DK_Set_Bool_Config_Value(EMPTY_PRIVATE_CREATOR_CODES, 0);
    ASSERT_EQ(DK_Empty_Message(id), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Get_Value_To_String(id, 0x00290011, sizeof text, text), DK_NORMAL_COMPLETION);
    // The attribute is still there but has lost its value, hence an empty value and not an invalid
    // tag. After its block is deleted the same tag is invalid.
    EXPECT_EQ(DK_Get_Value_Count(id, 0x00291105, &count), DK_EMPTY_VALUE);
    ASSERT_EQ(DK_Delete_Private_Block(id, "SECOND", 0x0029), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_Get_Attribute_Info(id, 0x00291105, &vr, &count), DK_INVALID_TAG);
    DK_Set_Bool_Config_Value(EMPTY_PRIVATE_CREATOR_CODES, 1);
    ASSERT_EQ(DK_Empty_Message(id), DK_NORMAL_COMPLETION);
    // With the option on, emptying removes the creator attributes themselves, so the tag is gone
    // and not merely without a value.
    EXPECT_EQ(DK_Get_Attribute_Info(id, 0x00290010, &vr, &count), DK_INVALID_TAG);
    // every creator element in use
    for (int e = 0x10; e <= 0xFF; ++e) {
        char code[16];
        // Each code is different, since asking for an existing block succeeds without using up an
        // element. 0x10 to 0xFF gives 240 blocks, which leaves no creator element for one more.
        std::snprintf(code, sizeof code, "C%d", e);
        ASSERT_EQ(DK_Add_Private_Block(id, code, 0x0031), DK_NORMAL_COMPLETION);
    }
    EXPECT_EQ(DK_Add_Private_Block(id, "ONE MORE", 0x0031), DK_TOO_MANY_BLOCKS);
}

TEST_F(Messages, WalkingFreeingAndItemReferences) {
    int id = -1;
    ASSERT_EQ(DK_Open_Empty_Message(&id), DK_NORMAL_COMPLETION);
    uint32_t tag = 0;
    EXPECT_EQ(DK_Get_Next_Attribute(id, &tag, nullptr, nullptr), DK_MESSAGE_EMPTY);
    for (uint32_t t : {0x00100020u, 0x00080020u, 0x00100010u, 0x00200013u})
        ASSERT_EQ(DK_Add_Standard_Attribute(id, t), DK_NORMAL_COMPLETION);
    DK_VR_CODE vr;
    int count;
    // Looking an attribute up also sets the walk's position, so the next call goes on from
    // 0010,0020. In tag order the four are 0008,0020, 0010,0010, 0010,0020 and 0020,0013, whatever
    // order they were added in.
    ASSERT_EQ(DK_Get_Attribute_Info(id, 0x00100020, &vr, &count), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Get_Next_Attribute(id, &tag, &vr, &count), DK_NORMAL_COMPLETION);
    EXPECT_EQ(tag, 0x00200013u) << "the attribute after the third";
    EXPECT_EQ(DK_Get_Next_Attribute(id, &tag, &vr, &count), DK_NO_MORE_ATTRIBUTES);
    ASSERT_EQ(DK_Get_First_Attribute(id, &tag, &vr, &count), DK_NORMAL_COMPLETION);
    EXPECT_EQ(tag, 0x00080020u);

    int item = -1;
    DK_Set_Log_Destination(3, DK_LOG_DEST_FILE);
    ASSERT_EQ(DK_Open_Item(&item, "MOUSE"), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_Add_Standard_Attribute(id, 0x00081140), DK_NORMAL_COMPLETION);
    // A sequence attribute holds the item's id as its value, and this makes the message a referrer
    // of the item.
    ASSERT_EQ(DK_Set_Value_From_Int(id, 0x00081140, item), DK_NORMAL_COMPLETION);
    // Saved because DK_Free_Item sets the caller's variable to -1 and reports success even when
    // the item stays alive.
    int kept = item;
    EXPECT_EQ(DK_Free_Item(&item), DK_NORMAL_COMPLETION);
    EXPECT_EQ(item, -1);
    EXPECT_TRUE(DKI_msgObjPtr(kept)) << "a referenced item stays";
    EXPECT_NE(log().find("was not freed because a message is referencing it."), std::string::npos);
    EXPECT_EQ(DK_Free_Message(&id), DK_NORMAL_COMPLETION);
    EXPECT_FALSE(DKI_msgObjPtr(kept)) << "freed with its last reference";
}

// A message's attribute cells come from blocks of its own, freed with it: the cells of deleted
// attributes are taken again, so a message that keeps changing holds no more than its most
// attributes at once needed, and attributes spread over several blocks keep their values.
TEST_F(Messages, DeletedAttributesCellsAreTakenAgain) {
    int id = -1;
    ASSERT_EQ(DK_Open_Empty_Message(&id), DK_NORMAL_COMPLETION);
    const uint32_t first = 0x00090010; // a private block, freed when deleted
    std::vector<uint32_t> tags;
    // 80 attributes, 0011,1000 to 0011,104F, that stay throughout while the churn goes on around
    // them in group 0009.
    for (uint32_t e = 0; e < 80; ++e) tags.push_back(0x00111000 + e);
    ASSERT_EQ(DK_Add_Private_Block(id, "CELLS", 0x0011), DK_NORMAL_COMPLETION);
    for (uint32_t tag : tags) {
        ASSERT_EQ(DK_Add_Nonstandard_Attribute(id, tag, DK_VR_LO), DK_NORMAL_COMPLETION);
        ASSERT_EQ(DK_Set_Value_From_String(id, tag, std::to_string(tag).c_str()), DK_NORMAL_COMPLETION);
    }
    // Each round adds a creator and 40 attributes, then deletes the range with the creator
    // included. 2050 attributes pass through in 50 rounds, but no more than 41 at a time beside
    // those that stay. An ASSERT in here leaves only the lambda, not the test.
    auto churn = [&] {
        for (int round = 0; round < 50; ++round) {
            ASSERT_EQ(DK_Add_Private_Block(id, "CHURN", 0x0009), DK_NORMAL_COMPLETION);
            for (uint32_t e = 0; e < 40; ++e)
                ASSERT_EQ(DK_Add_Nonstandard_Attribute(id, 0x00091000 + e, DK_VR_LO), DK_NORMAL_COMPLETION);
            ASSERT_EQ(DK_Delete_Range(id, first, 0x000910FF), DK_NORMAL_COMPLETION);
        }
    };
    // The first churn lets the message grow to its peak. The total is read only then, so the
    // second churn must get by without one more block.
    churn();
    uint32_t total = 0, inUse = 0, totalAfter = 0;
    ASSERT_EQ(DK_Report_Memory(&total, &inUse), DK_NORMAL_COMPLETION);
    churn();
    ASSERT_EQ(DK_Report_Memory(&totalAfter, &inUse), DK_NORMAL_COMPLETION);
    EXPECT_EQ(totalAfter, total) << "deleted attributes' cells were taken again";
    // The churn reused cells next to these; a cell taken while still in use would show as a
    // changed value.
    for (uint32_t tag : tags) {
        char value[32] = "";
        ASSERT_EQ(DK_Get_Value_To_String(id, tag, sizeof value, value), DK_NORMAL_COMPLETION);
        EXPECT_EQ(value, std::to_string(tag));
    }
    EXPECT_EQ(DK_Free_Message(&id), DK_NORMAL_COMPLETION);
}

TEST_F(Messages, ListingPrintsValuesAndSkipsEmptyAttributes) {
    int id = -1;
    ASSERT_EQ(DK_Open_Empty_Message(&id), DK_NORMAL_COMPLETION);
    auto path = (dir() / "list.txt").string();
    DK_List_Message(id, path.c_str());
    std::string empty = dicora::test::readFile(path);
    EXPECT_NE(empty.find("Message has no attributes."), std::string::npos);
    EXPECT_NE(empty.find("===== End of Message ID: " + std::to_string(id) + " ====="), std::string::npos);
    // Three states are told apart below: an attribute added without a value is left out, one set
    // to null is listed with length 0, and one with values is listed with them.
    DK_Add_Standard_Attribute(id, 0x00100020);
    DK_Set_Value_To_NULL(id, 0x00100010);
    DK_Set_Value_From_String(id, 0x00080060, "CT");
    DK_Set_Next_Value_From_String(id, 0x00080060, "MR");
    DK_List_Message(id, path.c_str());
    std::string listed = dicora::test::readFile(path);
    EXPECT_EQ(listed.find("0010,0020"), std::string::npos) << "no value, not listed";
    EXPECT_NE(listed.find("0010,0010 Patient's Name"), std::string::npos);
    EXPECT_NE(listed.find("(0000000) |<null>|"), std::string::npos);
    // The length is the sum of the two values, 2 + 2 = 4, although the text with its separator has
    // five characters.
    EXPECT_NE(listed.find("(0000004) |CT\\MR|"), std::string::npos);
    EXPECT_NE(listed.find("     Service Supported: (Unknown Service)"), std::string::npos);
}

// A look-up starts at the search cursor, walking back or on; one far back from it starts at the
// head. Either way it finds the same node and leaves the cursor where the walk back would: on the
// tag, else on the last node below it, else on the head, where a node added next is linked.
TEST_F(Messages, LookUpsFromTheEndFindTheNodeAndLeaveTheCursorWhereTheWalkBackWould) {
    int id = -1;
    ASSERT_EQ(DK_Open_Empty_Message(&id), DK_NORMAL_COMPLETION);
    DKI_MsgObj* msg = DKI_msgObjPtr(id);
    ASSERT_TRUE(msg);
    std::vector<uint32_t> tags = {0x00080016, 0x00080018, 0x00080060, 0x00100010, 0x00100020,
                                  0x00200013, 0x00280010, 0x00280011, 0x7FE00010};
    for (uint32_t tag : tags) ASSERT_EQ(DK_Add_Standard_Attribute(id, tag), DK_NORMAL_COMPLETION);
    // Reads the cursor straight from the message, since a look-up made to check it would move it.
    auto cursorTag = [&] { return static_cast<DKI_TagObj*>(msg->searchCursor->element)->tag; };
    struct Case {
        uint32_t tag;
        bool found;
        uint32_t cursor;
    };
    // Each row gives the tag, whether it exists and where the cursor must end. 0020,0011 is
    // missing and the last tag below it is 0010,0020; 0008,0005 lies below the whole list, so the
    // cursor ends on the head, 0008,0016.
    const Case cases[] = {
        {0x00080005, false, 0x00080016}, {0x00080016, true, 0x00080016}, {0x00080020, false, 0x00080018},
        {0x00100020, true, 0x00100020},  {0x00200011, false, 0x00100020}, {0x00280011, true, 0x00280011},
        {0x00281050, false, 0x00280011}, {0x7FE00010, true, 0x7FE00010},
    };
    for (const Case& c : cases) {
        ASSERT_TRUE(dicora::DKI_GetTagInfo(msg, 0x7FE00010)); // the cursor at the end
        DKI_TagObj* node = dicora::DKI_GetTagInfo(msg, c.tag);
        EXPECT_EQ(node != nullptr, c.found) << std::hex << c.tag;
        if (node) {
            EXPECT_EQ(node->tag, c.tag);
        }
        EXPECT_EQ(cursorTag(), c.cursor) << std::hex << c.tag;
    }
    // added with the cursor at the end, each lands in tag order
    for (uint32_t tag : {0x00080005u, 0x00080020u, 0x00200011u, 0x00281050u}) {
        // Puts the cursor back on the last node before each add, as the add before it has moved
        // it.
        ASSERT_TRUE(dicora::DKI_GetTagInfo(msg, 0x7FE00010));
        ASSERT_EQ(DK_Add_Standard_Attribute(id, tag), DK_NORMAL_COMPLETION);
        tags.push_back(tag);
    }
    std::sort(tags.begin(), tags.end());
    std::vector<uint32_t> walked;
    // Follows the links themselves, so the order is judged without the look-up or the public walk
    // taking part.
    for (CNode* n = msg->attributes->head; n; n = n->next) walked.push_back(static_cast<DKI_TagObj*>(n->element)->tag);
    EXPECT_EQ(walked, tags);
    EXPECT_EQ(DK_Free_Message(&id), DK_NORMAL_COMPLETION);
}

// Wherever the search cursor stands and whichever way a look-up walks (from the cursor, the head
// or the tail), it finds the tag and leaves the cursor on the node the plain walk from the cursor
// leaves it on: on or before it, where the walk back stops; past it, on the tag, else on the first
// node above it, else on the tail. A node added after each miss lands in tag order.
TEST_F(Messages, LookUpsFromAnyCursorLeaveItWhereTheWalkFromTheCursorWould) {
    const std::vector<std::vector<uint32_t>> lists = {
        {0x00100010},
        {0x00080016, 0x7FE00010},
        {0x00080005, 0x00080016, 0x00080018, 0x00080020, 0x00080030, 0x00080060, 0x00080070, 0x00100010,
         0x00100020, 0x00180050, 0x0020000D, 0x0020000E, 0x00200013, 0x00200032, 0x00280010, 0x00280011,
         0x00280100},
        {0x00020010, 0x00080018, 0x00280010, 0x00280011, 0x00280030, 0x00280100, 0x00280101, 0x00280102,
         0x00280103, 0x7FE00010},
    };
    // None of these is in any of the lists. The first lies below each list's head and the last
    // above each tail, so misses off both ends are covered as well as those in the gaps.
    const uint32_t probes[] = {0x00000001, 0x00080004, 0x00080017, 0x00080021, 0x00100015, 0x00180051,
                               0x0020000F, 0x00280012, 0x00280104, 0x00540220, 0x7FE00020};
    for (const std::vector<uint32_t>& tags : lists) {
        int id = -1;
        ASSERT_EQ(DK_Open_Empty_Message(&id), DK_NORMAL_COMPLETION);
        DKI_MsgObj* msg = DKI_msgObjPtr(id);
        ASSERT_TRUE(msg);
        DKI_TagObj* made;
        for (uint32_t tag : tags) ASSERT_EQ(dicora::DKI_newTag(msg, tag, DK_VR_LO, 1, 1, &made), DK_NORMAL_COMPLETION);
        auto cursorTag = [&] { return static_cast<DKI_TagObj*>(msg->searchCursor->element)->tag; };
        std::vector<uint32_t> asked(tags);
        asked.insert(asked.end(), std::begin(probes), std::end(probes));
        for (std::size_t at = 0; at < tags.size(); ++at) {
            for (uint32_t tag : asked) {
                // Sets the starting cursor. The look-up under test moves it, so this is repeated
                // for each tag.
                ASSERT_TRUE(dicora::DKI_GetTagInfo(msg, tags[at]));
                const bool present = std::find(tags.begin(), tags.end(), tag) != tags.end();
                uint32_t expected;
                // The expected place depends on the start. In the list 0008,0016 and 7FE0,0010, a
                // miss on 0010,0015 ends on 7FE0,0010 from the first node, but on 0008,0016 from
                // the second.
                if (tag >= tags[at]) {
                    auto above = std::lower_bound(tags.begin() + static_cast<std::ptrdiff_t>(at), tags.end(), tag);
                    expected = above == tags.end() ? tags.back() : *above;
                } else {
                    // upper_bound gives the first tag above the one asked for, so the entry before
                    // it is the tag itself or the last one below. With nothing before it, the walk
                    // back stops at the head.
                    auto below = std::upper_bound(tags.begin(), tags.end(), tag);
                    expected = below == tags.begin() ? tags.front() : *(below - 1);
                }
                DKI_TagObj* node = dicora::DKI_GetTagInfo(msg, tag);
                EXPECT_EQ(node != nullptr, present) << std::hex << tag << " from " << tags[at];
                if (node) {
                    EXPECT_EQ(node->tag, tag);
                }
                EXPECT_EQ(cursorTag(), expected) << std::hex << tag << " from " << tags[at];
                // the public call reports the attribute and sets the walk on to the one after it
                DK_VR_CODE vr;
                int count = -1;
                ASSERT_TRUE(dicora::DKI_GetTagInfo(msg, tags[at]));
                EXPECT_EQ(DK_Get_Attribute_Info(id, tag, &vr, &count), present ? DK_NORMAL_COMPLETION : DK_INVALID_TAG);
                if (present) {
                    // The first tag above the one found is what the walk must report next. After
                    // the tail there is none, and the walk ends instead.
                    auto next = std::upper_bound(tags.begin(), tags.end(), tag);
                    uint32_t walked = 0;
                    EXPECT_EQ(DK_Get_Next_Attribute(id, &walked, &vr, &count),
                              next == tags.end() ? DK_NO_MORE_ATTRIBUTES : DK_NORMAL_COMPLETION);
                    if (next != tags.end()) {
                        EXPECT_EQ(walked, *next);
                    }
                }
            }
        }
        // a node added after a miss from each cursor lands in tag order
        std::vector<uint32_t> all(tags);
        for (std::size_t i = 0; i < std::size(probes); ++i) {
            // Stepping by 7 and wrapping spreads the starting cursors over the list, including
            // nodes this loop has added: with 17 tags and i = 3, all holds 20 entries and 21 % 20
            // picks entry 1. all is sorted only afterwards, so it follows the order of adding
            // here.
            ASSERT_TRUE(dicora::DKI_GetTagInfo(msg, all[(i * 7) % all.size()]));
            // The probe is not looked up first, so DKI_newTag has to find the place in tag order
            // itself from wherever the cursor was put.
            ASSERT_EQ(dicora::DKI_newTag(msg, probes[i], DK_VR_LO, 1, 1, &made), DK_NORMAL_COMPLETION)
                << std::hex << probes[i];
            all.push_back(probes[i]);
        }
        std::sort(all.begin(), all.end());
        std::vector<uint32_t> walked;
        for (CNode* n = msg->attributes->head; n; n = n->next)
            walked.push_back(static_cast<DKI_TagObj*>(n->element)->tag);
        EXPECT_EQ(walked, all);
        EXPECT_EQ(DK_Free_Message(&id), DK_NORMAL_COMPLETION);
    }
}

} // namespace
