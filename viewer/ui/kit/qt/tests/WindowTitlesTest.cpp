#include <gtest/gtest.h>

#include <QApplication>
#include <QDialog>
#include <QFormLayout>
#include <QSpinBox>

#include "korvia/test/QtApp.h"
#include "korvia/viewer/kit/qt/WindowTitles.h"

namespace korvia::viewer::kit::qt {
namespace {

// Two spin boxes under a long title, as the custom window/level dialog has them.
struct SmallDialog : QDialog {
    explicit SmallDialog(const QString& title) {
        setWindowTitle(title);
        auto* form = new QFormLayout(this);
        form->addRow("&Width:", new QSpinBox);
        form->addRow("&Level:", new QSpinBox);
    }
};

// Shown once the fitter is in, a dialog is as wide as its title needs; one wider already, or one
// without a title, keeps the width its contents give.
TEST(WindowTitles, DialogsAreShownWideEnoughForTheirTitle) {
    korvia::test::QtApp();
    {
        SmallDialog before("Custom Window/Level");
        before.show();
        ASSERT_LT(before.width(), TitleWidth(before)) << "the contents alone are narrower than the title";
    }
    InstallTitleFitter();
    InstallTitleFitter();  // once is enough
    SmallDialog fitted("Custom Window/Level");
    fitted.show();
    EXPECT_GE(fitted.width(), TitleWidth(fitted));
    SmallDialog untitled("");
    untitled.show();
    EXPECT_LT(untitled.width(), fitted.width()) << "no title, nothing to fit";
    SmallDialog wide("W/L");
    wide.setMinimumWidth(600);
    wide.show();
    EXPECT_EQ(wide.minimumWidth(), 600);
}

}  // namespace
}  // namespace korvia::viewer::kit::qt
