// The SOCKS5 transfer store with a recording stream: pieces, the producer's bounded queue, at
// most six sending at once, unknown streams refused, and idle transfers failed.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "korvia/relay/Transfers.h"
#include "korvia/test/TempRoot.h"

namespace korvia::relay::test {
namespace {

// Held by shared pointer by both the test and the stream, so the test can still read it after the
// store has destroyed the stream.
struct Record {
    std::vector<std::size_t> pieces;
    bool closed = false;
};

class FakeStream : public TransferStream {
public:
    FakeStream(std::string sid, std::shared_ptr<Record> record, bool connects = true)
        : sid_(std::move(sid)), record_(std::move(record)), connects_(connects) {}
    const std::string& Sid() const override { return sid_; }
    // Assigns and returns in one step: with connects false the stream stays closed and reports the
    // failure, as an unreachable host would.
    bool Connect() override { return open_ = connects_; }
    bool IsOpen() const override { return open_; }
    // Notes the size of a piece and not its content, and reports success even when the stream is
    // closed; the store is expected to ask IsOpen.
    bool Send(const std::string& data) override {
        record_->pieces.push_back(data.size());
        return true;
    }
    void Receive() override {}
    void Close() override {
        open_ = false;
        record_->closed = true;
    }

private:
    std::string sid_;
    std::shared_ptr<Record> record_;
    bool connects_;
    bool open_ = false;
};

class TransferStore : public ::testing::Test {
protected:
    void SetUp() override {
        // The store is static and shared by all tests, so leftovers of an earlier one must go. The
        // tests also count on their first request being SID0.
        FileTransferStore::Clear();
        FileTransferStore::SetRequester([this](const std::string&, const std::string& sid) {
            requested.push_back(sid);
            return true;
        });
    }
    void TearDown() override {
        FileTransferStore::Clear();
        // The requester holds a pointer to this fixture, so it has to be taken out before the
        // fixture goes.
        FileTransferStore::SetRequester(nullptr);
        // The limits are static too, and some tests cut them to milliseconds. The first is how
        // long a request may go unanswered, the second how long a producer waits for room.
        FileTransferItem::SetTimeouts(std::chrono::seconds(60), std::chrono::seconds(120));
    }
    // Accepts and connects an item, then runs main-loop passes until nothing is active.
    void Drain() {
        // The bound keeps a failing test from hanging. A transfer whose producer has not finished
        // stays active, so tests call FinishedAddingBlocks before they drain.
        for (int i = 0; i < 100000 && (FileTransferStore::ActiveCount() > 0 || FileTransferStore::QueuedCount() > 0); ++i) {
            FileTransferStore::ConnectNext();
            FileTransferStore::send();
        }
    }
    korvia::test::TempRoot root;
    std::vector<std::string> requested;
};

TEST_F(TransferStore, BlocksLeaveInPiecesOfAtMostOneKilobyteAndTheStreamClosesAfterTheLast) {
    auto item = FileTransferStore::RequestBytestream("bob@site/phone");
    auto second = FileTransferStore::RequestBytestream("bob@site/phone");
    EXPECT_EQ(requested, (std::vector<std::string>{"SID0", "SID1"}));
    auto record = std::make_shared<Record>();
    // Blocks can be added before the stream is accepted; they wait in the item's queue.
    ASSERT_TRUE(item->AddDataBlock(std::string(5, 'a')));
    ASSERT_TRUE(item->AddDataBlock(std::string(2000, 'b')));
    item->FinishedAddingBlocks();
    FileTransferStore::Accepted(std::make_unique<FakeStream>("SID0", record));
    Drain();
    // The 2000-byte block is cut into 1024 and 976. The 5 bytes leave alone and are not filled up
    // from the next block.
    EXPECT_EQ(record->pieces, (std::vector<std::size_t>{5, 1024, 976}));
    EXPECT_TRUE(record->closed);
    EXPECT_FALSE(item->HasFailed());

    // A stream the store did not ask for is closed at once.
    auto stranger = std::make_shared<Record>();
    FileTransferStore::Accepted(std::make_unique<FakeStream>("SID77", stranger));
    EXPECT_TRUE(stranger->closed);
    EXPECT_EQ(FileTransferStore::QueuedCount(), 0u);
    second->FinishedAddingBlocks();
}

// The peer's side closes after two pieces, as when its relay is stopped or killed.
class ClosingStream : public FakeStream {
public:
    using FakeStream::FakeStream;
    // After the second send the stream reports itself closed although nobody called Close, which
    // is how a lost peer looks to the store.
    bool IsOpen() const override { return FakeStream::IsOpen() && sends_ < 2; }
    bool Send(const std::string& data) override {
        ++sends_;
        return FakeStream::Send(data);
    }

private:
    int sends_ = 0;
};

TEST_F(TransferStore, AStreamClosedBeforeItsLastBlockFailsTheTransferAndSaysSoOnce) {
    auto item = FileTransferStore::RequestBytestream("bob@site/phone");
    int told = 0;
    item->SetFailureHandler([&](TransferEnd) { ++told; });
    // One mebibyte makes 1024 pieces, so 1022 are still unsent when the stream closes after two.
    ASSERT_TRUE(item->AddDataBlock(std::string(1024 * 1024, 'c')));
    item->FinishedAddingBlocks();
    auto record = std::make_shared<Record>();
    FileTransferStore::Accepted(std::make_unique<ClosingStream>("SID0", record));
    Drain();
    EXPECT_TRUE(item->HasFailed());
    EXPECT_EQ(told, 1);
    EXPECT_FALSE(item->AddDataBlock("more")) << "the producer is stopped too";
    // Failing a transfer again must not call the handler a second time.
    item->Fail();
    EXPECT_EQ(told, 1);
}

// A series whose every block went out is whole: the station stopping right after, or the peer
// closing once it has the last image (before the producer said it added it), is no cut.
TEST_F(TransferStore, ASeriesHandedOverWholeIsNotToldAsCutWhateverEndsItAfter) {
    struct Case {
        const char* what;
        bool finishFirst;  // the producer said it added the last before the peer closed
        int closeAfter;    // sends before the peer closes; 0: it does not
    };
    for (const Case& c : {Case{"stopped after the last block", true, 0}, Case{"closed by the peer at the end", true, 2},
                          Case{"closed before the producer finished", false, 2}}) {
        SCOPED_TRACE(c.what);
        // Each case starts from an empty store, so a transfer of the case before cannot take part.
        FileTransferStore::Clear();
        auto item = FileTransferStore::RequestBytestream("bob@site/phone");
        int told = 0, settled = 0;
        item->SetFailureHandler([&](TransferEnd) { ++told; });
        item->WhenSettled([&] { ++settled; });
        // 2048 bytes are exactly two pieces, so a peer that closes after two sends has received
        // everything.
        ASSERT_TRUE(item->AddDataBlock(std::string(2048, 'w')));
        if (c.finishFirst) item->FinishedAddingBlocks();
        auto record = std::make_shared<Record>();
        if (c.closeAfter)
            FileTransferStore::Accepted(std::make_unique<ClosingStream>(item->Sid(), record));
        else
            FileTransferStore::Accepted(std::make_unique<FakeStream>(item->Sid(), record));
        EXPECT_EQ(settled, 1) << "told once it was accepted";
        // A fixed number of passes, not Drain: in the third case the producer has not finished,
        // and the item may stay active until then. Twenty are plenty for two pieces.
        for (int i = 0; i < 20; ++i) {
            FileTransferStore::ConnectNext();
            FileTransferStore::send();
        }
        if (!c.finishFirst) {
            EXPECT_FALSE(item->HasFailed()) << "no cut while the producer may still be adding";
            item->FinishedAddingBlocks();
            Drain();
        }
        EXPECT_TRUE(item->IsWhole());
        // Both ways of ending a transfer are tried on one that is already whole; neither may call
        // the failure handler.
        FileTransferStore::FailAll();
        item->Fail();
        EXPECT_EQ(told, 0);
        EXPECT_EQ(settled, 1);
    }
}

TEST_F(TransferStore, AProducerWaitsWhileSixteenMebibytesAreQueuedAndAStuckOneFails) {
    auto item = FileTransferStore::RequestBytestream("bob@site/phone");
    auto record = std::make_shared<Record>();
    // A block larger than the room is still taken when the queue is empty. It is the next one that
    // has to wait.
    ASSERT_TRUE(item->AddDataBlock(std::string(FileTransferItem::kRoom + 1, 'x')));
    std::atomic<bool> added{false};
    // AddDataBlock blocks while the queue is full, so it needs a thread of its own; the test's
    // thread has to do the sending that makes room.
    std::thread producer([&] {
        added = item->AddDataBlock(std::string(1024 * 1024, 'y'));
        item->FinishedAddingBlocks();
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    EXPECT_FALSE(added);  // still waiting for room
    FileTransferStore::Accepted(std::make_unique<FakeStream>("SID0", record));
    FileTransferStore::ConnectNext();
    FileTransferStore::send();  // the first block becomes the current one: the queue has room
    producer.join();
    EXPECT_TRUE(added);
    Drain();
    std::size_t total = 0;
    for (auto n : record->pieces) total += n;
    // Both blocks arrive in full, so the wait neither dropped nor repeated bytes.
    EXPECT_EQ(total, FileTransferItem::kRoom + 1 + 1024 * 1024);

    // A queue nobody drains fails the transfer when the wait runs out: nothing more is queued.
    FileTransferItem::SetTimeouts(std::chrono::seconds(60), std::chrono::milliseconds(50));
    auto stuck = FileTransferStore::RequestBytestream("bob@site/phone");
    ASSERT_TRUE(stuck->AddDataBlock(std::string(FileTransferItem::kRoom + 1, 'x')));
    EXPECT_FALSE(stuck->AddDataBlock("more"));
    EXPECT_TRUE(stuck->HasFailed());
    // The refused block was not added, so the queue still holds just the first one.
    EXPECT_EQ(stuck->QueuedBytes(), FileTransferItem::kRoom + 1);
    stuck->FinishedAddingBlocks();
}

TEST_F(TransferStore, ASeventhTransferWaitsUntilOneOfSixEnds) {
    std::vector<std::shared_ptr<FileTransferItem>> items;
    std::vector<std::shared_ptr<Record>> records;
    for (int i = 0; i < 7; ++i) {
        items.push_back(FileTransferStore::RequestBytestream("bob@site/phone"));
        items.back()->AddDataBlock("data");
        records.push_back(std::make_shared<Record>());
        FileTransferStore::Accepted(std::make_unique<FakeStream>("SID" + std::to_string(i), records.back()));
    }
    // Seven calls for seven accepted streams, and the last one has to leave its stream in the
    // queue.
    for (int i = 0; i < 7; ++i) FileTransferStore::ConnectNext();
    EXPECT_EQ(FileTransferStore::ActiveCount(), 6u);
    EXPECT_EQ(FileTransferStore::QueuedCount(), 1u);
    items[0]->FinishedAddingBlocks();
    // Two passes are enough for the first item to send its one piece and end. The others send
    // theirs too but stay active, as their producers have not finished.
    FileTransferStore::send();
    FileTransferStore::send();
    EXPECT_EQ(FileTransferStore::ActiveCount(), 5u);
    FileTransferStore::ConnectNext();
    EXPECT_EQ(FileTransferStore::ActiveCount(), 6u);
    EXPECT_EQ(FileTransferStore::QueuedCount(), 0u);
    for (auto& item : items) item->FinishedAddingBlocks();
    Drain();
    // The seventh is among them: waiting in the queue cost it nothing.
    for (auto& r : records) EXPECT_EQ(r->pieces, (std::vector<std::size_t>{4}));
}

TEST_F(TransferStore, AnUnansweredRequestOrAnUnreachableStreamHostFailsTheTransfer) {
    FileTransferItem::SetTimeouts(std::chrono::milliseconds(20), std::chrono::seconds(1));
    auto unanswered = FileTransferStore::RequestBytestream("bob@site/phone");
    // Twice the 20 ms limit, so the request has surely run out when the next pass looks at it.
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    FileTransferStore::send();
    EXPECT_TRUE(unanswered->HasFailed());
    EXPECT_FALSE(unanswered->AddDataBlock("x"));
    unanswered->FinishedAddingBlocks();

    auto unreachable = FileTransferStore::RequestBytestream("bob@site/phone");
    // The peer answered, but its stream refuses to connect. SID1 is the second request of this
    // test.
    FileTransferStore::Accepted(std::make_unique<FakeStream>("SID1", std::make_shared<Record>(), false));
    FileTransferStore::ConnectNext();
    // Fails during ConnectNext itself; no further pass or timeout is needed.
    EXPECT_TRUE(unreachable->HasFailed());
    EXPECT_EQ(FileTransferStore::ActiveCount(), 0u);
    unreachable->FinishedAddingBlocks();
}

// Requests nobody accepts: bounded in number, their producers make nothing until the stream is
// accepted, and each is told, also one whose producer had finished adding.
TEST_F(TransferStore, UnacceptedRequestsAreBoundedMakeNothingAndAreEachTold) {
    std::vector<std::shared_ptr<FileTransferItem>> items;
    for (std::size_t i = 0; i < FileTransferStore::kMaxPending; ++i)
        items.push_back(FileTransferStore::RequestBytestream("bob@site/phone"));
    EXPECT_EQ(FileTransferStore::PendingCount(), FileTransferStore::kMaxPending);
    std::vector<TransferEnd> told;
    auto refused = FileTransferStore::RequestBytestream("bob@site/phone");
    refused->SetFailureHandler([&](TransferEnd why) { told.push_back(why); });  // failed before: told at once
    EXPECT_EQ(told, std::vector<TransferEnd>{TransferEnd::TooMany});
    EXPECT_EQ(requested.size(), FileTransferStore::kMaxPending) << "the refused one is never asked for";
    // Returns false at once for a failed item; otherwise a producer would wait for a peer that was
    // never asked.
    EXPECT_FALSE(refused->WaitUntilAccepted());

    // A producer waits for the peer's answer before it makes anything.
    std::atomic<int> waited{-1};
    std::thread producer([&] { waited = items[1]->WaitUntilAccepted() ? 1 : 0; });
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_EQ(waited, -1);
    FileTransferStore::Accepted(std::make_unique<FakeStream>(items[1]->Sid(), std::make_shared<Record>()));
    producer.join();
    EXPECT_EQ(waited, 1);

    // Left unanswered past the idle time: failed and told, the finished one dropped too.
    told.clear();
    items[0]->SetFailureHandler([&](TransferEnd why) { told.push_back(why); });
    // A finished producer no longer calls the item, so the handler is the one way it can still
    // learn that the request came to nothing.
    items[0]->FinishedAddingBlocks();
    items[2]->SetFailureHandler([&](TransferEnd why) { told.push_back(why); });
    FileTransferItem::SetTimeouts(std::chrono::milliseconds(20), std::chrono::seconds(1));
    std::this_thread::sleep_for(std::chrono::milliseconds(40));
    FileTransferStore::send();
    // Two entries because just items 0 and 2 have handlers that write here. The accepted item and
    // the rest have none.
    EXPECT_EQ(told, (std::vector<TransferEnd>{TransferEnd::NotAccepted, TransferEnd::NotAccepted}));
    EXPECT_FALSE(items[2]->WaitUntilAccepted());
    for (auto& item : items) item->FinishedAddingBlocks();
    FileTransferStore::send();
    EXPECT_EQ(FileTransferStore::PendingCount(), 0u);
}

}  // namespace
}  // namespace korvia::relay::test
