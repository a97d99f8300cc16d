#include "SiteBaseTestSupport.h"
#include "korvia/sitebase/SOPQueue.h"

using namespace korvia::sitebase;

TEST(SopQueue, ReadsGiveEntriesInOrderAndEmptyTheQueue) {
    korvia::test::TempRoot root;
    std::vector<CKORVIASOP> read;
    SOPQueue::ReadFromSOPQueue(read);
    EXPECT_TRUE(read.empty());
    ASSERT_TRUE(SOPQueue::WriteToSOPQueue("1.1", "1.1.1", "1.1.1.1", SOP_SOURCE_RECEIVED));
    ASSERT_TRUE(SOPQueue::WriteToSOPQueue("1.1", "1.1.1", "1.1.1.2", SOP_SOURCE_IMPORTED));
    ASSERT_TRUE(SOPQueue::WriteToSOPQueue("2.1", "2.1.1", "2.1.1.1", SOP_SOURCE_SCRAPBOOK));
    read.push_back({"kept", "kept", "kept", SOP_SOURCE_RECEIVED});
    SOPQueue::ReadFromSOPQueue(read);
    ASSERT_EQ(read.size(), 4u);
    EXPECT_EQ(read[0].strSOPInstanceUID, "kept");
    EXPECT_EQ(read[1].strSOPInstanceUID, "1.1.1.1");
    EXPECT_EQ(read[2].eSourceType, SOP_SOURCE_IMPORTED);
    EXPECT_EQ(read[3].strStudyInstanceUID, "2.1");
    EXPECT_EQ(read[3].eSourceType, SOP_SOURCE_SCRAPBOOK);
    read.clear();
    SOPQueue::ReadFromSOPQueue(read);
    EXPECT_TRUE(read.empty());
}

TEST(SopQueue, LongUidsAndAFullQueueAreRefused) {
    korvia::test::TempRoot root;
    EXPECT_FALSE(SOPQueue::WriteToSOPQueue("1", "2", std::string(65, '9'), SOP_SOURCE_RECEIVED));
    EXPECT_TRUE(SOPQueue::WriteToSOPQueue(std::string(64, '1'), "2", "3", SOP_SOURCE_RECEIVED));
    std::vector<CKORVIASOP> read;
    SOPQueue::ReadFromSOPQueue(read);
    ASSERT_EQ(read.size(), 1u) << "the refused write took no entry";
    EXPECT_EQ(read[0].strStudyInstanceUID, std::string(64, '1'));
    EXPECT_EQ(read[0].strSOPInstanceUID, "3");

    for (int i = 0; i < kSopQueueEntries; ++i) ASSERT_TRUE(SOPQueue::WriteToSOPQueue("1", "2", std::to_string(i), SOP_SOURCE_RECEIVED));
    EXPECT_FALSE(SOPQueue::WriteToSOPQueue("1", "2", "last", SOP_SOURCE_RECEIVED));
    read.clear();
    SOPQueue::ReadFromSOPQueue(read);
    EXPECT_EQ(read.size(), static_cast<size_t>(kSopQueueEntries));
    EXPECT_EQ(read.back().strSOPInstanceUID, "1023");
}
