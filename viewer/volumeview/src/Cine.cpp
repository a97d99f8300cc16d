/*
 * Works out how far each cine tick turns the volume and keeps the angle between ticks. A sweep
 * swings between plus and minus half of bar.sweep; continuous motion wraps at 360 degrees.
 */
#include "korvia/viewer/volumeview/Cine.h"

namespace korvia::viewer::volumeview {

CineState& SharedCine() {
    static CineState state;
    return state;
}

CineState::Step CineState::Advance(const CineBar& bar, int& reset) {
    if (reset) {
        angle = 0;
        reversed = bar.mode == 2;
        lastX = lastY = lastZ = false;
        reset = 0;
    }
    const int step = reversed ? -bar.step : bar.step;
    const int half = bar.sweep / 2;
    Step out;
    if (!bar.continuous) {
        // With sweep 90, step 10 and angle 40, next is 50: only 5 is applied, the angle stops at
        // 45 and the direction turns.
        const int next = angle + step;
        if (next > half) {
            out.applied = half - angle;
            angle = half;
            reversed = true;
        } else if (next < -half) {
            out.applied = -(angle + half);
            angle = -half;
            reversed = false;
        } else {
            angle = next;
            out.applied = step;
        }
    } else {
        angle += step;
        out.applied = step;
    }
    if (angle >= 360) angle -= 360;
    if (angle <= -360) angle += 360;
    out.axesChanged = bar.aboutX != lastX || bar.aboutY != lastY || bar.aboutZ != lastZ;
    if (bar.mode == 0) {
        out.axesChanged = true;
        // Mode 0 makes the next call start again from angle 0.
        reset = 1;
    }
    lastX = bar.aboutX, lastY = bar.aboutY, lastZ = bar.aboutZ;
    return out;
}

}  // namespace korvia::viewer::volumeview
