// ChatRelayHost: the collaboration process. Brings its parts up in order, serves the chat
// window's sockets from the start, and logs on to the XMPP server once an account is set.
#include <csignal>

#include <chrono>
#include <optional>
#include <thread>

#include "korvia/platform/CommandLine.h"
#include "korvia/platform/NamedEvent.h"
#include "korvia/relay/Dispatcher.h"
#include "korvia/relay/Keys.h"
#include "korvia/relay/Log.h"
#include "korvia/relay/NamedPipeManager.h"
#include "korvia/relay/Relay.h"
#include "korvia/relay/Server.h"
#include "korvia/relay/Settings.h"

namespace {

void OnSignal(int) { korvia::relay::Relay::StopFlag() = true; }

}  // namespace

int main(int argc, char** argv) {
    using namespace korvia::relay;
    if (argc > 1) {
        korvia::platform::ReportUnknownOption(argv[0], argv[1], "usage: ChatRelayHost\n");
        return korvia::platform::kUsageExitCode;
    }
    using namespace std::chrono_literals;
    std::signal(SIGTERM, OnSignal);
    std::signal(SIGINT, OnSignal);
    std::signal(SIGPIPE, SIG_IGN);

    Log::Initialize();
    Log::SetLogLevel(Settings::Get("LogLevel", "Error"));
    if (!DatabaseManager::Initialize()) Log::Do(kError, "main", "The study index cannot be reached.");
    MessageDispatcher::Initialize();
    NamedPipeManager::Initialize();
    if (!RSAKeyManager::Initialize()) {
        Log::Do(kError, "main", "No key pair could be made; the process ends.");
        return 2;
    }

    auto stopEvent = korvia::platform::NamedEvent::Open("KorviaRelayonStopEvent");
    auto stoppedEvent = korvia::platform::NamedEvent::Open("KorviaRelayonStoppedEvent");

    Log::Do(kTrace, "main", "Starting named pipe threads.");
    NamedPipeManager::StartThreads();

    bool activated = Settings::Get("DisableLogon", 0) != 1;
    std::string user = Settings::Get("AccountUsername", "");
    std::string password = Settings::GetProtected("AccountPassword", "");
    std::string server = Settings::Get("XmppServerAddress", "");
    std::string bot = Settings::Get("XmppBot", "");
    if (user.empty() || password.empty() || server.empty() || bot.empty()) activated = false;

    if (!activated) {
        Log::Do(kError, "main",
                "Account not activated. Please activate an account via the Roamdesk's Account tab to continue.");
        while (!Relay::StopFlag()) {
            if (stopEvent) {
                if (stopEvent->Wait(1000ms) == korvia::platform::WaitResult::Signaled) Relay::Shutdown();
            } else {
                std::this_thread::sleep_for(200ms);
            }
        }
        MessageDispatcher::Shutdown();
        NamedPipeManager::Shutdown();
        if (stoppedEvent) stoppedEvent->Set();
        return 0;
    }
    KorviaXMPPServer::Instance().start(user, password, server, bot);
    return 0;
}
