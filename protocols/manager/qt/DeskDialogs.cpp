/*
 * Builds the manager's dialogs for showing an exception, editing a protocol's text and settling an
 * import conflict, and keeps the folder last used for protocol files. Widgets are children of
 * their dialog, so Qt frees them with it. The buttons end a dialog with a result that the caller
 * reads afterwards, while Save in the editor writes a file and leaves the editor open. A failed
 * save is shown through the exception dialog.
 */
#include "DeskDialogs.h"

#include <QApplication>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QStyle>
#include <QVBoxLayout>

#include "korvia/protocols/manager/ManagerController.h"

namespace korvia::protocols::desk {

namespace {

// Reads the string as UTF-8, as QString::fromStdString does.
QString DialogText(const std::string& s) { return QString::fromStdString(s); }

// kIconWarning and unknown kinds both end in the default case and show the warning icon.
QStyle::StandardPixmap IconOf(int kind) {
    switch (kind) {
    case kIconStop: return QStyle::SP_MessageBoxCritical;
    case kIconQuestion: return QStyle::SP_MessageBoxQuestion;
    case kIconInformation: return QStyle::SP_MessageBoxInformation;
    default: return QStyle::SP_MessageBoxWarning;
    }
}

// Returns a reference to one string for the whole process, so an assignment through it is what
// later calls see. It starts empty and is not kept between runs.
QString& LastProtocolFolder() {
    static QString folder;
    return folder;
}

}  // namespace

QString ProtocolFilesFolder() {
    const QString& last = LastProtocolFolder();
    // The emptiness test must come first: QDir takes an empty path as the working directory, which
    // would pass as existing. A remembered folder that has since been removed falls back to the
    // home folder.
    return !last.isEmpty() && QDir(last).exists() ? last : QDir::homePath();
}

void RememberProtocolFile(const QString& file) {
    // A cancelled file dialog gives an empty path, which must not replace the folder.
    // "/data/hp/a.xml" stores "/data/hp".
    if (!file.isEmpty()) LastProtocolFolder() = QFileInfo(file).absolutePath();
}

KorviaExceptionDlg::KorviaExceptionDlg(const KorviaException& exception, const std::string& context, int icon,
                                       const std::string& caption, QWidget* owner, bool retry)
    : QDialog(owner) {
    setWindowTitle(DialogText(caption));
    setObjectName("exceptionDialog");
    auto* layout = new QVBoxLayout(this);
    auto* top = new QHBoxLayout;
    auto* picture = new QLabel(this);
    picture->setPixmap(style()->standardIcon(IconOf(icon)).pixmap(32, 32));
    top->addWidget(picture, 0, Qt::AlignTop);
    auto* message = new QLabel(DialogText(exception.GetMessage()), this);
    message->setObjectName("message");
    message->setWordWrap(true);
    message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    top->addWidget(message, 1);
    layout->addLayout(top);
    auto* buttons = new QHBoxLayout;
    buttons->addStretch();
    // With Retry on offer this button stays the default, so Enter declines and a repeat takes a
    // deliberate choice.
    auto* ok = new QPushButton(retry ? "Cancel" : "OK", this);
    ok->setDefault(true);
    if (retry) {
        auto* again = new QPushButton("Retry", this);
        again->setObjectName("retry");
        buttons->addWidget(again);
        connect(again, &QPushButton::clicked, this, [this] {
            // Set before accept(), so the flag is in place when exec() returns to the caller.
            retry_ = true;
            accept();
        });
    }
    buttons->addWidget(ok);
    detailsButton_ = new QPushButton("Details >>", this);
    buttons->addWidget(detailsButton_);
    layout->addLayout(buttons);
    details_ = new QPlainTextEdit(this);
    details_->setReadOnly(true);
    // The context follows the detail after a blank line; without a context no empty lines are
    // added.
    details_->setPlainText(DialogText(exception.GetDetail() + (context.empty() ? "" : "\n\n" + context)));
    details_->hide();
    layout->addWidget(details_);
    connect(ok, &QPushButton::clicked, this, &QDialog::reject);
    connect(detailsButton_, &QPushButton::clicked, this, [this] { ToggleDetails(); });
}

QString KorviaExceptionDlg::Details() const { return details_->toPlainText(); }

void KorviaExceptionDlg::ToggleDetails() {
    // The label is taken from the widget's state after the switch. adjustSize then refits the
    // dialog, which would otherwise keep its tall shape once the details are hidden.
    details_->setVisible(!details_->isVisible());
    detailsButton_->setText(details_->isVisible() ? "Details <<" : "Details >>");
    adjustSize();
}

CHpEditDialog::CHpEditDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(DialogText(DeskText(3130)));
    setObjectName("editDialog");
    setSizeGripEnabled(true);
    setWindowFlags(windowFlags() | Qt::WindowMaximizeButtonHint);
    auto* layout = new QVBoxLayout(this);
    edit_ = new QPlainTextEdit(this);
    edit_->setObjectName("text");
    // Long lines scroll sideways, so the indentation of the XML stays readable.
    edit_->setLineWrapMode(QPlainTextEdit::NoWrap);
    layout->addWidget(edit_, 1);
    auto* row = new QHBoxLayout;
    row->addStretch();
    auto* update = new QPushButton(DialogText(DeskText(3131)), this);
    auto* save = new QPushButton(DialogText(DeskText(3132)), this);
    auto* cancel = new QPushButton(DialogText(DeskText(3133)), this);
    update->setDefault(true);
    update->setAutoDefault(false);
    // Push buttons in a QDialog otherwise become the default while they have the focus, and Enter
    // would then save to a file.
    save->setAutoDefault(false);
    row->addWidget(update);
    row->addWidget(save);
    row->addWidget(cancel);
    row->addStretch();
    layout->addLayout(row);
    resize(640, 480);
    // The Save handler calls whatever chooseFile holds at the moment of the click, so a
    // replacement set after construction takes effect. An empty path means cancelled and ends the
    // save.
    chooseFile = [this] {
        const QString path = QFileDialog::getSaveFileName(this, QString(), ProtocolFilesFolder(), "xml File (*.xml)");
        RememberProtocolFile(path);
        return path;
    };
    // Accepting changes nothing by itself; the edited text stays in the widget for the caller to
    // fetch with Text().
    connect(update, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    connect(save, &QPushButton::clicked, this, [this] {
        QString path = chooseFile ? chooseFile() : QString();
        if (path.isEmpty()) return;
        if (!path.endsWith(".xml", Qt::CaseInsensitive) && !path.contains('.')) path += ".xml";
        SaveAs(path.toStdString());
    });
}

void CHpEditDialog::SetText(const std::string& text) { edit_->setPlainText(DialogText(text)); }
std::string CHpEditDialog::Text() const { return edit_->toPlainText().toStdString(); }

// Returns false after showing the error. The exception has to be caught here because Save calls
// this from a Qt slot, and Qt does not support exceptions leaving a slot.
bool CHpEditDialog::SaveAs(const std::string& path) {
    try {
        WriteTextFile(path, Text());
        return true;
    } catch (const KorviaException& e) {
        // The editor stays open with the user's text.
        KorviaExceptionDlg(e, "CHpEditDialog::OnSaveAsFile", kIconWarning, "Korvia Exception", this, false).exec();
        return false;
    }
}

// Each button closes the dialog through done() with its own code, as accept and reject could not
// tell three answers apart. The protocol's name stands in quotes in the title, so the user sees
// which import is being asked about.
CImpHpWarnMsgDlg::CImpHpWarnMsgDlg(QWidget* parent, const std::string& message, const std::string& protocolName)
    : QDialog(parent) {
    setWindowTitle(DialogText(DeskText(3134) + "'" + protocolName + "'"));
    setObjectName("importQuestion");
    auto* layout = new QVBoxLayout(this);
    auto* text = new QLabel(DialogText(message), this);
    text->setObjectName("message");
    layout->addWidget(text);
    auto* row = new QHBoxLayout;
    auto* fresh = new QPushButton(DialogText(DeskText(3136)), this);
    auto* modify = new QPushButton(DialogText(DeskText(3137)), this);
    auto* cancel = new QPushButton(DialogText(DeskText(3133)), this);
    fresh->setDefault(true);
    row->addWidget(fresh);
    row->addWidget(modify);
    row->addWidget(cancel);
    layout->addLayout(row);
    connect(fresh, &QPushButton::clicked, this, [this] { done(kNew); });
    connect(modify, &QPushButton::clicked, this, [this] { done(kModify); });
    connect(cancel, &QPushButton::clicked, this, [this] { done(kCancel); });
}

}  // namespace korvia::protocols::desk
