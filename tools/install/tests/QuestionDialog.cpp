// A stand-in question dialog for AutoAnswer's tests:
//   question_dialog <title> dialog|normal
// Shows one top-level window with that title and window type, prints "shown" once it is mapped,
// and "yes" and ends when it receives the "y" key.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/keysym.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

int main(int argc, char** argv) {
    if (argc != 3) return 2;
    Display* d = XOpenDisplay(nullptr);
    if (!d) return 3;
    Window w = XCreateSimpleWindow(d, DefaultRootWindow(d), 10, 10, 200, 100, 1, 0, 0xffffff);
    XStoreName(d, w, argv[1]);
    Atom utf8 = XInternAtom(d, "UTF8_STRING", False);
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_NAME", False), utf8, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(argv[1]), static_cast<int>(std::strlen(argv[1])));
    long pid = ::getpid();
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_PID", False), XA_CARDINAL, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&pid), 1);
    long type = static_cast<long>(XInternAtom(
        d, std::strcmp(argv[2], "dialog") == 0 ? "_NET_WM_WINDOW_TYPE_DIALOG" : "_NET_WM_WINDOW_TYPE_NORMAL", False));
    XChangeProperty(d, w, XInternAtom(d, "_NET_WM_WINDOW_TYPE", False), XA_ATOM, 32, PropModeReplace,
                    reinterpret_cast<unsigned char*>(&type), 1);
    XSelectInput(d, w, KeyPressMask | StructureNotifyMask);
    XMapWindow(d, w);
    for (;;) {
        XEvent e;
        XNextEvent(d, &e);
        if (e.type == MapNotify) {
            std::puts("shown");
            std::fflush(stdout);
        } else if (e.type == KeyPress && XLookupKeysym(&e.xkey, 0) == XK_y) {
            std::puts("yes");
            std::fflush(stdout);
            XCloseDisplay(d);
            return 0;
        }
    }
}
