/*
 * Works on the X desktop through Xlib, over the connection Qt already holds. The public functions
 * fetch that connection with DesktopDisplay and give an empty or false result when there is none.
 * Searches run on a list that TopWindows takes at that moment, so a window in it may be gone by
 * the time it is used. The ids returned by HideShownWindowsTitled are what ShowHiddenWindow and
 * DesktopWindowExists take.
 */
#include "Desktop.h"

#include <QGuiApplication>
#include <QtGui/qguiapplication_platform.h>

#include <algorithm>
#include <functional>
#include <vector>

// Last: its macros (None, Bool, Status) would spoil Qt's headers.
#include <X11/XKBlib.h>
#include <X11/Xatom.h>
#include <X11/Xutil.h>

namespace korvia::viewer::app {

namespace {

// The connection belongs to Qt and must not be closed here. It is null without an application
// object or when Qt runs on another platform than X11.
Display* DesktopDisplay() {
    auto* x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    return x11 ? x11->display() : nullptr;
}

std::string WindowTitle(Display* display, Window window) {
    // The toolkit's UTF-8 title first, the plain one of older programs after it.
    const Atom name = XInternAtom(display, "_NET_WM_NAME", False), utf8 = XInternAtom(display, "UTF8_STRING", False);
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::string title;
    // The length counts 32-bit units, so at most 4096 bytes of a title are read. The type is
    // checked because a missing or differently typed property also returns Success.
    if (XGetWindowProperty(display, window, name, 0, 1024, False, utf8, &type, &format, &count, &after, &data) == Success &&
        data && type == utf8)
        title.assign(reinterpret_cast<char*>(data), count);
    if (data) XFree(data);
    if (title.empty()) {
        char* plain = nullptr;
        if (XFetchName(display, window, &plain) && plain) title = plain;
        if (plain) XFree(plain);
    }
    return title;
}

std::optional<pid_t> WindowProcess(Display* display, Window window) {
    // True asks for the atom only if it exists: when nobody has created it, no window can carry
    // the property.
    const Atom pidAtom = XInternAtom(display, "_NET_WM_PID", True);
    if (!pidAtom) return std::nullopt;
    Atom type = 0;
    int format = 0;
    unsigned long count = 0, after = 0;
    unsigned char* data = nullptr;
    std::optional<pid_t> pid;
    if (XGetWindowProperty(display, window, pidAtom, 0, 1, False, XA_CARDINAL, &type, &format, &count, &after, &data) == Success &&
        data && count == 1 && format == 32)
        pid = static_cast<pid_t>(*reinterpret_cast<unsigned long*>(data));
    if (data) XFree(data);
    return pid;
}

std::optional<Window> OwnerOf(Display* display, Window window) {
    Window owner = 0;
    if (!XGetTransientForHint(display, window, &owner) || owner == 0) return std::nullopt;
    return owner;
}

struct TopWindow {
    Window window;
    // Viewable means mapped with its ancestors mapped too, so a window inside an unmapped frame
    // counts as not shown.
    bool shown;
    std::string title;
    std::optional<Window> owner;  // a dialog's window
};

// The programs' top-level windows, bottom to top: the root's children, and theirs under a window
// manager, which puts the programs' windows in frames of its own.
std::vector<TopWindow> TopWindows(Display* display) {
    std::vector<TopWindow> tops;
    std::function<void(Window, int)> walk = [&](Window parent, int depth) {
        Window root = 0, up = 0, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(display, parent, &root, &up, &children, &count)) return;
        for (unsigned int i = 0; i < count; ++i) {
            XWindowAttributes attributes;
            // Override-redirect windows, such as pop-up menus and tooltips, are passed over
            // together with what they contain.
            if (!XGetWindowAttributes(display, children[i], &attributes) || attributes.override_redirect) continue;
            TopWindow top{children[i], attributes.map_state == IsViewable, WindowTitle(display, children[i]),
                          OwnerOf(display, children[i])};
            // A window with a title or an owner is taken and not searched further. One with
            // neither is treated as a frame and entered, down to the third level below the root.
            if (!top.title.empty() || top.owner) tops.push_back(std::move(top));
            else if (depth < 2) walk(children[i], depth + 1);
        }
        if (children) XFree(children);
    };
    walk(DefaultRootWindow(display), 0);
    return tops;
}

}  // namespace

LockKeyStates ReadLockKeyStates() {
    LockKeyStates states;
    Display* display = DesktopDisplay();
    if (!display) return states;
    // By the indicators' names: their positions differ between keymaps.
    auto on = [display](const char* name) {
        // An atom that does not exist means no keymap names such an indicator, and the key reads
        // as off.
        const Atom atom = XInternAtom(display, name, True);
        Bool lit = False;
        return atom != 0 && XkbGetNamedIndicator(display, atom, nullptr, &lit, nullptr, nullptr) && lit;
    };
    states.caps = on("Caps Lock");
    states.num = on("Num Lock");
    states.scroll = on("Scroll Lock");
    return states;
}

// The lowest match in the stacking order decides. If that window does not tell its process, the
// result is empty and the search does not go on.
std::optional<pid_t> FindShownWindowProcess(const std::string& title) {
    Display* display = DesktopDisplay();
    if (!display) return std::nullopt;
    for (const TopWindow& top : TopWindows(display))
        if (top.shown && top.title == title) return WindowProcess(display, top.window);
    return std::nullopt;
}

std::vector<unsigned long> HideShownWindowsTitled(const std::string& prefix) {
    std::vector<unsigned long> hidden;
    Display* display = DesktopDisplay();
    // Every title begins with the empty string, so an empty prefix would hide every titled window.
    if (!display || prefix.empty()) return hidden;
    const std::vector<TopWindow> tops = TopWindows(display);
    for (const TopWindow& dump : tops) {
        if (!dump.shown || dump.title.rfind(prefix, 0) != 0) continue;
        // The pointers refer into tops, which must stay unchanged while they are in use.
        std::vector<const TopWindow*> owned{&dump};
        auto holds = [&owned](Window w) {
            return std::any_of(owned.begin(), owned.end(), [w](const TopWindow* t) { return t->window == w; });
        };
        // Until nothing new turns up: an owned window may own further ones.
        for (bool grew = true; grew;) {
            grew = false;
            for (const TopWindow& top : tops)
                if (top.owner && holds(*top.owner) && !holds(top.window)) {
                    owned.push_back(&top);
                    grew = true;
                }
        }
        // Windows are hidden in the reverse of the order found. If the window owns A and A owns B,
        // owned holds window, A, B, and they go as B, A, window.
        for (auto it = owned.rbegin(); it != owned.rend(); ++it) {
            const Window w = (*it)->window;
            // A dialog whose own title has the prefix turns up twice, as a match and as an owned
            // window; it is hidden and listed once.
            if (!(*it)->shown || std::find(hidden.begin(), hidden.end(), w) != hidden.end()) continue;
            XUnmapWindow(display, w);
            hidden.push_back(w);
        }
    }
    // Xlib buffers requests; the flush sends the unmaps now and not at some later call.
    XFlush(display);
    return hidden;
}

bool DesktopWindowExists(unsigned long window) {
    Display* display = DesktopDisplay();
    XWindowAttributes attributes;
    return display && window && XGetWindowAttributes(display, window, &attributes);
}

bool ShowHiddenWindow(unsigned long window) {
    if (!DesktopWindowExists(window)) return false;
    Display* display = DesktopDisplay();
    // Mapping also raises, so when several windows are shown again, the last one ends on top.
    XMapRaised(display, window);
    XFlush(display);
    return true;
}

}  // namespace korvia::viewer::app
