/*
 * Checks the byte buffer, the buffer pool, the growing string and the string list through their C
 * functions. The CBuf tests also read the record's fields directly, because allocation size is not
 * visible through the calls used here. Each test builds its own object, and expected values depend
 * on the steps before them, so the order of calls within a test matters.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "BufferRecords.h"

TEST(CBuf, GrowsInQuantaAndShrinksToLength) {
    CBuf* b = CBufCreate(100);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(CBufCreate(0), nullptr);
    char byte = 'a';
    ASSERT_EQ(CBufAppend(b, &byte, 1), CBUF_OK);
    EXPECT_EQ(b->allocated, 100u);
    std::string hundred(100, 'b');
    ASSERT_EQ(CBufAppend(b, hundred.data(), 100), CBUF_OK);
    // 1 + 100 = 101 bytes no longer fit in one quantum of 100, so the allocation becomes two
    // quanta. Shrinking then ignores the quantum and leaves exactly 101.
    EXPECT_EQ(b->allocated, 200u);
    ASSERT_EQ(CBufShrink(b), CBUF_OK);
    EXPECT_EQ(b->allocated, 101u);
    EXPECT_EQ(CBufSetQuantum(b, 0), CBUF_BAD_QUANTUM);
    CBufDestroy(b);
    // A destroyed handle must be refused with an error code.
    EXPECT_EQ(CBufReset(b), CBUF_BAD_HANDLE);
}

TEST(CBuf, InsertCutAndBounds) {
    CBuf* b = CBufCreate(8);
    CBufSet(b, "hello", 5);
    // A null source still makes room: 5 bytes plus 4 at the end give length 9.
    ASSERT_EQ(CBufInsert(b, nullptr, CBUF_END, 4), CBUF_OK);
    void* data = nullptr;
    uint32_t length = 0;
    CBufGet(b, &data, &length);
    EXPECT_EQ(length, 9u);
    void* gap = nullptr;
    ASSERT_EQ(CBufGetInsert(b, &gap, CBUF_END, 4), CBUF_OK);
    // The data pointer is fetched again because growing may have moved the buffer. The gap has to
    // start at the old end, offset 9.
    CBufGet(b, &data, &length);
    EXPECT_EQ(gap, static_cast<char*>(data) + 9);
    ASSERT_EQ(CBufInsert(b, ">>", 0, 2), CBUF_OK);
    CBufGet(b, &data, &length);
    EXPECT_EQ(std::string(static_cast<char*>(data), 7), ">>hello");
    // Three bytes are cut into four zeroed ones, so the text stays terminated for the string
    // comparison.
    char cut[4] = {};
    ASSERT_EQ(CBufCut(b, cut, 2, 3), CBUF_OK);
    EXPECT_STREQ(cut, "hel");
    CBufGet(b, &data, &length);
    EXPECT_EQ(std::string(static_cast<char*>(data), 4), ">>lo");
    // Cutting nothing exactly at the end is allowed; one byte more, or an insert beyond the end,
    // is a size error.
    EXPECT_EQ(CBufCut(b, nullptr, length, 0), CBUF_OK);
    EXPECT_EQ(CBufCut(b, nullptr, length, 1), CBUF_BAD_SIZE);
    EXPECT_EQ(CBufInsert(b, "x", length + 1, 1), CBUF_BAD_SIZE);
    CBufReset(b);
    EXPECT_EQ(CBufShrink(b), CBUF_OK);
    EXPECT_EQ(b->data, nullptr);  // nothing released stays referenced
    CBufDestroy(b);
}

// With two slots of at most 64 bytes, 65 is refused for its size and the third grab for lack of a
// slot.
TEST(BufPool, LimitsSizeAndSlots) {
    BufPool* p = BufPoolCreate(2, 64);
    EXPECT_EQ(BufPoolGrab(p, 65), nullptr);
    void* a = BufPoolGrab(p, 10);
    void* b = BufPoolGrab(p, 64);
    ASSERT_NE(a, nullptr);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(BufPoolGrab(p, 1), nullptr);
    EXPECT_EQ(BufPoolAvail(p), 0);
    EXPECT_EQ(BufPoolRelease(p, a), 0);
    // A released buffer is handed out again at the same address for a smaller request.
    EXPECT_EQ(BufPoolGrab(p, 5), a);  // reused as it is
    int unknown = 0;
    EXPECT_EQ(BufPoolRelease(p, &unknown), -1);
    // Destroying succeeds although two buffers are still out; a second destroy reports -1.
    EXPECT_EQ(BufPoolDestroy(p), 0);
    EXPECT_EQ(BufPoolDestroy(p), -1);
    EXPECT_EQ(BufPoolCreate(0, 10), nullptr);
}

TEST(Vstr, AppendsOverTheTerminator) {
    Vstr* s = VstrCreate(2);
    const char* text = nullptr;
    VstrGet(s, &text);
    // Before the first append the text is null, not an empty string.
    EXPECT_EQ(text, nullptr);
    VstrAppend(s, "ab");
    VstrAppend(s, "cd");
    uint32_t length = 0;
    VstrGet(s, &text);
    VstrLength(s, &length);
    EXPECT_STREQ(text, "abcd");
    // The length counts the terminator: four letters plus one. The second append must overwrite
    // the first terminator, or the text would end at "ab".
    EXPECT_EQ(length, 5u);
    VstrEmpty(s);
    VstrAppend(s, "z");
    VstrGet(s, &text);
    EXPECT_STREQ(text, "z");
    VstrDestroy(s);
}

TEST(StrList, VectorPointsAtEachString) {
    StrList list;
    StrListInit(&list, 2, 3);
    StrListAppend(&list, "x");
    StrListAppend(&list, "yy");
    StrListAppend(&list, "z");
    char** v = StrVecCreate(list.buffer, list.count);
    ASSERT_NE(v, nullptr);
    EXPECT_STREQ(v[0], "x");
    EXPECT_STREQ(v[1], "yy");
    EXPECT_STREQ(v[2], "z");
    // The vector has one slot more than there are strings, holding null as the end mark. Zero
    // strings therefore still give a valid vector with just that mark.
    EXPECT_EQ(v[3], nullptr);
    StrVecDestroy(v);
    char** empty = StrVecCreate(nullptr, 0);
    EXPECT_EQ(empty[0], nullptr);
    StrVecDestroy(empty);
    StrListDestroy(&list);
    EXPECT_EQ(list.buffer, nullptr);
    EXPECT_EQ(list.count, 0u);
}
