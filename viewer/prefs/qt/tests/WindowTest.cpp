// The options dialog in a real window on a private X server: its picture must show the window
// with the advanced tree drawn in it.
#include <gtest/gtest.h>

#include <QApplication>
#include <QElapsedTimer>
#include <QImage>
#include <QScreen>
#include <QSet>
#include <QTest>
#include <QTreeWidget>

#include "korvia/test/TempRoot.h"
#include "korvia/test/Xvfb.h"
#include "korvia/viewer/prefs/qt/Pages.h"

namespace korvia::viewer::prefs::qt {
namespace {

int Colours(const QImage& image, const QRect& area) {
    QSet<QRgb> seen;
    QRect r = area.intersected(image.rect());
    for (int y = r.top(); y <= r.bottom(); ++y)
        for (int x = r.left(); x <= r.right(); ++x) seen.insert(image.pixel(x, y));
    return static_cast<int>(seen.size());
}

TEST(Window, OptionsDialogDrawsItsTreeOnScreen) {
    if (!korvia::test::Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
    korvia::test::TempRoot root;
    korvia::test::Xvfb x;
    ASSERT_TRUE(x.Running());
    ::unsetenv("QT_QPA_PLATFORM");
    int argc = 1;
    char name[] = "viewer_prefs_window_tests";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    StoredPositionText() = "40,40";
    OptionsDialog dialog;
    auto* prefs = new UserPrefsPageWidget("CT");
    dialog.AddPage(prefs);
    dialog.resize(520, 560);
    dialog.show();
    ASSERT_TRUE(QTest::qWaitForWindowExposed(&dialog));
    QTreeWidget* tree = prefs->Advanced()->Tree();
    QRect treeArea(tree->mapToGlobal(QPoint(0, 0)), tree->size());
    QImage shot;
    QElapsedTimer waited;
    waited.start();
    // The compositor-less X server shows the window once its paint events ran.
    do {
        QApplication::processEvents(QEventLoop::AllEvents, 50);
        shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    } while (Colours(shot, treeArea) < 4 && waited.elapsed() < 10000);
    QRect window = dialog.frameGeometry();
    EXPECT_EQ(window.topLeft(), QPoint(40, 40));  // the stored position fits the screen
    QRgb face = dialog.palette().color(QPalette::Window).rgb();
    EXPECT_EQ(shot.pixel(dialog.geometry().left() + 3, dialog.geometry().bottom() - 3), face);
    EXPECT_NE(shot.pixel(shot.width() - 2, shot.height() - 2), face);  // outside: the bare screen
    EXPECT_GE(Colours(shot, treeArea), 4) << "tree texts and pictures";
    // The first row holds the text of the first group in the text colour.
    QRect firstRow = tree->visualItemRect(tree->topLevelItem(0)).translated(tree->viewport()->mapToGlobal(QPoint(0, 0)));
    int ink = qGray(tree->palette().color(QPalette::Text).rgb()), inked = 0;
    for (int y = firstRow.top(); y <= firstRow.bottom(); ++y)
        for (int px = firstRow.left(); px <= firstRow.right(); ++px) inked += std::abs(qGray(shot.pixel(px, y)) - ink) < 60;
    EXPECT_GT(inked, 10) << "no text in the first row";
    if (::testing::Test::HasFailure()) shot.save("/tmp/korvia-prefs-window.png");
}

}  // namespace
}  // namespace korvia::viewer::prefs::qt
