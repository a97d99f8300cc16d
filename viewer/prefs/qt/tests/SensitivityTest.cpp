// The window/level sensitivity dialog over a series view: each value typed takes effect on the
// view's next drag step while the dialog is still open.
#include <gtest/gtest.h>

#include <QApplication>
#include <QSpinBox>

#include "ViewFixture.h"
#include "korvia/viewer/prefs/GeneralPages.h"
#include "korvia/viewer/prefs/qt/SmallDialogs.h"
#include "korvia/viewer/view/ViewHost.h"
#include "korvia/test/QtApp.h"

namespace korvia::viewer::prefs::qt {
namespace {

struct Widgets : view::test::ViewFixture {
    static void SetUpTestSuite() {
        korvia::test::QtApp();
    }
};

TEST_F(Widgets, SensitivityTakesEffectWhileTheDialogIsOpen) {
    // as the program hands the views the profile's value: read at each step
    view::ViewEnv().currentWlSensitivity = [] { return WindowLevelSensitivity(); };
    std::unique_ptr<view::test::TestSeries> series = MakeSeries(1);
    CSeriesSettings settings(series.get());
    settings.empty = 0;
    settings.modality = "CT";
    view::test::RecordingSurface surface;
    view::SeriesView view;
    view.SetSurface(&surface);
    view.SetSeriesSettings(&settings);
    view.SetClientSize(64, 64);
    view.MarkDirty();
    view.PrepareBackBuffer();
    auto widthAfterDrag = [&] {
        view.SetWindowWidth(400);
        view.ChangeWindowLevel(10, 0, false);  // ten pixels to the right
        return view.GetWindowWidth() - 400;
    };
    WindowLevelSensitivity() = 50;
    const float at50 = widthAfterDrag();
    ASSERT_GT(at50, 0);

    auto* dialog = new SensitivityDialog;
    dialog->show();
    dialog->Value()->setValue(250);
    EXPECT_EQ(WindowLevelSensitivity(), 250);
    EXPECT_NEAR(widthAfterDrag(), at50 * 5, 1e-2) << "the same drag moves the window five times as far";
    dialog->Value()->setValue(10);
    EXPECT_NEAR(widthAfterDrag(), at50 / 5, 1e-2);
    EXPECT_TRUE(dialog->isVisible());
    dialog->close();  // deletes itself
    WindowLevelSensitivity() = 50;
    view::ViewEnv() = view::ViewEnvironment{};
}

}  // namespace
}  // namespace korvia::viewer::prefs::qt
