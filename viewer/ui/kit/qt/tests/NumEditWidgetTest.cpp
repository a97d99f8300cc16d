/*
 * Tests the number edit, the spin control that steps it and the button that draws a key's name.
 * Keys and clicks are simulated, and the results are read back from the edit's text, the spin's
 * position or the pixels of the drawn label.
 */
#include <gtest/gtest.h>

#include <QApplication>
#include <QTest>
#include <QToolButton>

#include "korvia/viewer/kit/qt/Drawing.h"
#include "korvia/viewer/kit/qt/NumEdit.h"
#include "korvia/test/QtApp.h"

using namespace korvia::viewer::kit::qt;

namespace {
QApplication& NumEditApp() { return korvia::test::QtApp(); }
}  // namespace

TEST(NumEditWidget, TypingThatMakesNoNumberIsRefusedAndTheCaretStays) {
    NumEditApp();
    CNumEdit edit;
    edit.setText("12");
    // Between the two digits, so a refused key that still moved the caret would show.
    edit.setCursorPosition(1);
    QTest::keyClicks(&edit, "a ");
    EXPECT_EQ(edit.text(), "12");
    EXPECT_EQ(edit.cursorPosition(), 1);
    edit.clear();
    QTest::keyClicks(&edit, "-");
    EXPECT_EQ(edit.text(), "-") << "a value not yet complete may stand while typing";
    QTest::keyClicks(&edit, ".5");
    EXPECT_EQ(edit.text(), "-.5");
    QTest::keyClick(&edit, Qt::Key_Backspace);
    QTest::keyClick(&edit, Qt::Key_Backspace);
    EXPECT_EQ(edit.text(), "-");
}

// GetValue does more than read: it replaces a text that makes no number with the minimum and
// selects it.
TEST(NumEditWidget, AnIncompleteTextReadsAsTheMinimumWrittenOutAndSelected) {
    NumEditApp();
    CNumEdit edit;
    edit.SetRange(0.5f, 16.0f);
    edit.setText("-.");
    EXPECT_FLOAT_EQ(edit.GetValue(), 0.5f);
    EXPECT_EQ(edit.text(), "0.500000");
    EXPECT_EQ(edit.selectedText(), "0.500000");
}

TEST(NumEditWidget, TheSpinStepsItsBuddyWithinTheRangeAndKeepsAwayFromItsOwnEnds) {
    NumEditApp();
    CNumEdit edit;
    CNumSpinCtrl spin;
    spin.SetBuddyEdit(&edit);
    EXPECT_EQ(edit.text(), "0") << "a new buddy shows 0";
    spin.SetRange(0.1f, 10.0f);
    spin.SetStep(0.5f);
    spin.SetValue(0.3f);
    // 0.3 - 0.5 falls below the range, so the value stops at 0.1; the next step up gives 0.6.
    spin.Down()->click();
    EXPECT_EQ(edit.text(), "0.1");
    QTest::keyClick(&edit, Qt::Key_Up);
    EXPECT_EQ(edit.text(), "0.6") << "the arrow keys move the spin";
    spin.SetAccel({{0, 1}});
    // From 0.6 in steps of 0.5 the maximum is reached after 19 steps; the rest check that the
    // value stays there while the position keeps off 1 and 999.
    for (int i = 0; i < 600; ++i) spin.OnDeltaPos(1);
    EXPECT_GT(spin.Position(), 1);
    EXPECT_LT(spin.Position(), 999);
    EXPECT_EQ(edit.text(), "10.0") << "clamped at the maximum";
}

namespace {
// The rows of a picture that hold dark (text) pixels, as runs.
int TextRuns(const QImage& image) {
    int runs = 0;
    bool inRun = false;
    for (int y = 0; y < image.height(); ++y) {
        bool dark = false;
        for (int x = 1; x < image.width() - 1 && !dark; ++x) dark = qGray(image.pixel(x, y)) < 90;
        // Counts a run at its first dark row only: dark, dark, light, dark gives 2.
        runs += dark && !inRun;
        inRun = dark;
    }
    return runs;
}
}  // namespace

TEST(LabelButton, AKeysNameIsDrawnOnTheFaceWrappedAfterFiveCharacters) {
    NumEditApp();
    CBmpTxtButton button;
    ASSERT_TRUE(button.SetLabel("PgDown"));
    const QImage twoLines = button.Label().toImage();
    EXPECT_EQ(twoLines.size(), QSize(48, 48));
    EXPECT_EQ(TextRuns(twoLines), 2) << "PgDow and n";
    // The same button is labelled again, so leftovers of the two-line text would raise the count
    // above 1.
    button.SetLabel("Home");
    EXPECT_EQ(TextRuns(button.Label().toImage()), 1);
    EXPECT_FALSE(button.icon().isNull());
}
