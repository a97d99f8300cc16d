// AutoAnswer: waits for one question dialog of a given program and answers it with Yes, so an
// installation step that asks runs unattended.
//   AutoAnswer <owner-program> [<title>]      (title defaults to "Question")
// A candidate is a top-level X11 window of type dialog whose title is exactly the title and whose
// owner process (_NET_WM_PID) runs the named program; windows of other programs are left alone.
// Yes is given as the dialog's "y" key. Exit code 0 once answered, 1 when the display cannot be
// opened or the arguments are wrong.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "korvia/platform/CommandLine.h"

namespace {

struct Atoms {
    Atom pid, type, dialog, netName, utf8, wmState;
};

std::string processName(unsigned long pid) {
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

bool property(Display* d, Window w, Atom name, Atom type, std::vector<unsigned char>& out, int& format,
              unsigned long& items) {
    Atom actual;
    unsigned long after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(d, w, name, 0, 1024, False, type, &actual, &format, &items, &after, &data) != Success ||
        !data || actual == None) {
        if (data) XFree(data);
        return false;
    }
    std::size_t bytes = items * (format == 32 ? sizeof(long) : format / 8);
    out.assign(data, data + bytes);
    XFree(data);
    return true;
}

std::string title(Display* d, Window w, const Atoms& a) {
    std::vector<unsigned char> v;
    int format = 0;
    unsigned long items = 0;
    if (property(d, w, a.netName, a.utf8, v, format, items)) return std::string(v.begin(), v.end());
    char* name = nullptr;
    std::string out;
    if (XFetchName(d, w, &name) && name) out = name;
    if (name) XFree(name);
    return out;
}

bool isDialog(Display* d, Window w, const Atoms& a) {
    std::vector<unsigned char> v;
    int format = 0;
    unsigned long items = 0;
    if (!property(d, w, a.type, XA_ATOM, v, format, items) || format != 32) return false;
    const auto* atoms = reinterpret_cast<const long*>(v.data());
    for (unsigned long i = 0; i < items; ++i)
        if (static_cast<Atom>(atoms[i]) == a.dialog) return true;
    return false;
}

unsigned long ownerPid(Display* d, Window w, const Atoms& a) {
    std::vector<unsigned char> v;
    int format = 0;
    unsigned long items = 0;
    if (!property(d, w, a.pid, XA_CARDINAL, v, format, items) || format != 32 || items < 1) return 0;
    return static_cast<unsigned long>(*reinterpret_cast<const long*>(v.data()));
}

// Top-level client windows: the root's children, or, under a window manager that frames them,
// the framed client inside each.
std::vector<Window> topLevel(Display* d, const Atoms& a) {
    std::vector<Window> out;
    Window root = DefaultRootWindow(d), parent, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(d, root, &root, &parent, &children, &count)) return out;
    for (unsigned int i = 0; i < count; ++i) {
        std::vector<unsigned char> v;
        int format = 0;
        unsigned long items = 0;
        if (property(d, children[i], a.wmState, AnyPropertyType, v, format, items) || ownerPid(d, children[i], a)) {
            out.push_back(children[i]);
            continue;
        }
        Window r, p, *inner = nullptr;
        unsigned int n = 0;
        if (XQueryTree(d, children[i], &r, &p, &inner, &n)) {
            for (unsigned int j = 0; j < n; ++j)
                if (property(d, inner[j], a.wmState, AnyPropertyType, v, format, items)) out.push_back(inner[j]);
            if (inner) XFree(inner);
        }
    }
    if (children) XFree(children);
    return out;
}

void answerYes(Display* d, Window w) {
    XKeyEvent key{};
    key.display = d;
    key.window = w;
    key.root = DefaultRootWindow(d);
    key.subwindow = None;
    key.time = CurrentTime;
    key.same_screen = True;
    key.keycode = XKeysymToKeycode(d, XK_y);
    for (int type : {KeyPress, KeyRelease}) {
        key.type = type;
        XSendEvent(d, w, True, KeyPressMask | KeyReleaseMask, reinterpret_cast<XEvent*>(&key));
    }
    XSync(d, False);
}

int ignoreErrors(Display*, XErrorEvent*) { return 0; }  // a window may go away while it is looked at

}  // namespace

int main(int argc, char** argv) {
    if (korvia::platform::RefuseUnknownOption(argc, argv, {}, "Usage: AutoAnswer <owner-program> [<title>]\n"))
        return korvia::platform::kUsageExitCode;
    if (argc < 2 || argc > 3 || !*argv[1]) {
        std::fprintf(stderr, "Usage: %s <owner-program> [<title>]\n", argv[0]);
        return 1;
    }
    const std::string program = argv[1];
    const std::string wanted = argc == 3 ? argv[2] : "Question";
    Display* d = XOpenDisplay(nullptr);
    if (!d) {
        std::fprintf(stderr, "AutoAnswer: cannot open the display\n");
        return 1;
    }
    XSetErrorHandler(ignoreErrors);
    Atoms a{XInternAtom(d, "_NET_WM_PID", False),         XInternAtom(d, "_NET_WM_WINDOW_TYPE", False),
            XInternAtom(d, "_NET_WM_WINDOW_TYPE_DIALOG", False), XInternAtom(d, "_NET_WM_NAME", False),
            XInternAtom(d, "UTF8_STRING", False),         XInternAtom(d, "WM_STATE", False)};
    for (;;) {
        for (Window w : topLevel(d, a)) {
            if (title(d, w, a) != wanted || !isDialog(d, w, a)) continue;
            unsigned long pid = ownerPid(d, w, a);
            if (!pid || processName(pid) != program.substr(0, 15)) continue;
            answerYes(d, w);
            XCloseDisplay(d);
            return 0;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
}
