// The cine bar's state: the direction it plays in, how the views turn at the ends of a series,
// the speed slider and the timer period it gives, and where the bar was last put on the screens.
#pragma once

#include <optional>
#include <string>
#include <utility>

namespace korvia::viewer::app {

class CineControl {
public:
    enum Direction { Stopped = 0, Forwards = 1, Backwards = 2 };
    static constexpr int kSlowest = 1, kFastest = 500, kStartSpeed = 300;

    // What the views are to do after a button: step them by `step` with the timer running, or stop.
    struct Action {
        bool run = false;  // (re)start the timer with Period() and give the views `step`
        int step = 0;
    };
    Action Forward();
    Action Backward();
    void Stop() { direction_ = Stopped; }
    // +1 forwards, -1 backwards, 0 stopped.
    int GetDirection() const { return direction_ == Forwards ? 1 : direction_ == Backwards ? -1 : 0; }
    Direction Current() const { return direction_; }

    // 0 wrap around at the ends, 1 back and forth.
    int loopMode = 0;

    void SetSpeed(int position) { speed_ = position < kSlowest ? kSlowest : position > kFastest ? kFastest : position; }
    int Speed() const { return speed_; }
    int PeriodMs() const { return kSlowest + kFastest - speed_; }

private:
    Direction direction_ = Stopped;
    int speed_ = kStartSpeed;
};

// The saved "x,y" of the bar when the whole bar lies on the virtual screen there; none: centre it.
std::optional<std::pair<int, int>> SavedCinePosition(const std::string& text, int screenLeft, int screenTop,
                                                     int screenWidth, int screenHeight, int barWidth, int barHeight);

}  // namespace korvia::viewer::app
