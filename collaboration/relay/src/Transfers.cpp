/*
 * Takes file transfers from request to completion over bytestreams: producers add blocks on one
 * side and send() pumps them out on the other. RequestBytestream lists an item as requested;
 * Accepted gives it a stream and queues it; the connect thread connects it and makes it active;
 * send() then calls SendAndRecv until the item ends, and keeps it in the deletion list until its
 * producer is done. The lists sit in one shared Store with a lock each, and each item has a lock
 * for its blocks and callbacks. Initialize starts the connect thread and Shutdown ends it.
 */
#include "korvia/relay/Transfers.h"

#include <atomic>
#include <list>
#include <thread>

#include "korvia/relay/Log.h"

namespace korvia::relay {
namespace {

using Clock = std::chrono::steady_clock;

// By default 60 s without activity and 120 s for a blocked producer. Both are shared by all items,
// so SetTimeouts also reaches running transfers at their next check.
std::atomic<long long> g_idleMs{60000}, g_waitMs{120000};

using ItemPtr = std::shared_ptr<FileTransferItem>;

// Locks nest in one direction: listLock or activeLock first, then deletionLock. send() also takes
// threadLock under activeLock, so the connect thread must let go of threadLock before ConnectNext
// takes activeLock.
struct Store {
    std::mutex listLock, queueLock, activeLock, deletionLock;
    std::list<std::pair<std::string, ItemPtr>> requested;
    std::deque<ItemPtr> queue;
    std::vector<ItemPtr> active;
    std::vector<ItemPtr> deletion;
    std::atomic<int> sidCounter{0};
    std::function<bool(const std::string&, const std::string&)> requester;
    std::mutex threadLock;
    std::condition_variable wake;
    bool signalled = false, running = false;
    // Shutdown must join this before the static Store is destroyed: destroying a joinable
    // std::thread terminates the program.
    std::thread connectThread;
};
Store& S() {
    static Store store;
    return store;
}

void SignalConnect() {
    Store& s = S();
    {
        std::lock_guard guard(s.threadLock);
        // A flag, not just a notification: a signal sent while the thread is busy connecting is
        // still seen at its next wait.
        s.signalled = true;
    }
    s.wake.notify_one();
}

void PurgeDeletionList() {
    Store& s = S();
    std::lock_guard guard(s.deletionLock);
    for (auto it = s.deletion.begin(); it != s.deletion.end();) {
        if ((*it)->IsFinishedAdding()) {
            Log::Do(kDebug, "FileTransferStore::PurgeDeletionList", "Removing completed transfer item: sid: %s, failed: %d",
                    (*it)->Sid().c_str(), (*it)->HasFailed() ? 1 : 0);
            it = s.deletion.erase(it);
        } else {
            ++it;
        }
    }
}

void PurgeFileTransferList() {
    Store& s = S();
    std::lock_guard guard(s.listLock);
    auto limit = std::chrono::milliseconds(g_idleMs.load());
    for (auto it = s.requested.begin(); it != s.requested.end();) {
        // While the producer is still adding, the item stays listed and Fail runs again on later
        // passes, but only the first call reports. It runs under listLock, so a failure handler
        // must not call a store function that takes that lock.
        if (Clock::now() - it->second->Created() > limit) {
            // the producer hears of it, and through it the requester, also when it finished adding
            it->second->Fail(TransferEnd::NotAccepted);
            if (it->second->IsFinishedAdding()) {
                Log::Do(kWarning, "FileTransferStore::PurgeFileTransferList", "Removing idle transfer item with sid: %s",
                        it->first.c_str());
                std::lock_guard d(s.deletionLock);
                s.deletion.push_back(it->second);
                it = s.requested.erase(it);
                continue;
            }
        }
        ++it;
    }
}

}  // namespace

void FileTransferItem::SetTimeouts(std::chrono::milliseconds idle, std::chrono::milliseconds producerWait) {
    g_idleMs = idle.count();
    g_waitMs = producerWait.count();
}

FileTransferItem::FileTransferItem(std::string sid) : sid_(std::move(sid)), created_(Clock::now()), lastActivity_(created_) {}

FileTransferItem::~FileTransferItem() { CloseStream(); }

void FileTransferItem::SetBytestream(std::unique_ptr<TransferStream> stream) {
    stream_ = std::move(stream);
    {
        std::lock_guard guard(lock_);
        accepted_ = true;
    }
    room_.notify_all();
    Settle();
}

// Takes the callback out under the lock and calls it outside, so it runs once and may call back
// into the item. A moved-from std::function has no defined content, hence the explicit nullptr.
void FileTransferItem::Settle() {
    std::function<void()> then;
    {
        std::lock_guard guard(lock_);
        then = std::move(settled_);
        settled_ = nullptr;
    }
    if (then) then();
}

// Runs the callback at once, on the caller's thread, when the item is already accepted or failed;
// otherwise Settle runs it later. There is a single slot, so a second call before that replaces
// the first callback.
void FileTransferItem::WhenSettled(std::function<void()> then) {
    {
        std::lock_guard guard(lock_);
        if (!accepted_ && !failed_) {
            settled_ = std::move(then);
            return;
        }
    }
    if (then) then();
}

bool FileTransferItem::Accepted() {
    std::lock_guard guard(lock_);
    return accepted_ && !failed_;
}

bool FileTransferItem::AllHandedOver() {
    // finished_ is read before the queue. The producer sets it after its last block, so a queue
    // found empty afterwards has really ended; in the other order a last block could slip in
    // between the two checks.
    if (!finished_ || !current_.empty()) return false;
    std::function<void(TransferEnd)> untold;
    {
        std::lock_guard guard(lock_);
        if (!blocks_.empty() || failed_) return false;
        whole_ = true;
        // With the handler gone, a later Fail has nobody to tell, so a completed transfer is not
        // reported as failed.
        untold = std::move(onFailure_);
        onFailure_ = nullptr;
    }
    // what it holds (the kept notice of a cut) goes outside the lock
    untold = nullptr;
    return true;
}

bool FileTransferItem::WaitUntilAccepted() {
    std::unique_lock guard(lock_);
    // the store fails an item left unaccepted for the idle time; the producer's wait is the backstop
    room_.wait_for(guard, std::chrono::milliseconds(g_idleMs.load() + g_waitMs.load()),
                   [this] { return accepted_ || failed_; });
    bool accepted = accepted_ && !failed_;
    guard.unlock();
    if (!accepted && !failed_) Fail(TransferEnd::NotAccepted);
    return accepted;
}

// A block is let in whenever queued_ is at most kRoom, whatever its own size, so the queue can
// exceed kRoom by up to one block. Checking the sum instead would keep out for good a block larger
// than kRoom.
bool FileTransferItem::AddDataBlock(std::string block) {
    if (failed_) return false;
    std::unique_lock guard(lock_);
    // A full queue waits for the sender; a sender that does not drain it in time fails the
    // transfer rather than letting the queue grow without bound.
    if (!room_.wait_for(guard, std::chrono::milliseconds(g_waitMs.load()), [this] { return queued_ <= kRoom || failed_; })) {
        guard.unlock();
        Log::Do(kWarning, "FileTransferItem::AddDataBlock", "The bytestream with sid %s does not drain.", sid_.c_str());
        Fail();
        return false;
    }
    if (failed_) return false;
    queued_ += block.size();
    blocks_.push_back(std::move(block));
    return true;
}

void FileTransferItem::FinishedAddingBlocks() { finished_ = true; }

std::size_t FileTransferItem::QueuedBytes() {
    std::lock_guard guard(lock_);
    return queued_;
}

// Moves the next block into current_, which belongs to the sending side together with position_.
// queued_ then counts only blocks still waiting, and producers held in AddDataBlock are woken once
// it is back within kRoom.
void FileTransferItem::PopDataBlock() {
    std::lock_guard guard(lock_);
    if (blocks_.empty()) return;
    current_ = std::move(blocks_.front());
    blocks_.pop_front();
    position_ = 0;
    queued_ -= current_.size();
    if (queued_ <= kRoom) room_.notify_all();
}

bool FileTransferItem::Connect() {
    if (!stream_) return false;
    if (stream_->Connect()) {
        Log::Do(kDebug, "FileTransferItem::Connect", "SOCKS5Bytesteam connected to streamhost. SID: %s", sid_.c_str());
        // The idle time starts afresh here, so time spent waiting in the queue does not count
        // against the transfer.
        lastActivity_ = Clock::now();
        return true;
    }
    Log::Do(kError, "FileTransferItem::Connect", "SOCKS5Bytesteam FAILED to connect to streamhost. SID: %s", sid_.c_str());
    return false;
}

// The destructor calls this, so no exception may leave it. Fail calls it too, so one stream can be
// asked to close more than once.
void FileTransferItem::CloseStream() {
    try {
        if (stream_) stream_->Close();
    } catch (...) {
    }
}

// The first failure fixes the reason and uses up the handler; repeated calls only close, wake and
// settle again. Producers waiting in AddDataBlock or WaitUntilAccepted are woken through room_.
// The handler and the settled callback run outside lock_, so they may use the item.
void FileTransferItem::Fail(TransferEnd why) {
    CloseStream();
    std::function<void(TransferEnd)> told;
    {
        std::lock_guard guard(lock_);
        if (!failed_) {
            told = std::move(onFailure_);
            end_ = why;
        }
        failed_ = true;
        onFailure_ = nullptr;
    }
    room_.notify_all();
    if (told) told(why);
    Settle();
}

// A handler set after the failure is called at once with the recorded reason. That is how a caller
// of RequestBytestream learns of TooMany, which is decided before it has the item.
void FileTransferItem::SetFailureHandler(std::function<void(TransferEnd)> handler) {
    TransferEnd why;
    {
        std::lock_guard guard(lock_);
        if (!failed_) {
            onFailure_ = std::move(handler);
            return;
        }
        why = end_;
    }
    if (handler) handler(why);
}

// Does one pass for an active item: true keeps it active, false means that it completed, failed or
// has no stream. A stream that has not opened yet only gets Receive, and the idle check at the end
// limits how long that may go on.
bool FileTransferItem::SendAndRecv() {
    if (!stream_) return false;
    try {
        if (!stream_->IsOpen() && wasOpen_) {
            if (AllHandedOver()) {
                Log::Do(kDebug, "FileTransferItem::SendAndRecv", "Bytestream completed. sid: %s", sid_.c_str());
                return false;
            }
            bool left;
            {
                std::lock_guard guard(lock_);
                left = !blocks_.empty();
            }
            // the peer may close once it has every image, before the producer says it added the
            // last: that is no cut unless a block comes after all (or the idle time passes)
            if (left || !current_.empty()) {
                // the peer's side went away before the last block: the transfer is cut off
                Log::Do(kWarning, "FileTransferItem::SendAndRecv", "The bytestream with sid %s was closed before its end.",
                        sid_.c_str());
                Fail();
                return false;
            }
        }
        if (stream_->IsOpen()) {
            wasOpen_ = true;
            // kPass limits what one transfer sends before the others get their turn; it is tested
            // before each piece, so a pass may exceed it by less than kPiece. A block of two and a
            // half kPiece leaves in three sends, from position_ 0, kPiece and 2 * kPiece.
            for (std::size_t sent = 0; sent < kPass;) {
                if (current_.empty()) PopDataBlock();
                if (current_.empty()) break;
                std::size_t n = std::min(kPiece, current_.size() - position_);
                if (!stream_->Send(current_.substr(position_, n))) {
                    Log::Do(kWarning, "FileTransferItem::SendAndRecv", "Unable to send data over bytestream with sid: %s",
                            sid_.c_str());
                    Fail();
                    return false;
                }
                lastActivity_ = Clock::now();
                position_ += n;
                sent += n;
                if (position_ >= current_.size()) {
                    current_.clear();
                    position_ = 0;
                }
            }
            bool empty;
            {
                std::lock_guard guard(lock_);
                empty = blocks_.empty();
            }
            // AllHandedOver looks at the queue again, since the producer may have added a block
            // after empty was read.
            if (current_.empty() && empty && finished_ && AllHandedOver()) {
                Log::Do(kDebug, "FileTransferItem::SendAndRecv", "Bytestream completed. sid: %s", sid_.c_str());
                CloseStream();
                return false;
            }
        }
        stream_->Receive();
    } catch (...) {
        Log::Do(kError, "FileTransferItem::SendAndRecv", "Exception throws while sending data over bytestream with sid: %s",
                sid_.c_str());
        Fail();
        return false;
    }
    // Only connecting and sending renew lastActivity_; received data does not. A producer that
    // pauses for longer than the idle time therefore ends the transfer as well.
    if (Clock::now() - lastActivity_ > std::chrono::milliseconds(g_idleMs.load())) {
        Log::Do(kWarning, "FileTransferItem::SendAndRecv", "File transfer aborted for stream with sid: %s", sid_.c_str());
        Fail();
        return false;
    }
    return true;
}

void FileTransferStore::SetRequester(std::function<bool(const std::string&, const std::string&)> requester) {
    std::lock_guard guard(S().listLock);
    S().requester = std::move(requester);
}

void FileTransferStore::Initialize() {
    Store& s = S();
    std::lock_guard guard(s.threadLock);
    if (s.running) return;
    s.running = true;
    s.connectThread = std::thread([] {
        Store& s = S();
        std::unique_lock guard(s.threadLock);
        while (s.running) {
            // Without a signal the thread still tries ConnectNext about every 2 s.
            s.wake.wait_for(guard, std::chrono::milliseconds(2000), [&s] { return s.signalled || !s.running; });
            s.signalled = false;
            if (!s.running) break;
            guard.unlock();
            ConnectNext();
            guard.lock();
        }
        Log::Do(kDebug, "FileTransferConnectThread::Run", "FileTransferConnect Thread complete!");
    });
}

void FileTransferStore::Shutdown() {
    Store& s = S();
    {
        std::lock_guard guard(s.threadLock);
        if (!s.running) return;
        s.running = false;
    }
    s.wake.notify_all();
    // Joined without threadLock, which the thread needs in order to leave its wait.
    s.connectThread.join();
}

std::shared_ptr<FileTransferItem> FileTransferStore::RequestBytestream(const std::string& jid) {
    Store& s = S();
    std::string sid = "SID" + std::to_string(s.sidCounter++);
    auto item = std::make_shared<FileTransferItem>(sid);
    std::function<bool(const std::string&, const std::string&)> requester;
    {
        std::lock_guard guard(s.listLock);
        // A refused item enters no list and comes back already failed and finished, so the store
        // keeps no reference to it.
        if (s.requested.size() >= kMaxPending) {
            Log::Do(kWarning, "FileTransferStore::RequestBytestream",
                    "%zu transfers wait to be accepted; the one with sid %s is refused.", s.requested.size(), sid.c_str());
            item->Fail(TransferEnd::TooMany);
            item->FinishedAddingBlocks();
            return item;
        }
        // Listed before the request goes out, so that an immediate answer finds it. The requester
        // is called outside listLock because Accepted takes that lock.
        s.requested.emplace_back(sid, item);
        requester = s.requester;
    }
    Log::Do(kDebug, "FileTransferStore::RequestBytestream", "Requesting bytestream with sid: %s", sid.c_str());
    // A failed request is only logged; the item stays listed until the idle time ends it as
    // NotAccepted.
    if (!requester || !requester(jid, sid)) {
        Log::Do(kError, "KorviaXMPPServer::RequestBytestream", "Error requesting SOCKS5Bytestream with SID: %s", sid.c_str());
    }
    return item;
}

void FileTransferStore::Accepted(std::unique_ptr<TransferStream> stream) {
    Store& s = S();
    Log::Do(kDebug, "KorviaXMPPServer::handleOutgoingSOCKS5Bytestream", "SOCKS5 Bytestream handled: sid: %s",
            stream->Sid().c_str());
    ItemPtr item;
    {
        std::lock_guard guard(s.listLock);
        for (auto it = s.requested.begin(); it != s.requested.end(); ++it)
            if (it->first == stream->Sid()) {
                item = it->second;
                s.requested.erase(it);
                break;
            }
    }
    // The sid is unknown or its item has been purged meanwhile, so nobody would use the stream.
    if (!item) {
        stream->Close();
        return;
    }
    // The stream must be in place before the item is queued, because the connect thread may take
    // it right away.
    item->SetBytestream(std::move(stream));
    std::lock_guard guard(s.queueLock);
    s.queue.push_back(item);
}

// Handles at most one queued item per call; send() signals again while more are waiting and there
// is room.
void FileTransferStore::ConnectNext() {
    Store& s = S();
    std::size_t active;
    {
        std::lock_guard guard(s.activeLock);
        active = s.active.size();
    }
    if (active >= kMaxActive) return;
    ItemPtr item;
    {
        std::lock_guard guard(s.queueLock);
        if (s.queue.empty()) return;
        item = s.queue.front();
        s.queue.pop_front();
    }
    std::lock_guard guard(s.activeLock);
    if (item->Connect()) {
        s.active.push_back(item);
    } else {
        item->Fail();
        std::lock_guard d(s.deletionLock);
        s.deletion.push_back(item);
    }
}

// Data, completion and the purging of old items advance only when this is called, so it has to be
// called regularly.
void FileTransferStore::send() {
    Store& s = S();
    bool waiting;
    {
        std::lock_guard guard(s.queueLock);
        waiting = !s.queue.empty();
    }
    {
        std::lock_guard guard(s.activeLock);
        if (waiting && s.active.size() < kMaxActive) SignalConnect();
        for (auto it = s.active.begin(); it != s.active.end();) {
            if (*it && (*it)->SendAndRecv()) {
                ++it;
                continue;
            }
            if (*it) {
                std::lock_guard d(s.deletionLock);
                s.deletion.push_back(*it);
            }
            it = s.active.erase(it);
        }
    }
    PurgeDeletionList();
    PurgeFileTransferList();
}

std::size_t FileTransferStore::ActiveCount() {
    std::lock_guard guard(S().activeLock);
    return S().active.size();
}

std::size_t FileTransferStore::QueuedCount() {
    std::lock_guard guard(S().queueLock);
    return S().queue.size();
}

// The copied pointers keep the items alive once the locks are released. The lists themselves are
// left as they are.
void FileTransferStore::FailAll() {
    Store& s = S();
    std::vector<ItemPtr> items;
    {
        std::scoped_lock guard(s.listLock, s.queueLock, s.activeLock);
        for (auto& entry : s.requested) items.push_back(entry.second);
        items.insert(items.end(), s.queue.begin(), s.queue.end());
        items.insert(items.end(), s.active.begin(), s.active.end());
    }
    // outside the locks: the failure handlers send
    for (auto& item : items)
        if (item && !item->HasFailed()) item->Fail();
}

std::size_t FileTransferStore::PendingCount() {
    std::lock_guard guard(S().listLock);
    return S().requested.size();
}

// Drops the items without Fail, so their handlers hear nothing; call FailAll first where they
// should. Numbering starts again at SID0.
void FileTransferStore::Clear() {
    Store& s = S();
    std::scoped_lock guard(s.listLock, s.queueLock, s.activeLock, s.deletionLock);
    s.requested.clear();
    s.queue.clear();
    s.active.clear();
    s.deletion.clear();
    s.sidCounter = 0;
}

}  // namespace korvia::relay
