// Structured-report trees: location numbering through adds and deletes, and the tree built from
// a message's Content Sequence.
#include "ToolkitFixture.h"

#include <string>
#include <vector>

namespace dicora::test {
namespace {

constexpr uint32_t kContent = 0x0040A730u;

// Each test gets a started library and one empty message, msg_, which becomes a tree only when a
// root is added or the tree is built from its content.
class SrTest : public ToolkitTest {
protected:
    void SetUp() override {
        ToolkitTest::SetUp();
        start();
        ASSERT_EQ(DK_Open_Empty_Message(&msg_), DK_NORMAL_COMPLETION);
    }
    int item() {
        int id = -1;
        EXPECT_EQ(DK_Open_Empty_Item(&id), DK_NORMAL_COMPLETION);
        return id;
    }
    std::string location(int id) {
        // 81 bytes hold 80 characters and the terminator; a longer location would come back cut,
        // still with normal completion.
        char buffer[81] = "";
        EXPECT_EQ(DK_SR_Get_Location(id, sizeof buffer, buffer), DK_NORMAL_COMPLETION);
        return buffer;
    }
    // Locations of the whole tree, depth first.
    void walk(int id, std::vector<std::string>& out) {
        // A node without children answers child 0, which ends the recursion there. Elsewhere last
        // stops the loop, so no child is asked for past the end.
        int child = 0, last = 0;
        ASSERT_EQ(DK_SR_Get_First_Child(id, &child, &last), DK_NORMAL_COMPLETION);
        while (child) {
            out.push_back(location(child));
            walk(child, out);
            if (last) break;
            // the walk below moved nothing of this node's cursor
            ASSERT_EQ(DK_SR_Get_Next_Child(id, &child, &last), DK_NORMAL_COMPLETION);
        }
    }
    std::vector<std::string> tree() {
        std::vector<std::string> out;
        walk(msg_, out);
        return out;
    }
    int contentCount(int id) {
        int count = 0;
        // The status is not looked at; count starts at 0 for a call that leaves it unwritten.
        DK_Get_Value_Count(id, kContent, &count);
        return count;
    }
    int msg_ = -1;
};

TEST_F(SrTest, LocationsThroughAddAndDelete) {
    int root = 0;
    ASSERT_EQ(DK_SR_Add_Root(msg_, &root), DK_NORMAL_COMPLETION);
    // The root goes by the message's own id, so msg_ and root are interchangeable in the tree
    // calls.
    EXPECT_EQ(root, msg_);
    EXPECT_EQ(location(root), "1");
    std::vector<int> kids;
    // Ten children bring the last part of the location to two digits, 1.10.
    for (int i = 0; i < 10; ++i) {
        kids.push_back(item());
        ASSERT_EQ(DK_SR_Add_Child(root, kids.back()), DK_NORMAL_COMPLETION);
    }
    EXPECT_EQ(location(kids[9]), "1.10");
    EXPECT_EQ(contentCount(root), 10);
    int grand1 = item(), grand2 = item();
    ASSERT_EQ(DK_SR_Add_Child(kids[1], grand1), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_SR_Add_Child(kids[2], grand2), DK_NORMAL_COMPLETION);
    EXPECT_EQ(location(grand1), "1.2.1");

    // Later siblings move up by one and take their subtrees along: kids[2] goes from 1.3 to 1.2,
    // grand2 from 1.3.1 to 1.2.1 and kids[9] from 1.10 to 1.9.
    ASSERT_EQ(DK_SR_Delete_Child(kids[1]), DK_NORMAL_COMPLETION);
    EXPECT_EQ(location(kids[2]), "1.2");
    EXPECT_EQ(location(grand2), "1.2.1");
    EXPECT_EQ(location(kids[9]), "1.9");
    EXPECT_EQ(contentCount(root), 9);
    int count = 0;
    EXPECT_EQ(DK_SR_Get_Child_Count(root, &count), DK_NORMAL_COMPLETION);
    EXPECT_EQ(count, 9);
    // the deleted child and its subtree left the tree but are still items of the caller
    char buffer[8];
    EXPECT_EQ(DK_SR_Get_Location(kids[1], sizeof buffer, buffer), DK_INVALID_SR_ID);
    EXPECT_EQ(DK_SR_Get_Location(grand1, sizeof buffer, buffer), DK_INVALID_SR_ID);
    // grand2 already holds 1.2.1, so the returning item is appended as 1.2.2.
    EXPECT_EQ(DK_SR_Add_Child(kids[2], kids[1]), DK_NORMAL_COMPLETION);
    EXPECT_EQ(location(kids[1]), "1.2.2");

    int id = 0, last = 0;
    // Asking a leaf for a child is no error: it gives id 0 with last 1, which walk() relies on.
    EXPECT_EQ(DK_SR_Get_First_Child(grand2, &id, &last), DK_NORMAL_COMPLETION);
    EXPECT_EQ(id, 0);
    EXPECT_EQ(last, 1);
    EXPECT_EQ(DK_SR_Get_Root(grand2, &id), DK_NORMAL_COMPLETION);
    EXPECT_EQ(id, msg_);

    // Called on a leaf, this still dissolves the whole tree: even the root id stops being a tree
    // id, and the message may take a root again.
    ASSERT_EQ(DK_SR_To_Message(grand2), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_SR_Get_Location(root, sizeof buffer, buffer), DK_INVALID_SR_ID);
    EXPECT_EQ(contentCount(root), 9); // the content stays
    EXPECT_EQ(DK_SR_Add_Root(msg_, &root), DK_NORMAL_COMPLETION);
}

TEST_F(SrTest, LocationIsCutToTheBuffer) {
    int root = 0;
    ASSERT_EQ(DK_SR_Add_Root(msg_, &root), DK_NORMAL_COMPLETION);
    int parent = item();
    // A first sibling pushes parent to 1.2, so its tenth child stands at 1.2.10.
    ASSERT_EQ(DK_SR_Add_Child(root, item()), DK_NORMAL_COMPLETION);
    ASSERT_EQ(DK_SR_Add_Child(root, parent), DK_NORMAL_COMPLETION);
    int last = 0;
    for (int i = 0; i < 10; ++i) ASSERT_EQ(DK_SR_Add_Child(parent, last = item()), DK_NORMAL_COMPLETION);
    EXPECT_EQ(location(last), "1.2.10");
    char small[4];
    // Four bytes keep three characters and the terminator. The cut text 1.2 reads like the
    // parent's location, and the status does not tell the difference.
    EXPECT_EQ(DK_SR_Get_Location(last, sizeof small, small), DK_NORMAL_COMPLETION);
    EXPECT_STREQ(small, "1.2");
    // Size 0 has no room even for the terminator and gets the null pointer status, though small is
    // not null.
    EXPECT_EQ(DK_SR_Get_Location(last, 0, small), DK_NULL_POINTER_PARM);
}

TEST_F(SrTest, TreeFromTheContentSequence) {
    int a = item(), b = item(), c = item(), b1 = item(), b2 = item();
    // Items are nested by storing their ids as values of the sequence; b holds b1 and b2, which
    // become 1.2.1 and 1.2.2.
    DK_Set_Value_From_Int(b, kContent, b1);
    DK_Set_Next_Value_From_Int(b, kContent, b2);
    DK_Set_Value_From_Int(msg_, kContent, a);
    DK_Set_Next_Value_From_Int(msg_, kContent, b);
    DK_Set_Next_Value_From_Int(msg_, kContent, c);
    ASSERT_EQ(DK_Message_To_SR(msg_), DK_NORMAL_COMPLETION);
    EXPECT_EQ(tree(), (std::vector<std::string>{"1.1", "1.2", "1.2.1", "1.2.2", "1.3"}));
    EXPECT_EQ(contentCount(msg_), 3); // building leaves the sequence alone
}

TEST_F(SrTest, Refusals) {
    int root = 0, it = item(), other = -1;
    EXPECT_EQ(DK_SR_Add_Root(it, &root), DK_INVALID_MESSAGE_ID);
    ASSERT_EQ(DK_Open_Empty_Message(&other), DK_NORMAL_COMPLETION);
    // An open message is no tree node until it has a root.
    EXPECT_EQ(DK_SR_Add_Child(other, it), DK_INVALID_SR_ID);
    ASSERT_EQ(DK_SR_Add_Root(msg_, &root), DK_NORMAL_COMPLETION);
    EXPECT_EQ(DK_SR_Add_Root(msg_, &root), DK_INVALID_MESSAGE_ID);
    EXPECT_EQ(DK_SR_Add_Child(root, 0), DK_INVALID_ITEM_ID);
    ASSERT_EQ(DK_SR_Add_Child(root, it), DK_NORMAL_COMPLETION);
    // An item already in the tree cannot be added a second time.
    EXPECT_EQ(DK_SR_Add_Child(root, it), DK_INVALID_ITEM_ID);
    EXPECT_EQ(DK_SR_Delete_Child(root), DK_INVALID_MESSAGE_ID);
    int count = 0;
    // For the same message without a root, the count and the conversion answer with different
    // codes.
    EXPECT_EQ(DK_SR_Get_Child_Count(other, &count), DK_UNABLE_TO_GET_SR_ID);
    EXPECT_EQ(DK_SR_To_Message(other), DK_INVALID_SR_ID);
    DK_Free_Message(&other);
}

} // namespace
} // namespace dicora::test
