/*
 * Turns presses for forward and backward play into actions, and restores a saved bar position only
 * if it still fits the screen. Both directions share direction_, so a press for the direction
 * already set gives an empty action.
 */
#include "korvia/viewer/app/CineControl.h"

#include <charconv>

namespace korvia::viewer::app {

CineControl::Action CineControl::Forward() {
    // a second press keeps playing as it does
    if (direction_ == Forwards) return {};
    direction_ = Forwards;
    return {true, 1};
}

CineControl::Action CineControl::Backward() {
    if (direction_ == Backwards) return {};
    direction_ = Backwards;
    return {true, -1};
}

std::optional<std::pair<int, int>> SavedCinePosition(const std::string& text, int screenLeft, int screenTop,
                                                     int screenWidth, int screenHeight, int barWidth, int barHeight) {
    const std::size_t comma = text.find(',');
    if (comma == std::string::npos) return std::nullopt;
    int x = 0, y = 0;
    const char* begin = text.data();
    const auto rx = std::from_chars(begin, begin + comma, x);
    const auto ry = std::from_chars(begin + comma + 1, begin + text.size(), y);
    // Each number must use up its whole part: "12,34" passes, while "12, 34" and "12," give none.
    if (rx.ec != std::errc() || ry.ec != std::errc() || rx.ptr != begin + comma || ry.ptr != begin + text.size())
        return std::nullopt;
    // On a screen 1920 wide from 0, a bar 300 wide may start at 1620, not at 1621.
    if (x < screenLeft || y < screenTop || x > screenLeft + screenWidth - barWidth || y > screenTop + screenHeight - barHeight)
        return std::nullopt;
    return std::make_pair(x, y);
}

}  // namespace korvia::viewer::app
