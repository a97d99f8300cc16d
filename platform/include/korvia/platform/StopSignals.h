// SIGTERM and SIGINT as an orderly stop. Their default action ends a program on the spot, with
// its named objects left in /dev/shm and its sockets in <root>/run; a program that calls
// OnStopSignals first thing in main gets `stop` called on a thread of its own at each of them
// instead, and ends as it does when asked in its own way.
#pragma once

#include <functional>

namespace korvia::platform {

// Blocks the two signals in the calling thread, so in every thread it starts afterwards (a
// thread started before takes them and dies of them), and waits for them on a thread of its
// own. Programs it starts get them unblocked again (Process::Start).
void OnStopSignals(std::function<void()> stop);

}  // namespace korvia::platform
