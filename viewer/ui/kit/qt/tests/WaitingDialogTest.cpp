#include <gtest/gtest.h>

#include <QApplication>
#include <QKeyEvent>
#include <QTest>
#include <QTimer>

#include <chrono>

#include "korvia/test/QtApp.h"
#include "korvia/viewer/kit/qt/AVIWaitingProgressDialog.h"

using korvia::viewer::kit::qt::AVIWaitingProgressDialog;

// The worker starts once the box is up; its lines follow the messages; Escape leaves the box
// open; the owner's close shows the closing texts a moment before the box goes.
TEST(WaitingDialog, StartsTheWorkShowsItsLinesIgnoresEscapeAndClosesWithTheClosingTexts) {
    korvia::test::QtApp();
    bool started = false;
    AVIWaitingProgressDialog box("Searching for related studies...", 815, [&] { started = true; }, nullptr);
    EXPECT_FALSE(started) << "started before the box is up";
    QString progress, details, closingProgress, closingDetails;
    int frameBefore = -1;
    bool openAfterEscape = false;
    using Clock = std::chrono::steady_clock;
    Clock::time_point closeAsked;
    QTimer::singleShot(0, [&] {
        EXPECT_TRUE(started);
        // (text, line) and (format, number) messages; a null text does nothing
        EXPECT_EQ(box.OnMessage(AVIWaitingProgressDialog::kSetText, "Querying ...", 2), 1);
        EXPECT_EQ(box.OnMessage(AVIWaitingProgressDialog::kProgressNumber, "Studies added ... %d", 3), 1);
        EXPECT_EQ(box.OnMessage(AVIWaitingProgressDialog::kSetText, "ignored", 7), 1);
        EXPECT_EQ(box.OnMessage(AVIWaitingProgressDialog::kDetailsNumber, nullptr, 1), 0);
        progress = box.ProgressText();
        details = box.DetailsText();
        frameBefore = box.Animation()->Frame();
        QTest::keyClick(&box, Qt::Key_Escape);
    });
    QTimer::singleShot(400, [&] {
        openAfterEscape = box.isVisible();
        EXPECT_NE(box.Animation()->Frame(), frameBefore) << "the clip does not play";
        closeAsked = Clock::now();
        box.close();
        closingProgress = box.ProgressText();
        closingDetails = box.DetailsText();
    });
    EXPECT_EQ(box.exec(), QDialog::Accepted);
    EXPECT_GE(Clock::now() - closeAsked, std::chrono::milliseconds(200)) << "the closing texts did not stay";
    EXPECT_EQ(progress, "Studies added ... 3");
    EXPECT_EQ(details, "Querying ...");
    EXPECT_TRUE(openAfterEscape) << "Escape closed the box";
    EXPECT_EQ(closingProgress, "Closing ...");
    EXPECT_EQ(closingDetails, "Closed.");
}
