/*
 * Turns the environment into a list of platform names and probes each in turn, stopping at the
 * first that can show a window, which an empty reason stands for. The two printing functions wrap
 * that answer with opposite return values: true is bad news from one and good news from the other.
 * Nothing is cached, so each call reads the environment and probes again.
 */
#include "korvia/platform/Display.h"

#include <xcb/xcb.h>

#include <QDir>
#include <QLibraryInfo>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <sstream>
#include <vector>

namespace korvia::platform {

namespace {

std::string Variable(const char* name) {
    const char* value = std::getenv(name);
    return value ? value : "";
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string XReason() {
    std::string display = Variable("DISPLAY");
    if (display.empty()) return "no X display is set (DISPLAY is empty)";
    // A display that is set but does not answer is what ends the program in Qt's start.
    xcb_connection_t* connection = xcb_connect(nullptr, nullptr);
    // xcb_connect hands back an object even when it fails, so the error flag decides; a failed
    // connection must be disconnected too, or its memory leaks.
    bool answers = connection && !xcb_connection_has_error(connection);
    if (connection) xcb_disconnect(connection);
    return answers ? "" : "the X display \"" + display + "\" named by DISPLAY does not answer";
}

std::string WaylandReason() {
    std::string name = Variable("WAYLAND_DISPLAY");
    if (name.empty()) name = "wayland-0";
    QDir platforms(QLibraryInfo::path(QLibraryInfo::PluginsPath) + "/platforms");
    if (platforms.entryList({"libqwayland*"}, QDir::Files).isEmpty())
        return "the Wayland platform of Qt is not installed";
    // WAYLAND_DISPLAY may hold an absolute path, used as it is; a bare name such as "wayland-0"
    // under /run/user/1000 becomes /run/user/1000/wayland-0.
    std::filesystem::path socket = name;
    if (socket.is_relative()) {
        std::string runtime = Variable("XDG_RUNTIME_DIR");
        if (runtime.empty()) return "no Wayland display can be found (XDG_RUNTIME_DIR is empty)";
        socket = std::filesystem::path(runtime) / socket;
    }
    std::error_code ec;
    if (std::filesystem::exists(socket, ec)) return "";
    return "the Wayland display \"" + name + "\" does not answer";
}

// The platforms Qt tries, in its order.
std::vector<std::string> Platforms() {
    std::vector<std::string> names;
    std::string chosen = Variable("QT_QPA_PLATFORM");
    if (chosen.empty()) {
        std::string session = Lower(Variable("XDG_SESSION_TYPE"));
        std::string desktop = Lower(Variable("XDG_CURRENT_DESKTOP") + " " + Variable("XDG_SESSION_DESKTOP"));
        // GNOME gets X even in a Wayland session: "ubuntu:GNOME" is lowered first, so it matches.
        names.push_back(session == "wayland" && desktop.find("gnome") == std::string::npos ? "wayland" : "xcb");
        return names;
    }
    std::istringstream list(chosen);
    for (std::string name; std::getline(list, name, ';');) {
        name = name.substr(0, name.find(':'));  // "offscreen:fontengine=freetype"
        if (!name.empty()) names.push_back(Lower(name));
    }
    // A value such as ";" yields no name; without this entry the caller's loop would not run and
    // its empty reason would pass for a display that answers.
    if (names.empty()) names.push_back("xcb");
    return names;
}

}  // namespace

std::string DisplayUnreachableReason() {
    std::string reason;
    for (const std::string& platform : Platforms()) {
        if (platform == "xcb") reason = XReason();
        else if (platform.rfind("wayland", 0) == 0) reason = WaylandReason();
        else return "";  // offscreen, minimal, vnc ...: the platform needs no display of ours
        if (reason.empty()) return "";
    }
    // The reason of the last platform tried: for "wayland;xcb" with neither answering, the one
    // about X.
    return reason;
}

bool RefuseWithoutDisplay(const char* program) {
    std::string reason = DisplayUnreachableReason();
    if (reason.empty()) return false;
    std::fprintf(stderr, "%s cannot show its window: %s.\n", program, reason.c_str());
    return true;
}

bool DisplayOrWorkWithout(const char* program, const char* what) {
    std::string reason = DisplayUnreachableReason();
    if (reason.empty()) return true;
    std::fprintf(stderr, "%s works on without %s: %s.\n", program, what, reason.c_str());
    return false;
}

}  // namespace korvia::platform
