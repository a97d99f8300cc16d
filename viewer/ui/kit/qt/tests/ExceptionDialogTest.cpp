/*
 * Checks the texts and the icon that KorviaExceptionDlg makes from a KorviaException or a
 * DicomFailure, and its size as the details open and close. The failures are locals declared
 * before the dialogs that take their addresses, so they outlive them. Most checks read the dialog
 * without showing it; the one on scroll bars has to show it first.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QPlainTextEdit>
#include <QScrollBar>

#include "korvia/test/QtApp.h"

#include "korvia/viewer/kit/qt/ExceptionDialog.h"

using namespace korvia::viewer;
using namespace korvia::viewer::kit::qt;

// With neither a detail nor a place the details are empty. With both, the detail comes first, then
// a blank line, the "Caught in:" heading and the place.
TEST(ExceptionDialog, TheDetailsHoldTheDetailAndWhereTheErrorWasCaught) {
    korvia::test::QtApp();
    const KorviaException bare("The file cannot be read.");
    KorviaExceptionDlg empty(&bare, "", 48, nullptr);
    EXPECT_EQ(empty.MessageText(), "The file cannot be read.");
    EXPECT_TRUE(empty.DetailsText().isEmpty());
    const KorviaException full("The file cannot be read.", 0, "CToolBarPropMgr::LoadProperties --> DoesFileExist");
    KorviaExceptionDlg dialog(&full, "CMainFrame::OnCreate", 0, nullptr);
    EXPECT_EQ(dialog.DetailsText().toStdString(),
              "CToolBarPropMgr::LoadProperties --> DoesFileExist\n\nCaught in:\nCMainFrame::OnCreate");
    EXPECT_EQ(dialog.Icon(), kIconWarning) << "an unknown icon kind is the warning";
}

TEST(ExceptionDialog, TogglingTheDetailsChangesTheHeightByTheBoxAndThirteenPixels) {
    korvia::test::QtApp();
    const KorviaException e("Failed.", 0, "line one\nline two\nline three");
    KorviaExceptionDlg dialog(&e, "here", 16, nullptr);
    EXPECT_FALSE(dialog.DetailsShown()) << "closed at first";
    EXPECT_EQ(dialog.DetailsButton()->text(), "Details >>");
    const int closed = dialog.height();
    dialog.ToggleDetails();
    const int open = dialog.height();
    EXPECT_TRUE(dialog.DetailsShown());
    EXPECT_EQ(dialog.DetailsButton()->text(), "Details <<");
    const int box = dialog.Control(KorviaExceptionDlg::kDetails)->height();
    // Measured against the box's actual height, so the check does not depend on the font.
    EXPECT_EQ(open - closed, box + 13);
    // With the first toggle these make four, which ends closed; the height must return exactly,
    // with no drift from repeated opening.
    dialog.ToggleDetails();
    dialog.ToggleDetails();
    dialog.ToggleDetails();
    EXPECT_EQ(dialog.height(), closed);
}

TEST(ExceptionDialog, DicomFailuresTakeTheirIconFromTheStatusClass) {
    korvia::test::QtApp();
    // hasResponse is not set here, so the details hold the place alone, while the context goes to
    // the title and the status text into the message.
    DicomFailure warning;
    warning.statusClass = 1;
    warning.statusText = "Memory allocation not supported";
    warning.message = "The film box was made.";
    warning.context = "N-CREATE Film Box";
    KorviaExceptionDlg w(&warning, "CPrint::Run", nullptr);
    EXPECT_EQ(w.Icon(), kIconWarning);
    EXPECT_EQ(w.DetailsText(), "CPrint::Run") << "without a response only the place";
    EXPECT_NE(w.windowTitle().indexOf("N-CREATE Film Box"), -1);
    EXPECT_NE(w.MessageText().indexOf("Memory allocation not supported"), -1);
    // The copy keeps the message and context; the status class going from 1 to 2 is what turns the
    // icon from warning to error, and the response adds its own lines to the details.
    DicomFailure failure = warning;
    failure.statusClass = 2;
    failure.hasResponse = true;
    failure.status = 0xC600;
    failure.errorComment = "no film";
    KorviaExceptionDlg f(&failure, "CPrint::Run", nullptr);
    EXPECT_EQ(f.Icon(), kIconError);
    // The status is written in lower-case hexadecimal, and indexOf is case-sensitive by default.
    EXPECT_NE(f.DetailsText().indexOf("0xc600"), -1);
    EXPECT_NE(f.DetailsText().indexOf("no film"), -1);
    EXPECT_TRUE(f.DetailsText().endsWith("Caught in:\nCPrint::Run"));
}

// Message and details boxes grow to their texts whole: nothing is left below the last line.
TEST(ExceptionDialog, TheMessageAndTheDetailsShowTheirLastLines) {
    korvia::test::QtApp();
    const KorviaException e("The study cannot be opened.\nThe device did not answer.\nTry again later.", 0,
                            "one\ntwo\nthree\nfour");
    KorviaExceptionDlg dialog(&e, "CStudyManagerDlg::SendButtonMessage", 48, nullptr);
    dialog.ShowDetails(true);
    dialog.show();
    // Lets the pending layout events run, so that the scroll ranges read below belong to the final
    // sizes.
    QApplication::processEvents();
    for (int id : {int(KorviaExceptionDlg::kMessage), int(KorviaExceptionDlg::kDetails)}) {
        auto* box = qobject_cast<QPlainTextEdit*>(dialog.Control(id));
        ASSERT_NE(box, nullptr);
        // A maximum of 0 means there is nowhere to scroll to: every line fits in the viewport.
        EXPECT_EQ(box->verticalScrollBar()->maximum(), 0) << "box " << id << " hides a line below its edge";
    }
}
