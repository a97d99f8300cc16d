#include "korvia/platform/AsideRuns.h"

namespace korvia::platform {

AsideRuns::~AsideRuns() {
    for (auto& [thread, done] : runs_) thread.join();
}

void AsideRuns::JoinEnded() {
    std::erase_if(runs_, [](auto& run) {
        if (!*run.second) return false;
        run.first.join();
        return true;
    });
}

AsideRuns::Done AsideRuns::Start(std::function<void()> step) {
    JoinEnded();
    auto done = std::make_shared<std::atomic<bool>>(false);
    runs_.emplace_back(std::thread([step = std::move(step), done] {
                           step();
                           *done = true;
                       }),
                       done);
    return done;
}

}  // namespace korvia::platform
