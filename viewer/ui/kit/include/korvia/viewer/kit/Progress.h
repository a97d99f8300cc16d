// The bookkeeping of the progress window and the waiting dialog, apart from their widgets.
#pragma once

#include <optional>
#include <string>

namespace korvia::viewer::kit {

// The progress window's range, position and the percentage its caption shows.
class ProgressCounter {
public:
    explicit ProgressCounter(std::string title = "Progress") : title_(std::move(title)) {}

    void SetRange(int lower, int upper, int step) {
        lower_ = lower;
        upper_ = upper;
        step_ = step;
    }
    // Remembers the position; the new caption when the percentage changed.
    std::optional<std::string> SetPos(int pos);
    int NextStep() const { return lastPos_ + step_; }
    void Reset() { lastPos_ = 0; }

    int Lower() const { return lower_; }
    int Upper() const { return upper_; }
    int Step() const { return step_; }
    int LastPos() const { return lastPos_; }
    int LastPercent() const { return lastPercent_; }
    const std::string& Title() const { return title_; }
    void SetTitle(std::string title) { title_ = std::move(title); }

private:
    std::string title_;
    int lower_ = 0, upper_ = 100, step_ = 1;
    int lastPos_ = 0, lastPercent_ = 0;
};

// The waiting dialog's text and bar for a percentage: the bar truncates, the text rounds.
struct WaitingProgress {
    int bar;
    std::string text;
};
WaitingProgress WaitingTextOf(const std::string& baseMessage, double percent);

}  // namespace korvia::viewer::kit
