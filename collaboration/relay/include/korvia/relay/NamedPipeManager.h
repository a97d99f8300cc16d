// The chat window's two local sockets: requests come in on "KorviaXMPP" (each acknowledged
// "ACCEPT"), notifications go out one by one to the window's "KorviaXmppGUI". Only the same user
// or members of the korvia group may connect.
#pragma once

#include <chrono>

#include <string>
#include <vector>

namespace korvia::relay {

class NamedPipeManager {
public:
    static void Initialize();
    static void StartThreads();
    // Each pipe thread has `limit` to end; one that has not is given up.
    static void Shutdown(std::chrono::milliseconds limit = std::chrono::milliseconds(10000));
    // Queues a notification and returns at once.
    static void SendMessage(const std::string& text);
    // Carries out one request text.
    static void DispatchRequest(const std::string& text);
    // Takes what is queued (for tests that run without the send thread).
    static std::vector<std::string> TakeQueuedForTests();
};

}  // namespace korvia::relay
