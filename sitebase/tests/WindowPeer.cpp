// A windowed program for the StartProcess tests:
//   sitebase-window-peer show|never
// "show" maps one top-level window (with _NET_WM_PID) and ends with 0 as soon as that window is
// unmapped by someone else; "never" connects to the display but shows nothing. Both run until
// they are ended otherwise.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <unistd.h>

#include <cstring>

int main(int argc, char** argv) {
    if (argc != 2) return 2;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 3;
    if (std::strcmp(argv[1], "never") == 0) {
        for (;;) ::pause();
    }
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 160, 90, 1, 0, 0xffffff);
    long pid = ::getpid();
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    XSelectInput(d, w, StructureNotifyMask);
    XMapWindow(d, w);
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == UnmapNotify && !e.xunmap.send_event) {
            XCloseDisplay(d);
            return 0;
        }
    }
}
