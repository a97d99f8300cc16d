#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>
#include <QWidget>

#include <atomic>
#include <chrono>
#include <thread>

#include "korvia/platform/ui/PeerWait.h"
#include "korvia/test/QtApp.h"

namespace korvia::platform::ui {
namespace {

// A page with its button, the Cancel beside it, a held button (one held already) and a field.
struct Page {
    Page() {
        start = new QPushButton("Test", &page);
        cancel = new QPushButton("Cancel", &page);
        held = new QPushButton("Delete", &page);
        heldAlready = new QPushButton("Update", &page);
        heldAlready->setEnabled(false);
        field = new QLineEdit(&page);
        page.show();
    }
    // Events handled until `what` holds or two seconds passed.
    static bool Until(const std::function<bool()>& what) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(2);
        while (!what() && std::chrono::steady_clock::now() < end) {
            QApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        }
        return what();
    }
    bool Waiting() const { return cancel->isVisible() && !start->isVisible() && !held->isEnabled(); }
    bool GivenBack() const { return start->isVisible() && !cancel->isVisible() && held->isEnabled() && !heldAlready->isEnabled(); }
    QApplication& app = korvia::test::QtApp(true);  // before the widgets
    QWidget page;
    QPushButton *start, *cancel, *held, *heldAlready;
    QLineEdit* field;
};

// Two steps one after the other (the second run from the first's end) keep Cancel in the button's
// place until the last has ended; each end is told here, and the field takes input meanwhile.
TEST(PeerWait, StepsRunFromAnEndKeepTheWaitAndTheLastGivesTheWindowBack) {
    AsideRuns runs;
    Page p;
    PeerWait wait(&p.page, p.start, p.cancel, {p.held, p.heldAlready}, runs);
    EXPECT_FALSE(p.cancel->isVisible());
    std::atomic<bool> release{false};
    std::vector<std::string> told;
    auto step = [&] {
        while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    };
    wait.Run(step, [&] {
        told.push_back("first");
        release = false;
        wait.Run(step, [&] { told.push_back("second"); });
    });
    EXPECT_TRUE(wait.Waiting());
    EXPECT_TRUE(p.Waiting());
    EXPECT_EQ(p.page.cursor().shape(), Qt::BusyCursor);
    p.field->setText("typed");  // the rest of the page is the user's
    EXPECT_TRUE(p.field->isEnabled());
    wait.Run([] {}, [&] { told.push_back("ignored"); });  // one step at a time
    release = true;
    ASSERT_TRUE(Page::Until([&] { return !told.empty(); }));
    EXPECT_TRUE(p.Waiting()) << "the second step's wait";
    release = true;
    ASSERT_TRUE(Page::Until([&] { return told.size() == 2; }));
    EXPECT_EQ(told, (std::vector<std::string>{"first", "second"}));
    EXPECT_TRUE(p.GivenBack());
    EXPECT_NE(p.page.cursor().shape(), Qt::BusyCursor);
    EXPECT_FALSE(wait.Waiting());
}

// Cancel gives the window back at once and tells so; the step runs on unseen, and the runs' end
// waits for it (no thread outlives the code it runs).
TEST(PeerWait, CancelEndsTheWaitAtOnceAndTheStepEndsUnseen) {
    std::atomic<bool> release{false}, stepEnded{false};
    bool ended = false;
    int cancelled = 0;
    {
        AsideRuns runs;
        Page p;
        PeerWait wait(&p.page, p.start, p.cancel, {p.held, p.heldAlready}, runs);
        wait.cancelled = [&] { ++cancelled; };
        wait.Run(
            [&] {
                while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(2));
                stepEnded = true;
            },
            [&] { ended = true; });
        ASSERT_TRUE(p.Waiting());
        p.cancel->click();
        EXPECT_EQ(cancelled, 1);
        EXPECT_TRUE(p.GivenBack());
        EXPECT_FALSE(wait.Waiting());
        release = true;
        Page::Until([&] { return stepEnded.load(); });
        for (int i = 0; i < 5; ++i) QApplication::processEvents();
        EXPECT_FALSE(ended) << "a cancelled step was told";
        // a new step may start while none is waited for; the ended one is joined then
        bool again = false;
        wait.Run([] {}, [&] { again = true; });
        EXPECT_TRUE(Page::Until([&] { return again; }));
        EXPECT_LE(runs.Threads(), 1);
        release = false;
        stepEnded = false;
        wait.Run(
            [&] {
                std::this_thread::sleep_for(std::chrono::milliseconds(200));
                stepEnded = true;
            },
            [&] { ended = true; });
        p.cancel->click();  // the window and the wait go; the step does not
    }
    EXPECT_TRUE(stepEnded) << "the runs' end did not wait for the step";
    EXPECT_FALSE(ended);
    EXPECT_EQ(cancelled, 2);
}

// A step that reads the window on its way is answered on the interface thread, and what it tells
// is shown there; a Cancel while it waits for an answer (the user's question still open) answers
// it at once with its fallback, and nothing it asks or tells afterwards runs here.
TEST(PeerWait, AStepsQuestionsAreAnsweredHereUntilACancelAnswersThemWithTheirFallback) {
    AsideRuns runs;
    Page p;
    PeerWait wait(&p.page, p.start, p.cancel, {p.held}, runs);
    const std::thread::id here = std::this_thread::get_id();
    std::vector<int> answers;
    std::atomic<bool> stepEnded{false};
    bool ended = false, elsewhere = false;
    int after = 0;
    wait.Run(
        [&](StepLine& line) {
            answers.push_back(line.Ask<int>([&] { elsewhere |= std::this_thread::get_id() != here; return 7; }, -1));
            line.Tell([&] { p.field->setText("told"); });
            answers.push_back(line.Ask<int>([&] {
                p.cancel->click();  // while the question is open
                return 8;
            }, -1));
            answers.push_back(line.Ask<int>([&] { return ++after; }, -1));
            line.Tell([&] { ++after; });
            stepEnded = true;
        },
        [&] { ended = true; });
    ASSERT_TRUE(Page::Until([&] { return stepEnded.load(); }));
    for (int i = 0; i < 5; ++i) QApplication::processEvents();
    EXPECT_EQ(answers, (std::vector<int>{7, -1, -1}));
    EXPECT_FALSE(elsewhere) << "a question answered off the interface thread";
    EXPECT_EQ(p.field->text(), "told");
    EXPECT_EQ(after, 0) << "the step reached the interface thread after its Cancel";
    EXPECT_FALSE(ended);
    EXPECT_TRUE(p.GivenBack());
}

}  // namespace
}  // namespace korvia::platform::ui
