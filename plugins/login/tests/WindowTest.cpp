// The login dialog as a real window on a private X server, checked from a screenshot: the
// picture fills the window and the user name box is drawn over it.
#include <QApplication>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QScreen>
#include <QStyle>
#include <QStyleFactory>
#include <QWindow>
#include <gtest/gtest.h>

#include "LoginDialog.h"
#include "korvia/test/ScopedEnv.h"
#include "korvia/test/TempRoot.h"
#include "korvia/test/Xvfb.h"

namespace korvia::login {
namespace {

TEST(LoginWindow, ShowsThePictureWithTheBoxesOnIt) {
    if (!test::Xvfb::Installed()) GTEST_SKIP() << "no Xvfb";
    test::Xvfb server;
    ASSERT_TRUE(server.Running());
    test::TempRoot root;
    test::ScopedEnv platform("QT_QPA_PLATFORM", "xcb");
    int argc = 1;
    char name[] = "test";
    char* argv[] = {name, nullptr};
    QApplication app(argc, argv);
    QApplication::setStyle(QStyleFactory::create("Fusion"));
    QPalette palette = QApplication::style()->standardPalette();
    palette.setColor(QPalette::Base, Qt::white);
    QApplication::setPalette(palette);

    LoginDialogModel model(nullptr, "alice", false, false);
    CLoginDlg dialog(model, nullptr);
    dialog.show();
    QElapsedTimer clock;
    clock.start();
    while (!(dialog.windowHandle() && dialog.windowHandle()->isExposed()) && clock.elapsed() < 10000)
        QApplication::processEvents(QEventLoop::WaitForMoreEvents, 100);
    ASSERT_TRUE(dialog.windowHandle() && dialog.windowHandle()->isExposed());
    for (int i = 0; i < 5; ++i) QApplication::processEvents();

    const QImage shot = dialog.screen()->grabWindow(dialog.winId()).toImage();
    ASSERT_FALSE(shot.isNull());
    const qreal scale = shot.devicePixelRatio();
    // a corner far from every control shows the picture
    const QPoint corner(5, dialog.height() - 5);
    EXPECT_EQ(shot.pixelColor(corner * scale), dialog.Picture().pixelColor(corner));
    // the user name box is white with the name drawn dark in it
    QLineEdit* user = dialog.UserBox();
    const QPoint inBox = user->mapTo(&dialog, QPoint(user->width() - 4, user->height() / 2));
    EXPECT_EQ(shot.pixelColor(inBox * scale), QColor(Qt::white));
    int dark = 0;
    for (int x = 0; x < user->width(); ++x) {
        const QPoint p = user->mapTo(&dialog, QPoint(x, user->height() / 2));
        if (shot.pixelColor(p * scale).lightness() < 100) ++dark;
    }
    EXPECT_GT(dark, 0);
}

}  // namespace
}  // namespace korvia::login
