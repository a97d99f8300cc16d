#include "korvia/platform/InputIdle.h"

#include <elf.h>
#include <poll.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <xcb/xcb.h>

#include <array>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvia::platform {
namespace {

// The libraries a program with windows is built on.
constexpr std::array<std::string_view, 9> kWindowLibraries = {
    "libX11.so", "libxcb.so", "libwayland-client.so", "libQt5Gui.so", "libQt6Gui.so",
    "libgtk-3.so", "libgtk-4.so", "libgdk-3.so", "libSDL2",
};

// The DT_NEEDED names of a 64-bit ELF file, from its dynamic section.
std::vector<std::string> NeededLibraries(const std::string& file) {
    std::vector<std::string> names;
    std::ifstream in(file, std::ios::binary);
    auto read = [&in](uint64_t at, void* to, std::size_t n) {
        in.seekg(static_cast<std::streamoff>(at));
        return static_cast<bool>(in.read(static_cast<char*>(to), static_cast<std::streamsize>(n)));
    };
    Elf64_Ehdr header;
    if (!read(0, &header, sizeof header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(Elf64_Shdr))
        return names;
    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        Elf64_Shdr dynamic;
        if (!read(header.e_shoff + i * sizeof dynamic, &dynamic, sizeof dynamic) || dynamic.sh_type != SHT_DYNAMIC)
            continue;
        Elf64_Shdr strings;
        if (dynamic.sh_link >= header.e_shnum ||
            !read(header.e_shoff + dynamic.sh_link * sizeof strings, &strings, sizeof strings))
            return names;
        for (uint64_t at = 0; at + sizeof(Elf64_Dyn) <= dynamic.sh_size; at += sizeof(Elf64_Dyn)) {
            Elf64_Dyn entry;
            if (!read(dynamic.sh_offset + at, &entry, sizeof entry) || entry.d_tag == DT_NULL) break;
            if (entry.d_tag != DT_NEEDED || entry.d_un.d_val >= strings.sh_size) continue;
            char name[256] = {};
            in.clear();
            in.seekg(static_cast<std::streamoff>(strings.sh_offset + entry.d_un.d_val));
            in.read(name, sizeof name - 1);
            in.clear();
            names.emplace_back(name);
        }
        break;
    }
    return names;
}

struct Free {
    void operator()(void* p) const { std::free(p); }
};
template <typename T>
using Reply = std::unique_ptr<T, Free>;

xcb_atom_t Intern(xcb_connection_t* c, const char* name) {
    Reply<xcb_intern_atom_reply_t> r(
        xcb_intern_atom_reply(c, xcb_intern_atom(c, 0, static_cast<uint16_t>(std::strlen(name)), name), nullptr));
    return r ? r->atom : static_cast<xcb_atom_t>(XCB_ATOM_NONE);
}

struct Atoms {
    xcb_atom_t pid, wmState, changeState, netState, maxVert, maxHorz;
};

std::optional<uint32_t> CardinalProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t name, xcb_atom_t type) {
    Reply<xcb_get_property_reply_t> r(xcb_get_property_reply(c, xcb_get_property(c, 0, w, name, type, 0, 1), nullptr));
    if (!r || r->format != 32 || xcb_get_property_value_length(r.get()) < 4) return std::nullopt;
    return *static_cast<uint32_t*>(xcb_get_property_value(r.get()));
}

bool HasProperty(xcb_connection_t* c, xcb_window_t w, xcb_atom_t name) {
    Reply<xcb_get_property_reply_t> r(
        xcb_get_property_reply(c, xcb_get_property(c, 0, w, name, XCB_GET_PROPERTY_TYPE_ANY, 0, 0), nullptr));
    return r && r->type != XCB_ATOM_NONE;
}

std::vector<xcb_window_t> Children(xcb_connection_t* c, xcb_window_t w) {
    Reply<xcb_query_tree_reply_t> r(xcb_query_tree_reply(c, xcb_query_tree(c, w), nullptr));
    if (!r) return {};
    xcb_window_t* list = xcb_query_tree_children(r.get());
    return std::vector<xcb_window_t>(list, list + xcb_query_tree_children_length(r.get()));
}

bool Viewable(xcb_connection_t* c, xcb_window_t w) {
    Reply<xcb_get_window_attributes_reply_t> r(
        xcb_get_window_attributes_reply(c, xcb_get_window_attributes(c, w), nullptr));
    return r && r->map_state == XCB_MAP_STATE_VIEWABLE;
}

// A mapped top-level client window of the process: a child of the root or, under a window
// manager that frames its clients, the client inside a frame.
std::optional<xcb_window_t> FindWindow(xcb_connection_t* c, xcb_window_t root, const Atoms& a, pid_t pid) {
    for (xcb_window_t top : Children(c, root)) {
        std::vector<xcb_window_t> candidates{top};
        if (!HasProperty(c, top, a.wmState) && !CardinalProperty(c, top, a.pid, XCB_ATOM_CARDINAL)) {
            candidates = Children(c, top);
        }
        for (xcb_window_t w : candidates) {
            auto owner = CardinalProperty(c, w, a.pid, XCB_ATOM_CARDINAL);
            if (owner && static_cast<pid_t>(*owner) == pid && Viewable(c, top) && Viewable(c, w)) return w;
        }
    }
    return std::nullopt;
}

void SendToRoot(xcb_connection_t* c, xcb_window_t root, xcb_window_t w, xcb_atom_t type,
                std::array<uint32_t, 5> data) {
    xcb_client_message_event_t e{};
    e.response_type = XCB_CLIENT_MESSAGE;
    e.format = 32;
    e.window = w;
    e.type = type;
    std::memcpy(e.data.data32, data.data(), sizeof e.data.data32);
    xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                   reinterpret_cast<const char*>(&e));
}

void ApplyShowState(xcb_connection_t* c, xcb_window_t root, xcb_window_t w, const Atoms& a, int showWindow) {
    switch (showWindow) {
    case kShowHide: {
        // withdrawn as ICCCM 4.1.4 has it: unmapped, and the window manager told
        xcb_unmap_window(c, w);
        xcb_unmap_notify_event_t e{};
        e.response_type = XCB_UNMAP_NOTIFY;
        e.event = root;
        e.window = w;
        xcb_send_event(c, 0, root, XCB_EVENT_MASK_SUBSTRUCTURE_REDIRECT | XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY,
                       reinterpret_cast<const char*>(&e));
        break;
    }
    case kShowMinimized:
    case kShowMinimize:
    case kShowMinNoActive:
    case kShowForceMinimize:
        SendToRoot(c, root, w, a.changeState, {3 /* IconicState, ICCCM 4.1.4 */, 0, 0, 0, 0});
        break;
    case kShowMaximized:
        SendToRoot(c, root, w, a.netState, {1 /* add */, a.maxVert, a.maxHorz, 1 /* an application */, 0});
        break;
    default: break;  // shown as the program shows it; activation is the window manager's choice
    }
    // a round trip: the server may drop what it has not yet run once the connection closes
    std::free(xcb_get_input_focus_reply(c, xcb_get_input_focus(c), nullptr));
}

}  // namespace

bool IsWindowedProgram(pid_t pid) {
    for (const std::string& name : NeededLibraries("/proc/" + std::to_string(pid) + "/exe"))
        for (std::string_view library : kWindowLibraries)
            if (name.compare(0, library.size(), library) == 0) return true;
    return false;
}

InputIdle WaitForInputIdle(pid_t pid, std::chrono::milliseconds timeout, int showWindow) {
    const char* display = std::getenv("DISPLAY");
    if (!display || !*display || !IsWindowedProgram(pid)) return InputIdle::NoInputQueue;
    int screenNumber = 0;
    std::unique_ptr<xcb_connection_t, void (*)(xcb_connection_t*)> connection(xcb_connect(nullptr, &screenNumber),
                                                                               xcb_disconnect);
    xcb_connection_t* c = connection.get();
    if (xcb_connection_has_error(c)) return InputIdle::NoInputQueue;
    xcb_screen_iterator_t screens = xcb_setup_roots_iterator(xcb_get_setup(c));
    for (int i = 0; i < screenNumber && screens.rem; ++i) xcb_screen_next(&screens);
    if (!screens.rem) return InputIdle::NoInputQueue;
    xcb_window_t root = screens.data->root;
    Atoms a{Intern(c, "_NET_WM_PID"),       Intern(c, "WM_STATE"),
            Intern(c, "WM_CHANGE_STATE"),   Intern(c, "_NET_WM_STATE"),
            Intern(c, "_NET_WM_STATE_MAXIMIZED_VERT"), Intern(c, "_NET_WM_STATE_MAXIMIZED_HORZ")};
    // told of every window mapped or changed on the screen from now on, so none is missed
    uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY | XCB_EVENT_MASK_PROPERTY_CHANGE;
    xcb_change_window_attributes(c, root, XCB_CW_EVENT_MASK, &mask);
    xcb_flush(c);

    int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    auto deadline = std::chrono::steady_clock::now() + timeout;
    InputIdle result = InputIdle::TimedOut;
    for (;;) {
        if (auto w = FindWindow(c, root, a, pid)) {
            ApplyShowState(c, root, *w, a, showWindow);
            result = InputIdle::Ready;
            break;
        }
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        std::array<pollfd, 2> fds{pollfd{xcb_get_file_descriptor(c), POLLIN, 0}, pollfd{pidfd, POLLIN, 0}};
        if (::poll(fds.data(), pidfd >= 0 ? 2 : 1, static_cast<int>(left.count())) < 0 && errno != EINTR) break;
        if (pidfd >= 0 && (fds[1].revents & POLLIN)) {
            result = InputIdle::Ended;
            break;
        }
        while (xcb_generic_event_t* e = xcb_poll_for_event(c)) std::free(e);
        if (xcb_connection_has_error(c)) {
            result = InputIdle::NoInputQueue;
            break;
        }
    }
    if (pidfd >= 0) ::close(pidfd);
    return result;
}

}  // namespace korvia::platform
