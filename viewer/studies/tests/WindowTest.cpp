// The study manager as a real window on a private X server: its found studies are drawn, the
// selected row in the highlight colour.
#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QProgressBar>
#include <QScreen>
#include <QStyleFactory>
#include <QTableView>
#include <QTest>
#include <QWindow>
#include <gtest/gtest.h>

#include "StudyFakes.h"
#include "StudyManagerDialogs.h"
#include "korvia/test/ScopedEnv.h"
#include "korvia/test/TempRoot.h"
#include "korvia/test/Xvfb.h"

namespace korvia::viewer::studies {
namespace {

TEST(StudyManagerWindow, ShowsTheFoundStudiesOnScreen) {
    if (!korvia::test::Xvfb::Installed()) GTEST_SKIP() << "no Xvfb";
    korvia::test::Xvfb server;
    ASSERT_TRUE(server.Running());
    korvia::test::ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
    korvia::test::TempRoot root;
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QPalette palette = QApplication::style()->standardPalette();
    palette.setColor(QPalette::Base, Qt::white);
    palette.setColor(QPalette::Highlight, QColor(0, 0, 200));
    palette.setColor(QPalette::Window, QColor(200, 200, 200));
    QApplication::setPalette(palette);

    test::FakePrompts prompts;
    test::FakeWindows windows;
    test::FakeSource source;
    for (int i = 0; i < 5; ++i)
        source.state.studiesByDevice[0].push_back(test::Study("1." + std::to_string(i), "P" + std::to_string(i)));
    StudyManager manager(prompts, windows, {}, [] { return 0u; }, [] { return CivilDate{2024, 5, 10, true}; },
                         [](const std::string&) { return std::optional<VolumeSpace>(VolumeSpace{100, 40}); });
    manager.AddTab(&source);
    StudyManagerDialog dialog(manager);
    dialog.show();
    QElapsedTimer clock;
    clock.start();
    while (!(dialog.windowHandle() && dialog.windowHandle()->isExposed()) && clock.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    ASSERT_TRUE(dialog.windowHandle() && dialog.windowHandle()->isExposed());
    manager.OnFind();
    QTableView* list = dialog.List(0);
    ASSERT_EQ(list->model()->rowCount(), 5);
    list->selectRow(2);
    for (int i = 0; i < 10; ++i) QApplication::processEvents();

    const QImage shot = dialog.screen()->grabWindow(dialog.winId()).toImage();
    ASSERT_FALSE(shot.isNull());
    auto at = [&](int row, int column, int dx) {
        QRect cell = list->visualRect(list->model()->index(row, column));
        QPoint p = list->viewport()->mapTo(&dialog, QPoint(cell.left() + dx, cell.center().y()));
        return shot.pixelColor(p * shot.devicePixelRatio());
    };
    EXPECT_EQ(at(2, 1, 2), QColor(0, 0, 200)) << "the selected row is highlighted";
    EXPECT_EQ(at(1, 1, 2), QColor(Qt::white)) << "the others are not";
    // the name of each row is drawn: dark pixels along its cell
    int dark = 0;
    QRect cell = list->visualRect(list->model()->index(0, 1));
    for (int x = cell.left(); x < cell.right(); ++x) {
        QPoint p = list->viewport()->mapTo(&dialog, QPoint(x, cell.center().y()));
        if (shot.pixelColor(p * shot.devicePixelRatio()).lightness() < 100) ++dark;
    }
    EXPECT_GT(dark, 0);
    EXPECT_EQ(dialog.DiskGaugeBar()->value(), 60);
    // the gauge fills from the bottom, green there, and shows the button face above the usage
    QWidget* gauge = dialog.DiskGaugeBar();
    auto gaugeAt = [&](int y) {
        return shot.pixelColor(gauge->mapTo(&dialog, QPoint(gauge->width() / 2, y)) * shot.devicePixelRatio());
    };
    const QColor bottom = gaugeAt(gauge->height() - 2);
    EXPECT_GT(bottom.green(), 200);
    EXPECT_LT(bottom.blue(), 50);
    EXPECT_EQ(gaugeAt(2), gauge->palette().color(QPalette::Button));
}

}  // namespace
}  // namespace korvia::viewer::studies
