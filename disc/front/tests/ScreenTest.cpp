// The progress window as a real X window: shown on a private Xvfb server, half way through, and
// read back from the server's screen.
#include <gtest/gtest.h>

#include <QApplication>
#include <QImage>
#include <QPixmap>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QTest>
#include <cstdlib>

#include "Progress.h"
#include "korvia/disc/DiscFront.h"
#include "korvia/test/Xvfb.h"

namespace {

using namespace korvia::disc;

// Sums the absolute differences of the red, green and blue channels; alpha is ignored. Equal
// colours give 0 and black against white gives 765. For example (30,100,200) against (40,90,180)
// gives 10 + 10 + 20 = 40, which the test below would count as the same colour.
int Distance(QColor a, QColor b) {
    return std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) + std::abs(a.blue() - b.blue());
}

TEST(DiscFrontScreen, ProgressWindowShowsItsBarOnTheScreen) {
    if (!korvia::test::Xvfb::Installed()) GTEST_SKIP() << "Xvfb is not installed";
    // Declared before the application, so it is destroyed after it and the windows keep their
    // display to the end.
    korvia::test::Xvfb server;
    ASSERT_TRUE(server.Running());
    ::setenv("QT_QPA_PLATFORM", "xcb", 1);
    // QApplication keeps a reference to argc and the argv pointer, so these locals have to outlive
    // it.
    int argc = 1;
    char name[] = "discfront_screen";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QApplication::setStyle(QStringLiteral("Fusion"));

    PROGRESSBARINFO create;
    create.strWindowId = kProgressWindowId;
    create.strCommand = kProgressCreate;
    create.strMessage = "Writing the disc ...";
    create.strTitle = "Korvia";
    create.nUpper = 100;
    CCDWinUserInterface::DisplayProgressBar(&create);
    PROGRESSBARINFO update = create;
    update.strCommand = kProgressUpdate;
    update.nPosition = 50;
    CCDWinUserInterface::DisplayProgressBar(&update);
    ASSERT_EQ(CProgressBarHandler::Instance().Windows().size(), 1u);
    CCDProgressDlg* window = CProgressBarHandler::Instance().Windows()[0];
    ASSERT_TRUE(QTest::qWaitForWindowExposed(window));
    QCoreApplication::processEvents();
    window->repaint();
    QCoreApplication::processEvents();

    QProgressBar* bar = window->Bar();
    // The grab covers the whole screen, so the bar's rectangle is needed in screen coordinates.
    QRect r(bar->mapToGlobal(QPoint(0, 0)), bar->size());
    QImage shot = QGuiApplication::primaryScreen()->grabWindow(0).toImage();
    ASSERT_FALSE(shot.isNull());
    // Position 50 of 100 fills the left half, so the samples sit well away from the edge. A bar
    // 200 pixels wide starting at x = 10 is read at x = 60 and x = 160.
    QColor filled = shot.pixelColor(r.left() + r.width() / 4, r.center().y());
    QColor empty = shot.pixelColor(r.left() + r.width() * 3 / 4, r.center().y());
    QColor highlight = bar->palette().color(QPalette::Highlight);
    EXPECT_LT(Distance(filled, highlight), 90) << filled.name().toStdString() << " vs " << highlight.name().toStdString();
    EXPECT_GT(Distance(filled, empty), 90) << "the bar is filled to its middle only";
    PROGRESSBARINFO destroy = create;
    destroy.strCommand = kProgressDestroy;
    CCDWinUserInterface::DisplayProgressBar(&destroy);
    EXPECT_TRUE(window->OkButton()->isEnabled());
    // The window outlives the destroy command, so the test deletes it while the application still
    // exists.
    delete window;
}

}  // namespace
