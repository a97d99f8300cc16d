// A helper process for the platform tests: writes keys, holds mutexes, waits on events and
// reports how it was started. The first argument names what to do.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

#include "TestPeer.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/platform/NamedEvent.h"
#include "korvia/platform/NamedMutex.h"
#include "korvia/platform/SharedMemory.h"

using namespace korvia::platform;
using korvia::test::IsWholePayload;
using korvia::test::PeerPayload;

namespace {

// Exit code 2 means that a call on the key failed, 3 that a value read back was torn or wrong.
int WriteKey(const std::string& path, const std::string& tag, int count) {
    auto key = RegistryKey::Create(Hive::LocalMachine, path);
    if (!key) return 2;
    for (int i = 0; i < count; ++i) {
        if (key->SetString(tag, PeerPayload(tag, i)) || key->SetString("shared", PeerPayload("shared", i))) return 2;
        auto own = key->GetString(tag);
        auto shared = key->GetString("shared");
        int n = -1;
        // Under its own tag the peer must read back the number it just wrote. "shared" may have
        // been overwritten by another writer meanwhile, so there any whole payload will do.
        if (!own || !IsWholePayload(*own, tag, &n) || n != i) return 3;
        if (!shared || !IsWholePayload(*shared, "shared")) return 3;
    }
    return 0;
}

// Ends by itself only when a call fails, and otherwise runs until it is killed. The body of 1 <<
// 18 = 262144 characters makes each write long.
int WriteForever(const std::string& path, const std::string& tag) {
    auto key = RegistryKey::Create(Hive::LocalMachine, path);
    if (!key) return 2;
    for (int i = 0;; ++i) {
        if (key->SetString(tag, PeerPayload(tag, i, 1 << 18))) return 2;
    }
}

int LockMutex(const std::string& name, const std::string& ready, const std::string& mode) {
    auto mutex = NamedMutex::Create(name);
    auto event = NamedEvent::Create(ready, EventReset::Manual);
    if (!mutex || !event) return 2;
    // An Abandoned result counts as a failure too, so the test must hand over a mutex in good
    // order.
    if (mutex->Lock() != WaitResult::Signaled) return 3;
    // Set after the lock is held: the test takes this event as proof of that.
    event->Set();
    if (mode == "hold") {
        // pause() returns after a handled signal, hence the loop.
        for (;;) ::pause();
    }
    // std::exit runs the exit handlers and static destructors, which the _exit below skips. The
    // mutex is unlocked first, so what remains is an open handle and not a held lock.
    if (mode == "leak") {
        mutex->Unlock();
        new NamedMutex(std::move(*mutex));  // a handle never closed, as kept by an object never destroyed
        std::exit(0);
    }
    ::_exit(0);  // dies holding the mutex
}

// The exit code is the result: 0 released, 1 timed out, 2 for anything else, including an event
// that does not exist.
int WaitEvent(const std::string& name, int timeoutMs) {
    auto event = NamedEvent::Open(name);
    if (!event) return 2;
    switch (event->Wait(std::chrono::milliseconds(timeoutMs))) {
        case WaitResult::Signaled: return 0;
        case WaitResult::TimedOut: return 1;
        default: return 2;
    }
}

int Report(int argc, char** argv) {
    std::ofstream out(argv[2]);
    for (int i = 0; i < argc; ++i) out << "arg=" << argv[i] << "\n";
    // Keeps a variable that is missing apart from one that is set but empty.
    const char* value = std::getenv("KORVIA_TEST_VALUE");
    out << "env=" << (value ? value : "(unset)") << "\n";
    out << "cwd=" << std::filesystem::current_path().string() << "\n";
    return 7;
}

int WriteShared(const std::string& name, size_t size, const std::string& text) {
    auto block = SharedMemory::Open(name, size, OpenMode::OpenExisting);
    // The size is checked before the copy, which writes no terminator.
    if (!block || text.size() > size) return 2;
    std::memcpy(block->Data(), text.data(), text.size());
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    // 100 stands for a wrong command line and is used by none of the commands.
    if (argc < 2) return 100;
    std::string what = argv[1];
    if (what == "write-key" && argc == 5) return WriteKey(argv[2], argv[3], std::atoi(argv[4]));
    if (what == "write-forever" && argc == 4) return WriteForever(argv[2], argv[3]);
    if (what == "lock-mutex" && argc == 5) return LockMutex(argv[2], argv[3], argv[4]);
    if (what == "wait-event" && argc == 4) return WaitEvent(argv[2], std::atoi(argv[3]));
    // Takes any number of further arguments, since echoing them is its purpose; the other commands
    // need an exact count.
    if (what == "report" && argc >= 3) return Report(argc, argv);
    if (what == "sleep" && argc == 3) {
        std::this_thread::sleep_for(std::chrono::milliseconds(std::atoi(argv[2])));
        return 0;
    }
    if (what == "shm-write" && argc == 5) return WriteShared(argv[2], std::strtoul(argv[3], nullptr, 10), argv[4]);
    return 100;
}
