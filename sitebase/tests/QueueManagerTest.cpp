#include <cstring>
#include <iomanip>
#include <set>

#include "SiteBaseTestSupport.h"
#include "korvia/platform/NamedEvent.h"
#include "korvia/platform/NamedMutex.h"
#include "korvia/platform/SharedMemory.h"
#include "korvia/sitebase/QueueManager.h"

using namespace korvia;
using namespace korvia::sitebase;
using namespace korvia::sitebase::test;

namespace {

QUEUEITEM Item(const std::string& uid, const char* type = "Receive") {
    QUEUEITEM item{};
    std::snprintf(item.szIdentifier, sizeof item.szIdentifier, "%s", uid.c_str());
    std::snprintf(item.szType, sizeof item.szType, "%s", type);
    return item;
}

// The raw shared block, as another program of the suite sees it.
struct RawQueue {
    platform::SharedMemory block;
    static RawQueue Open() {
        auto b = platform::SharedMemory::Open("Global\\KorviaQueueMgr", sizeof(QUEUETABLE), platform::OpenMode::OpenExisting);
        if (!b) throw std::runtime_error("no queue block");
        return RawQueue{std::move(*b)};
    }
    const unsigned char* Bytes() const { return static_cast<const unsigned char*>(block.Data()); }
    QUEUETABLE& Table() { return *static_cast<QUEUETABLE*>(block.Data()); }
};

std::string Hex(const unsigned char* bytes, size_t n) {
    std::ostringstream out;
    for (size_t i = 0; i < n; ++i) {
        if (i % 16 == 0) out << "\n" << std::setw(4) << std::setfill('0') << std::hex << i << ":";
        out << " " << std::setw(2) << std::setfill('0') << std::hex << static_cast<int>(bytes[i]);
    }
    return out.str();
}

void CheckInvariants(const QUEUETABLE& table) {
    int used = 0;
    for (int i = 0; i < kQueueSlots; ++i) {
        if (table.items[i].szIdentifier[0] == '\0') continue;
        ++used;
        EXPECT_LT(i, table.nEndIndex);
    }
    EXPECT_EQ(table.nItemCount, used);
    EXPECT_GE(table.nItemCount, 0);
    EXPECT_LE(table.nItemCount, kQueueSlots);
    EXPECT_LE(table.nEndIndex, kQueueSlots);
}

}  // namespace

TEST(JobQueue, SlotBytesFollowTheSharedLayout) {
    korvia::test::TempRoot root;
    CQueueManager manager;
    QUEUEITEM item = Item("1.2.3.4", "Send");
    std::strcpy(item.szStatus, "Active");
    std::strcpy(item.szFromTo, "REMOTE_AE");
    std::strcpy(item.szPatientID, "PID-7");
    std::strcpy(item.szPatientName, "DOE^JOHN");
    std::strcpy(item.szStudyDate, "20240131");
    item.nSeriesCount = 0x01020304;
    item.nImageCount = -2;
    item.nReserved = 0;
    std::strcpy(item.szMessage, "why");
    ASSERT_EQ(CQueueManager::Add(&item), 1);

    // The expected slot, laid out by offset alone.
    unsigned char expected[728] = {};
    auto put = [&](size_t at, const void* data, size_t n) { std::memcpy(expected + at, data, n); };
    expected[0] = 1;
    put(1, "1.2.3.4", 7);
    put(66, "Active", 6);
    put(82, "REMOTE_AE", 9);
    put(146, "Send", 4);
    put(162, "PID-7", 5);
    put(227, "DOE^JOHN", 8);
    put(420, "20240131", 8);
    put(440, &item.dtAdded, 8);
    put(448, &item.dtLastActivity, 8);
    const unsigned char counts[] = {4, 3, 2, 1, 0xfe, 0xff, 0xff, 0xff, 0, 0, 0, 0};
    put(456, counts, sizeof counts);
    put(468, "why", 3);

    RawQueue raw = RawQueue::Open();
    EXPECT_EQ(Hex(raw.Bytes(), 728), Hex(expected, 728));
    EXPECT_GT(item.dtAdded, 40000.0) << "an automation date of this century";
    EXPECT_EQ(item.dtAdded, item.dtLastActivity);
    EXPECT_EQ(std::memcmp(raw.Bytes() + 745472, "\x01\0\0\0\x01\0\0\0", 8), 0) << "count and end index";
}

TEST(JobQueue, AddFindRemoveKeepSlotsAndCounts) {
    korvia::test::TempRoot root;
    CQueueManager manager;
    EXPECT_EQ(CQueueManager::GetNumItems(), 0);
    int index = -1;
    EXPECT_EQ(CQueueManager::GetNextItem(&index, nullptr), 0);
    EXPECT_EQ(index, -1);

    std::vector<QUEUEITEM> items;
    for (int i = 0; i < 5; ++i) {
        items.push_back(Item("1.2." + std::to_string(i)));
        ASSERT_EQ(CQueueManager::Add(&items.back(), &index), 1);
        EXPECT_EQ(index, i);
    }
    QUEUEITEM again = Item("1.2.2");
    EXPECT_EQ(CQueueManager::Add(&again, &index), 1) << "a queued key is not added twice";
    EXPECT_EQ(index, -1);
    QUEUEITEM otherType = Item("1.2.2", "Send");
    EXPECT_EQ(CQueueManager::FindItem(&otherType), -1) << "the key is identifier and type";
    QUEUEITEM empty = Item("");
    EXPECT_EQ(CQueueManager::Add(&empty), 0);
    EXPECT_EQ(CQueueManager::Add(nullptr), 0);

    EXPECT_EQ(CQueueManager::Remove(&items[3]), 1);
    EXPECT_TRUE(CQueueManager::IsItemEmpty(&items[3])) << "the caller's item is cleared too";
    EXPECT_TRUE(CQueueManager::IsItemEmpty(3));
    EXPECT_FALSE(CQueueManager::IsItemEmpty(1024));
    EXPECT_FALSE(CQueueManager::IsItemEmpty(-1));
    for (int bad : {-1, 3, 1024}) EXPECT_EQ(CQueueManager::Remove(bad), 0) << bad;
    EXPECT_EQ(CQueueManager::GetNumItems(), 4);

    QUEUEITEM late = Item("1.2.9");
    ASSERT_EQ(CQueueManager::Add(&late, &index), 1);
    EXPECT_EQ(index, 3) << "the lowest hole is filled";
    EXPECT_EQ(RawQueue::Open().Table().nEndIndex, 5);

    // Iteration in slot order, removing as it goes.
    std::vector<std::string> seen;
    QUEUEITEM out{};
    for (index = -1; CQueueManager::GetNextItem(&index, &out);) {
        seen.push_back(out.szIdentifier);
        if (index == 1) CQueueManager::Remove(index);
    }
    EXPECT_EQ(seen, (std::vector<std::string>{"1.2.0", "1.2.1", "1.2.2", "1.2.9", "1.2.4"}));
    EXPECT_EQ(index, -1);
    EXPECT_EQ(CQueueManager::GetItem(1, &out), 0);
    EXPECT_EQ(CQueueManager::FindItem(4, &out), 4);
    EXPECT_STREQ(out.szIdentifier, "1.2.4");
    CheckInvariants(RawQueue::Open().Table());
}

TEST(JobQueue, UpdatesChangeSlotAndCallersCopyApart) {
    korvia::test::TempRoot root;
    CQueueManager manager;
    QUEUEITEM item = Item("1.9");
    item.nSeriesCount = 7;
    ASSERT_EQ(CQueueManager::Add(&item), 1);
    QUEUEITEM stale = item;
    stale.nSeriesCount = 5;
    EXPECT_EQ(CQueueManager::IncrementSeries(&stale, 2), 1);
    EXPECT_EQ(stale.nSeriesCount, 7);
    QUEUEITEM slot{};
    CQueueManager::GetItem(0, &slot);
    EXPECT_EQ(slot.nSeriesCount, 9);

    EXPECT_EQ(CQueueManager::SetUpdated(&item, false), 1);
    EXPECT_EQ(CQueueManager::SetStatus(&item, "Failed"), 1);
    EXPECT_EQ(CQueueManager::SetMessage(&item, std::string(400, 'm')), 1) << "long texts are cut to the field";
    EXPECT_EQ(CQueueManager::SetFromTo(&item, "PEER"), 1);
    EXPECT_EQ(CQueueManager::IncrementImages(&item, 3), 1);
    CQueueManager::GetItem(0, &slot);
    EXPECT_EQ(slot.bUpdated, 1);
    EXPECT_STREQ(slot.szStatus, "Failed");
    EXPECT_EQ(std::string(slot.szMessage), std::string(255, 'm'));
    EXPECT_STREQ(item.szFromTo, "PEER");
    EXPECT_EQ(slot.nImageCount, 3);
    EXPECT_EQ(item.nImageCount, 3);
    QUEUEITEM missing = Item("nope");
    EXPECT_EQ(CQueueManager::SetStatus(&missing, "x"), 0);
    EXPECT_EQ(CQueueManager::IncrementImages(nullptr, 1), 0);

    QUEUEITEM copy{};
    CQueueManager::CopyItem(&copy, &slot);
    EXPECT_EQ(std::memcmp(&copy, &slot, sizeof copy), 0);
}

// Keys that end alike, one the other's prefix, of the field's full length, or of the other type;
// and a look-up right after the slot found last was emptied and taken by another key.
TEST(JobQueue, FindTellsKeysThatDifferOnlyInLengthOrTypeApart) {
    korvia::test::TempRoot root;
    CQueueManager manager;
    const std::string full(64, '7');
    const std::vector<std::pair<std::string, const char*>> keys = {
        {"1.2.33", "Receive"}, {"1.2.3", "Receive"}, {"1.2.3", "Send"}, {"11.2.3", "Receive"},
        {full, "Receive"},     {full.substr(1), "Receive"}, {"3", "Receive"}, {"33", "Receive"}};
    std::vector<int> slots;
    for (const auto& [uid, type] : keys) {
        QUEUEITEM item = Item(uid, type);
        int index = -1;
        ASSERT_EQ(CQueueManager::Add(&item, &index), 1) << uid;
        slots.push_back(index);
    }
    for (int round = 0; round < 2; ++round)  // the second in reverse: the slot found before is never the one asked
        for (std::size_t k = 0; k < keys.size(); ++k) {
            std::size_t i = round ? keys.size() - 1 - k : k;
            QUEUEITEM item = Item(keys[i].first, keys[i].second);
            EXPECT_EQ(CQueueManager::FindItem(&item), slots[i]) << keys[i].first << " " << keys[i].second;
        }
    QUEUEITEM gone = Item("1.2.3");
    ASSERT_GE(CQueueManager::FindItem(&gone), 0);
    ASSERT_EQ(CQueueManager::Remove(&gone), 1);
    QUEUEITEM asked = Item("1.2.3");
    EXPECT_EQ(CQueueManager::FindItem(&asked), -1);
    QUEUEITEM taker = Item("9.9");
    int index = -1;
    ASSERT_EQ(CQueueManager::Add(&taker, &index), 1);
    EXPECT_EQ(index, slots[1]) << "the hole is filled";
    EXPECT_EQ(CQueueManager::FindItem(&asked), -1);
    EXPECT_EQ(CQueueManager::IncrementImages(&asked, 1), 0);
    QUEUEITEM send = Item("1.2.3", "Send");
    EXPECT_EQ(CQueueManager::FindItem(&send), slots[2]);
    CheckInvariants(RawQueue::Open().Table());
}

TEST(JobQueue, FullQueueEvictsTheOldestActivity) {
    korvia::test::TempRoot root;
    CQueueManager manager;
    for (int i = 0; i < kQueueSlots; ++i) {
        QUEUEITEM item = Item("2.1." + std::to_string(i));
        ASSERT_EQ(CQueueManager::Add(&item), 1);
    }
    {
        RawQueue raw = RawQueue::Open();
        auto mutex = platform::NamedMutex::Create("Global\\QUEUEMANAGER");
        platform::MutexLock lock(*mutex);
        raw.Table().items[700].dtLastActivity = 1.0;
        raw.Table().items[900].dtLastActivity = 1.0;
    }
    QUEUEITEM extra = Item("2.2.0");
    int index = -1;
    ASSERT_EQ(CQueueManager::Add(&extra, &index), 1);
    EXPECT_EQ(index, 700) << "oldest activity, lowest index among equals";
    EXPECT_EQ(CQueueManager::GetNumItems(), kQueueSlots);
    QUEUEITEM evicted = Item("2.1.700");
    EXPECT_EQ(CQueueManager::FindItem(&evicted), -1);

    QUEUEITEM more = Item("2.2.1");
    ASSERT_EQ(CQueueManager::Add(&more, &index), 1);
    EXPECT_EQ(index, 900);
}

TEST(JobQueue, SeveralProcessesAtOnceKeepTheInvariants) {
    korvia::test::TempRoot root;
    CQueueManager manager;
    auto start = platform::NamedEvent::Create("QueueTestStart", platform::EventReset::Manual);
    ASSERT_TRUE(start);
    constexpr int kPeers = 4;
    constexpr int kJobs = 600;  // 300 stay per peer: more than the queue holds, so some are evicted
    std::vector<platform::Process> peers;
    for (int p = 0; p < kPeers; ++p) {
        platform::StartOptions options;
        options.arguments = {"sitebase-test-peer", "queue", std::to_string(kJobs), std::to_string(p), "QueueTestStart"};
        auto peer = platform::Process::Start(options);
        ASSERT_TRUE(peer);
        peers.push_back(std::move(*peer));
    }
    start->Set();
    for (auto& peer : peers) EXPECT_EQ(peer.Wait(std::chrono::seconds(120)), 0);

    RawQueue raw = RawQueue::Open();
    const QUEUETABLE& table = raw.Table();
    CheckInvariants(table);
    // Full most of the time; a remove that followed an eviction may leave a slot or two free.
    EXPECT_GE(table.nItemCount, kQueueSlots - kPeers);
    std::set<std::string> keys;
    for (const auto& slot : table.items) {
        std::string uid = slot.szIdentifier;
        if (uid.empty()) continue;
        EXPECT_TRUE(keys.insert(uid).second) << "one slot per key: " << uid;
        int n = std::stoi(uid.substr(uid.rfind('.') + 1));
        EXPECT_EQ(n % 2, 1) << "removed items stay removed: " << uid;
        EXPECT_STREQ(slot.szStatus, "Active");
    }
}
