// Threads kept for the next piece of work instead of ending with each one.
//
// The C library gives each thread a heap of its own, which outlives the thread and goes to the
// next new one. Work that comes and goes on new threads (an association, its filer) lands on
// whichever heap was given up last, so every heap grows to the largest mix of work it ever
// held, and a process that keeps freed memory (a high trim threshold) grows for a long time
// before it levels off. A kept thread keeps its heap and its stack: each heap serves one kind of
// work, and no thread is made or its stack faulted in for each piece.
#pragma once

#include <functional>
#include <memory>

namespace korvia::platform {

class KeptThreads {
public:
    // One body's run; join() waits until the body has returned.
    class Task {
    public:
        Task() = default;
        bool joinable() const { return static_cast<bool>(done_); }
        void join();

    private:
        friend class KeptThreads;
        struct Done;
        std::shared_ptr<Done> done_;
    };

    // Runs `body` on a kept thread that is idle, else on a new one; throws std::system_error when
    // no thread can be made, as std::thread does. A body that throws ends the program, as on a
    // std::thread.
    Task Run(std::function<void()> body);

    // How many threads are kept, busy or idle.
    int Threads() const;
    // At most `idle` threads are kept idle (every one unless set): one more ends as its work
    // does, and gives back the heap memory left free, so that a burst of work leaves no threads
    // nor heap behind.
    void KeepIdle(int idle);

    // One pool for each kind of work, so that a heap keeps serving one kind. Its destruction
    // waits for the bodies under way and ends every thread.
    KeptThreads();
    ~KeptThreads();
    KeptThreads(const KeptThreads&) = delete;
    KeptThreads& operator=(const KeptThreads&) = delete;

private:
    struct Worker;
    struct Pool;
    void Loop(Worker* worker);
    std::unique_ptr<Pool> pool_;
};

}  // namespace korvia::platform
