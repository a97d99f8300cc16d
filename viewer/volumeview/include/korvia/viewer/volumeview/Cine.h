// The cine rotation of the volume views: one sweep state for the whole process (every volume view
// steps the same angle), stepped on each cine tick.
#pragma once

namespace korvia::viewer::volumeview {

// What the cine bar supplies.
struct CineBar {
    int mode = 0;  // 0 stopped, 1 playing, 2 playing, started in reverse
    bool aboutX = false, aboutY = false, aboutZ = false;
    int sweep = 90;  // degrees
    int step = 5;    // degrees
    bool continuous = false;
};

struct CineState {
    int angle = 0;
    bool reversed = false;
    bool lastX = false, lastY = false, lastZ = false;

    struct Step {
        int applied = 0;       // degrees to turn about each switched-on axis
        bool axesChanged = false;
    };
    // One tick. reset: the view asked for a new sweep (cleared here); it is set again when the
    // cine stopped.
    Step Advance(const CineBar& bar, int& reset);
};

CineState& SharedCine();

}  // namespace korvia::viewer::volumeview
