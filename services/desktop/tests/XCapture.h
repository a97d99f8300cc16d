// The X server side of the screenshot tests, kept apart: Xlib's macros clash with C++ headers.
#pragma once

#include <cstdint>
#include <vector>

namespace korvia::desktop::test {

class XCapture {
public:
    struct Pixels {
        int width = 0, height = 0;
        std::vector<std::uint32_t> rgb;  // 0xRRGGBB, row by row
    };

    XCapture() = default;
    ~XCapture();
    XCapture(const XCapture&) = delete;
    XCapture& operator=(const XCapture&) = delete;

    // Connects to $DISPLAY.
    bool Open();
    // A viewable window with this title, 0 when there is none.
    unsigned long FindWindow(const char* title);
    Pixels Capture(unsigned long window);

private:
    void* display_ = nullptr;
};

}  // namespace korvia::desktop::test
