// The progress bar: setters go quiet after a cancel, no thread without Start, and the Qt window
// comes and goes on its own thread without hanging the working one.
#include <gtest/gtest.h>

#include "korvia/test/TempRoot.h"
#include "korvia/tools/ProgressBar.h"
#include "korvia/tools/QtProgressWindow.h"

using namespace korvia::tools;

TEST(ProgressBar, CancelSilencesTheSettersAndNoStartMeansNoThread) {
    korvia::test::TempRoot root;
    { CProgressBar unused; }  // constructed and destroyed without Start: returns at once
    CProgressBar bar;
    bar.Start("T", 0, 10, 2, 0);
    EXPECT_EQ(bar.StepIt(), 1);
    EXPECT_EQ(bar.State().position, 2);
    EXPECT_EQ(bar.SetText("a"), 1);
    bar.Cancel();
    EXPECT_TRUE(bar.IsCancelled());
    EXPECT_EQ(bar.SetText("b"), 0);
    EXPECT_EQ(bar.State().text, "a");
    EXPECT_NE(CProgressBar::CreateEventName(), "IndexRebuildCreate") << "named per process";
}

TEST(ProgressBar, TheQtWindowRunsOnItsOwnThread) {
    korvia::test::TempRoot root;
    auto bar = std::make_unique<CProgressBar>([](CProgressBar& b) { return MakeQtProgressWindow(b, "Cancel"); });
    bar->Start("Rebuild Database - Searching Directories...", 0, 100, 1, 0);
    EXPECT_EQ(bar->SetText("Total images: 1"), 1);
    bar->Start("again", 0, 5, 1, 1);  // a second Start only updates
    EXPECT_EQ(bar->State().title, "again");
    bar.reset();  // closes the window and joins its thread
}
