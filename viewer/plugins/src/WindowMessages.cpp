#include "korvia/viewer/WindowMessages.h"

#include <deque>
#include <mutex>
#include <set>

namespace korvia::viewer {

namespace {

struct Windows {
    std::mutex lock;
    std::set<WindowHandle> live;
    std::deque<WindowMessage> queue;
    WindowHandle next = 0x1000;
    std::function<void()> hook;
};

Windows& State() {
    static Windows windows;
    return windows;
}

}  // namespace

WindowHandle CreateWindowHandle() {
    Windows& w = State();
    std::lock_guard<std::mutex> hold(w.lock);
    WindowHandle h = w.next++;
    w.live.insert(h);
    return h;
}

void DestroyWindowHandle(WindowHandle window) {
    Windows& w = State();
    std::lock_guard<std::mutex> hold(w.lock);
    w.live.erase(window);
    std::erase_if(w.queue, [window](const WindowMessage& m) { return m.window == window; });
}

bool IsWindow(WindowHandle window) {
    Windows& w = State();
    std::lock_guard<std::mutex> hold(w.lock);
    return w.live.count(window) != 0;
}

bool PostWindowMessage(WindowHandle window, unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    Windows& w = State();
    std::function<void()> hook;
    {
        std::lock_guard<std::mutex> hold(w.lock);
        if (!w.live.count(window)) return false;
        w.queue.push_back({window, message, wParam, lParam});
        hook = w.hook;
    }
    if (hook) hook();
    return true;
}

std::optional<WindowMessage> TakePostedMessage() {
    Windows& w = State();
    std::lock_guard<std::mutex> hold(w.lock);
    if (w.queue.empty()) return std::nullopt;
    WindowMessage m = w.queue.front();
    w.queue.pop_front();
    return m;
}

std::optional<WindowMessage> TakePostedMessage(WindowHandle window) {
    Windows& w = State();
    std::lock_guard<std::mutex> hold(w.lock);
    for (auto it = w.queue.begin(); it != w.queue.end(); ++it) {
        if (it->window != window) continue;
        WindowMessage m = *it;
        w.queue.erase(it);
        return m;
    }
    return std::nullopt;
}

void SetPostedMessageHook(std::function<void()> hook) {
    Windows& w = State();
    std::lock_guard<std::mutex> hold(w.lock);
    w.hook = std::move(hook);
}

}  // namespace korvia::viewer
