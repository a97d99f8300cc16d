// The volume loading dialog's behaviour without its window: every 50 ms tick turns, pulses and
// recolours the orientation cube and follows a progress value written by a worker thread.
#pragma once

#include "korvia/volume/Geometry.h"

#include <atomic>
#include <cstdint>
#include <string>

class CVolumeLoadModel {
public:
    struct Tick {
        CkvRect cube;          // where the cube is drawn now (dialog client pixels)
        CkvRect previous;      // where it was drawn before, to erase it
        bool erasePrevious;    // false right after a repaint
        std::uint32_t colour;  // 0x00BBGGRR
        int barMaximum = 100;
        int barPosition = -1;  // -1: unchanged
        bool done = false;     // the dialog ends itself with OK
    };

    std::string m_message;
    const std::atomic<double>* m_progress = nullptr;  // not owned; null: animate only
    double m_fullScale = 100.0;
    int m_closeWhenDone = 1;

    // One timer tick. Not thread-safe: the user-interface thread's timer calls it.
    Tick OnTimer();
    // After a paint the next tick has no drawing to erase.
    void OnPaint() { m_repainted = true; }

    // The animation is shared by every dialog of the process and goes on where the last stopped.
    static int CubeSize();
    static CkvRect CubeRect(int size);

private:
    bool m_repainted = true;
};
