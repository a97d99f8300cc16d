/*
 * Advances a pulsing, colour-changing cube by one step per timer tick and scales a progress value
 * to a bar; the models share one Animation, so two ticking at once speed each other up.
 */
#include "korvia/volume/VolumeLoadModel.h"

namespace {

// Shared by the dialogs of the process (user-interface thread only).
struct Animation {
    int size = 100;
    int pulse = 0;
    std::uint8_t red = 0, green = 0, blue = 0;
};

Animation& Shared() {
    static Animation animation;
    return animation;
}

}  // namespace

int CVolumeLoadModel::CubeSize() { return Shared().size; }

// Size 100 gives {15, 5, 95, 95} and size 40 gives {45, 35, 65, 65}.
CkvRect CVolumeLoadModel::CubeRect(int size) {
    const int a = (100 - size) / 2 + 5;
    return CkvRect{a + 10, a, 100 - a, 100 - a};
}

CVolumeLoadModel::Tick CVolumeLoadModel::OnTimer() {
    Animation& s = Shared();
    Tick t{};
    t.previous = CubeRect(s.size);
    t.erasePrevious = !m_repainted;
    m_repainted = false;
    s.red = static_cast<std::uint8_t>(s.red + 5);
    s.green = static_cast<std::uint8_t>(s.green + 3);
    s.blue = static_cast<std::uint8_t>(s.blue + 1);
    // Thirty ticks shrink the cube from 100 to 40, thirty more bring it back to 100, and pulse
    // then starts again.
    if (s.pulse < 30 || s.size >= 100)
        s.size -= 2;
    else if (s.pulse >= 60 && s.size > 40)
        s.pulse = 0;
    else
        s.size += 2;
    ++s.pulse;
    t.cube = CubeRect(s.size);
    t.colour = static_cast<std::uint32_t>(s.blue) << 16 | static_cast<std::uint32_t>(s.green) << 8 | s.red;
    if (!m_progress || !(m_fullScale > 0.0)) return t;
    const double k = 100.0 / m_fullScale;
    t.barMaximum = static_cast<int>(k * m_fullScale);
    const double value = m_progress->load();
    if (value < m_fullScale)
        t.barPosition = value < 0.0 ? 0 : static_cast<int>(value * k);
    else if (m_closeWhenDone)
        t.done = true;
    return t;
}
