/*
 * Sets up the state of a projection view, turns window width and level into lookup tables and runs
 * projections on a background thread. SetWindowLevel fills the table of the current mode under
 * m_displayLock, and SnapshotTable copies a table under the same lock. RenderInBackground starts
 * WorkThreadProjection, which reports its end by a message. The flags m_rendering, m_abort and
 * m_projectionReady tie the thread to the functions that stop it, and a thread object is joined
 * before it is replaced.
 */
#include "korvia/volume/SimgramContext.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "Matrix3.h"

using namespace cubedata;

namespace {

constexpr int kTableSize = 65536;
constexpr float kFarAway = 1000000.0f;

}  // namespace

CkvSimgramContext::CkvSimgramContext(CkvVolume* volume, const CkvRect& rect)
    : m_summedTable(new std::uint32_t[kTableSize]()), m_mipTable(new std::uint32_t[kTableSize]()) {
    Initialize(volume, rect);
    m_zoom = 1.0f;
    for (float& m : m_marker) m = kFarAway;
    m_step = 1;
    m_windowWidth = 4095;
    m_windowLevel = 2047;
    m_windowLevelMode = 0;
    m_cropMode = 0;
    m_halfCanvas = m_R;
}

CkvSimgramContext::CkvSimgramContext(CkvSimgramContext& other, int)
    : m_summedTable(new std::uint32_t[kTableSize]()), m_mipTable(new std::uint32_t[kTableSize]()) {
    Initialize(other.m_volume, other.m_rect);
    m_xRotation = m_yRotation = m_zRotation = 0;
    SetXRotation(other.m_xRotation);
    SetYRotation(other.m_yRotation);
    SetZRotation(other.m_zRotation);
    for (int i = 0; i < 3; ++i) {
        m_cropMax[i] = other.m_cropMax[i];
        m_cropMin[i] = other.m_cropMin[i];
        m_boxMax[i] = other.m_boxMax[i];
        m_boxMin[i] = other.m_boxMin[i];
    }
    // Comes after the rotation setters, so the copied matrix stands whatever they did to m_T.
    CopyMatrix(other.m_T, m_T);
    m_zoom = other.m_zoom;
    // Assigned directly, as SetMIPMode would put its own exponents in place of the ones copied
    // below.
    m_mipMode = other.m_mipMode;
    m_vanillaDisplay = other.m_vanillaDisplay;
    m_aboveWindowBlack = other.m_aboveWindowBlack;
    m_stereo = other.m_stereo;
    m_stereoAngle = other.m_stereoAngle;
    m_stereoPivot = other.m_stereoPivot;
    m_previewStep = other.m_previewStep;
    m_forwardExponent = other.m_forwardExponent;
    m_inverseExponent = other.m_inverseExponent;
    m_superBlack = other.m_superBlack;
    m_invert = other.m_invert;
    m_renderWorkers = other.m_renderWorkers;
    m_alignedSweep = other.m_alignedSweep;
    m_halfCanvas = m_R;
    m_step = 1;
    m_windowLevelMode = 0;
    m_cropMode = 0;
    for (float& m : m_marker) m = kFarAway;
    // Has to come last: the table depends on the mode, exponent, inversion and black settings
    // copied above.
    SetWindowLevel(other.m_windowWidth, other.m_windowLevel);
}

CkvSimgramContext::~CkvSimgramContext() {
    // The thread holds the render lock for its whole projection: stop it before taking the lock.
    StopRenderAndWait();
    std::lock_guard render(m_renderLock);
    m_image.reset();
    m_displayBits.reset();
    m_displayHeader.reset();
    m_slabVolume.reset();
}

void CkvSimgramContext::SetMIPMode(int mode) {
    if (mode == m_mipMode) return;
    m_mipMode = mode;
    const int width = m_windowWidth, level = m_windowLevel;
    // Clearing the stored pair keeps SetWindowLevel from taking the unchanged width and level as
    // already built. The exponents set below are reciprocal: 3.2 * 0.3125 = 1.
    m_windowWidth = 0;
    m_windowLevel = 0;
    if (mode) {
        m_forwardExponent = 1.0;
        m_inverseExponent = 1.0;
    } else {
        m_forwardExponent = 3.2;
        m_inverseExponent = 0.3125;
    }
    SetWindowLevel(width, level);
}

void CkvSimgramContext::SetWindowLevel(int width, int level) {
    std::lock_guard lock(m_displayLock);
    std::uint32_t* table = m_mipMode ? m_mipTable.get() : m_summedTable.get();
    // Before the first build m_built is false, so the table is filled even when the request equals
    // the 4095 and 2047 stored by the constructor.
    if (m_built && width == m_windowWidth && level == m_windowLevel && m_invert == m_builtInvert &&
        m_aboveWindowBlack == m_builtAboveBlack && m_mipMode == m_builtMip)
        return;
    m_built = true;
    m_builtInvert = m_invert;
    m_builtAboveBlack = m_aboveWindowBlack;
    m_builtMip = m_mipMode;
    m_windowWidth = std::clamp(width, 0, 65535);
    m_windowLevel = std::clamp(level, -32768, 32767);

    // Width 510 and level 255 give lo = 0, hi = 510 and a scale of 0.5, so m = 100 becomes 50, or
    // 205 when inverted, at exponent 1. Widths 0 and 1 give half = 0; each entry then takes a flat
    // branch and the scale goes unused, even the infinite one of width 0.
    const int half = width / 2;
    long long lo = std::max(static_cast<long long>(level) - half, -32768LL);
    long long hi = std::min(static_cast<long long>(level) + half, 32767LL);
    const float s = 255.0f / static_cast<float>(m_windowWidth);
    // The table's exponent: the display intensity raised to it (1.0 gives a plain 0..255 table).
    const double e = m_forwardExponent;
    // With the exponent 3.2 this is about 50 million, which still fits 32 bits.
    const std::uint32_t top = m_aboveWindowBlack ? 0u : static_cast<std::uint32_t>(std::pow(255.0, e));
    const float slope = m_volume ? m_volume->m_refSlope : 1.0f;
    const float intercept = m_volume ? m_volume->m_refIntercept : 0.0f;
    // Moves the limits by what 32768 index steps are worth. With slope 2 and intercept 0, index
    // 32768 has m = 65536, and a limit of 0 moves to 65536 as well.
    if (m_volume && m_volume->m_signed) {
        if (slope > 0.0f) {
            lo = static_cast<long long>(static_cast<float>(lo) + 32768.0f * slope);
            hi = static_cast<long long>(static_cast<float>(hi) + 32768.0f * slope);
        } else {
            lo += 32768;
            hi += 32768;
        }
    }
    for (int i = 0; i < kTableSize; ++i) {
        // A slope that is not positive counts as 1.
        const long long m = slope > 0.0f ? static_cast<long long>(static_cast<float>(i) * slope + intercept)
                                         : static_cast<long long>(intercept + static_cast<float>(i));
        std::uint32_t entry;
        double x;  // the scale is held in single precision, the product is not
        if (!m_invert) {
            if (m <= lo) {
                table[i] = 0;
                continue;
            }
            if (m >= hi) {
                table[i] = top;
                continue;
            }
            x = static_cast<double>(m - lo) * s;
        } else {
            if (m <= lo) {
                table[i] = top;
                continue;
            }
            if (m >= hi) {
                table[i] = 0;
                continue;
            }
            x = 255.0 - static_cast<double>(m - lo) * s;
        }
        // Tested on the intensity before the exponent, so the threshold of 16 means the same in
        // both modes.
        if (m_superBlack && x < 16.0)
            entry = 0;
        else
            entry = static_cast<std::uint32_t>(std::pow(x, e) + 0.5);
        table[i] = entry;
    }
    // Records whether the table never falls (1), never rises (-1) or does both (0). A constant
    // table counts as 1; a window inside the table's range with black above it rises and then
    // drops, giving 0.
    bool up = true, down = true;
    for (int i = 1; i < kTableSize && (up || down); ++i) {
        if (table[i] < table[i - 1]) up = false;
        if (table[i] > table[i - 1]) down = false;
    }
    (m_mipMode ? m_mipOrder : m_summedOrder) = up ? 1 : (down ? -1 : 0);
    m_windowLevelChanged = 1;
}

std::unique_ptr<std::uint32_t[]> CkvSimgramContext::SnapshotTable(bool mip) {
    // Held during the copy so that a rebuild cannot mix old and new entries in it.
    std::lock_guard lock(m_displayLock);
    std::unique_ptr<std::uint32_t[]> copy(new std::uint32_t[kTableSize]);
    std::memcpy(copy.get(), mip ? m_mipTable.get() : m_summedTable.get(), kTableSize * sizeof(std::uint32_t));
    return copy;
}

void CkvSimgramContext::Post(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    if (IkvNotifyWindow* window = m_notifyWindow) window->PostMessage(message, wParam, lParam);
}

void CkvSimgramContext::JoinFinishedThread() {
    // Destroying a std::thread that is still joinable ends the program, so the join comes before
    // the reset. It blocks if the thread is still running.
    if (m_renderThread && m_renderThread->joinable()) m_renderThread->join();
    m_renderThread.reset();
}

void CkvSimgramContext::RenderInBackground(IkvNotifyWindow* window) {
    // Stored before the check, so a projection already under way posts to the new window.
    m_notifyWindow = window;
    if (m_rendering) return;
    // A thread that ended by itself, or was stopped without waiting, is collected first.
    JoinFinishedThread();
    m_projectionReady = 0;
    m_abort = 0;
    // Set before the thread exists, so a stop requested right after this call already sees a
    // running projection. If no thread can be created the flag is taken back and no message
    // follows.
    m_rendering = 1;
    try {
        m_renderThread = std::make_unique<std::thread>([this] { WorkThreadProjection(); });
    } catch (const std::system_error&) {
        m_renderThread.reset();
        m_rendering = 0;
    }
}

unsigned CkvSimgramContext::WorkThreadProjection() {
    m_rendering = 1;
    const int done = m_stereo ? StereoProjection(1, 0) : GenerateProjection(1, 0);
    m_rendering = 0;
    if (!done) return 1;
    // Set before the message goes out, so its receiver finds the flag in place. A projection that
    // returns 0 posts nothing.
    m_projectionReady = 1;
    Post(kvProjectionReadyMessage, 0, reinterpret_cast<std::intptr_t>(this));
    return 0;
}

// Without wait this just raises m_abort and returns; the thread is collected by a later
// RenderInBackground or StopRenderAndWait.
void CkvSimgramContext::KillRenderThread(int wait) {
    if (!m_rendering) return;
    m_abort = 1;
    if (wait) {
        JoinFinishedThread();
        m_abort = 0;  // a thread that ended before it saw the request leaves it set
        m_rendering = 0;
        m_projectionReady = 0;
    }
}

// Unlike KillRenderThread, this also joins a thread that has already ended by itself. It must not
// be called on the render thread, which cannot join itself.
void CkvSimgramContext::StopRenderAndWait() {
    // Remembered up front because the thread clears m_rendering itself. If it still completed
    // after the request, its ready flag is withdrawn below.
    const bool running = m_rendering;
    if (running) m_abort = 1;
    JoinFinishedThread();
    m_abort = 0;
    if (running) {
        m_rendering = 0;
        m_projectionReady = 0;
    }
}
