#include <gtest/gtest.h>

#include <QApplication>
#include <QCursor>
#include <QLabel>
#include <QScreen>
#include <QTabWidget>
#include <QTimer>

#include <filesystem>

#include "korvia/sitebase/ui/DirSelectDlg.h"
#include "korvia/sitebase/ui/SmartPositionDialog.h"
#include "korvia/test/TempRoot.h"
#include "korvia/test/QtApp.h"

using namespace korvia::sitebase;

namespace {

QApplication& App() { return korvia::test::QtApp(true); }

}  // namespace

TEST(FolderDialog, OnlyAChosenFolderIsStored) {
    korvia::test::TempRoot root;
    std::optional<std::string> answer;
    CDirSelectDlg dialog(nullptr, "Pick", [&](QWidget*, const std::string& prompt) {
        EXPECT_EQ(prompt, "Pick");
        return answer;
    });
    EXPECT_EQ(dialog.Create(), 0);
    EXPECT_EQ(dialog.GetPathname(), "");
    answer = root.path().string();
    EXPECT_EQ(dialog.Create(), 1);
    EXPECT_EQ(dialog.GetPathname(), root.path().string());
    answer = std::nullopt;
    EXPECT_EQ(dialog.Create(), 0) << "cancelled";
    answer = (root.path() / "not-there").string();
    EXPECT_EQ(dialog.Create(), 0) << "no folder of the file system";
    EXPECT_EQ(dialog.GetPathname(), root.path().string()) << "the previous choice stays";
    CDirSelectDlg copy = dialog;
    EXPECT_EQ(copy.GetPathname(), root.path().string());
}

TEST(FolderDialog, TheDesktopBrowserCanBeCancelled) {
    App();
    QTimer::singleShot(0, [] {
        if (QWidget* modal = QApplication::activeModalWidget()) modal->close();
    });
    CDirSelectDlg dialog(nullptr, "Choose the storage folder");
    EXPECT_EQ(dialog.Create(), 0);
    EXPECT_EQ(dialog.GetPathname(), "");
}

TEST(SmartDialogs, ADialogAtTheCursorIsCentredOnIt) {
    App();
    QRect work = QGuiApplication::primaryScreen()->availableGeometry();
    QPoint centre = work.center();
    QCursor::setPos(centre);
    if (QCursor::pos() != centre) GTEST_SKIP() << "this platform cannot place the cursor";

    SmartPositionDialog dialog;
    dialog.setFixedSize(200, 100);
    dialog.SetSmartPositionMethod(SMART_POSITION_AT_CURSOR);
    dialog.show();
    QRect frame = dialog.frameGeometry();
    EXPECT_EQ(frame.left(), centre.x() - frame.width() / 2);
    EXPECT_EQ(frame.top(), centre.y() - frame.height() / 2);
    dialog.hide();

    QCursor::setPos(work.topLeft() + QPoint(5, 5));
    dialog.show();
    EXPECT_EQ(dialog.frameGeometry().topLeft(), work.topLeft()) << "kept inside the work area";
    dialog.hide();
}

TEST(SmartDialogs, WithoutAMethodTheWindowStays) {
    App();
    QCursor::setPos(QGuiApplication::primaryScreen()->availableGeometry().center());
    SmartPositionPropertySheet sheet("Options", nullptr, 1);
    sheet.AddPage(new QLabel("first"), "One");
    sheet.AddPage(new QLabel("second"), "Two");
    sheet.move(20, 30);
    sheet.SetSmartPositionMethod(static_cast<SmartPositionMethod>(7));
    sheet.show();
    EXPECT_EQ(sheet.frameGeometry().topLeft(), QPoint(20, 30));
    EXPECT_EQ(sheet.Pages()->currentIndex(), 1);
    EXPECT_EQ(sheet.windowTitle(), "Options");
}
