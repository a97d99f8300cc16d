/*
 * Runs the tabbed options dialog: a page is loaded when its tab is shown, asked to store its
 * values when the user leaves it, and applied on OK if it was opened. pages_, opened_ and the tabs
 * share one index, and shown_ holds the page on screen, so code that changes the tab with signals
 * blocked must keep shown_ right itself. The dialog also records its position as it is moved. The
 * message boxes used by the pages are at the end.
 */
#include "korvia/viewer/prefs/qt/OptionsDialog.h"

#include <QDesktopServices>
#include <QDialogButtonBox>
#include <QGuiApplication>
#include <QMessageBox>
#include <QScreen>
#include <QShortcut>
#include <QTabWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <filesystem>

#include "korvia/platform/DataRoot.h"

namespace korvia::viewer::prefs::qt {

OptionsDialog::OptionsDialog(QWidget* parent) : QDialog(parent), tabs_(new QTabWidget(this)) {
    setWindowTitle(QString::fromStdString(PrefsText(5092)));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(tabs_);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel | QDialogButtonBox::Help, this);
    layout->addWidget(buttons);
    connect(buttons, &QDialogButtonBox::accepted, this, &OptionsDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &OptionsDialog::reject);
    connect(buttons, &QDialogButtonBox::helpRequested, this, &OptionsDialog::OnHelp);
    connect(new QShortcut(QKeySequence(Qt::Key_F1), this), &QShortcut::activated, this, &OptionsDialog::OnHelp);
    // Leaving a page stores it; a page that refuses keeps the focus.
    connect(tabs_, &QTabWidget::currentChanged, this, [this](int index) {
        // shown_ is -1 until the first page opens, so there is nothing to leave then. On a refusal
        // the blocker keeps the jump back from running this handler again.
        if (shown_ >= 0 && shown_ != index && shown_ < PageCount() && !pages_[static_cast<std::size_t>(shown_)]->Leave()) {
            QSignalBlocker block(tabs_);
            tabs_->setCurrentIndex(shown_);
            return;
        }
        shown_ = index;
        // Load runs each time a tab is chosen, not just the first time; a page that has to keep
        // its edits must guard for that itself.
        if (index >= 0) Open(index);
    });
    position_ = StoredPositionText();
    // The editing copy starts from the user's profile each time the dialog is made.
    TheEditingProfile().CopyFrom(TheUserProfile());
}

void OptionsDialog::AddPage(OptionsPageWidget* page) {
    pages_.push_back(page);
    opened_.push_back(false);
    // The first tab added becomes current and would emit currentChanged, which would load the page
    // while the dialog is still being put together.
    QSignalBlocker block(tabs_);
    tabs_->addTab(page, QString::fromStdString(page->Name()));
}

void OptionsDialog::AddUnbuiltPage(const std::string& name) {
    AddPage(new UnbuiltPageWidget(name));
    tabs_->setTabEnabled(PageCount() - 1, false);
}

bool OptionsDialog::PageEnabled(int index) const { return tabs_->isTabEnabled(index); }

int OptionsDialog::FindPage(const std::string& name) const {
    for (int i = 0; i < PageCount(); ++i)
        if (pages_[static_cast<std::size_t>(i)]->Name() == name) return i;
    return -1;
}

void OptionsDialog::OnHelp() {
    if (helpDisabled && helpDisabled()) return;
    const std::filesystem::path page = platform::ShareDir() / "help" / "Korvia.html";
    // This overload of exists does not throw; a file that cannot be checked counts as missing and
    // ends in the message below, as does a failed openUrl.
    std::error_code ec;
    if (std::filesystem::exists(page, ec) && QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(page.string()))))
        return;
    QtNotice(this).ShowMessage(PrefsText(61448), PrefsText(5092), Icon::Warning);
}

void OptionsDialog::done(int result) {
    // OK and Cancel both come through here, since QDialog's accept and reject call done. The
    // dialog is hidden by the time onClosed runs.
    QDialog::done(result);
    if (onClosed) onClosed();
}

int OptionsDialog::PageCount() const { return static_cast<int>(pages_.size()); }
OptionsPageWidget* OptionsDialog::Page(int index) const { return pages_[static_cast<std::size_t>(index)]; }
int OptionsDialog::CurrentPage() const { return tabs_->currentIndex(); }
void OptionsDialog::SetCurrentPage(int index) { tabs_->setCurrentIndex(index); }

void OptionsDialog::Open(int index) {
    // The result of Load is not looked at: the page counts as opened even after false, so accept
    // applies it.
    opened_[static_cast<std::size_t>(index)] = true;
    pages_[static_cast<std::size_t>(index)]->Load();
}

void OptionsDialog::accept() {
    for (int i = 0; i < PageCount(); ++i) {
        // (its controls' first values would overwrite the stored ones)
        if (!opened_[static_cast<std::size_t>(i)]) continue;
        // With pages 0 and 2 opened and 1 not, 0 is applied, 1 is skipped, and a refusal by 2
        // stops here with 0 already applied. The signal is blocked because the tab handler would
        // call Leave on the page shown and Load on this one, which could replace the values the
        // user has to correct.
        if (!pages_[static_cast<std::size_t>(i)]->Apply()) {
            QSignalBlocker block(tabs_);
            tabs_->setCurrentIndex(i);
            shown_ = i;
            return;
        }
    }
    QDialog::accept();
}

void OptionsDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // SetCurrentPage may have opened a page before the first show; shown_ is then set and nothing
    // is loaded twice.
    if (shown_ < 0 && PageCount() > 0) {
        shown_ = tabs_->currentIndex();
        Open(shown_);
    }
    QRect screen = QGuiApplication::primaryScreen() ? QGuiApplication::primaryScreen()->virtualGeometry() : QRect();
    if (positioned_) return;
    positioned_ = true;
    std::optional<Point> at = StoredPosition(position_, frameGeometry().width(), frameGeometry().height(),
                                             screen.width(), screen.height());
    // With no stored position to use, the dialog is centred on the virtual desktop: 1920 x 1080 at
    // the origin has its centre at (959, 539), a 600 x 400 dialog at (299, 199), so it moves to
    // (660, 340).
    if (at)
        move(at->x, at->y);
    else if (!screen.isEmpty())
        move(screen.center() - rect().center());
}

void OptionsDialog::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    // Moves before the first placement are not the user's and must not replace the stored
    // position. The corner of the frame is stored because move places the frame too.
    if (isVisible() && positioned_) StoredPositionText() = FormatPosition({frameGeometry().x(), frameGeometry().y()});
}

void QtNotice::ShowMessage(const std::string& text, const std::string& caption, Icon icon) {
    QMessageBox::Icon kind = icon == Icon::Information ? QMessageBox::Information
                           : icon == Icon::Stop        ? QMessageBox::Critical
                                                       : QMessageBox::Warning;
    QMessageBox box(kind, QString::fromStdString(caption), QString::fromStdString(text), QMessageBox::Ok, owner_);
    box.exec();
}

void QtNotice::ShowException(const KorviaException& error, const std::string& location) {
    std::string text = error.GetMessage();
    if (!error.GetDetail().empty()) text += "\n\n" + error.GetDetail();
    ShowMessage(text, location, Icon::Warning);
}

}  // namespace korvia::viewer::prefs::qt
