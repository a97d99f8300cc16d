/*
 * Turns progress figures into the captions and bar values that progress windows show.
 */
#include "korvia/viewer/kit/Progress.h"

#include <cstdio>

namespace korvia::viewer::kit {

std::optional<std::string> ProgressCounter::SetPos(int pos) {
    lastPos_ = pos;
    const long long span = static_cast<long long>(upper_) - lower_;
    // An empty range counts as 0 percent, and the 64-bit product cannot overflow.
    const int percent = span > 0 ? static_cast<int>(static_cast<long long>(pos) * 100 / span) : 0;
    // An unchanged percentage gives no new caption.
    if (percent == lastPercent_) return std::nullopt;
    lastPercent_ = percent;
    char caption[600];
    std::snprintf(caption, sizeof caption, "%s [%d%%]", title_.c_str(), percent);
    return std::string(caption);
}

WaitingProgress WaitingTextOf(const std::string& baseMessage, double percent) {
    char tail[64];
    std::snprintf(tail, sizeof tail, "..  %.0f%%", percent);
    // The number is cut but the text rounded: 99.6 gives 99 and "100%".
    return {static_cast<int>(percent), baseMessage + tail};
}

}  // namespace korvia::viewer::kit
