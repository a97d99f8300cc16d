#include "CompactionWatcher.h"

#include "korvia/platform/NamedEvent.h"

namespace korvia::console {

CompactionWatcher::CompactionWatcher(std::function<void()> onSignal) {
    auto event = platform::NamedEvent::Create("Global\\ServiceConsoleCompactDatabase", platform::EventReset::Auto);
    if (!event) return;
    watching_ = true;
    thread_ = std::thread([this, onSignal = std::move(onSignal), event = std::move(*event)]() mutable {
        while (!stop_) {
            auto result = event.Wait(std::chrono::milliseconds(1000));
            if (result == platform::WaitResult::Signaled) {
                onSignal();
                return;
            }
            if (result == platform::WaitResult::Failed) return;
        }
    });
}

CompactionWatcher::~CompactionWatcher() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
}

}  // namespace korvia::console
