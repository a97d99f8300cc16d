// The viewer benches' eyes and hands on the X server of $DISPLAY: pictures of the screen (whole,
// or one row of pixels, cheap enough to look at again within a millisecond) and a person's input
// through XTEST. Every program measured gets the same input the same way and is watched the same
// way, so their figures stand side by side.
#pragma once

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/XTest.h>
#include <X11/keysym.h>

#include <QImage>

#include <chrono>
#include <cstring>
#include <thread>
#include <stdexcept>
#include <string>
#include <vector>

#include "korvia/test/Screen.h"

namespace korvia::bench {

class XProbe {
public:
    XProbe() : display_(XOpenDisplay(nullptr)) {
        if (!display_) throw std::runtime_error("no X display");
        root_ = DefaultRootWindow(display_);
        width_ = DisplayWidth(display_, DefaultScreen(display_));
        height_ = DisplayHeight(display_, DefaultScreen(display_));
    }
    ~XProbe() { XCloseDisplay(display_); }
    XProbe(const XProbe&) = delete;
    XProbe& operator=(const XProbe&) = delete;

    QImage Grab() { return Picture(0, 0, width_, height_); }
    // Grey levels of one row of pixels from `x` to `x + width`.
    std::vector<int> Row(int x, int y, int width) {
        QImage row = Picture(x, y, width, 1);
        std::vector<int> grey(static_cast<std::size_t>(row.width()));
        for (int i = 0; i < row.width(); ++i) grey[static_cast<std::size_t>(i)] = qGray(row.pixel(i, 0));
        return grey;
    }

    void MoveTo(int x, int y) {
        XTestFakeMotionEvent(display_, -1, x, y, 0);
        XFlush(display_);
    }
    void Button(unsigned button, int clicks = 1) {
        for (int i = 0; i < clicks; ++i) {
            XTestFakeButtonEvent(display_, button, True, 0);
            XTestFakeButtonEvent(display_, button, False, 0);
        }
        XFlush(display_);
    }
    void Key(KeySym key) {
        const KeyCode code = XKeysymToKeycode(display_, key);
        XTestFakeKeyEvent(display_, code, True, 0);
        XTestFakeKeyEvent(display_, code, False, 0);
        XFlush(display_);
    }
    // Characters typed one by one, a shift held for those its key gives only shifted.
    void Type(const std::string& text) {
        const KeyCode shift = XKeysymToKeycode(display_, XK_Shift_L);
        for (const char c : text) {
            const KeySym symbol = static_cast<unsigned char>(c);  // printable ASCII: its own key symbol
            const KeyCode code = XKeysymToKeycode(display_, symbol);
            const bool shifted = XkbKeycodeToKeysym(display_, code, 0, 0) != symbol;
            if (shifted) XTestFakeKeyEvent(display_, shift, True, 0);
            XTestFakeKeyEvent(display_, code, True, 0);
            XTestFakeKeyEvent(display_, code, False, 0);
            if (shifted) XTestFakeKeyEvent(display_, shift, False, 0);
        }
        XFlush(display_);
    }
    // `key` pressed with the control key held.
    void ControlKey(KeySym key) {
        const KeyCode control = XKeysymToKeycode(display_, XK_Control_L);
        XTestFakeKeyEvent(display_, control, True, 0);
        Key(key);
        XTestFakeKeyEvent(display_, control, False, 0);
        XFlush(display_);
    }
    // Gives the keyboard to the top-level window under (x, y): with no window manager on the
    // server nothing else does.
    bool FocusAt(int x, int y) {
        int wx = 0, wy = 0;
        Window child = None;
        if (!XTranslateCoordinates(display_, root_, root_, x, y, &wx, &wy, &child) || child == None) return false;
        XSetInputFocus(display_, child, RevertToParent, CurrentTime);
        XSync(display_, False);
        return true;
    }

    // Waits until the server has handled every request sent so far (the fake input among them).
    void Sync() { XSync(display_, False); }

private:
    QImage Picture(int x, int y, int width, int height) {
        XImage* image = XGetImage(display_, root_, x, y, static_cast<unsigned>(width), static_cast<unsigned>(height), AllPlanes, ZPixmap);
        if (!image) return {};
        QImage out(width, height, QImage::Format_RGB32);
        if (image->bits_per_pixel == 32) {
            for (int row = 0; row < height; ++row)
                std::memcpy(out.scanLine(row), image->data + static_cast<std::ptrdiff_t>(row) * image->bytes_per_line,
                            static_cast<std::size_t>(width) * 4);
        } else {
            for (int row = 0; row < height; ++row)
                for (int col = 0; col < width; ++col) {
                    const unsigned long p = XGetPixel(image, col, row);
                    out.setPixel(col, row, qRgb(static_cast<int>((p >> 16) & 0xFF), static_cast<int>((p >> 8) & 0xFF), static_cast<int>(p & 0xFF)));
                }
        }
        XDestroyImage(image);
        return out;
    }

    Display* display_;
    Window root_;
    int width_, height_;
};

// The screen once it has not changed (more than a text cursor's blink) for `still`.
inline QImage Settled(XProbe& probe, std::chrono::milliseconds still,
                      std::chrono::milliseconds limit = std::chrono::milliseconds(15000)) {
    using Clock = std::chrono::steady_clock;
    QImage before = probe.Grab();
    auto since = Clock::now();
    const auto deadline = Clock::now() + limit;
    while (Clock::now() < deadline && Clock::now() - since < still) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        QImage now = probe.Grab();
        if (test::Changed(before, now, now.rect()) > 60) since = Clock::now();
        before = now;
    }
    return before;
}

}  // namespace korvia::bench
