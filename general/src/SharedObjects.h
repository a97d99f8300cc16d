// Named shared memory, mutexes and events between processes of one data root.
// Names are prefixed with a hash of the data root so two roots never meet. Objects are open to
// owner and group only (0660, group korvia when it exists). A process that holds an object keeps
// a shared flock on it, so an object nobody holds any more (its creators died) is seen as stale
// and replaced instead of blocking the name forever.
#pragma once

#include <pthread.h>

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace korvia::general {

// "/kv-<hash of the data root>-<name>", with bytes outside [A-Za-z0-9_.-] written as %XX.
std::string SharedName(std::string_view name);

// A mapped shared-memory object.
class Segment {
public:
    // Creates the object, runs `init` on its zeroed bytes and only then makes it visible under its
    // name. nullptr when a live object of that name exists or on failure.
    static std::unique_ptr<Segment> Create(std::string_view name, std::size_t size,
                                           const std::function<void(void*)>& init);
    // Opens an existing object of at least `minSize` bytes; nullptr when there is none.
    static std::unique_ptr<Segment> Open(std::string_view name, std::size_t minSize);
    ~Segment();
    Segment(const Segment&) = delete;
    Segment& operator=(const Segment&) = delete;

    void* data() const { return data_; }
    std::size_t size() const { return size_; }

private:
    Segment(std::string name, int fd, void* data, std::size_t size) : name_(std::move(name)), fd_(fd), data_(data), size_(size) {}
    std::string name_;
    int fd_;
    void* data_;
    std::size_t size_;
};

// A process-shared robust mutex. A holder that died leaves it usable, not locked forever.
class NamedMutex {
public:
    // Opens the live mutex of that name or makes a new one.
    static std::unique_ptr<NamedMutex> Create(std::string_view name);
    static std::unique_ptr<NamedMutex> Open(std::string_view name);
    bool Lock();
    void Unlock();

private:
    explicit NamedMutex(std::unique_ptr<Segment> s) : segment_(std::move(s)) {}
    std::unique_ptr<Segment> segment_;
};

// A manual- or auto-reset event.
class NamedEvent {
public:
    enum class Wait { Signalled, TimedOut, Failed };
    static constexpr std::uint32_t kInfinite = 0xFFFFFFFFu;

    static std::unique_ptr<NamedEvent> Create(std::string_view name, bool manualReset);
    static std::unique_ptr<NamedEvent> Open(std::string_view name);
    void Set();
    void Reset();
    Wait WaitFor(std::uint32_t milliseconds);

private:
    explicit NamedEvent(std::unique_ptr<Segment> s) : segment_(std::move(s)) {}
    std::unique_ptr<Segment> segment_;
};

// Locks a robust mutex; a dead owner's lock is taken over. False when the mutex is unusable.
bool LockRobust(pthread_mutex_t* mutex);

}  // namespace korvia::general
