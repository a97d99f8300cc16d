/*
 * Drives the progress, prompt and waiting dialogs through a real Qt event loop and checks
 * geometry, texts, results and thread hand-over. Each test first calls korvia::test::QtApp(),
 * since widgets need a living application object. Modal boxes block in exec(), so their input is
 * queued beforehand with Later and runs inside the modal loop. The last test runs a small
 * MapThread job whose posts become visible only while the test itself processes events.
 */
#include <gtest/gtest.h>

#include <QApplication>

#include "korvia/test/QtApp.h"
#include <QKeyEvent>
#include <QLabel>
#include <QPlainTextEdit>
#include <QScrollBar>
#include <QStyle>
#include <QTest>
#include <QTimer>
#include <thread>

#include "korvia/viewer/kit/qt/ProgressDialogs.h"

using namespace korvia::viewer::kit;
using namespace korvia::viewer::kit::qt;

namespace {


// Runs `f` once the modal loop of the next dialog is up.
void Later(std::function<void()> f) { QTimer::singleShot(0, [f = std::move(f)] { f(); }); }

}  // namespace

TEST(ProgressDialogs, ALongerMessageGrowsTheTextAndMovesTheBarAndTheDialogByTheSameHeight) {
    korvia::test::QtApp();
    BasicProgressDialog dialog(nullptr);
    QLabel* text = dialog.MessageStatic();
    // Taken before the text changes, since the checks below compare movements rather than absolute
    // places.
    const int barTop = dialog.Bar()->y(), dialogHeight = dialog.height();
    const int lineHeight = QFontMetrics(text->font()).height();
    QString longText;
    for (int i = 0; i < 40; ++i) longText += "word ";
    dialog.SetMessage(longText);
    const int grown = text->height();
    EXPECT_GE(grown, 3 * lineHeight) << "wrapped on several lines";
    // Bar and dialog must shift by the same amount, which keeps the space below the bar constant.
    EXPECT_EQ(dialog.Bar()->y() - barTop, dialog.height() - dialogHeight);
    EXPECT_GT(dialog.Bar()->y(), barTop);
    // a short one shrinks everything back to one line
    dialog.SetMessage("short");
    EXPECT_EQ(text->height(), lineHeight);
    EXPECT_EQ(dialog.Message(), "short");
}

TEST(ProgressDialogs, FitTextFailsWithoutTheControlAndPutsCrLfIntoEditControls) {
    korvia::test::QtApp();
    CSmartTextDialog dialog(1, nullptr, 200, 100);
    // A value other than 0 shows that the failing call really writes its output.
    int change = 7;
    EXPECT_FALSE(dialog.FitText(99, "text", true, false, change));
    EXPECT_EQ(change, 0);
    auto* edit = new QPlainTextEdit;
    edit->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    // The height of 10 is too small for two lines, so FitText has to enlarge the control.
    dialog.Place(5, edit, 0, 0, 150, 10);
    ASSERT_TRUE(dialog.FitText(5, "one\rtwo\nthree", false, true, change));
    EXPECT_EQ(edit->toPlainText(), "onetwo\nthree") << "the lone CR is dropped, the LF kept as a break";
    const int line = QFontMetrics(edit->font()).height();
    const int scroll = edit->style()->pixelMetric(QStyle::PM_ScrollBarExtent);
    // the two lines, the 3-D edge and the scroll bar at least, and both lines in sight
    EXPECT_GE(edit->height(), 2 * line + 3 * 2 + scroll);
    // Less than a third line of extra room: the control is fitted, not merely made large.
    EXPECT_LT(edit->height(), 3 * line + 3 * 2 + scroll);
    dialog.show();
    // The scroll range is read only after the pending show and layout events have been handled.
    QApplication::processEvents();
    EXPECT_EQ(edit->verticalScrollBar()->maximum(), 0) << "the last line is below the edge";
}

TEST(ProgressDialogs, TheProgressWindowShowsOnItsFirstPositionWithThePercentageInItsCaption) {
    korvia::test::QtApp();
    CProgressWnd wnd;
    EXPECT_EQ(wnd.SetPos(5), 0) << "no window yet: the last position";
    ASSERT_TRUE(wnd.Create(nullptr, "Loading", false));
    EXPECT_FALSE(wnd.isVisible());
    wnd.SetRange(0, 200, 10);
    wnd.SetPos(50);
    EXPECT_TRUE(wnd.isVisible());
    // 50 of the range 0 to 200 is 25 percent.
    EXPECT_EQ(wnd.windowTitle(), "Loading [25%]");
    // StepIt returns the position before the step, 50, and then advances by the step of 10 to 60.
    EXPECT_EQ(wnd.StepIt(), 50);
    EXPECT_EQ(wnd.Bar()->value(), 60);
    // the bar and the button share a row under the text, the button at the text's right edge
    const QRect text = wnd.Text()->geometry();
    EXPECT_EQ(wnd.width(), text.width() + 20);
    EXPECT_LT(wnd.Bar()->geometry().right(), text.right());
    // Escape while pumping cancels and hides
    QKeyEvent* esc = new QKeyEvent(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    // Qt takes ownership of a posted event, so it must come from the heap; it is delivered when
    // PumpMessages runs.
    QApplication::postEvent(&wnd, esc);
    wnd.PumpMessages(true);
    EXPECT_TRUE(wnd.IsCancelled());
    EXPECT_FALSE(wnd.isVisible());
    wnd.ResetDisplay();
    EXPECT_FALSE(wnd.IsCancelled());
    EXPECT_EQ(wnd.Counter().LastPos(), 0);
}

TEST(ProgressDialogs, ThePromptAnswersCancelToEscapeAndToTheWindowsClose) {
    korvia::test::QtApp();
    // Each way of answering gets a fresh prompt: Escape, closing the window, then the button that
    // gives its own result.
    for (int way = 0; way < 3; ++way) {
        CPromptDialog prompt("Replace the image?", nullptr);
        // Queued before exec() blocks. The reference to the prompt stays valid because exec()
        // returns only after this has run and closed it.
        Later([&prompt, way] {
            if (way == 0) QTest::keyClick(&prompt, Qt::Key_Escape);
            else if (way == 1) prompt.close();
            else static_cast<QPushButton*>(prompt.Control(CPromptDialog::kNoToAll))->click();
        });
        EXPECT_EQ(prompt.exec(), way == 2 ? CPromptDialog::kNoToAll : CPromptDialog::kCancel) << way;
    }
}

TEST(ProgressDialogs, TheWaitingDialogShowsTheRoundedPercentageBehindItsMessage) {
    korvia::test::QtApp();
    CWaitingDialog waiting(nullptr);
    waiting.SetMessage("Printing");
    waiting.SetPercent(99.6);
    // The bar gets the percentage cut to 99 while the text rounds 99.6 to 100.
    EXPECT_EQ(waiting.Bar()->value(), 99);
    EXPECT_EQ(waiting.ShownText(), "Printing..  100%");
    EXPECT_EQ(static_cast<QLabel*>(waiting.Control(CWaitingDialog::kMessage))->text(), "Printing..  100%");
    waiting.HideProgress(true);
    // The dialog was never shown, so isVisible() would be false in either case; isHidden() reports
    // the bar's own state.
    EXPECT_TRUE(waiting.Bar()->isHidden());
}

TEST(ProgressDialogs, AnotherThreadEndsTheWaitingBoxOnlyWhileItRuns) {
    korvia::test::QtApp();
    WaitingSlot slot;
    EXPECT_FALSE(slot.Finish(true)) << "no box yet";
    GenericWaitingDialog box("Please wait", &slot, nullptr);
    // Declared outside the queued function so that the thread can still be joined after exec()
    // returns.
    std::thread other;
    Later([&] {
        ASSERT_TRUE(slot.IsSet());
        other = std::thread([&] { EXPECT_TRUE(slot.Finish(true)); });
    });
    EXPECT_EQ(box.exec(), QDialog::Accepted);
    // A std::thread that is still joinable when destroyed ends the program, and the thread uses
    // the slot.
    other.join();
    EXPECT_FALSE(slot.IsSet()) << "the slot is clear after the modal run";
}

namespace {
// A job of four steps. The fifth Step returns false before any progress is asked for, so the last
// item posted is "image 4" with 100 percent.
class CountingJob : public MapThread {
public:
    explicit CountingJob(MapThreadProgressDialog* dialog) : MapThread(std::unique_ptr<MapThreadDialog>(dialog)) {
        dialog->SetJob(this);
    }
    // The worker calls this class's overrides, so it has to be stopped before this part of the
    // object is gone; the base destructor would be too late.
    ~CountingJob() override { Stop(); }
    bool Step() override { return ++done_ <= 4; }
    bool GetProgress(ProgressItem* item) override {
        item->text = "image " + std::to_string(done_);
        item->percentage = done_ * 25;
        return true;
    }
    void OnDone() override { finished = true; }
    // Atomic because the worker sets it while the test's thread polls it; done_ is touched by the
    // worker alone.
    std::atomic<bool> finished{false};

private:
    int done_ = 0;
};
}  // namespace

TEST(ProgressDialogs, TheWorkersPostsReachTheDialogOnTheUserInterfaceThread) {
    korvia::test::QtApp();
    auto* dialog = new MapThreadProgressDialog("Applying Filter to Series");
    // The job owns the dialog from here on; the raw pointer stays usable as long as the job lives.
    CountingJob job(dialog);
    EXPECT_EQ(dialog->windowTitle(), "Applying Filter to Series");
    // The dialog's showing is seen as it happens: on a busy machine the posts that show and hide
    // it can both be handled in one pass of the loop, and it is never seen visible between them.
    struct ShowSeen : QObject {
        bool seen = false;
        bool eventFilter(QObject*, QEvent* e) override {
            if (e->type() == QEvent::Show) seen = true;
            // False lets the event go on to the dialog; the filter only watches.
            return false;
        }
    } shown;
    dialog->installEventFilter(&shown);
    bool shownOnce = false;
    job.Start();
    // OnDone runs before the worker sets its state to idle, so both are awaited. The limit of 5000
    // rounds makes a stuck worker fail the test instead of hanging it.
    for (int i = 0; i < 5000 && !(job.finished && job.GetState() == MapThread::kIdle); ++i) {
        QApplication::processEvents();
        shownOnce |= dialog->isVisible() || shown.seen;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    // the worker may have ended before the loop's first pass: its posts are handled here
    QApplication::processEvents();
    shownOnce |= shown.seen;
    EXPECT_TRUE(job.finished);
    EXPECT_TRUE(shownOnce);
    EXPECT_FALSE(dialog->isVisible()) << "hidden by the worker's last post";
    EXPECT_EQ(dialog->MessageStatic()->text(), "image 4");
    EXPECT_EQ(dialog->Bar()->value(), 100);
}
