// The dialog that tells the user about a caught error: the message with an icon, and a details
// box (closed at first) with the technical text and the place that caught the error. It shows
// the viewer's own exception or the outcome of a failed DICOM print exchange.
#pragma once

#include <QLabel>
#include <QPlainTextEdit>
#include <QPushButton>
#include <cstdint>
#include <string>

#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/kit/qt/SmartTextDialog.h"

namespace korvia::viewer::kit::qt {

// What the dialog reads of a DICOM print-service exception.
struct DicomFailure {
    std::string statusText, message, context;
    int statusClass = 0;  // 1 warning; any other value a failure
    bool hasResponse = false;
    std::uint16_t status = 0, eventTypeId = 0, actionTypeId = 0;
    std::string errorComment, affectedClass, affectedInstance, requestedClass, requestedInstance;
    std::string violationReason, violatedAttributes;
};

// Message-box icon kinds.
enum IconKind : int { kIconError = 16, kIconQuestion = 32, kIconWarning = 48, kIconInformation = 64 };

class KorviaExceptionDlg : public CSmartTextDialog {
public:
    enum : int { kTemplate = 789, kMessage = 1695, kOk = 1, kDetailsButton = 1016, kIcon = 1689, kDetails = 1688 };
    KorviaExceptionDlg(const KorviaException* exception, const std::string& caughtIn, int iconKind, QWidget* parent,
                       bool modeless = false);
    KorviaExceptionDlg(const DicomFailure* failure, const std::string& caughtIn, QWidget* parent, bool modeless = false);

    void ShowDetails(bool show);
    void ToggleDetails() { ShowDetails(!detailsShown_); }
    bool DetailsShown() const { return detailsShown_; }
    int Icon() const { return iconKind_; }
    QString MessageText() const;
    QString DetailsText() const;
    QPushButton* DetailsButton() const { return detailsButton_; }

private:
    void Build();
    void Initialise();
    void FitMessage(const std::string& text);
    void FitDetails(const std::string& text);
    std::string WithCaughtIn(std::string details) const;

    const KorviaException* exception_ = nullptr;
    const DicomFailure* failure_ = nullptr;
    std::string caughtIn_;
    int iconKind_ = kIconWarning;
    bool detailsShown_ = true;
    QPlainTextEdit *message_ = nullptr, *details_ = nullptr;
    QPushButton *ok_ = nullptr, *detailsButton_ = nullptr;
    QLabel* icon_ = nullptr;
};

// Modal, without a parent.
int ShowExceptionDialog(const KorviaException& exception, const std::string& caughtIn, int iconKind = kIconWarning);
int ShowDICOMExceptionDialog(const DicomFailure& failure, const std::string& caughtIn);

}  // namespace korvia::viewer::kit::qt
