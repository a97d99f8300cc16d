// Byte-stream queues between processes: a rendezvous block per listener, a block per connection.
#include "korvia/general/ShmQueue.h"

#include <poll.h>
#include <strings.h>
#include <sys/eventfd.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "korvia/platform/KeyStore.h"

#include "Handles.h"
#include "SharedObjects.h"
#include "ShmQueueLayout.h"

using namespace korvia::general;

namespace {

// Listener and Connecting are the two ends of a rendezvous block, the second only for the length
// of a connect call. Server and Client are the two ends of a connection.
enum class Kind { Listener, Connecting, Server, Client };

}  // namespace

// One process's end of a block with two rings. It writes to out and reads from in, and the peer
// has the same rings swapped. waitMask, eventMask and pending of a side are kept in the ring that
// side writes: ours in out, the peer's in in. The named mutex guards both rings and their flags.
struct ShmQueue {
    // Zero once ShmQueueDestroy has begun tearing the queue down, which tells the watcher to stop.
    std::uint32_t tag = 0;
    Kind kind = Kind::Client;
    std::unique_ptr<Segment> mapping;
    RingHeader* out = nullptr;
    RingHeader* in = nullptr;
    std::unique_ptr<NamedMutex> mutex;
    // This side waits on the own events and sets the peer ones. The event pair reports pending
    // events, the select pair wakes ShmQueueSelect.
    std::unique_ptr<NamedEvent> peerEvent, ownEvent, peerSelect, ownSelect;
    std::thread watcher;
    bool watcherRunning = false;
    std::unique_ptr<NamedEvent> processWait;
    int wakeFd = -1;  // wakes the watcher while it watches the client process
    char name[16] = {};
};

namespace {

unsigned char* ringData(RingHeader* r) { return reinterpret_cast<unsigned char*>(r) + kRingData; }

// Both positions and the fill level start at zero; only the capacity is set.
void initRing(RingHeader* r, std::uint32_t capacity) { *r = RingHeader{0, 0, 0, capacity, 0, 0, 0, 0, 0, 0}; }

// The peer shares these words: a header that does not fit its ring is refused, never followed.
bool sane(const RingHeader* r, std::uint32_t capacity) {
    // Positions wrap to start on reaching end, so with capacity 8 they lie in 0..7 while used may
    // be 0..8. The added (end == 0) lets a ring of capacity 0 pass with its positions at 0.
    return r->start == 0 && r->end == capacity && r->read < r->end + (r->end == 0) &&
           r->write < r->end + (r->end == 0) && r->used <= r->end;
}

std::uint32_t capacityOf(const ShmQueue* q, const RingHeader* r) {
    if (q->kind == Kind::Listener || q->kind == Kind::Connecting) return kRendezvousRing;
    (void)r;
    // Taken from the size of this process's mapping and not from the shared header, so sane() has
    // an independent value to compare with. A mapping of 8276 bytes gives (8276 - 84) / 2 = 4096
    // for each ring.
    return static_cast<std::uint32_t>((q->mapping->size() - 84) / 2);
}

ShmQueue* live(ShmQueue* h) { return Checked<ShmQueue>(h, GEN_TAG_SHMQUEUE); }

// Some ends lack an event: a listener has no peerSelect and a connecting queue no ownSelect.
void set(const std::unique_ptr<NamedEvent>& e) {
    if (e) e->Set();
}

// Raises `bits` in a side's pending events, setting its event when none were pending.
void raise(std::uint32_t& pending, std::uint32_t bits, const std::unique_ptr<NamedEvent>& event) {
    if (!bits) return;
    // The caller holds the queue's mutex. Bits that join others still pending do not set the event
    // again; it is still set from the first one until ShmQueueEnumEvents clears both.
    std::uint32_t before = pending;
    pending |= bits;
    if (before == 0) set(event);
}

// Holds the queue's mutex for a scope. ok() also checks both ring headers, so it must be true
// before a ring is touched. When only that check fails, the lock is still held and the destructor
// releases it.
class Locked {
public:
    explicit Locked(ShmQueue* q) : q_(q), ok_(q->mutex->Lock()) {}
    ~Locked() {
        if (ok_) q_->mutex->Unlock();
    }
    bool ok() const { return ok_ && sane(q_->out, capacityOf(q_, q_->out)) && sane(q_->in, capacityOf(q_, q_->in)); }
    void unlock() {
        if (ok_) q_->mutex->Unlock();
        // Keeps the destructor from unlocking a second time if the scope ends before relock().
        ok_ = false;
    }
    void relock() { ok_ = q_->mutex->Lock(); }

private:
    ShmQueue* q_;
    bool ok_;
};

std::string prefixFor(const char* name) { return std::string("OsmirShmInit") + name; }

// Name "log" with index 3 gives "OsmirShmlog03". The buffer suffices: 8 fixed characters, at most
// 15 of the name and 11 of an int.
std::string connectionPrefix(const char* name, int index) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, "OsmirShm%s%02d", name, index);
    return buffer;
}

// 15 characters and the closing zero fill ShmQueue::name exactly.
bool validName(const char* name) { return name && std::strlen(name) <= 15; }

// The watcher must have been joined before this: it polls wakeFd, and destroying a joinable
// std::thread ends the program.
void release(ShmQueue* q) {
    if (q->wakeFd >= 0) ::close(q->wakeFd);
    delete q;
}

// Thread of a server queue. It waits until the client has announced its pid, then until that
// process ends, and closes the connection for this side. ShmQueueDestroy can stop it at either
// wait.
void watch(ShmQueue* q) {
    if (q->processWait->WaitFor(NamedEvent::kInfinite) == NamedEvent::Wait::Failed) return;
    if (!q->mutex->Lock()) return;
    // The event comes from the client or from ShmQueueDestroy; a zero tag means the latter.
    if (q->tag == 0) {
        set(q->ownEvent);
        q->mutex->Unlock();
        return;
    }
    // The client stores its pid at the start of the connection block under this mutex, before it
    // sets the event.
    std::uint32_t pid = *static_cast<std::uint32_t*>(q->mapping->data());
    int pidfd = pid ? static_cast<int>(::syscall(SYS_pidfd_open, static_cast<pid_t>(pid), 0)) : -1;
    bool gone = pid && pidfd < 0 && errno == ESRCH;  // ended (and reaped) before it could be watched
    q->mutex->Unlock();
    // Without a pidfd for any other reason the thread ends, and the connection goes on without
    // notice of the client's death.
    if (pidfd < 0 && !gone) return;
    if (pidfd >= 0) {
        // A pidfd becomes readable when its process ends; wakeFd becomes readable when
        // ShmQueueDestroy writes to it.
        pollfd fds[2] = {{pidfd, POLLIN, 0}, {q->wakeFd, POLLIN, 0}};
        while (::poll(fds, 2, -1) < 0 && errno == EINTR) {
        }
        ::close(pidfd);
    }
    if (!q->mutex->Lock()) return;
    // poll may have returned because of ShmQueueDestroy, so the tag is read again under the mutex.
    if (q->tag == 0) {
        set(q->ownEvent);
        q->mutex->Unlock();
        return;
    }
    // The client process has ended: the connection is closed for this side.
    q->watcherRunning = false;
    // Bytes already in the ring can still be read, since ShmQueueRemove looks at used before
    // closed.
    q->in->closed = 1;
    q->out->closed = 1;
    // Frees a reader waiting on the empty ring. ShmQueueSelect takes the cleared bit as its sign
    // that reading is possible.
    if (q->in->used == 0 && (q->out->waitMask & SHMQ_SELECT_READ)) {
        set(q->ownSelect);
        q->out->waitMask &= ~std::uint32_t{SHMQ_SELECT_READ};
    }
    if (q->out->eventMask & SHMQ_FD_CLOSE) raise(q->out->pending, SHMQ_FD_CLOSE, q->ownEvent);
    q->mutex->Unlock();
}

// In these names 1 belongs to the connecting side and 2 to the listening or accepting side, so the
// opener waits on event1 and sets event2.
struct Objects {
    std::unique_ptr<NamedMutex> mutex;
    std::unique_ptr<NamedEvent> event1, event2, ievent1, ievent2;
};

// A rendezvous has no IEvent1, hence the flag. Each Open of a missing object waits about a second
// before it gives up.
bool openObjects(const std::string& p, Objects& o, bool withIEvent1) {
    o.mutex = NamedMutex::Open(p + "Mutex");
    o.event1 = NamedEvent::Open(p + "Event1");
    o.event2 = NamedEvent::Open(p + "Event2");
    o.ievent2 = NamedEvent::Open(p + "IEvent2");
    if (withIEvent1) o.ievent1 = NamedEvent::Open(p + "IEvent1");
    return o.mutex && o.event1 && o.event2 && o.ievent2 && (!withIEvent1 || o.ievent1);
}

// Called once the queue is complete, because the tag and the registration are what make the handle
// usable.
ShmQueue* finish(ShmQueue* q) {
    q->tag = GEN_TAG_SHMQUEUE;
    RegisterHandle(q);
    return q;
}

}  // namespace

extern "C" {

ShmQueue* ShmQueueListen(const char* name) {
    if (!validName(name)) return nullptr;
    std::string p = prefixFor(name);
    auto q = std::make_unique<ShmQueue>();
    q->kind = Kind::Listener;
    // The objects exist before the block is visible, so a client that finds the block finds them.
    q->mutex = NamedMutex::Create(p + "Mutex");
    // Automatic reset: each answer wakes one connecting client. Event2 is manual and stays set
    // until the pending events are fetched.
    q->peerEvent = NamedEvent::Create(p + "Event1", false);
    q->ownEvent = NamedEvent::Create(p + "Event2", true);
    q->ownSelect = NamedEvent::Create(p + "IEvent2", true);
    if (!q->mutex || !q->peerEvent || !q->ownEvent || !q->ownSelect) return nullptr;
    // Held while the block appears, so a client that finds it at once has to wait with its request
    // until this side is set up.
    if (!q->mutex->Lock()) return nullptr;
    q->mapping = Segment::Create(p, kRendezvousSize, [](void* data) {
        auto* bytes = static_cast<unsigned char*>(data);
        // The first ring carries answers to clients, the second their requests.
        initRing(reinterpret_cast<RingHeader*>(bytes), kRendezvousRing);
        initRing(reinterpret_cast<RingHeader*>(bytes + kRendezvousQ), kRendezvousRing);
    });
    if (!q->mapping) {  // another listener holds the name
        q->mutex->Unlock();
        return nullptr;
    }
    auto* bytes = static_cast<unsigned char*>(q->mapping->data());
    q->out = reinterpret_cast<RingHeader*>(bytes);
    q->in = reinterpret_cast<RingHeader*>(bytes + kRendezvousQ);
    std::snprintf(q->name, sizeof q->name, "%s", name);
    q->mutex->Unlock();
    return finish(q.release());
}

ShmQueue* ShmQueueConnect(const char* name) { return ShmQueueConnectTimeout(name, SHMQ_CONNECT_DEFAULT_TIMEOUT); }

// Sends a request through the listener's block, waits for the connection index and ring size, then
// opens that connection and announces its pid. timeoutMs limits only the wait for the answer, not
// the waits inside the opens.
ShmQueue* ShmQueueConnectTimeout(const char* name, std::uint32_t timeoutMs) {
    if (!validName(name)) return nullptr;
    std::string p = prefixFor(name);
    auto r = std::make_unique<ShmQueue>();
    r->kind = Kind::Connecting;
    // Segment::Open does not retry, so a missing listener is reported at once.
    r->mapping = Segment::Open(p, kRendezvousSize);
    Objects ro;
    if (!r->mapping || !openObjects(p, ro, false)) return nullptr;
    auto* bytes = static_cast<unsigned char*>(r->mapping->data());
    r->out = reinterpret_cast<RingHeader*>(bytes + kRendezvousQ);
    r->in = reinterpret_cast<RingHeader*>(bytes);
    r->mutex = std::move(ro.mutex);
    r->peerEvent = std::move(ro.event2);
    r->ownEvent = std::move(ro.event1);
    r->peerSelect = std::move(ro.ievent2);
    // ShmQueueAdd and ShmQueueRemove check the handle, so this temporary queue needs a tag and a
    // registration too. The guard below is declared after r and thus unregisters it before it is
    // freed, on each way out.
    r->tag = GEN_TAG_SHMQUEUE;
    RegisterHandle(r.get());
    struct Unregister {
        ShmQueue* q;
        ~Unregister() { UnregisterHandle(q); }
    } unregister{r.get()};

    std::uint32_t request = 0, count = sizeof request;
    // The ring may take only part of the request; that counts as a failure.
    if (ShmQueueAdd(r.get(), &request, &count) != SHMQ_OK || count != sizeof request) return nullptr;
    if (r->ownEvent->WaitFor(timeoutMs) != NamedEvent::Wait::Signalled) return nullptr;
    std::uint32_t answer[2] = {};
    count = sizeof answer;
    if (ShmQueueRemove(r.get(), answer, &count) != SHMQ_OK || count != sizeof answer) return nullptr;
    int index = static_cast<int>(answer[0]);
    std::uint32_t ring = answer[1];

    std::string c = connectionPrefix(name, index);
    auto q = std::make_unique<ShmQueue>();
    q->kind = Kind::Client;
    q->mapping = Segment::Open(c, ConnectionSize(ring));
    Objects co;
    // The size must match exactly, not just suffice, since capacityOf derives the ring capacity
    // from it.
    if (!q->mapping || q->mapping->size() != ConnectionSize(ring) || !openObjects(c, co, true)) return nullptr;
    auto* block = static_cast<unsigned char*>(q->mapping->data());
    // Mirror of the server's assignment: the client writes ring B and reads ring A.
    q->out = reinterpret_cast<RingHeader*>(block + ConnectionB(ring));
    q->in = reinterpret_cast<RingHeader*>(block + kConnectionA);
    q->mutex = std::move(co.mutex);
    q->peerEvent = std::move(co.event2);
    q->ownEvent = std::move(co.event1);
    q->peerSelect = std::move(co.ievent2);
    q->ownSelect = std::move(co.ievent1);
    if (!q->mutex->Lock()) return nullptr;
    *reinterpret_cast<std::uint32_t*>(block) = static_cast<std::uint32_t>(::getpid());
    q->mutex->Unlock();
    auto processWait = NamedEvent::Open(c + "ProcessWaitEvent");
    if (!processWait) return nullptr;
    // Must follow the pid. A watcher that woke earlier would read 0 and stop watching.
    processWait->Set();
    return finish(q.release());
}

// Takes one waiting request, answers it and builds the connection under the given index. It does
// not wait: without a request the result is nullptr.
ShmQueue* ShmQueueAccept(ShmQueue* listener, int index, std::uint32_t ringSize) {
    ShmQueue* l = live(listener);
    // Ring offsets and sizes are 32-bit values, so the whole block must fit in that range.
    if (!l || l->kind != Kind::Listener || ConnectionSize(ringSize) > 0xFFFFFFFFull) return nullptr;
    std::uint32_t request = 0, count = sizeof request;
    if (ShmQueueRemove(l, &request, &count) != SHMQ_OK || count != sizeof request) return nullptr;
    std::uint32_t answer[2] = {static_cast<std::uint32_t>(index), ringSize};
    count = sizeof answer;
    if (ShmQueueAdd(l, answer, &count) != SHMQ_OK || count != sizeof answer) return nullptr;

    // The woken client reads its answer under this mutex, so it finds the connection made.
    if (!l->mutex->Lock()) return nullptr;
    // Declared before q, so on failure the unfinished connection is torn down before the mutex
    // lets the client look for it.
    struct Unlock {
        ShmQueue* l;
        ~Unlock() { l->mutex->Unlock(); }
    } unlock{l};
    // ShmQueueAdd signals only a peer that has set an event mask, which a connecting client does
    // not do, so its event is set here.
    l->peerEvent->Set();

    std::string c = connectionPrefix(l->name, index);
    auto q = std::make_unique<ShmQueue>();
    q->kind = Kind::Server;
    q->mutex = NamedMutex::Create(c + "Mutex");
    q->ownSelect = NamedEvent::Create(c + "IEvent2", true);
    q->peerSelect = NamedEvent::Create(c + "IEvent1", true);
    q->ownEvent = NamedEvent::Create(c + "Event2", true);
    // Manual reset, unlike Event1 of the rendezvous: it stays set while events are pending.
    q->peerEvent = NamedEvent::Create(c + "Event1", true);
    q->processWait = NamedEvent::Create(c + "ProcessWaitEvent", false);
    if (!q->mutex || !q->ownSelect || !q->peerSelect || !q->ownEvent || !q->peerEvent || !q->processWait)
        return nullptr;
    q->mapping = Segment::Create(c, ConnectionSize(ringSize), [ringSize](void* data) {
        auto* block = static_cast<unsigned char*>(data);
        initRing(reinterpret_cast<RingHeader*>(block + kConnectionA), ringSize);
        initRing(reinterpret_cast<RingHeader*>(block + ConnectionB(ringSize)), ringSize);
    });
    if (!q->mapping) return nullptr;
    auto* block = static_cast<unsigned char*>(q->mapping->data());
    q->out = reinterpret_cast<RingHeader*>(block + kConnectionA);
    q->in = reinterpret_cast<RingHeader*>(block + ConnectionB(ringSize));
    q->wakeFd = ::eventfd(0, EFD_CLOEXEC);
    if (q->wakeFd < 0) return nullptr;
    // Set before the thread starts, because the watcher takes a zero tag as the order to stop.
    // wakeFd has to exist by then as well.
    q->tag = GEN_TAG_SHMQUEUE;
    q->watcherRunning = true;
    ShmQueue* raw = q.get();
    q->watcher = std::thread(watch, raw);
    RegisterHandle(q.release());
    return raw;
}

// Marks both rings closed, tells the peer, stops the watcher and frees the queue. The peer can
// still read what is left in its ring.
int ShmQueueDestroy(ShmQueue* handle) {
    ShmQueue* q = live(handle);
    if (!q) return SHMQ_ERROR;
    UnregisterHandle(q);
    if (q->mutex->Lock()) {
        q->out->closed = 1;
        q->in->closed = 1;
        // A peer waiting to read an empty ring would otherwise sleep on, as no more data will
        // come.
        if (q->out->used == 0 && (q->in->waitMask & SHMQ_SELECT_READ)) {
            set(q->peerSelect);
            q->in->waitMask &= ~std::uint32_t{SHMQ_SELECT_READ};
        }
        if (q->in->eventMask & SHMQ_FD_CLOSE) raise(q->in->pending, SHMQ_FD_CLOSE, q->peerEvent);
        q->tag = 0;
        // The watcher may be at either of its two waits, so both the process-wait event and the
        // eventfd are used. The tag is already zero when it wakes.
        if (q->watcher.joinable()) {
            set(q->processWait);
            std::uint64_t one = 1;
            if (::write(q->wakeFd, &one, sizeof one) < 0) {
                // The watcher also ends on the process-wait event.
            }
        }
        q->mutex->Unlock();
    } else {
        q->tag = 0;  // under the lock otherwise: the watcher reads it there
    }
    // Joined only after the unlock: the watcher takes the same mutex before it ends, so joining
    // under it would deadlock.
    if (q->watcher.joinable()) q->watcher.join();
    release(q);
    return SHMQ_OK;
}

// Copies as much as fits and stores that number in *count, so SHMQ_OK can mean a partial write.
// SHMQ_FULL and SHMQ_CLOSED leave *count as it was.
int ShmQueueAdd(ShmQueue* handle, const void* data, std::uint32_t* count) {
    ShmQueue* q = live(handle);
    if (!q || !count || (*count && !data)) return SHMQ_ERROR;
    if (*count == 0) return SHMQ_OK;
    Locked lock(q);
    if (!lock.ok()) return SHMQ_ERROR;
    RingHeader* r = q->out;
    if (r->closed) return SHMQ_CLOSED;
    if (r->used == r->end - r->start) {
        // Makes the peer's next successful ShmQueueRemove raise SHMQ_FD_WRITE, if this side asked
        // for it.
        r->writerBlocked = 1;
        return SHMQ_FULL;
    }
    // The reader is told only when the ring stops being empty; while data remains, ShmQueueRemove
    // repeats the read event itself. Signalling before the copy is fine because the reader needs
    // the mutex.
    if (r->used == 0) {
        if (q->in->waitMask & SHMQ_SELECT_READ) {
            set(q->peerSelect);
            q->in->waitMask &= ~std::uint32_t{SHMQ_SELECT_READ};
        }
        raise(q->in->pending, q->in->eventMask & (SHMQ_FD_READ | SHMQ_FD_ACCEPT), q->peerEvent);
    }
    auto* src = static_cast<const unsigned char*>(data);
    std::uint32_t copied = 0, remaining = *count;
    while (remaining > 0 && r->used < r->end - r->start) {
        // Longest free run without a wrap. With capacity 8, read 3 and write 6, adding 4 bytes
        // copies 2 up to the end, wraps to 0 and copies the other 2, leaving write at 2 and used
        // at 7.
        std::uint32_t chunk = r->write >= r->read ? r->end - r->write : r->read - r->write;
        if (chunk > remaining) chunk = remaining;
        std::memcpy(ringData(r) + r->write, src + copied, chunk);
        copied += chunk;
        remaining -= chunk;
        r->write += chunk;
        r->used += chunk;
        if (r->write == r->end) r->write = r->start;
    }
    *count = copied;
    return SHMQ_OK;
}

// Takes up to *count bytes and stores how many it got. A closed ring is reported only once it is
// empty.
int ShmQueueRemove(ShmQueue* handle, void* buffer, std::uint32_t* count) {
    ShmQueue* q = live(handle);
    if (!q || !count || (*count && !buffer)) return SHMQ_ERROR;
    if (*count == 0) return SHMQ_OK;
    Locked lock(q);
    if (!lock.ok()) return SHMQ_ERROR;
    RingHeader* r = q->in;
    if (r->used == 0) {
        *count = 0;
        return r->closed ? SHMQ_CLOSED : SHMQ_EMPTY;
    }
    auto* dst = static_cast<unsigned char*>(buffer);
    std::uint32_t copied = 0, remaining = *count;
    while (remaining > 0 && r->used > 0) {
        // Equal positions mean a full ring here, since the loop excludes an empty one. With
        // capacity 8, read 6, write 2 and used 4, it copies 2 bytes, wraps, and copies 2 more.
        std::uint32_t chunk = r->write <= r->read ? r->end - r->read : r->write - r->read;
        if (chunk > remaining) chunk = remaining;
        std::memcpy(dst + copied, ringData(r) + r->read, chunk);
        copied += chunk;
        remaining -= chunk;
        r->read += chunk;
        r->used -= chunk;
        if (r->read == r->end) r->read = r->start;
        if (r->used == 0) {
            // Rewinding the empty ring gives the next write one unbroken run.
            r->read = r->write = r->start;
            break;
        }
    }
    // Raises the event for this side again, so a reader that took only a part is told about the
    // rest.
    if (r->used > 0) raise(q->out->pending, q->out->eventMask & (SHMQ_FD_READ | SHMQ_FD_ACCEPT), q->ownEvent);
    if (r->waitMask & SHMQ_SELECT_WRITE) {
        set(q->peerSelect);
        r->waitMask &= ~std::uint32_t{SHMQ_SELECT_WRITE};
    }
    // The flag is cleared even when the peer did not ask for write events; raise() then does
    // nothing.
    if (r->writerBlocked) {
        raise(r->pending, r->eventMask & SHMQ_FD_WRITE, q->peerEvent);
        r->writerBlocked = 0;
    }
    *count = copied;
    return SHMQ_OK;
}

// Reports which of the wanted directions are ready, waiting up to timeoutMs if none is. A timeout
// returns SHMQ_OK with mask and count at zero.
int ShmQueueSelect(ShmQueue* handle, std::uint32_t* mask, std::uint32_t timeoutMs, std::uint32_t* count) {
    ShmQueue* q = live(handle);
    if (!q || !mask || !count) return SHMQ_ERROR;
    std::uint32_t wanted = *mask & (SHMQ_SELECT_READ | SHMQ_SELECT_WRITE);
    *mask = 0;
    *count = 0;
    if (!wanted) return SHMQ_OK;
    Locked lock(q);
    if (!lock.ok()) return SHMQ_ERROR;
    auto readiness = [q, wanted] {
        std::uint32_t ready = 0;
        if ((wanted & SHMQ_SELECT_WRITE) && q->out->used < q->out->end - q->out->start && !q->out->closed)
            ready |= SHMQ_SELECT_WRITE;
        // A closed ring counts as readable, so the caller goes on to ShmQueueRemove and learns of
        // the close there. A closed ring is not writable.
        if ((wanted & SHMQ_SELECT_READ) && (q->in->used > 0 || q->in->closed)) ready |= SHMQ_SELECT_READ;
        return ready;
    };
    std::uint32_t ready = readiness();
    if (!ready && timeoutMs != 0) {
        if (!q->ownSelect) return SHMQ_ERROR;
        // Stored before the mutex is released, so a change by the peer right after that still sets
        // the event, which stays set until the wait begins.
        q->out->waitMask = wanted;
        lock.unlock();
        NamedEvent::Wait w = q->ownSelect->WaitFor(timeoutMs);
        if (w == NamedEvent::Wait::Failed) return SHMQ_ERROR;
        if (w == NamedEvent::Wait::TimedOut) return SHMQ_OK;
        lock.relock();
        if (!lock.ok()) return SHMQ_ERROR;
        // Whoever satisfies a wait clears its bit. With both bits wanted and only the write bit
        // left in waitMask, reading is ready.
        ready = wanted & ~q->out->waitMask;
        q->out->waitMask = 0;
        q->ownSelect->Reset();
    }
    *mask = ready;
    *count = ((ready & 1) ? 1u : 0u) + ((ready & 2) ? 1u : 0u);
    return SHMQ_OK;
}

int ShmQueueEventSelect(ShmQueue* handle, std::uint32_t mask) {
    ShmQueue* q = live(handle);
    if (!q) return SHMQ_ERROR;
    Locked lock(q);
    if (!lock.ok()) return SHMQ_ERROR;
    std::uint32_t old = q->out->eventMask;
    q->out->eventMask = mask;
    // Done before the raise below, which may set the event again. It applies only when none of the
    // pending events is still wanted.
    if (q->out->pending && !(q->out->pending & mask) && q->ownEvent) q->ownEvent->Reset();
    q->out->pending &= mask;
    // Only newly wanted events are checked against the present state, so data that already waits
    // is reported at once, and repeating the same mask raises nothing new.
    std::uint32_t fresh = mask & ~old, hold = 0;
    if ((fresh & SHMQ_FD_WRITE) && q->out->used < q->out->end - q->out->start && !q->out->closed) hold |= SHMQ_FD_WRITE;
    if (q->in->used > 0) hold |= fresh & (SHMQ_FD_READ | SHMQ_FD_ACCEPT);
    if (q->in->closed) hold |= fresh & SHMQ_FD_CLOSE;
    raise(q->out->pending, hold, q->ownEvent);
    return SHMQ_OK;
}

int ShmQueueEnumEvents(ShmQueue* handle, std::uint32_t* events) {
    ShmQueue* q = live(handle);
    if (!q || !events) return SHMQ_ERROR;
    Locked lock(q);
    if (!lock.ok()) return SHMQ_ERROR;
    *events = q->out->pending;
    // With pending back at zero, the next raise() sets the event again. Both are cleared under the
    // mutex so that no event is lost in between.
    q->out->pending = 0;
    if (q->ownEvent) q->ownEvent->Reset();
    return SHMQ_OK;
}

// The event still belongs to the queue, so the pointer is valid only until ShmQueueDestroy.
ShmQueueEvent* ShmQueueGetEvent(ShmQueue* handle) {
    ShmQueue* q = live(handle);
    return q ? reinterpret_cast<ShmQueueEvent*>(q->ownEvent.get()) : nullptr;
}

// Returns 0 when the event is set and 1 on timeout. The wait does not clear the event;
// ShmQueueEnumEvents does.
int ShmQueueWaitEvent(ShmQueueEvent* event, std::uint32_t timeoutMs) {
    if (!event) return SHMQ_ERROR;
    switch (reinterpret_cast<NamedEvent*>(event)->WaitFor(timeoutMs)) {
        case NamedEvent::Wait::Signalled: return 0;
        case NamedEvent::Wait::TimedOut: return 1;
        default: return SHMQ_ERROR;
    }
}

int ShmQueueEnabled(const char* name) {
    if (!name) return 0;
    try {
        auto key = korvia::platform::RegistryKey::Open(korvia::platform::Hive::LocalMachine,
                                                       "Software\\Halvren\\Swiftlane");
        if (!key) return 0;
        std::vector<std::pair<std::string, std::string>> values;
        for (const auto& [valueName, value] : key->Values()) {
            // Data is read into a 32-byte buffer: more than that reads as empty; texts end at their zero.
            std::string data = value.data.size() > 32 ? std::string() : value.data.substr(0, value.data.find('\0'));
            values.emplace_back(valueName, std::move(data));
        }
        return ShmQueueSwitch(values, name);
    } catch (const std::exception&) {
        return 0;  // no readable key store: the key is missing
    }
}

}  // extern "C"

// The value with the empty name must be "on" to enable queues at all, and an "off" under a queue's
// own name disables that one. Case is ignored in the data but not in the name.
int korvia::general::ShmQueueSwitch(const std::vector<std::pair<std::string, std::string>>& values,
                                    const std::string& queue) {
    if (values.empty()) return 0;
    bool defaultOn = false;
    for (const auto& [valueName, rawData] : values) {
        // Ends the scan, so the values after such a name do not count.
        if (valueName.size() > 15) break;
        // 32 characters without a zero pass ShmQueueEnabled but read as empty here.
        std::string data = rawData.size() > 31 ? std::string() : rawData;
        if (valueName.empty()) {
            if (::strcasecmp(data.c_str(), "on") != 0) return 0;
            defaultOn = true;
        } else if (valueName == queue && ::strcasecmp(data.c_str(), "off") == 0) {
            return 0;
        }
    }
    // Without a value of empty name the result is 0, whatever the others say.
    return defaultOn ? 1 : 0;
}
