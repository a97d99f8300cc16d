/*
 * Finds a window by its title on an X server and copies its pixels out for the screenshot tests.
 * Open comes first: without a connection FindWindow gives 0 and Capture an empty Pixels. Both work
 * on the one connection, which the destructor closes.
 */
#include "XCapture.h"

#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <cstring>

namespace korvia::desktop::test {

namespace {

Window Find(Display* display, Window parent, const char* title) {
    Window root = 0, up = 0, *children = nullptr;
    unsigned count = 0;
    Window found = 0;
    if (!XQueryTree(display, parent, &root, &up, &children, &count)) return 0;
    for (unsigned i = 0; i < count && !found; ++i) {
        char* name = nullptr;
        if (XFetchName(display, children[i], &name) && name) {
            XWindowAttributes a{};
            // A matching title is not enough: a window that is unmapped, or has an unmapped
            // ancestor, is not IsViewable, and the search goes on among its children.
            if (std::strcmp(name, title) == 0 && XGetWindowAttributes(display, children[i], &a) &&
                a.map_state == IsViewable)
                found = children[i];
            XFree(name);
        }
        if (!found) found = Find(display, children[i], title);
    }
    if (children) XFree(children);
    return found;
}

}  // namespace

XCapture::~XCapture() {
    if (display_) XCloseDisplay(static_cast<Display*>(display_));
}

bool XCapture::Open() {
    display_ = XOpenDisplay(nullptr);
    return display_ != nullptr;
}

unsigned long XCapture::FindWindow(const char* title) {
    auto* display = static_cast<Display*>(display_);
    return display ? Find(display, DefaultRootWindow(display), title) : 0;
}

XCapture::Pixels XCapture::Capture(unsigned long window) {
    Pixels p;
    auto* display = static_cast<Display*>(display_);
    XWindowAttributes a{};
    if (!display || !XGetWindowAttributes(display, window, &a) || a.width <= 0 || a.height <= 0) return p;
    XImage* image = XGetImage(display, window, 0, 0, static_cast<unsigned>(a.width), static_cast<unsigned>(a.height),
                              AllPlanes, ZPixmap);
    if (!image) return p;
    p.width = a.width;
    p.height = a.height;
    p.rgb.resize(static_cast<size_t>(a.width) * static_cast<size_t>(a.height));
    // XGetPixel deals with the image's byte order and padding, and the mask drops what lies above
    // the 24 colour bits. Pixel (3, 2) of a window 10 wide lands at index 2 * 10 + 3 = 23.
    for (int y = 0; y < a.height; ++y)
        for (int x = 0; x < a.width; ++x)
            p.rgb[static_cast<size_t>(y * a.width + x)] = static_cast<std::uint32_t>(XGetPixel(image, x, y)) & 0xFFFFFFu;
    XDestroyImage(image);
    return p;
}

}  // namespace korvia::desktop::test
