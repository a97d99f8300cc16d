#include "korvia/viewer/kit/qt/WindowTitles.h"

#include <QApplication>
#include <QDialog>
#include <QEvent>
#include <QFontMetrics>

#include <algorithm>

namespace korvia::viewer::kit::qt {

namespace {

// The title bar's icon, its three buttons and the margins beside the text.
constexpr int kTitleBarRoom = 130;

class TitleFitter : public QObject {
protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        if (event->type() == QEvent::Show)
            if (auto* dialog = qobject_cast<QDialog*>(watched); dialog && dialog->isWindow()) {
                const int wanted = TitleWidth(*dialog);
                if (dialog->minimumWidth() < wanted) dialog->setMinimumWidth(wanted);
            }
        return false;
    }
};

}  // namespace

int TitleWidth(const QWidget& window) {
    if (window.windowTitle().isEmpty()) return 0;
    // title bars draw in the bold application font, as a rule
    QFont font = QApplication::font();
    font.setBold(true);
    return QFontMetrics(font).horizontalAdvance(window.windowTitle()) + kTitleBarRoom;
}

void InstallTitleFitter() {
    static TitleFitter* fitter = nullptr;
    if (fitter || !qApp) return;
    fitter = new TitleFitter;
    fitter->setParent(qApp);
    qApp->installEventFilter(fitter);
}

}  // namespace korvia::viewer::kit::qt
