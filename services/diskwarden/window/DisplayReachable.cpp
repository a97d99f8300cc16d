// Apart from the window: the X headers' macros (Status, Bool) clash with Qt's names, so they
// come after every Qt header.
#include <QDir>
#include <QLibraryInfo>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "HighWaterMarkWarningWindow.h"

#include <X11/Xlib.h>

namespace korvia::services {

namespace {

bool Set(const char* name) {
    const char* value = std::getenv(name);
    return value && *value;
}

bool WaylandPluginInstalled() {
    QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms");
    return !platforms.entryList({"libqwayland*"}, QDir::Files).isEmpty();
}

}  // namespace

bool DisplayReachable() {
    // A display that is set but does not answer would end the program in the toolkit's start.
    if (Set("DISPLAY")) {
        if (Display* display = XOpenDisplay(nullptr)) {
            XCloseDisplay(display);
            return true;
        }
    }
    if (!Set("WAYLAND_DISPLAY") || !WaylandPluginInstalled()) return false;
    std::filesystem::path socket = std::getenv("WAYLAND_DISPLAY");
    if (socket.is_relative()) {
        if (!Set("XDG_RUNTIME_DIR")) return false;
        socket = std::filesystem::path(std::getenv("XDG_RUNTIME_DIR")) / socket;
    }
    std::error_code ec;
    return std::filesystem::exists(socket, ec);
}

}  // namespace korvia::services
