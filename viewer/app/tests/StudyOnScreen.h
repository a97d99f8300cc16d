// The real korvia on a test X server with the study of patient P1 open: started for automation
// with the login bypassed, shown, the study opened through the automation interface; the screen
// is pictured and its words are clicked as a user reads and clicks them.
#pragma once

#include <gtest/gtest.h>

#include <QImage>
#include <QRect>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include "AutomatedProgram.h"
#include "korvia/test/Screen.h"
#include "korvia/test/XInput.h"
#include "korvia/test/Xvfb.h"

namespace korvia::test {

class StudyOnScreen {
public:
    // `work`: where the pictures go while the test reads them.
    explicit StudyOnScreen(std::filesystem::path work) : work_(std::move(work)) {}

    // Starts the program and opens the study in `layout` (series rows and columns, image rows and
    // columns); a failure says which step failed.
    ::testing::AssertionResult Open(const std::string& layout = "1 1 1 1") {
        using namespace std::chrono_literals;
        if (!x_.Running()) return ::testing::AssertionFailure() << "no X server";
        if (!BypassLoginWhenAutomated()) return ::testing::AssertionFailure() << "the login bypass is not set";
        program_ = std::make_unique<AutomatedProgram>();
        if (!program_->started()) return ::testing::AssertionFailure() << "the program did not start";
        if (!program_->Show()) return ::testing::AssertionFailure() << "the main window is not shown";
        if (program_->Call("oleOpenStudy P1 '' 0 0 " + layout + " 0 0") != 0)
            return ::testing::AssertionFailure() << "the study is not opened";
        return ::testing::AssertionSuccess();
    }
    bool Running() const { return program_ && program_->Process().waitMs(0) == -1; }
    int Call(const std::string& arguments) const { return program_->Call(arguments); }
    const std::filesystem::path& Work() const { return work_; }

    // The screen into `shot`.
    bool Grab() { return !(shot = GrabWith(Env("KORVIA_GRAB"), work_ / "screen.png")).isNull(); }
    std::optional<QRect> Find(const char* word, QRect area) { return FindWord(shot, area, word, work_); }
    // The word is found in `area` within 10 s and clicked; when it is not, the picture stays as
    // /tmp/`keep`.
    bool Choose(const char* word, QRect area, const char* keep) {
        using namespace std::chrono_literals;
        std::optional<QRect> at;
        const bool found = Eventually([&] { return Grab() && (at = Find(word, area)); }, 10s, 200ms);
        if (!found) KeepPicture(shot, keep);
        return found && XInput::Click(at->center());
    }
    // The menu bar's entry `word`, and the column its menu opens in.
    std::optional<QRect> MenuColumn(const char* word, int width = 220) {
        std::optional<QRect> entry;
        if (!Grab() || !(entry = Find(word, QRect(0, 0, shot.width(), 30)))) return std::nullopt;
        return QRect(entry->left() - 10, 20, width, 500);
    }

    QImage shot;

private:
    std::filesystem::path work_;
    Xvfb x_;
    std::unique_ptr<AutomatedProgram> program_;
};

}  // namespace korvia::test
