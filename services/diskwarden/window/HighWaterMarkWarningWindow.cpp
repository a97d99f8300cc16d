/*
 * Builds the high-water window from Qt widgets and links it with the HighWaterMarkWarningDlg that
 * owns it. The figures go from that object into the widgets once, at construction, and the user's
 * answer goes back through accept or reject. Nothing here starts an event loop of its own, so
 * clicks and keys are delivered while Pump runs. CreateHighWaterWarning puts the parts together in
 * a fixed order: the logic, then a QApplication if there is none, then the window.
 */
#include "HighWaterMarkWarningWindow.h"

#include <QApplication>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

#include "korvia/platform/Display.h"
#include "korvia/sitebase/Log.h"

namespace korvia::services {

namespace wt = warning_text;

namespace {

QLineEdit* Figure(const char* name, const std::string& text, QWidget* parent, bool right = true) {
    auto* edit = new QLineEdit(QString::fromStdString(text), parent);
    edit->setObjectName(name);
    edit->setReadOnly(true);
    if (right) edit->setAlignment(Qt::AlignRight);
    return edit;
}

// One bar with its figure and its 0 % and 100 % ends.
void AddBar(QGridLayout* grid, int row, const char* title, const char* name, int value, QWidget* parent) {
    // Takes three grid rows from `row` on (title, bar, end labels), so callers step by three: 4,
    // 7, 10. The bar spans columns 0 to 2 and the figure stands in column 3.
    grid->addWidget(new QLabel(title, parent), row, 0, 1, 3);
    auto* bar = new QProgressBar(parent);
    bar->setObjectName(QString(name) + "Bar");
    bar->setRange(0, 100);
    // QProgressBar ignores a value outside its range, while the figure beside it prints whatever
    // it is given.
    bar->setValue(value);
    bar->setTextVisible(false);
    grid->addWidget(bar, row + 1, 0, 1, 3);
    auto* figure = Figure(name, std::to_string(value), parent);
    figure->setMaximumWidth(60);
    grid->addWidget(figure, row + 1, 3);
    grid->addWidget(new QLabel("0%", parent), row + 2, 0, Qt::AlignLeft);
    grid->addWidget(new QLabel("100%", parent), row + 2, 2, Qt::AlignRight);
}

}  // namespace

HighWaterMarkWarningWindow::HighWaterMarkWarningWindow(HighWaterMarkWarningDlg& dialog, QWidget* parent)
    : QDialog(parent, Qt::Dialog | Qt::WindowStaysOnTopHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      m_dialog(dialog) {
    setWindowTitle(wt::kCaption);
    setModal(false);

    auto* question = new QLabel(wt::kQuestion, this);
    // Both radio buttons have the same parent, which makes them exclude each other: checking one
    // clears the other.
    m_permit = new QRadioButton(wt::kPermit, this);
    m_permit->setObjectName("permit");
    m_suspend = new QRadioButton(wt::kSuspend, this);
    m_suspend->setObjectName("suspend");
    m_permit->setChecked(true);
    auto* ok = new QPushButton(wt::kOk, this);
    ok->setObjectName("ok");
    ok->setDefault(true);
    // accept is virtual, so the click reaches the override below.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* choices = new QVBoxLayout;
    choices->addWidget(question);
    choices->addWidget(m_permit);
    choices->addWidget(m_suspend);
    auto* top = new QHBoxLayout;
    top->addLayout(choices, 1);
    top->addWidget(ok, 0, Qt::AlignTop);

    auto* status = new QGroupBox(wt::kDiskStatus, this);
    auto* grid = new QGridLayout(status);
    grid->addWidget(new QLabel(wt::kStorageDirectory, status), 0, 0, 1, 3);
    grid->addWidget(Figure("storageDirectory", dialog.StorageDirectory(), status, false), 1, 0, 1, 3);
    grid->addWidget(new QLabel(wt::kTotalCapacity, status), 2, 0);
    grid->addWidget(new QLabel(wt::kCapacityUsed, status), 2, 1);
    grid->addWidget(new QLabel(wt::kCapacityRemaining, status), 2, 2);
    grid->addWidget(Figure("total", dialog.TotalText(), status), 3, 0);
    grid->addWidget(Figure("used", dialog.UsedText(), status), 3, 1);
    grid->addWidget(Figure("remaining", dialog.RemainingText(), status), 3, 2);
    AddBar(grid, 4, wt::kCapacityUsed, "usedPercent", dialog.UsedPercent(), status);
    AddBar(grid, 7, wt::kHighWater, "highWater", dialog.HighWatermark(), status);
    AddBar(grid, 10, wt::kLowWater, "lowWater", dialog.LowWatermark(), status);

    auto* layout = new QVBoxLayout(this);
    layout->addLayout(top);
    layout->addWidget(status);
    hide();
}

HighWaterMarkWarningWindow::~HighWaterMarkWarningWindow() = default;

// Sets the button from the stored choice at each showing, so a selection left behind by a
// cancelled showing does not return.
void HighWaterMarkWarningWindow::Present() {
    (m_dialog.ChoiceButton() == HighWaterMarkWarningDlg::kSuspendButton ? m_suspend : m_permit)->setChecked(true);
    show();
    raise();
    activateWindow();
}

void HighWaterMarkWarningWindow::Conceal() { hide(); }

bool HighWaterMarkWarningWindow::Pump() {
    // Handles what is pending for at most 10 ms and does not wait for input, so the caller's loop
    // keeps running.
    QApplication::processEvents(QEventLoop::AllEvents, 10);
    return true;
}

// Does not call QDialog::accept; hiding is left to OnOK.
void HighWaterMarkWarningWindow::accept() {
    m_dialog.OnOK(m_suspend->isChecked() ? HighWaterMarkWarningDlg::kSuspendButton
                                         : HighWaterMarkWarningDlg::kPermitButton);
}

// QDialog sends both Esc and the close box here.
void HighWaterMarkWarningWindow::reject() { m_dialog.OnCancel(); }

std::unique_ptr<HighWaterWarning> CreateHighWaterWarning(int high, int low, const std::string& directory,
                                                         const VolumeMeter& meter) {
    auto dialog = std::make_unique<HighWaterMarkWarningDlg>(high, low, directory, meter);
    // Must come before the QApplication, whose construction ends the process when no display can
    // be opened.
    if (!platform::DisplayReachable()) return dialog;
    if (!QApplication::instance()) {
        // QApplication keeps references to argc and argv, so they must live as long as it does;
        // hence static.
        static int argc = 1;
        static char name[] = "DiskWarden";
        static char* argv[] = {name, nullptr};
        // Kept to the process's end: the window may outlive the run that made it.
        new QApplication(argc, argv);
    }
    // The window keeps a reference to the object that owns it. That object is on the heap, so
    // returning the pointer does not move it.
    dialog->SetView(std::make_unique<HighWaterMarkWarningWindow>(*dialog));
    return dialog;
}

}  // namespace korvia::services
