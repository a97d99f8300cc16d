// The program's image preloader: one for the whole process, asked by every series view for the
// images around its current one. Fills Display().preloader and ViewEnv().preloadDistance.
#pragma once

#include <memory>

namespace korvia::viewer {
class CPreloadImage;
}

namespace korvia::viewer::app {

class FramePreload {
public:
    FramePreload();
    // Stops the loading threads; the series windows, whose images the queue points at, go first.
    ~FramePreload();
    FramePreload(const FramePreload&) = delete;
    FramePreload& operator=(const FramePreload&) = delete;

private:
    std::unique_ptr<CPreloadImage> preloader_;
};

}  // namespace korvia::viewer::app
