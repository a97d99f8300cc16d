#include "korvia/studyservices/StoreRoot.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "DicomHelpers.h"
#include "HeldStream.h"
#include "PlainResponse.h"
#include "KeyChangeWatch.h"
#include "NetLog.h"
#include "korvia/audit/AuditLog.h"
#include "korvia/studyservices/DimseStatus.h"
#include "korvia/studyservices/EchoCommand.h"
#include "korvia/studyservices/FindRoot.h"
#include "korvia/studyservices/MoveRoot.h"
#include "korvia/studyservices/StoreJournal.h"
#include "korvia/objects/DICOMLibrary.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/platform/KeptThreads.h"
#include "korvia/platform/ThreadHeap.h"
#include "korvia/sitebase/Database.h"
#include "korvia/sitebase/SOPQueue.h"
#include "korvia/sitebase/StringsConvHelper.h"
#include "korvia/studyindex/DICOMFileImporter.h"
#include "korvia/studyindex/DatabaseUpdater.h"

namespace korvia::studyservices {

namespace {

constexpr unsigned short kCStoreRq = 0x0001;
constexpr unsigned short kCEchoRq = 0x0030;
constexpr const char* kSCPStore = "CStoreRoot::SCPStore";
// Storage requests are read up to their pixel data: the rest goes to the file as it arrives.
constexpr std::uint32_t kBeforePixelData = 0x7FE0000F;
// Blocks gather in memory up to this much and go to the file together: a 512x512 CT slice goes out
// in one write and a short tail instead of one for each PDU. (At 16 associations writes of 64 and
// 128 KiB cost more CPU an image than 256 KiB, and 256 KiB more than this; a whole slice at once,
// with a MiB, far more.)
constexpr std::size_t kGatherBytes = std::size_t{512} << 10;

void CopyField(char* field, std::size_t size, const char* text) {
    std::size_t n = text ? strnlen(text, size - 1) : 0;
    if (n) std::memcpy(field, text, n);
    field[n] = '\0';
}

// Files the stored images (index rows, job queue, pulses, audit) on a thread of its own, in the
// order they arrived, while the association reads the next one: the response has gone out
// before this work (the journal covers it), so the peer need not wait for it. What waited
// meanwhile is filed together, in one index transaction. At most kDepth images wait; the reader
// waits when the filer falls behind. Finish() (and the destructor) handles what is queued.
class StoredImageFiler {
public:
    struct Stored {
        std::string fileName;
        CStoreRoot::StudySavingInfo info;
        int object;  // the stored toolkit file object, which the work gives back to be freed
    };
    using Work = std::function<void(std::vector<Stored>& batch)>;

    explicit StoredImageFiler(Work work) : work_(std::move(work)), thread_(Threads().Run([this] { Loop(); })) {}
    ~StoredImageFiler() { Finish(); }
    StoredImageFiler(const StoredImageFiler&) = delete;
    StoredImageFiler& operator=(const StoredImageFiler&) = delete;

    void Push(std::string fileName, const CStoreRoot::StudySavingInfo& info, int object) {
        std::unique_lock<std::mutex> hold(lock_);
        roomy_.wait(hold, [&] { return waiting_.size() < kDepth; });
        waiting_.push_back({std::move(fileName), info, object});
        // the filer waits for a first image, or for a batch's worth
        if (waiting_.size() == 1 || waiting_.size() == kGatherCount) ready_.notify_one();
    }

    void Finish() {
        {
            std::lock_guard<std::mutex> hold(lock_);
            ending_ = true;
        }
        ready_.notify_one();
        if (thread_.joinable()) thread_.join();
    }

private:
    // Kept from one association to the next: each keeps its heap, which then serves filers only.
    static platform::KeptThreads& Threads() {
        static platform::KeptThreads threads;
        return threads;
    }

    // Objects wait without their pixels: a few kilobytes each.
    static constexpr std::size_t kDepth = 64;
    // After a first image the filer waits a little for more: one transaction for several costs
    // little more than for one, and their rows need not be there before their answers.
    static constexpr std::size_t kGatherCount = 32;
    static constexpr std::chrono::milliseconds kGather{10};

    void Loop() {
        // Grown, not made present: the index's rows go through one shared writer, so a filer's
        // heap mostly stays near 150 KiB (some 600 for one that writes the others' batches).
        platform::PrepareThreadHeap(0, std::size_t{1} << 20);
        std::unique_lock<std::mutex> hold(lock_);
        std::vector<Stored> batch;
        for (;;) {
            ready_.wait(hold, [&] { return ending_ || !waiting_.empty(); });
            if (waiting_.empty()) return;
            ready_.wait_for(hold, kGather, [&] { return ending_ || waiting_.size() >= kGatherCount; });
            batch.clear();
            while (!waiting_.empty()) {
                batch.push_back(std::move(waiting_.front()));
                waiting_.pop_front();
            }
            roomy_.notify_one();
            hold.unlock();
            try {
                work_(batch);
            } catch (const std::exception&) {
                KV_LOG("%s: Exception. Error code = %d.", kSCPStore, errno);
            }
            hold.lock();
        }
    }

    Work work_;
    std::mutex lock_;
    std::condition_variable ready_, roomy_;
    std::deque<Stored> waiting_;
    bool ending_ = false;
    platform::KeptThreads::Task thread_;  // last: starts once the members above exist
};

// Stored objects the filer is done with, freed by the reading thread between two images: their
// pool elements are then taken again, warm in its cache, by the next image it reads instead of
// coming from the filer's. A few at a time, so no lump of frees holds up the next image; what is
// left goes with this.
class ReturnedObjects {
public:
    ReturnedObjects() = default;
    ~ReturnedObjects() { Free(SIZE_MAX); }
    ReturnedObjects(const ReturnedObjects&) = delete;
    ReturnedObjects& operator=(const ReturnedObjects&) = delete;

    void Give(int object) {
        std::lock_guard<std::mutex> hold(lock_);
        objects_.push_back(object);
    }
    void Free(std::size_t most) {
        for (; most > 0; --most) {
            int object = -1;
            {
                std::lock_guard<std::mutex> hold(lock_);
                if (objects_.empty()) return;
                object = objects_.front();
                objects_.pop_front();
            }
            DK_Free_File(&object);
        }
    }

private:
    std::mutex lock_;
    std::deque<int> objects_;
};

// Study index connections kept from one association to the next: opening one and reading its
// columns costs more than a small association's image, and closing the last one makes SQLite
// fold its log back into the database at every association's end. An association whose index
// writes failed does not give its connection back. One left idle for kIdleTime is closed: a
// server index holds a process for each connection, for every station.
class UpdaterPool {
public:
    class Lease {
    public:
        // Keyed by the index: one connection text names another root's index after a move.
        Lease(UpdaterPool& pool, const std::string& connection)
            : pool_(pool), key_(studyindex::DatabaseUpdater::IndexKey(connection)), connection_(connection) {}
        ~Lease() {
            if (updater_ && keep_) pool_.Give(key_, std::move(updater_));
        }
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        // The connection, taken when the first image is filed, not before the association reads
        // it: an index that does not answer then leaves the images in the journal, as one that
        // stops answering later does. Null when it could not be opened (the updater logged why);
        // the association does not try again, the journal's retry does.
        studyindex::DatabaseUpdater* Get() {
            if (!updater_ && !tried_) {
                tried_ = true;
                try {
                    updater_ = pool_.Take(key_, connection_);
                } catch (const std::exception&) {
                    updater_.reset();
                }
            }
            return updater_.get();
        }
        void Discard() { keep_ = false; }
        // Files through the index's shared writer instead, while this lease has not opened a
        // connection of its own: true when they were (each entry says what became of it).
        bool FileShared(std::vector<studyindex::DatabaseUpdater::StoredFile>& files, int applicationID) {
            if (tried_) return false;
            using Shared = studyindex::DatabaseUpdater::Shared;
            Shared shared = studyindex::DatabaseUpdater::UpdateThroughWriter(connection_, files, applicationID, true);
            if (shared == Shared::Unopened) tried_ = true;  // as if its own had failed: the journal's retry files them
            return shared == Shared::Filed;
        }

    private:
        UpdaterPool& pool_;
        std::string key_, connection_;
        std::unique_ptr<studyindex::DatabaseUpdater> updater_;
        bool tried_ = false;
        bool keep_ = true;
    };

    static UpdaterPool& Shared() {
        static auto* pool = new UpdaterPool;  // never destroyed: connections close with the process
        return *pool;
    }

private:
    using Clock = std::chrono::steady_clock;
    static constexpr std::size_t kIdle = 8;
    static constexpr std::chrono::seconds kIdleTime{10};

    struct Idle {
        std::string key;
        std::unique_ptr<studyindex::DatabaseUpdater> updater;
        Clock::time_point since;
    };

    std::unique_ptr<studyindex::DatabaseUpdater> Take(const std::string& key, const std::string& connection) {
        {
            std::lock_guard<std::mutex> hold(lock_);
            // the last given back first: the others may go idle long enough to be closed
            for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
                if (it->key != key) continue;
                auto updater = std::move(it->updater);
                idle_.erase(std::next(it).base());
                return updater;
            }
        }
        return std::make_unique<studyindex::DatabaseUpdater>(connection);  // throws as before
    }

    void Give(const std::string& key, std::unique_ptr<studyindex::DatabaseUpdater> updater) {
        std::unique_ptr<studyindex::DatabaseUpdater> dropped;
        std::lock_guard<std::mutex> hold(lock_);
        if (idle_.size() >= kIdle) {
            dropped = std::move(idle_.front().updater);
            idle_.pop_front();
        }
        idle_.push_back({key, std::move(updater), Clock::now()});
        if (!closer_) {
            try {
                closer_ = true;
                std::thread([this] { CloseIdle(); }).detach();  // lives as the pool does
            } catch (const std::system_error&) {
                closer_ = false;  // kept till the next one is given back
            }
        }
        closing_.notify_one();
    }

    // Closes the connections idle for kIdleTime, the oldest first.
    [[noreturn]] void CloseIdle() {
        std::unique_lock<std::mutex> hold(lock_);
        for (;;) {
            if (idle_.empty()) closing_.wait(hold, [&] { return !idle_.empty(); });
            auto due = idle_.front().since + kIdleTime;
            if (Clock::now() < due) {
                closing_.wait_until(hold, due);
                continue;
            }
            auto closed = std::move(idle_.front().updater);
            idle_.pop_front();
            hold.unlock();
            closed.reset();
            hold.lock();
        }
    }

    std::mutex lock_;
    std::condition_variable closing_;
    std::deque<Idle> idle_;
    bool closer_ = false;
};

// The thread's gathering buffer: kept from one object to the next, so that it is neither
// allocated nor grown again for each. An association's thread ends with it: its buffer waits for
// the next association's thread, which would otherwise grow one of its own into fresh pages.
class GatherBuffers {
public:
    GatherBuffers() {
        {
            std::lock_guard<std::mutex> hold(Lock());
            if (!Idle().empty()) {
                buffer_ = std::move(Idle().back());
                Idle().pop_back();
            }
        }
        buffer_.reserve(kGatherBytes);
    }
    ~GatherBuffers() {
        std::lock_guard<std::mutex> hold(Lock());
        if (Idle().size() < kKept) Idle().push_back(std::move(buffer_));
    }
    GatherBuffers(const GatherBuffers&) = delete;
    GatherBuffers& operator=(const GatherBuffers&) = delete;
    std::string& Buffer() { return buffer_; }

private:
    static constexpr std::size_t kKept = 64;
    static std::mutex& Lock() {
        static auto* lock = new std::mutex;  // never destroyed: threads may end after static destruction
        return *lock;
    }
    static std::vector<std::string>& Idle() {
        static auto* idle = new std::vector<std::string>;
        return *idle;
    }
    std::string buffer_;
};

std::string& GatherBuffer() {
    thread_local GatherBuffers held;
    held.Buffer().clear();
    return held.Buffer();
}

// Follows the element structure of a data set's streamed rest, block by block, keeping no
// values: whether what arrived adds up to whole elements with every item, sequence and fragment
// list closed. A last fragment flagged too early, or a length larger than what follows, ends
// inside a value; the peer may call such a data set complete, but no reader can take it.
class ElementWalk {
public:
    ElementWalk(bool bigEndian, bool explicitVR) : bigEndian_(bigEndian), explicitVR_(explicitVR) {}

    void Take(const unsigned char* bytes, std::size_t size) {
        while (size > 0 && !broken_) {
            if (skip_ > 0) {
                std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(skip_, size));
                skip_ -= n;
                bytes += n;
                size -= n;
                continue;
            }
            std::size_t want = HeaderSize();
            std::size_t n = std::min(want - have_, size);
            std::memcpy(head_ + have_, bytes, n);
            have_ += n;
            bytes += n;
            size -= n;
            if (have_ == want && HeaderSize() == want) Element();
        }
    }
    // Whether the data set ended on an element's end with nothing left open.
    bool Whole() const { return !broken_ && skip_ == 0 && have_ == 0 && open_.empty(); }

private:
    enum class Open { Sequence, Item, Fragments };
    struct Level {
        Open kind;
        bool explicitVR;
    };
    static constexpr std::uint32_t kUndefined = 0xFFFFFFFF;

    std::uint16_t U16(std::size_t at) const {
        return bigEndian_ ? static_cast<std::uint16_t>(head_[at] << 8 | head_[at + 1])
                          : static_cast<std::uint16_t>(head_[at + 1] << 8 | head_[at]);
    }
    std::uint32_t U32(std::size_t at) const {
        return bigEndian_ ? std::uint32_t{U16(at)} << 16 | U16(at + 2) : std::uint32_t{U16(at + 2)} << 16 | U16(at);
    }
    bool ExplicitHere() const { return open_.empty() ? explicitVR_ : open_.back().explicitVR; }
    bool LongVR() const {
        static const char* const kLong[] = {"OB", "OD", "OF", "OL", "OV", "OW", "SQ", "SV", "UC", "UN", "UR", "UT", "UV"};
        for (const char* vr : kLong)
            if (head_[4] == vr[0] && head_[5] == vr[1]) return true;
        return false;
    }
    // 8 bytes, or 12 for an explicit element of a long VR once its first 8 show that.
    std::size_t HeaderSize() const {
        if (have_ < 8 || U16(0) == 0xFFFE || !ExplicitHere()) return 8;
        return LongVR() ? 12 : 8;
    }
    void Element() {
        have_ = 0;
        const std::uint16_t group = U16(0), element = U16(2);
        const Open* inside = open_.empty() ? nullptr : &open_.back().kind;
        if (group == 0xFFFE) {
            std::uint32_t length = U32(4);
            if (element == 0xE000 && inside && *inside != Open::Item) {
                if (length != kUndefined) skip_ = length;
                else if (*inside == Open::Sequence) open_.push_back({Open::Item, open_.back().explicitVR});
                else broken_ = true;  // a fragment's length is always given
            } else if ((element == 0xE00D && inside && *inside == Open::Item) ||
                       (element == 0xE0DD && inside && *inside != Open::Item)) {
                open_.pop_back();
            } else {
                broken_ = true;
            }
            return;
        }
        if (inside && *inside != Open::Item) {
            broken_ = true;  // a sequence or fragment list holds items only
            return;
        }
        const bool explicitVR = ExplicitHere();
        std::uint32_t length = !explicitVR ? U32(4) : LongVR() ? U32(8) : U16(6);
        if (length != kUndefined) {
            skip_ = length;
            return;
        }
        const bool pixels = group == 0x7FE0 && element == 0x0010;
        if (!explicitVR) {
            open_.push_back({pixels ? Open::Fragments : Open::Sequence, false});
        } else if (head_[4] == 'S' && head_[5] == 'Q') {
            open_.push_back({Open::Sequence, true});
        } else if (head_[4] == 'U' && head_[5] == 'N') {
            open_.push_back({Open::Sequence, false});  // its items are implicit VR
        } else if (pixels && head_[4] == 'O' && (head_[5] == 'B' || head_[5] == 'W')) {
            open_.push_back({Open::Fragments, true});
        } else {
            broken_ = true;
        }
    }

    bool bigEndian_, explicitVR_;
    unsigned char head_[12] = {};
    std::size_t have_ = 0;
    std::uint64_t skip_ = 0;
    std::vector<Level> open_;
    bool broken_ = false;
};

// The file being written: a temporary name of its own in the storage folder, so that two writers
// of one instance never mix their bytes and a failed write leaves no half file behind. Once
// answered it goes to its series folder, which a new study's first image makes only then.
struct MediaTarget {
    int fd = -1;
    std::string temporary;
    std::string named;  // the temporary file named after the instance, when no spare serves
    bool spare = false; // fd is the spare, opened before this image came
    bool unnamed = false;   // fd has no name: it is kept open when whole, to be linked
    std::string spareName;  // the unnamed spare's name beside its folder's files
    bool failed = false;
    bool folderGone = false;  // the open found no storage folder: it was removed since it was made
    bool streaming = false;   // the rest of the data set follows the written head
    std::string& pending = GatherBuffer();  // blocks waiting for one write
    // then blocks of the streamed rest still lying where the toolkit received them (copying
    // them into `pending` cost more than the rest of the write)
    static constexpr std::size_t kHeldSpans = 32;
    iovec held[kHeldSpans] = {};
    std::size_t heldCount = 0, heldBytes = 0;
    int error = 0;            // errno of the failed open, write or close
    // The streamed rest's first element is looked at: pixel data of undefined length is
    // encapsulated, which a native transfer syntax cannot carry.
    bool sniffing = false;
    bool bigEndian = false, explicitVR = false;
    std::string head;
    bool encapsulated = false;
    std::optional<ElementWalk> walk;  // of the streamed rest
    bool cutShort = false;            // the rest did not add up to whole elements
};

// Writes what waits (`pending`, then the held blocks) and `size` bytes of `block` whole; false on
// a write error.
bool WriteOut(MediaTarget& target, const char* block, std::size_t size) {
    iovec parts[MediaTarget::kHeldSpans + 2];
    int count = 0;
    if (!target.pending.empty()) parts[count++] = {target.pending.data(), target.pending.size()};
    for (std::size_t i = 0; i < target.heldCount; ++i) parts[count++] = target.held[i];
    if (size) parts[count++] = {const_cast<char*>(block), size};
    target.heldCount = target.heldBytes = 0;
    for (int first = 0; first < count;) {
        ssize_t n = ::writev(target.fd, parts + first, count - first);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;
        if (n <= 0) return false;
        for (auto left = static_cast<std::size_t>(n); left > 0;) {
            std::size_t part = std::min(left, parts[first].iov_len);
            parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + part;
            parts[first].iov_len -= part;
            left -= part;
            if (parts[first].iov_len == 0) ++first;
        }
    }
    target.pending.clear();
    return true;
}

std::size_t Waiting(const MediaTarget& target) { return target.pending.size() + target.heldBytes; }

// Keeps a block for one later write while more follow and they fit (a copy in `pending`, or
// with `held` where it lies); else writes what waits and the block; false on a write error.
bool TakeBlock(MediaTarget& target, const void* block, int blockSize, bool more, bool held = false) {
    const char* bytes = static_cast<const char*>(block);
    std::size_t size = blockSize > 0 ? static_cast<std::size_t>(blockSize) : 0;
    if (!more || Waiting(target) + size > kGatherBytes) return WriteOut(target, bytes, size);
    if (held && target.heldCount < MediaTarget::kHeldSpans) {
        target.held[target.heldCount++] = {const_cast<char*>(bytes), size};
        target.heldBytes += size;
        return true;
    }
    if (target.heldCount && !WriteOut(target, nullptr, 0)) return false;  // what is held goes first
    target.pending.append(bytes, size);
    return true;
}

// Writes what waits and closes the file (an unnamed one stays open); false on a write error.
bool CloseTarget(MediaTarget& target) {
    bool written = Waiting(target) == 0 || WriteOut(target, nullptr, 0);
    if (target.unnamed) return written;
    int fd = target.fd;
    target.fd = -1;
    return ::close(fd) == 0 && written;
}

// Linking by descriptor needs a capability the receiver may lack; its /proc entry serves then.
std::atomic<bool> g_linkThroughProc{false};

// Gives the unnamed file `fd` the name `path`; false with errno (EEXIST when it is taken).
bool LinkUnnamed(int fd, const std::string& path) {
    if (!g_linkThroughProc.load(std::memory_order_relaxed)) {
        if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return true;
        if (errno != ENOENT && errno != EPERM) return false;
    }
    char proc[32];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, proc, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) return false;
    g_linkThroughProc.store(true, std::memory_order_relaxed);
    return true;
}

// A file system without unnamed files makes every spare named.
std::atomic<bool> g_noUnnamed{false};

std::uint16_t JournalRefusal(const std::string& fileName) {
    KV_LOG("%s: Unable to SCPStore. Out of Resources (the journal of %s cannot be written).", kSCPStore,
           fileName.c_str());
    return kStatusOutOfResources;
}

bool NativeSyntax(TRANSFER_SYNTAX syntax) {
    return syntax == IMPLICIT_LITTLE_ENDIAN || syntax == EXPLICIT_LITTLE_ENDIAN || syntax == EXPLICIT_BIG_ENDIAN ||
           syntax == IMPLICIT_BIG_ENDIAN || syntax == DEFLATED_EXPLICIT_LITTLE_ENDIAN;
}

bool BigEndianSyntax(TRANSFER_SYNTAX syntax) { return syntax == EXPLICIT_BIG_ENDIAN || syntax == IMPLICIT_BIG_ENDIAN; }

// Looks at the streamed rest's first element header; true once it has decided.
bool SniffHead(MediaTarget& target, const char* block, std::size_t size, bool last) {
    const std::size_t want = target.explicitVR ? 12 : 8;
    target.head.append(block, std::min(size, want - std::min(want, target.head.size())));
    if (target.head.size() < want && !last) return false;
    target.sniffing = false;
    if (target.head.size() < want) return true;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(target.head[i]); };
    std::uint32_t tag = target.bigEndian ? (std::uint32_t{byte(0)} << 24 | std::uint32_t{byte(1)} << 16 |
                                            std::uint32_t{byte(2)} << 8 | byte(3))
                                         : (std::uint32_t{byte(1)} << 24 | std::uint32_t{byte(0)} << 16 |
                                            std::uint32_t{byte(3)} << 8 | byte(2));
    std::size_t at = target.explicitVR ? 8 : 4;
    bool undefined = byte(at) == 0xFF && byte(at + 1) == 0xFF && byte(at + 2) == 0xFF && byte(at + 3) == 0xFF;
    target.encapsulated = tag == 0x7FE00010 && undefined;
    return true;
}

// Whether the (whole) message's pixel data is an item sequence: the item tag first, the
// sequence delimiter last, as encapsulated data is read when its syntax says native.
bool EncapsulatedPixels(int messageID, bool bigEndian) {
    struct Look {
        bool bigEndian;
        bool starts = false;
        std::string tail;
    } look{bigEndian};
    auto receiver = [](int, std::uint32_t, void* user, int length, void* data, int first, int) -> DK_STATUS {
        auto& l = *static_cast<Look*>(user);
        const auto* bytes = static_cast<const unsigned char*>(data);
        std::size_t n = length > 0 ? static_cast<std::size_t>(length) : 0;
        if (first) {
            static const unsigned char kItemLE[4] = {0xFE, 0xFF, 0x00, 0xE0}, kItemBE[4] = {0xFF, 0xFE, 0xE0, 0x00};
            l.starts = n >= 4 && std::memcmp(bytes, l.bigEndian ? kItemBE : kItemLE, 4) == 0;
            if (!l.starts) return DK_CANNOT_COMPLY;  // native pixels: no need to read on
        }
        l.tail.append(reinterpret_cast<const char*>(bytes), n);
        if (l.tail.size() > 8) l.tail.erase(0, l.tail.size() - 8);
        return DK_NORMAL_COMPLETION;
    };
    if (DK_Get_Value_To_Function(messageID, 0x7FE00010, &look, receiver) != DK_NORMAL_COMPLETION || !look.starts)
        return false;
    static const unsigned char kEndLE[8] = {0xFE, 0xFF, 0xDD, 0xE0, 0, 0, 0, 0}, kEndBE[8] = {0xFF, 0xFE, 0xE0, 0xDD, 0, 0, 0, 0};
    return look.tail.size() == 8 && std::memcmp(look.tail.data(), bigEndian ? kEndBE : kEndLE, 8) == 0;
}

// The new-image event of the data root, opened once in a process and kept till its end: made
// and dropped with each association (its shared block created, mapped, unmapped and removed), it
// cost more than a small association's images.
platform::NamedEvent* NewImageEvent() {
    static std::mutex lock;
    static std::map<std::string, std::optional<platform::NamedEvent>> events;  // by data root
    std::lock_guard<std::mutex> hold(lock);
    std::optional<platform::NamedEvent>& event = events[platform::DataRoot().string()];
    if (!event) event = platform::NamedEvent::Create("Global\\NewImageEvent", platform::EventReset::Auto);
    return event ? &*event : nullptr;
}

// Whether a message read so far says a data set follows its command.
bool HasDataSet(int messageID) {
    int type = 0;
    return DK_Get_Value_To_Int(messageID, 0x00000800, &type) == DK_NORMAL_COMPLETION && type != 0x0101;
}

}  // namespace

CStoreRoot::CStoreRoot(sitebase::CDatabase* database, objects::CDICOMLibrary* library)
    : m_database(database), m_library(library), m_loggingLevel(DicomLoggingLevel()), m_language(LanguageFromRegistry()) {
    m_storageFolder = sitebase::GetRegLocalMachineStr("Storage Dir", 1);
    while (m_storageFolder.size() > 1 && (m_storageFolder.back() == '\\' || m_storageFolder.back() == '/'))
        m_storageFolder.pop_back();
    m_newImageEvent = NewImageEvent();
}

CStoreRoot::~CStoreRoot() { DropSpare(nullptr); }

const char* CStoreRoot::GetRoleDescription(int role) {
    switch (role) {
    case 0: return "SCU";
    case 1: return "SCP";
    case 2: return "BOTH";
    default: return "Unknown";
    }
}

const char* CStoreRoot::GetSyntaxDescription(TRANSFER_SYNTAX syntax) {
    static const char* const kNames[] = {
        "Implicit VR Little Endian",                                  // 100
        "Explicit VR Little Endian",                                  // 101
        "Explicit VR Big Endian",                                     // 102
        "Implicit VR Big Endian",                                     // 103
        nullptr,                                                      // 104
        "RLE",                                                        // 105
        "JPEG Baseline (Process 1)",                                  // 106
        "JPEG Extended (Process 2 & 4)",                              // 107
        "JPEG Extended (Process 3 & 5)",                              // 108
        "JPEG Spectral Selection, Non-Hierarchical (Process 6 & 8)",  // 109
        "JPEG Spectral Selection, Non-Hierarchical (Process 7 & 9)",  // 110
        "JPEG Full Progression, Non-Hierarchical (Process 10 & 12)",  // 111
        "JPEG Full Progression, Non-Hierarchical (Process 11 & 13)",  // 112
        "JPEG Lossless, Non-Hierarchical (Process 14)",               // 113
        "JPEG Lossless, Non-Hierarchical (Process 15)",               // 114
        "JPEG Extended, Hierarchical (Process 16 & 18)",              // 115
        "JPEG Extended, Hierarchical (Process 17 & 19)",              // 116
        "JPEG Spectral Selection Hierarchical (Process 20 & 22)",     // 117
        "JPEG Spectral Selection Hierarchical (Process 21 & 23)",     // 118
        "JPEG Full Progression, Hierarchical (Process 24 & 26)",      // 119
        "JPEG Full Progression, Hierarchical (Process 25 & 27)",      // 120
        "JPEG Lossless, Hierarchical (Process 28)",                   // 121
        "JPEG Lossless, Hierarchical (Process 29)",                   // 122
        "JPEG Lossless, Non-Hierarchical, First-Order Prediction",    // 123
        "JPEG 2000, Lossless only",                                   // 124
        "JPEG 2000",                                                  // 125
        nullptr, nullptr, nullptr,                                    // 126 to 128
        "Private Syntax 1",                                           // 129
        "Private Syntax 2",                                           // 130
    };
    int index = static_cast<int>(syntax) - 100;
    if (index < 0 || index >= static_cast<int>(sizeof kNames / sizeof kNames[0]) || !kNames[index])
        return "Unknown Transfer Syntax";
    return kNames[index];
}

const platform::RegistryKey* CStoreRoot::Settings() {
    if (!m_settings) m_settings = platform::RegistryKey::Create(platform::Hive::LocalMachine, sitebase::kSettingsKey);
    return m_settings ? &*m_settings : nullptr;
}

bool CStoreRoot::GetSuspendReceiveOperationsReg() {
    auto key = Settings();
    if (!key) return false;
    if (!m_suspendWatch) m_suspendWatch = std::make_unique<KeyChangeWatch>(key->Folder());
    if (m_suspendWatch->Changed()) {
        auto value = key->GetDword("Suspend Receive Operations");
        m_suspendSetting = value && *value == 1;
    }
    return m_suspendSetting;
}

bool CStoreRoot::GetStoreFromKnownAEsOnlyReg() {
    auto key = Settings();
    if (!key) return false;
    auto value = key->GetDword("Store From Known AEs Only");
    return value && *value == 1;
}

DK_STATUS CStoreRoot::GetSavingInfo(StudySavingInfo& info) {
    static const char* const kName = "CStoreRoot::GetSavingInfo";
    struct Field {
        std::uint32_t tag;
        char* buffer;
        int size;
        bool required;
    };
    const Field fields[] = {
        {0x0020000D, info.studyInstanceUID, 65, true}, {0x0020000E, info.seriesInstanceUID, 65, true},
        {0x00080018, info.sopInstanceUID, 65, true},   {0x00080016, info.sopClassUID, 65, true},
        {0x00080050, info.accessionNumber, 65, false}, {0x00100010, info.patientName, 256, false},
        {0x00100020, info.patientID, 256, false},      {0x00080020, info.studyDate, 256, false},
    };
    for (const Field& field : fields) {
        DK_STATUS status = DK_Get_Value_To_String(m_messageID, field.tag, field.size, field.buffer);
        if (status != DK_NORMAL_COMPLETION) {
            field.buffer[0] = '\0';
            if (!field.required) continue;
            KV_LOG("%s: Unable to DK_Get_Value_To_String(MessageID = %d, Tag = 0x%08x, Datasize = 65,%s value = null). "
                   "Error message = %s.",
                   kName, m_messageID, field.tag, field.tag == 0x00080016 ? " " : "", DK_Error_Message(status));
            m_lastToolkitStatus = status;
            return status;
        }
        // the UIDs name the file
        if (field.required && !studyindex::HasOneValue(m_messageID, field.tag)) {
            KV_LOG("%s: The data set's UID (0x%08x) %s has more than one value: refused.", kName, field.tag, field.buffer);
            return m_lastToolkitStatus = DK_TOO_MANY_VALUES;
        }
        // patient names and IDs stay out of the log
        if (m_loggingLevel > 2) {
            bool identifying = field.tag == 0x00100010 || field.tag == 0x00100020;
            KV_LOG("%s: DK_Get_Value_To_String(MessageID = %d, Tag = 0x%08x, Datasize = %d, value = %s).", kName,
                   m_messageID, field.tag, field.size, identifying ? "***" : field.buffer);
        }
    }
    return DK_NORMAL_COMPLETION;
}

DK_STATUS CStoreRoot::SendResponseMessage(const char* serviceName, std::uint16_t status, const char* sopClassUID,
                                          const char* sopInstanceUID) {
    static const char* const kName = "CStoreRoot::SendResponseMessage";
    // the affected SOP class and instance are named for a success only
    DK_STATUS s = dicora::DKI_Send_Store_Response(m_associationID, serviceName, status,
                                                  status == 0 ? (sopClassUID ? sopClassUID : "") : nullptr,
                                                  status == 0 ? (sopInstanceUID ? sopInstanceUID : "") : nullptr);
    if (s != DK_NORMAL_COMPLETION) {
        KV_LOG("%s: Unable to send the C_STORE_RSP (AssociationID = %d, Service Name = %s, ResponseStatus = %d). "
               "Error message = %s.",
               kName, m_associationID, serviceName, status, DK_Error_Message(s));
        m_lastToolkitStatus = s;
    } else if (m_loggingLevel > 2) {
        KV_LOG("%s: C_STORE_RSP sent (AssociationID = %d, Service Name = %s, ResponseStatus = %d).", kName,
               m_associationID, serviceName, status);
    }
    return s;
}

DK_STATUS CStoreRoot::FileMetaInfoVersion(int, std::uint32_t, int, void*, int* length, void** data, int* last) {
    static unsigned char version[2] = {0x00, 0x01};
    *length = 2;
    *data = version;
    *last = 1;
    return DK_NORMAL_COMPLETION;
}

DK_STATUS CStoreRoot::AddGroup2Elements(TRANSFER_SYNTAX syntax, int messageID, const StudySavingInfo& saving) {
    static const char* const kName = "CStoreRoot::AddGroup2Elements";
    char uid[66] = {};
    DK_STATUS s = DK_Get_Transfer_Syntax_From_Enum(syntax, uid, 65);
    if (s == DK_NORMAL_COMPLETION) s = DK_Set_Value_From_String(messageID, 0x00020010, uid);
    if (s != DK_NORMAL_COMPLETION) {
        KV_LOG("%s: Unable to set (0002,0010) = %s. Error message = %s.", kName, uid, DK_Error_Message(s));
        return s;
    }
    s = DK_Set_Value_From_Function(messageID, 0x00020001, nullptr, FileMetaInfoVersion);
    if (s != DK_NORMAL_COMPLETION) {
        KV_LOG("%s: Unable to set (0002,0001). Error message = %s.", kName, DK_Error_Message(s));
        return s;
    }
    // the data set's class and instance, as GetSavingInfo read them
    s = DK_Set_Value_From_String(messageID, 0x00020002, saving.sopClassUID);
    if (s != DK_NORMAL_COMPLETION) {
        KV_LOG("%s: Unable to set (0002,0002) = %s. Error message = %s.", kName, saving.sopClassUID,
               DK_Error_Message(s));
        return s;
    }
    s = DK_Set_Value_From_String(messageID, 0x00020003, saving.sopInstanceUID);
    if (s != DK_NORMAL_COMPLETION) {
        KV_LOG("%s: Unable to set (0002,0003) = %s. Error message = %s.", kName, saving.sopInstanceUID,
               DK_Error_Message(s));
        return s;
    }
    const char* local = m_info ? m_info->LocalApplicationTitle : "";
    s = DK_Set_Value_From_String(messageID, 0x00020016, local);
    if (s != DK_NORMAL_COMPLETION)
        KV_LOG("%s: Unable to set (0002,0016) = %s. Error message = %s.", kName, local, DK_Error_Message(s));
    return s;
}

DK_STATUS CStoreRoot::FileObjToMedia(const char*, void* userData, int blockSize, void* block, int first, int last) {
    auto* target = static_cast<MediaTarget*>(userData);
    if (!target) return DK_CANNOT_COMPLY;
    try {
        if (first) {
            target->pending.clear();  // of an attempt that failed
            if (target->spare) {
                target->spare = false;
                // removed since it was made (a disk clean-up): its bytes would have no name
                struct stat status {};
                if (!target->unnamed && (::fstat(target->fd, &status) != 0 || status.st_nlink == 0)) {
                    ::close(target->fd);
                    target->fd = -1;
                    target->temporary = target->named;
                }
            }
            if (target->fd < 0)
                target->fd = ::open(target->temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (target->fd < 0 && errno == ENOENT && !target->folderGone) {
                target->folderGone = true;
                return DK_CANNOT_COMPLY;
            }
            if (target->fd < 0) {
                target->error = errno;
                KV_LOG("CStoreRoot::FileObjToMedia: Unable to open file(%s).", target->temporary.c_str());
                target->failed = true;
                return DK_CANNOT_COMPLY;
            }
        }
        bool more = !last || target->streaming;
        bool written = TakeBlock(*target, block, blockSize, more);
        if (written && !more) written = CloseTarget(*target);
        if (!written) {
            target->error = errno;
            KV_LOG("CStoreRoot::FileObjToMedia: Unable to write data to file.");
            target->failed = true;
            return DK_CANNOT_COMPLY;
        }
    } catch (...) {
        KV_LOG("CStoreRoot::FileObjToMedia: Exception! Error Code = %d.", errno);
        target->failed = true;
        return DK_CANNOT_COMPLY;
    }
    return DK_NORMAL_COMPLETION;
}

DK_STATUS CStoreRoot::StreamToMedia(int, void* userData, int blockSize, void* block, int, int last) {
    auto* target = static_cast<MediaTarget*>(userData);
    // a failed write refuses nothing: the rest is read and dropped, and the peer is answered
    if (!target || target->failed || target->fd < 0) return DK_NORMAL_COMPLETION;
    std::size_t size = blockSize > 0 ? static_cast<std::size_t>(blockSize) : 0;
    if (target->walk) target->walk->Take(static_cast<const unsigned char*>(block), size);
    if (target->sniffing && SniffHead(*target, static_cast<const char*>(block), size, last != 0) &&
        target->encapsulated) {
        target->failed = true;  // nothing more of it is written
        return DK_NORMAL_COMPLETION;
    }
    // every block stays where the toolkit has it until ReleaseHeld, the first one too
    if (!TakeBlock(*target, block, blockSize, !last, true)) {
        target->error = errno;
        KV_LOG("CStoreRoot::FileObjToMedia: Unable to write data to file.");
        target->failed = true;
    }
    return DK_NORMAL_COMPLETION;
}

void CStoreRoot::ReleaseHeld(void* userData) {
    auto* target = static_cast<MediaTarget*>(userData);
    if (!target || target->heldCount == 0) return;
    if (target->failed || target->fd < 0) {
        target->heldCount = target->heldBytes = 0;
        return;
    }
    if (!WriteOut(*target, nullptr, 0)) {
        target->error = errno;
        KV_LOG("CStoreRoot::FileObjToMedia: Unable to write data to file.");
        target->failed = true;
    }
}

bool CStoreRoot::DrainMessage() {
    m_partial = false;
    int unused = 0;
    auto drop = [](int, void*, int, void*, int, int) -> DK_STATUS { return DK_NORMAL_COMPLETION; };
    DK_STATUS s = DK_Continue_Read_Message_To_Stream(m_associationID, &m_messageID, &unused, drop);
    if (s == DK_NORMAL_COMPLETION) return true;
    KV_LOG("%s: Unable to DK_Continue_Read_Message_To_Stream(AssociationID = %d). Error message = %s.", kSCPStore,
           m_associationID, DK_Read_Failure_Message(s));
    m_lastToolkitStatus = s;
    m_messageID = -1;  // freed with the association
    return false;
}

DK_STATUS CStoreRoot::WriteToMedia(const std::string& fileName, int& messageID, TRANSFER_SYNTAX syntax,
                                   const StudySavingInfo& saving) {
    static const char* const kName = "CStoreRoot::WriteToMedia";
    MediaTarget target;
    target.streaming = m_partial;
    target.sniffing = m_partial && NativeSyntax(syntax);
    target.bigEndian = BigEndianSyntax(syntax);
    target.explicitVR = syntax != IMPLICIT_LITTLE_ENDIAN && syntax != IMPLICIT_BIG_ENDIAN;
    if (m_partial) target.walk.emplace(target.bigEndian, target.explicitVR);
    m_writeError = 0;
    m_encapsulated = false;
    m_cutShort = false;
    // a group length of the pixels' group would count pixels the object does not hold
    if (m_partial) DK_Delete_Attribute(messageID, 0x7FE00000);
    if (m_partSuffix.empty())
        m_partSuffix = "." + std::to_string(::getpid()) + "." + std::to_string(m_associationID) + ".part";
    target.named = m_storageFolder + "/" + fileName.substr(fileName.rfind('/') + 1) + m_partSuffix;
    target.temporary = target.named;
    DK_STATUS s = DK_NORMAL_COMPLETION;
    try {
        s = DK_Message_To_File(messageID, fileName.c_str());
        if (s != DK_NORMAL_COMPLETION) {
            KV_LOG("%s: Unable to DK_Message_To_File(MessageID = %d, file name = %s). Error message = %s.", kName,
                   messageID, fileName.c_str(), DK_Error_Message(s));
            return m_lastToolkitStatus = s;
        }
        s = AddGroup2Elements(syntax, messageID, saving);
        if (s == DK_NORMAL_COMPLETION) {
            if (m_spareFd >= 0) {
                target.fd = std::exchange(m_spareFd, -1);
                if (m_spareUnnamed) {
                    target.unnamed = true;
                    target.spareName = std::exchange(m_spare, {});
                    target.temporary.clear();
                } else {
                    target.temporary = std::exchange(m_spare, {});
                }
                target.spare = true;
            }
            s = DK_Write_File(messageID, 0, &target, FileObjToMedia);
            if (s != DK_NORMAL_COMPLETION && target.folderGone) {
                // removed since an earlier image of the association made it (a disk clean-up)
                m_lastSeriesFolder.clear();
                m_storageFolderMade = false;
                if (MakeStorageFolder()) s = DK_Write_File(messageID, 0, &target, FileObjToMedia);
            }
            if (s != DK_NORMAL_COMPLETION)
                KV_LOG("%s: Unable to DK_Write_File(MessageID = %d, file name = %s). Error message = %s.", kName,
                       messageID, fileName.c_str(), DK_Error_Message(s));
        }
        if (s == DK_NORMAL_COMPLETION && m_partial) {
            m_partial = false;
            s = dicora::DKI_Continue_Read_Message_To_Held_Stream(m_associationID, &messageID, &target, StreamToMedia,
                                                                 ReleaseHeld);
            if (s != DK_NORMAL_COMPLETION) {
                KV_LOG("%s: Unable to DK_Continue_Read_Message_To_Stream(AssociationID = %d, file name = %s). Error "
                       "message = %s.",
                       kName, m_associationID, fileName.c_str(), DK_Read_Failure_Message(s));
                messageID = -1;  // freed with the association
            } else if (!target.failed && !target.walk->Whole()) {
                target.cutShort = true;
                target.failed = true;
            } else if (!target.failed && !CloseTarget(target)) {
                target.error = errno;
                KV_LOG("CStoreRoot::FileObjToMedia: Unable to write data to file.");
                target.failed = true;
            }
        }
    } catch (...) {
        KV_LOG("%s: Exception! Error Code = %d.", kName, errno);
        s = DK_CANNOT_COMPLY;
    }
    if (s == DK_NORMAL_COMPLETION && !target.failed && target.unnamed) {
        // whole: named by LinkWhole once the journal has noted it
        m_wholeFd = std::exchange(target.fd, -1);
        m_wholeSpare = std::move(target.spareName);
    }
    if (target.fd >= 0) ::close(target.fd);
    if (s == DK_NORMAL_COMPLETION && !target.failed) m_temporary = target.temporary;
    else if (s == DK_NORMAL_COMPLETION) s = DK_CANNOT_COMPLY;
    if (s != DK_NORMAL_COMPLETION) {
        if (!target.temporary.empty()) ::unlink(target.temporary.c_str());
        m_lastToolkitStatus = s;
        m_writeError = target.error;
        m_encapsulated = target.encapsulated;
        m_cutShort = target.cutShort;
    }
    return s;
}

std::uint16_t CStoreRoot::LinkWhole(StoreJournal& journal, const std::string& fileName) {
    const int fd = std::exchange(m_wholeFd, -1);
    const std::string spare = std::exchange(m_wholeSpare, {});
    m_temporary.clear();
    // In the series' folder, where it was made, it takes its final name at once; the journal
    // notes the file first, so a kill in between leaves a line of a file that is not there,
    // which the recovery passes over.
    const std::size_t slash = fileName.rfind('/');
    const bool here = spare.compare(0, slash + 1, fileName, 0, slash + 1) == 0 &&
                      spare.find('/', slash + 1) == std::string::npos;
    if (here) {
        if (!journal.Answering({}, fileName)) {
            ::close(fd);
            return JournalRefusal(fileName);
        }
        if (LinkUnnamed(fd, fileName)) {
            if (::close(fd) == 0) return 0;
            const int error = errno;
            ::unlink(fileName.c_str());
            KV_LOG("%s: Unable to write %s (error %d).", kSCPStore, fileName.c_str(), error);
            return kStatusProcessingFailure;
        }
    }
    // Elsewhere, or the name is taken (an older copy, which it replaces) or its folder gone: a
    // temporary name, moved after the answer as a named spare is.
    const std::string named = m_storageFolder + "/" + fileName.substr(slash + 1) + m_partSuffix;
    bool linked = false;
    for (const std::string* name : {&spare, &named}) {
        if ((linked = LinkUnnamed(fd, *name))) {
            m_temporary = *name;
            break;
        }
    }
    if (!linked && errno == ENOENT) {
        // both folders removed since (a disk clean-up)
        m_lastSeriesFolder.clear();
        m_storageFolderMade = false;
        if (MakeStorageFolder() && (linked = LinkUnnamed(fd, named))) m_temporary = named;
    }
    if (!linked) {
        const int error = errno;
        KV_LOG("%s: Unable to link the file of %s (error %d).", kSCPStore, fileName.c_str(), error);
        ::close(fd);
        return error == ENOSPC || error == EDQUOT ? kStatusOutOfResources : kStatusProcessingFailure;
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(m_temporary.c_str());
        m_temporary.clear();
        KV_LOG("%s: Unable to write %s (error %d).", kSCPStore, fileName.c_str(), error);
        return kStatusProcessingFailure;
    }
    if (journal.Answering(m_temporary, fileName)) return 0;
    ::unlink(m_temporary.c_str());
    return JournalRefusal(fileName);
}

bool CStoreRoot::CreateSavingFolder(const char* studyUID, const char* seriesUID, const char* sopUID,
                                    std::string& fileName) {
    static const char* const kName = "CStoreRoot::CreateSavingFolder";
    // every component must be a UID before anything is made on disk
    for (const char* part : {studyUID, seriesUID}) {
        if (!*part || !IsSUIDValid(part)) {
            KV_LOG("%s: Unable to MakeDICOMPath(%s).", kName, (m_storageFolder + "/" + part).c_str());
            return false;
        }
    }
    if (!*sopUID || !IsSUIDValid(sopUID)) {
        KV_LOG("%s: Unable to IsSUIDValid(%s).", kName, sopUID);
        return false;
    }
    // the series folders are made when the answered file goes to them
    if (!MakeStorageFolder()) return false;
    // built in place: a chain of + makes a string for each step
    const std::size_t study = std::strlen(studyUID), series = std::strlen(seriesUID), sop = std::strlen(sopUID);
    fileName.clear();
    fileName.reserve(m_storageFolder.size() + study + series + sop + 7);
    fileName.append(m_storageFolder).append(1, '/').append(studyUID, study).append(1, '/').append(seriesUID, series);
    fileName.append(1, '/').append(sopUID, sop).append(".dcm", 4);
    return true;
}

bool CStoreRoot::MakeStorageFolder() {
    if (m_storageFolderMade) return true;
    std::error_code ec;
    std::filesystem::create_directories(m_storageFolder, ec);
    m_storageFolderMade = !ec;
    if (ec) KV_LOG("CStoreRoot::CreateSavingFolder: Unable to make %s (%s).", m_storageFolder.c_str(), ec.message().c_str());
    return m_storageFolderMade;
}

// `series` is <Storage Dir>/<study>/<series>, both already checked to be UIDs.
bool CStoreRoot::MakeSavingFolders(const std::string& series) {
    std::string study = std::filesystem::path(series).parent_path().string();
    for (const std::string& folder : {study, series}) {
        if (!MakeDICOMPath(folder)) {
            KV_LOG("CStoreRoot::CreateSavingFolder: Unable to MakeDICOMPath(%s).", folder.c_str());
            return false;
        }
    }
    return true;
}

bool CStoreRoot::ViewerRunning() {
    // the key the association opened (set before its filer starts), else a look of its own
    int pid = 0;
    if (!m_queueSettings) {
        pid = sitebase::GetRegLocalMachineInt("KorviaPID", 0);
    } else {
        if (!m_viewerWatch || m_viewerWatch->Changed())
            m_viewerPID = sitebase::GetRegLocalMachineInt(m_queueSettings, "KorviaPID", 0);
        pid = m_viewerPID;
    }
    return pid > 0 && (::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM);
}

void CStoreRoot::WriteToSOPQueue(const StudySavingInfo& info) {
    for (int attempt = 1; attempt <= 10; ++attempt) {
        if (sitebase::SOPQueue::WriteToSOPQueue(info.studyInstanceUID, info.seriesInstanceUID, info.sopInstanceUID,
                                                sitebase::SOP_SOURCE_RECEIVED))
            return;
        if (attempt == 10) break;
        sitebase::Log(" CStoreRoot::WriteToSOPQueue : Retrying...", sitebase::PROCESS);
        std::this_thread::sleep_for(std::chrono::milliseconds(1000));
    }
    sitebase::Log(" CStoreRoot::WriteToSOPQueue : SOP Queue full", sitebase::PROCESS);
}

void CStoreRoot::UpdateQueue(sitebase::QUEUEITEM* item, StoreQueueStatus status, const StudySavingInfo* info,
                             const char* message, int images) {
    if (!item || !info) return;
    using sitebase::CQueueManager;
    // the association's item goes from study to study: a new study's entry starts with none of
    // the counts or the message of the one before
    if (std::strncmp(item->szIdentifier, info->studyInstanceUID, sizeof item->szIdentifier - 1) != 0) {
        item->nImageCount = 0;
        item->nSeriesCount = 0;
        item->szMessage[0] = '\0';
    }
    CopyField(item->szType, sizeof item->szType, "Receive");
    CopyField(item->szIdentifier, sizeof item->szIdentifier, info->studyInstanceUID);
    const char* remote = m_info ? m_info->RemoteApplicationTitle : "";
    CopyField(item->szFromTo, sizeof item->szFromTo, remote);
    CopyField(item->szPatientID, sizeof item->szPatientID, info->patientID);
    CopyField(item->szPatientName, sizeof item->szPatientName, info->patientName);
    CopyField(item->szStudyDate, sizeof item->szStudyDate, info->studyDate);
    if (item->szIdentifier[0] == '\0') return;  // no study to file it under
    // adds the study's entry unless it is there; `slot` tells a new one
    int slot = -1;
    CQueueManager::Add(item, &slot);
    // A retrieve that failed or was cancelled while its last images still came keeps saying so,
    // with its own reason: the association that breaks with it says nothing more.
    auto retrieveEnded = [&] {
        if (slot >= 0) return false;
        sitebase::QUEUEITEM shared{};
        const int at = CQueueManager::FindItem(item);
        return at >= 0 && CQueueManager::GetItem(at, &shared) && std::strcmp(shared.szStatus, "Failed") == 0 &&
               IsRetrieveEndText(std::string_view(shared.szMessage, ::strnlen(shared.szMessage, sizeof shared.szMessage)));
    };
    switch (status) {
    case StoreQueueImageStored:
        CQueueManager::IncrementImages(item, images);
        // an entry added just now took its status and peer from the item
        if ((slot < 0 || std::strcmp(item->szStatus, "Active") != 0) && !retrieveEnded())
            CQueueManager::SetStatus(item, "Active");
        if (slot < 0 || std::strcmp(item->szFromTo, remote) != 0) CQueueManager::SetFromTo(item, remote);
        if (m_newImageEvent) m_newImageEvent->Pulse();
        break;
    case StoreQueueAssociationEnded:
        CQueueManager::IncrementSeries(item, 1);
        if (!retrieveEnded()) CQueueManager::SetStatus(item, "Idle");
        break;
    case StoreQueueFailed: {
        const bool told = retrieveEnded();
        CQueueManager::SetStatus(item, "Failed");
        if (message && *message && !told) CQueueManager::SetMessage(item, message);
        break;
    }
    }
}

struct CStoreRoot::HeldAudit {
    std::uint32_t eventCode = 0;
    std::vector<audit::AuditLog::ObjectTexts> entries;
};

void CStoreRoot::WriteToAuditor(std::uint32_t eventCode, const StudySavingInfo& info) {
    std::string study = info.studyInstanceUID;
    std::string name = info.patientName, id = info.patientID, accession = info.accessionNumber;
    // compared as received: the conversion (with the association's one language) is done only
    // for an entry that is written
    if (!m_lastStudy.empty() && study == m_lastStudy && name == m_lastPatientName && id == m_lastPatientID &&
        accession == m_lastAccession)
        return;
    m_lastStudy = study;
    m_lastPatientName = name;
    m_lastPatientID = id;
    m_lastAccession = accession;
    if (!m_auditor || !m_auditor->auditLog) return;
    name = sitebase::CStringsConvHelper::ConvertToUnicode(name, m_language);
    id = sitebase::CStringsConvHelper::ConvertToUnicode(id, m_language);
    accession = sitebase::CStringsConvHelper::ConvertToUnicode(accession, m_language);
    HeldAudit single;
    HeldAudit& held = m_heldAudit ? *m_heldAudit : single;
    if (!held.entries.empty() && held.eventCode != eventCode) SendHeldAudit();
    held.eventCode = eventCode;
    held.entries.push_back({std::move(study), std::move(accession), std::move(id), std::move(name)});
    if (!m_heldAudit) {
        m_heldAudit = &single;
        SendHeldAudit();
        m_heldAudit = nullptr;
    }
}

void CStoreRoot::SendHeldAudit() {
    if (!m_heldAudit || m_heldAudit->entries.empty()) return;
    HeldAudit& held = *m_heldAudit;
    try {
        std::lock_guard<std::mutex> hold(m_auditor->lock);
        m_auditor->auditLog->WriteLogEntries(held.eventCode, held.entries);
    } catch (const audit::KorviaException& e) {
        std::string text = "CStoreRoot::WriteToAuditor : Auditor for KorviaServer failed.";
        if (!e.GetMessage().empty()) text += "\n" + e.GetMessage();
        if (!e.GetDetail().empty()) text += "\n" + e.GetDetail() + "\n";
        sitebase::Log(text, sitebase::PROCESS);
    }
    held.entries.clear();
}

void CStoreRoot::FreeMessage() {
    if (m_messageID <= 0) return;
    int id = m_messageID;
    if (DK_Free_Message(&m_messageID) != DK_NORMAL_COMPLETION)
        KV_LOG("%s: Unable to DK_Free_Message(MessageID = %d).", kSCPStore, id);
    m_messageID = -1;
}

int CStoreRoot::ReadNext(int& command, bool& failed) {
    if (m_associationTimeout <= 0) {
        m_associationTimeout = sitebase::GetRegLocalMachineInt("DICOM Association Timeout", 1);
        if (m_associationTimeout <= 0) m_associationTimeout = 300;
    }
    int timeout = m_associationTimeout;
    for (int waited = 0;;) {
        if (m_waitWatch && m_waitWatch(true)) {
            KV_LOG("%s: The association(ID = %d) waiting for a request gives its place to a new one: aborted.",
                   kSCPStore, m_associationID);
            int association = m_associationID;
            DK_Abort_Association(&association);
            m_associationGone = true;
            return 0;
        }
        int message = -1;
        char* service = nullptr;
        unsigned short cmd = 0;
        bool dropped = false;
        DK_STATUS s = ReadRequest(m_associationID, 1, message, service, cmd, m_partial, dropped);
        if (dropped) {
            m_lastToolkitStatus = s;
            failed = true;
            m_associationGone = true;
            return 0;
        }
        if (s == DK_NORMAL_COMPLETION) {
            if (m_waitWatch) m_waitWatch(false);
            if (m_loggingLevel > 2)
                KV_LOG("%s: DK_Read_Message(AssociationID = %d, MessageID = %d, serviceName = %s, command = %d).",
                       kSCPStore, m_associationID, message, service ? service : "", cmd);
            m_messageID = message;
            m_serviceName = service;
            command = cmd;
            return 1;
        }
        if (s == DK_TIMEOUT) {
            if (++waited < timeout) continue;
            KV_LOG("%s : Failed to DK_Read_Message(AssociationID = %d, ...). Timeout = %d", kSCPStore, m_associationID,
                   timeout);
            return 0;
        }
        if (s == DK_ASSOCIATION_CLOSED) {
            if (m_loggingLevel >= 3) KV_LOG("%s: An association(ID = %d) is closed!", kSCPStore, m_associationID);
            m_associationGone = true;
            return 0;
        }
        m_lastToolkitStatus = s;
        failed = true;
        m_associationGone = true;  // dropped by the toolkit, or aborted here
        if (s == DK_ASSOCIATION_ABORTED || s == DK_NETWORK_SHUT_DOWN) {
            KV_LOG("%s: An association(ID= %d) is shut down or aborted!", kSCPStore, m_associationID);
        } else {
            KV_LOG("%s: Unable to DK_Read_Message(AssociationID = %d, ...). Error message = %s.", kSCPStore,
                   m_associationID, DK_Read_Failure_Message(s));
            int association = m_associationID;
            DK_Abort_Association(&association);
        }
        return 0;
    }
}

DK_STATUS CStoreRoot::ReadRequest(int associationID, int timeout, int& message, char*& serviceName,
                                  unsigned short& command, bool& partial, bool& dropped) {
    dropped = false;
    DK_STATUS s = DK_Read_Message_To_Tag(associationID, timeout, kBeforePixelData, &message, &serviceName, &command);
    while (s == DK_INVALID_MESSAGE_RECEIVED && message > 0) {
        // a request whose data set arrived whole but does not decode (cut inside an element's
        // header, a sequence left open, a length beyond its end): "Cannot understand", and the
        // association goes on
        const std::string why = DK_Read_Failure_Message(s);
        KV_LOG("%s: The data set of a request (command = %d) does not decode%s: refused as not understood.", kSCPStore,
               command, why == DK_Error_Message(s) ? "" : (" (" + why + ")").c_str());
        int response = -1;
        DK_STATUS answered = DK_Open_Empty_Message(&response);
        if (answered == DK_NORMAL_COMPLETION)
            answered = DK_Set_Service_Command(response, serviceName ? serviceName : "", command | 0x8000);
        if (answered == DK_NORMAL_COMPLETION)
            answered = DK_Send_Response_Message(associationID, kStatusCannotUnderstand, response);
        if (response > 0) DK_Free_Message(&response);
        DK_Free_Message(&message);
        message = -1;
        if (answered != DK_NORMAL_COMPLETION) {
            KV_LOG("%s: Unable to answer the request(AssociationID = %d). Error message = %s.", kSCPStore,
                   associationID, DK_Error_Message(answered));
            return answered;
        }
        s = DK_Read_Message_To_Tag(associationID, timeout, kBeforePixelData, &message, &serviceName, &command);
    }
    partial = s == DK_NORMAL_COMPLETION && HasDataSet(message);
    if (!partial || command == kCStoreRq) return s;
    // other services take their message whole
    partial = false;
    s = DK_Continue_Read_Message(associationID, &message);
    if (s != DK_NORMAL_COMPLETION) {
        KV_LOG("%s: Unable to DK_Continue_Read_Message(AssociationID = %d). Error message = %s.", kSCPStore,
               associationID, DK_Read_Failure_Message(s));
        message = -1;  // freed with the association the read dropped
        dropped = true;
    }
    return s;
}

bool CStoreRoot::SameInstance(const StudySavingInfo& saving) {
    char affected[65] = {};
    if (DK_Get_Value_To_String(m_messageID, 0x00001000, sizeof affected, affected) != DK_NORMAL_COMPLETION) return true;
    if (std::strcmp(affected, saving.sopInstanceUID) == 0) return true;
    KV_LOG("%s: The request's Affected SOP Instance UID (%s) is not the data set's SOP Instance UID (%s).", kSCPStore,
           affected, saving.sopInstanceUID);
    return false;
}

bool CStoreRoot::PlaceFile(const std::string& fileName) {
    std::string series = FolderOf(fileName);
    // A series this association has not placed a file in yet is mostly a new one (a new
    // study's first image): its folders are made before the move, not after a failed one. Its
    // later files move at once: images of several series come mixed on an association, and
    // making a folder that is already there still waits for every other writer in its parent.
    // One removed since by a disk clean-up is made again when the move finds it missing.
    if (m_temporary.empty()) {  // linked in its place already
        m_lastSeriesNew = false;
        m_lastSeriesFolder = std::move(series);
        return true;
    }
    bool made = false;
    const bool fresh = !m_placedSeries.contains(series);
    if (fresh) {
        if (m_placedSeries.size() >= 256) m_placedSeries.clear();
        made = MakeSavingFolders(series);
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        // the finished file replaces an older one of the same name in one step
        if (::rename(m_temporary.c_str(), fileName.c_str()) == 0) {
            m_lastSeriesNew = fresh;
            m_placedSeries.insert(series);
            m_lastSeriesFolder = std::move(series);
            return true;
        }
        if (errno != ENOENT || attempt > 0 || made || !MakeSavingFolders(series)) break;
    }
    m_lastSeriesFolder.clear();
    KV_LOG("%s: Unable to move %s to %s (error %d); the journal puts it there at the next start.", kSCPStore,
           m_temporary.c_str(), fileName.c_str(), errno);
    return false;
}

void CStoreRoot::MakeSpare(StoreJournal& journal) {
    if (m_spareFd >= 0 || !m_storageFolderMade || m_partSuffix.empty()) return;
    // named apart from every instance's temporary file ('-' is in no UID), and never an old one
    static std::atomic<unsigned> serial{0};
    // beside the last image: the next one mostly goes to the same series, and a rename within
    // one folder does not wait for the renames of the other associations between folders
    const std::string& folder = m_lastSeriesFolder.empty() ? m_storageFolder : m_lastSeriesFolder;
    std::string name = folder + "/spare-" + std::to_string(++serial) + ".dcm" + m_partSuffix;
    if (!journal.Writing(folder)) return;
    // Once a series has its second image its next ones mostly follow: the spare is made
    // unnamed, which holds no lock on the folder while a free inode is looked for, and is
    // linked at its place when whole, with no rename. After a series' first image (a study of
    // one image) a named one costs less: the next image mostly goes elsewhere.
    int fd = -1;
    bool unnamed = false;
    if (!m_lastSeriesNew && !m_lastSeriesFolder.empty() && !g_noUnnamed.load(std::memory_order_relaxed)) {
        fd = ::open(folder.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0644);
        unnamed = fd >= 0;
        if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR)) g_noUnnamed.store(true, std::memory_order_relaxed);
    }
    if (fd < 0) fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        journal.Filed();
        return;
    }
    m_spareFd = fd;
    m_spare = std::move(name);
    m_spareUnnamed = unnamed;
}

void CStoreRoot::DropSpare(StoreJournal* journal) {
    if (m_spareFd < 0) return;
    ::close(std::exchange(m_spareFd, -1));
    if (!m_spareUnnamed) ::unlink(m_spare.c_str());
    m_spare.clear();
    if (journal) journal->Filed();
}

std::uint16_t CStoreRoot::StoreRequest(StudySavingInfo& saving, StoreJournal& journal, std::string& fileName) {
    std::memset(&saving, 0, sizeof saving);
    TRANSFER_SYNTAX syntax{};
    DK_STATUS s = DK_Get_Message_Transfer_Syntax(m_messageID, &syntax);
    if (s != DK_NORMAL_COMPLETION) {
        KV_LOG("%s: Unable to DK_Get_Message_Transfer_Syntax(MessageID = %d). Error message = %s.", kSCPStore,
               m_messageID, DK_Error_Message(s));
        m_lastToolkitStatus = s;
        return kStatusProcessingFailure;
    }
    if (m_partial && syntax == DEFLATED_EXPLICIT_LITTLE_ENDIAN) {
        // the rest would arrive inflated: such a file is written from the whole object
        m_partial = false;
        if ((s = DK_Continue_Read_Message(m_associationID, &m_messageID)) != DK_NORMAL_COMPLETION) {
            m_lastToolkitStatus = s;
            m_messageID = -1;  // freed with the association
            m_associationGone = true;
            return kStatusProcessingFailure;
        }
    }
    if (GetSavingInfo(saving) != DK_NORMAL_COMPLETION) return kStatusInvalidDataSet;
    if (m_peerRefused) {
        KV_LOG("%s : The calling AE %s is not a known remote AE: storage refused.", kSCPStore,
               m_info->RemoteApplicationTitle);
        return kStatusNotAuthorized;
    }
    if (GetSuspendReceiveOperationsReg()) {
        KV_LOG("%s: Unable to SCPStore. Out of Resources.", kSCPStore);
        m_suspended = true;
        return kStatusOutOfResources;
    }
    // PS3.4 B.2.3 has no status of its own for this; dcmtk answers it as a data set that does
    // not match the request too
    if (!SameInstance(saving)) return kStatusInvalidDataSet;
    // Pixels that the negotiated syntax cannot carry: the SCP cannot understand the data set
    // (PS3.4 B.2.3 "Cannot understand", C000), though it matches its SOP class.
    if (!m_partial && NativeSyntax(syntax) && EncapsulatedPixels(m_messageID, BigEndianSyntax(syntax))) {
        KV_LOG("%s: Encapsulated pixel data in a native transfer syntax (%s): refused.", kSCPStore,
               GetSyntaxDescription(syntax));
        return kStatusCannotUnderstand;
    }
    if (!CreateSavingFolder(saving.studyInstanceUID, saving.seriesInstanceUID, saving.sopInstanceUID, fileName))
        return kStatusProcessingFailure;
    if (!journal.Writing(m_storageFolder)) return JournalRefusal(fileName);
    bool spareHeld = m_spareFd >= 0;
    DK_STATUS written = WriteToMedia(fileName, m_messageID, syntax, saving);
    if (spareHeld && m_spareFd < 0) journal.Filed();  // the spare's own entry: it is this image's file now
    if (written == DK_NORMAL_COMPLETION && m_wholeFd >= 0) {
        std::uint16_t linked = LinkWhole(journal, fileName);
        if (linked != 0) journal.Filed();  // never stored
        return linked;
    }
    if (written == DK_NORMAL_COMPLETION) {
        if (journal.Answering(m_temporary, fileName)) return 0;
        ::unlink(m_temporary.c_str());
        journal.Filed();  // never stored
        return JournalRefusal(fileName);
    }
    journal.Filed();  // never stored
    if (m_messageID < 0) m_associationGone = true;
    if (m_encapsulated) {
        KV_LOG("%s: Encapsulated pixel data in a native transfer syntax (%s): refused.", kSCPStore,
               GetSyntaxDescription(syntax));
        return kStatusCannotUnderstand;
    }
    if (m_cutShort) {
        // PS3.4 B.2.3 "Cannot understand": its elements do not add up to what arrived
        KV_LOG("%s: The data set of %s ends inside an element or with an item, sequence or fragment list left open: "
               "refused.",
               kSCPStore, saving.sopInstanceUID);
        return kStatusCannotUnderstand;
    }
    if (m_writeError == ENOSPC || m_writeError == EDQUOT) {
        KV_LOG("%s: Unable to SCPStore. Out of Resources (no space left for %s).", kSCPStore, fileName.c_str());
        return kStatusOutOfResources;
    }
    return kStatusProcessingFailure;
}

bool CStoreRoot::Refuse(std::uint16_t status) {
    // the answer may only follow the whole request
    if (m_partial && !DrainMessage()) {
        m_associationGone = true;
        return false;
    }
    bool sent = m_serviceName && SendResponseMessage(m_serviceName, status, nullptr, nullptr) == DK_NORMAL_COMPLETION;
    FreeMessage();
    return sent;
}

std::uint16_t CStoreRoot::SCPStore(int applicationID, int associationID, int messageID, const char* serviceName,
                                   DK_Assoc_Info* info) {
    if (applicationID <= 0 || associationID <= 0 || messageID <= 0 || !info || !m_library) {
        KV_LOG("%s: Unable to SCPStore. Wrong parameters.", kSCPStore);
        return kStatusProcessingFailure;
    }
    m_applicationID = applicationID;
    m_associationID = associationID;
    m_partSuffix.clear();  // made with the association's ID at its first file
    m_messageID = messageID;
    m_serviceName = serviceName;
    m_info = info;
    m_lastToolkitStatus = DK_NORMAL_COMPLETION;
    m_partial = m_firstPartial;  // the first message may come read up to its pixel data
    m_firstPartial = false;
    m_associationGone = false;
    m_suspended = false;

    std::uint16_t status = 0;
    StudySavingInfo saving{};
    sitebase::QUEUEITEM item{};
    // storage is open to any peer unless the site restricts it to the Server table's entities
    m_peerRefused = false;
    if (GetStoreFromKnownAEsOnlyReg()) {
        std::unique_ptr<sitebase::CDatabase> own;
        if (!m_database) own.reset(sitebase::OpenDatabase());
        m_peerRefused = !IsKnownPeer(m_database ? m_database : own.get(), *info);
    }
    try {
        sitebase::CQueueManager queue;
        UpdaterPool::Lease index(UpdaterPool::Shared(), sitebase::GetConnectionString(true, false));
        // before the filer: its last images are filed (and settled here) before the journal goes
        StoreJournal journal(associationID);
        m_queueSettings = Settings();
        if (m_queueSettings && !m_viewerWatch) m_viewerWatch = std::make_unique<KeyChangeWatch>(m_queueSettings->Folder());
        // opened once for the association: creating and dropping it for every new study costs
        // more than filing a small object
        std::optional<platform::NamedEvent> newStudyEvent;
        ReturnedObjects returned;  // before the filer, which gives to it till its end
        // the index reads the stored object itself: the file holds just what it holds
        StoredImageFiler filer([&](std::vector<StoredImageFiler::Stored>& batch) {
            std::vector<studyindex::DatabaseUpdater::StoredFile> files(batch.size());
            for (std::size_t i = 0; i < batch.size(); ++i) {
                files[i].fileID = batch[i].object;
                files[i].path = batch[i].fileName;
                files[i].keepObject = true;
            }
            HeldAudit audited;
            m_heldAudit = &audited;
            struct Release {
                HeldAudit*& held;
                ~Release() { held = nullptr; }
            } release{m_heldAudit};
            try {
                if (!index.FileShared(files, m_applicationID)) {
                    if (studyindex::DatabaseUpdater* updater = index.Get())
                        updater->UpdateDatabase(files, m_applicationID, true);
                }
            } catch (const std::exception&) {
                // each entry says it was not indexed
            }
            for (const StoredImageFiler::Stored& stored : batch) returned.Give(stored.object);
            const bool viewer = ViewerRunning();
            int studyImages = 0;  // of the study of the images before, not yet in its queue entry
            for (std::size_t i = 0; i < batch.size(); ++i) {
                const StudySavingInfo& stored = batch[i].info;
                bool indexed = files[i].indexed;
                if (!indexed) {
                    index.Discard();
                    KV_LOG("%s: Unable to UpdateDatabase(filename = %s, applicationID = %d).", kSCPStore,
                           batch[i].fileName.c_str(), m_applicationID);
                } else {
                    journal.Filed();  // an image not indexed stays in the journal for the next start
                }
                if (indexed && files[i].DoesAddNewStudy()) {
                    if (!newStudyEvent)
                        newStudyEvent = platform::NamedEvent::Create("Global\\NewStudyEvent", platform::EventReset::Auto);
                    if (newStudyEvent) newStudyEvent->Pulse();
                }
                if (viewer) WriteToSOPQueue(stored);
                // the queue entry of a study takes its images of the batch in one update
                ++studyImages;
                if (i + 1 == batch.size() ||
                    std::strcmp(batch[i + 1].info.studyInstanceUID, stored.studyInstanceUID) != 0) {
                    UpdateQueue(&item, StoreQueueImageStored, &stored, nullptr, studyImages);
                    studyImages = 0;
                }
                WriteToAuditor(audit::kAuditEventImport, stored);
            }
            SendHeldAudit();
        });
        unsigned short command = kCStoreRq;
        for (;;) {
            if (command == kCStoreRq) {
                std::string fileName;
                std::uint16_t refusal = StoreRequest(saving, journal, fileName);
                if (refusal == 0) {
                    bool answered = SendResponseMessage(m_serviceName, 0, saving.sopClassUID, saving.sopInstanceUID) ==
                                    DK_NORMAL_COMPLETION;
                    // placed and filed even when the answer did not go out: the file is whole;
                    // one that cannot be placed stays in the journal
                    if (PlaceFile(fileName)) {
                        // the index needs no pixels: they are let go here, where the next image reuses them
                        DK_Delete_Attribute(m_messageID, 0x7FE00010);
                        filer.Push(std::move(fileName), saving, m_messageID);
                        m_messageID = -1;
                    }
                    if (!answered) {
                        status = kStatusProcessingFailure;
                        break;
                    }
                    MakeSpare(journal);
                    returned.Free(2);  // one an image, and the odd one more to catch up
                } else {
                    // a refused image gets its answer and the association goes on
                    status = refusal;
                    if (m_associationGone) break;
                    if (!Refuse(refusal)) {
                        status = kStatusProcessingFailure;
                        break;
                    }
                    if (m_suspended) break;  // the association is aborted after its answer
                }
            } else if (command == kCEchoRq) {
                // a verification on the storage association is answered as such
                if (!CEchoCommand(m_applicationID).ProcessCECHORQ(m_associationID, m_serviceName)) {
                    status = kStatusProcessingFailure;
                    break;
                }
            } else if (!m_otherMessages ||
                       !m_otherMessages(m_associationID, m_messageID, m_serviceName ? m_serviceName : "", command)) {
                KV_LOG("%s: Unable to serve command 0x%04x (service %s) on association %d.", kSCPStore, command,
                       m_serviceName ? m_serviceName : "", m_associationID);
                status = kStatusProcessingFailure;
                break;
            }
            FreeMessage();
            int next = 0;
            bool failed = false;
            if (ReadNext(next, failed) != 1) {
                if (failed) status = kStatusProcessingFailure;
                break;
            }
            command = static_cast<unsigned short>(next);
        }
        if (m_partial && !m_associationGone && !DrainMessage()) m_associationGone = true;
        FreeMessage();
        DropSpare(&journal);
    } catch (const std::exception&) {
        KV_LOG("%s: Exception. Error code = %d.", kSCPStore, errno);
        if (status == 0) status = kStatusProcessingFailure;
    }
    // no association outlives its provider: one the peer did not end (a time-out, an ending
    // failure, suspended receiving) is aborted, or its connection would stay open for good
    if (!m_associationGone) {
        int association = m_associationID;
        DK_STATUS s = DK_Abort_Association(&association);
        if (s != DK_NORMAL_COMPLETION && s != DK_INVALID_ASSOCIATION_ID)
            KV_LOG("%s: Unable to DK_Abort_Association(AssociationID = %d). Error message = %s.", kSCPStore,
                   m_associationID, DK_Error_Message(s));
        m_associationGone = true;
    }
    if (status == 0) {
        UpdateQueue(&item, StoreQueueAssociationEnded, &saving, nullptr);
    } else {
        // a request this thread failed to read is told by what was wrong with its data
        std::string message = m_suspended     ? "Suspend DICOM Receive Operation!"
                              : m_peerRefused ? "The calling AE is not a known remote AE."
                                              : std::string(DK_Read_Failure_Message(m_lastToolkitStatus)).substr(0, 255);
        UpdateQueue(&item, StoreQueueFailed, &saving, message.c_str());
    }
    return status;
}

}  // namespace korvia::studyservices
