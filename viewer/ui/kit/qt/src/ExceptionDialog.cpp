/*
 * Reports an exception or a DICOM failure in a dialog with an icon, a message fitted to its text
 * and a details box that can be folded away. Both constructors run Build, which creates and places
 * the controls, and then Initialise, which fills them from whichever source pointer is set. Texts
 * come from a table chosen by the viewer's language, with English fallbacks for the empty ones.
 * The two functions at the end run the dialog modally.
 */
#include "korvia/viewer/kit/qt/ExceptionDialog.h"

#include <QApplication>
#include <QTextDocument>
#include <QStyle>
#include <cstdio>
#include <map>

#include "korvia/platform/TextResources.h"
#include "korvia/viewer/AppValues.h"

namespace korvia::viewer::kit::qt {

// Loads the table of a language on its first use and keeps it in the static map, so a later change
// of ViewerLanguageID picks another table without reloading the earlier one. Callers test the
// result for an empty string and then use their own wording.
std::string KitText(unsigned id) {
    static std::map<int, platform::TextTable> tables;
    const int language = App().ViewerLanguageID;
    auto it = tables.find(language);
    if (it == tables.end())
        it = tables.emplace(language, platform::TextTable::Load("ToolBarPages", static_cast<unsigned>(language))).first;
    return it->second.Text(id);
}

namespace {

// printf with the table's format; a format the arguments do not fit stays as it is.
template <class... A>
std::string Format(const std::string& format, A... args) {
    // snprintf ends the text within this buffer, so a longer result is cut after 4095 characters.
    char out[4096];
    std::snprintf(out, sizeof out, format.c_str(), args...);
    return out;
}

QIcon SystemIcon(int kind, QStyle& style) {
    switch (kind) {
    case kIconError: return style.standardIcon(QStyle::SP_MessageBoxCritical);
    case kIconQuestion: return style.standardIcon(QStyle::SP_MessageBoxQuestion);
    case kIconWarning: return style.standardIcon(QStyle::SP_MessageBoxWarning);
    case kIconInformation: return style.standardIcon(QStyle::SP_MessageBoxInformation);
    default: return {};
    }
}

}  // namespace

KorviaExceptionDlg::KorviaExceptionDlg(const KorviaException* exception, const std::string& caughtIn, int iconKind,
                                       QWidget* parent, bool modeless)
    : CSmartTextDialog(kTemplate, parent, 320, 113), exception_(exception), caughtIn_(caughtIn) {
    // One of the four listed values is kept; another one, such as 0, becomes kIconWarning, so
    // SystemIcon has a case for it.
    iconKind_ = iconKind == 16 || iconKind == 32 || iconKind == 48 || iconKind == 64 ? iconKind : kIconWarning;
    Build();
    Initialise();
    if (modeless) {
        // A modeless dialog deletes itself when closed, so it has to be created with new and not
        // on the stack. The modal functions below leave modeless off and use a local object.
        setAttribute(Qt::WA_DeleteOnClose);
        show();
    }
}

KorviaExceptionDlg::KorviaExceptionDlg(const DicomFailure* failure, const std::string& caughtIn, QWidget* parent,
                                       bool modeless)
    : CSmartTextDialog(kTemplate, parent, 320, 113), failure_(failure), caughtIn_(caughtIn) {
    Build();
    Initialise();
    if (modeless) {
        setAttribute(Qt::WA_DeleteOnClose);
        show();
    }
}

void KorviaExceptionDlg::Build() {
    // The lambda supplies the word after the product name and falls back to "Exception" when the
    // table has none. For a DICOM failure Initialise replaces this title later.
    setWindowTitle(QString::fromStdString("Korvia " + [] {
        std::string word = KitText(521);
        return word.empty() ? std::string("Exception") : word;
    }()));
    message_ = new QPlainTextEdit;
    message_->setReadOnly(true);
    message_->setFrameShape(QFrame::NoFrame);
    message_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    message_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    message_->viewport()->setAutoFillBackground(false);
    // the fitted height is the lines' own: no margin inside to push the last one out of sight
    message_->document()->setDocumentMargin(0);
    Place(kMessage, message_, 40, 6, 273, 12);
    ok_ = new QPushButton("OK");
    ok_->setDefault(true);
    Place(kOk, ok_, 206, 24, 50, 14);
    detailsButton_ = new QPushButton("Details <<");
    Place(kDetailsButton, detailsButton_, 263, 24, 50, 14);
    icon_ = new QLabel;
    Place(kIcon, icon_, 6, 6, 20, 20);
    details_ = new QPlainTextEdit;
    details_->setReadOnly(true);
    details_->setLineWrapMode(QPlainTextEdit::NoWrap);
    details_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    details_->document()->setDocumentMargin(0);
    Place(kDetails, details_, 7, 46, 306, 59);
    QObject::connect(ok_, &QPushButton::clicked, this, &QDialog::accept);
    QObject::connect(detailsButton_, &QPushButton::clicked, this, [this] { ToggleDetails(); });
}

// When the message box changes its height, the buttons and the details box are moved by the same
// amount, which keeps the gaps between them.
void KorviaExceptionDlg::FitMessage(const std::string& text) {
    int change = 0;
    if (FitText(kMessage, QString::fromStdString(text), true, true, change))
        for (int id : {int(kOk), int(kDetailsButton), int(kDetails)}) MoveDown(id, change);
}

// The change in height is dropped on purpose: the details box is the lowest control, so nothing
// below it has to move.
void KorviaExceptionDlg::FitDetails(const std::string& text) {
    int change = 0;
    FitText(kDetails, QString::fromStdString(text), true, true, change);
}

// Appends the place of the catch under its own heading. With details "a" and place "b" the result
// is "a", an empty line, "Caught in:" and "b"; with empty details the heading comes first, and
// with an empty place the details return unchanged.
std::string KorviaExceptionDlg::WithCaughtIn(std::string details) const {
    if (caughtIn_.empty()) return details;
    if (!details.empty()) details += "\n\n";
    return details + "Caught in:\n" + caughtIn_;
}

void KorviaExceptionDlg::Initialise() {
    if (exception_) {
        FitMessage(exception_->GetMessage());
        FitDetails(WithCaughtIn(exception_->GetDetail()));
    } else if (failure_) {
        // Status class 1 is shown as a warning, any other class as an error. The choice sets the
        // icon and the message format together, so the two agree.
        const bool warning = failure_->statusClass == 1;
        iconKind_ = warning ? kIconWarning : kIconError;
        std::string format = KitText(warning ? 59451 : 59450);
        if (format.empty()) format = warning ? "Warning: %s\r\n%s" : "Failure: %s\r\n%s";
        FitMessage(Format(format, failure_->statusText.c_str(), failure_->message.c_str()));
        // Without a response the details are just the place of the catch, with no heading; with
        // one, WithCaughtIn adds it below the response fields.
        std::string details = caughtIn_;
        if (failure_->hasResponse) {
            std::string lines = KitText(59453);
            if (lines.empty())
                lines = "Error status: 0x%x\r\n\tError comment: %s\r\n\tAffected SOP class UID: %s\r\n\tAffected SOP "
                        "instance UID: %s\r\n\tRequested SOP class UID: %s\r\n\tRequested SOP instance UID: %s\r\n\tEvent "
                        "type ID: 0x%x\r\n\tAction type ID: 0x%x\r\n\tViolation reason: %s\r\n\tViolated attributes: %s\r\n";
            const DicomFailure& f = *failure_;
            // The ten arguments follow the order of the conversions in the fallback text above; a
            // field added or moved there must be added or moved here too.
            details = WithCaughtIn(Format(lines, unsigned(f.status), f.errorComment.c_str(), f.affectedClass.c_str(),
                                          f.affectedInstance.c_str(), f.requestedClass.c_str(), f.requestedInstance.c_str(),
                                          unsigned(f.eventTypeId), unsigned(f.actionTypeId), f.violationReason.c_str(),
                                          f.violatedAttributes.c_str()));
        }
        FitDetails(details);
        std::string caption = KitText(520);
        if (caption.empty()) caption = "DICOM error: %s";
        setWindowTitle(QString::fromStdString(Format(caption, failure_->context.c_str())));
    }
    const QIcon icon = SystemIcon(iconKind_, *style());
    // A kind unknown to SystemIcon gives a null icon and leaves the label empty. The label already
    // has its size from Place, and the pixmap is requested to match it.
    if (!icon.isNull()) icon_->setPixmap(icon.pixmap(icon_->size()));
    // Folding comes last because ShowDetails takes the height of the details box, which FitDetails
    // may have changed just before.
    ShowDetails(false);
}

// Shrinks or grows the window by the height of the details box plus 13 pixels: with a box of 100
// the window loses 113 on hiding and gains 113 on showing. The early return keeps a repeated call
// from applying that change twice.
void KorviaExceptionDlg::ShowDetails(bool show) {
    if (show == detailsShown_) return;
    const int extra = details_->height() + 13;
    details_->setVisible(show);
    resize(width(), height() + (show ? extra : -extra));
    detailsButton_->setText(show ? "Details <<" : "Details >>");
    detailsShown_ = show;
}

QString KorviaExceptionDlg::MessageText() const { return message_->toPlainText(); }
QString KorviaExceptionDlg::DetailsText() const { return details_->toPlainText(); }

// The dialog keeps only a pointer to the exception; exec blocks until it is closed, so the
// caller's object outlives it.
int ShowExceptionDialog(const KorviaException& exception, const std::string& caughtIn, int iconKind) {
    KorviaExceptionDlg dialog(&exception, caughtIn, iconKind, nullptr);
    return dialog.exec();
}

int ShowDICOMExceptionDialog(const DicomFailure& failure, const std::string& caughtIn) {
    KorviaExceptionDlg dialog(&failure, caughtIn, nullptr);
    return dialog.exec();
}

}  // namespace korvia::viewer::kit::qt
