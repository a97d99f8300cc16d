/*
 * Shows a study's details as read-only fields in a modal-style dialog with a single OK button. The
 * constructor reads all texts at once from the image, so the dialog does not follow later changes.
 * One index ties together a text, its label, its widget in fields_ and its control number, and
 * lookups by control number go through that index. On first show the dialog places itself, and
 * later moves are remembered for the next one.
 */
#include "korvia/viewer/view/window/qt/StudyInfoDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGroupBox>
#include <QGuiApplication>
#include <QLineEdit>
#include <QMoveEvent>
#include <QPlainTextEdit>
#include <QScreen>
#include <QVBoxLayout>

namespace korvia::viewer::view::window::qt {

namespace {
struct Group {
    const char* title;
    int first, count;
};
constexpr const char* kLabels[StudyInfoTexts::kCount] = {
    "Name:", "ID:", "Age:", "Sex:", "History:", "Date:", "Time:", "Description:", "Contrast:", "Device:",
    "Impression:", "Referring:", "Reading:", "Performing:", "Technologist:"};
// Each group is a run of indices into kLabels: 0 to 4, 5 to 10 and 11 to 14. Together they must
// cover 0 to 14 without a gap, or an entry of fields_ is not filled by the constructor.
constexpr Group kGroups[] = {{"Patient", 0, 5}, {"Study", 5, 6}, {"Physicians and Technologist", 11, 4}};
constexpr int kHistory = 4;
}  // namespace

StudyInfoDialog::StudyInfoDialog(QWidget* parent, CImage* image) : QDialog(parent), texts_(ReadStudyInfo(image)) {
    setWindowTitle(tr("Study Information"));
    auto* layout = new QVBoxLayout(this);
    for (const Group& g : kGroups) {
        auto* box = new QGroupBox(tr(g.title), this);
        auto* form = new QFormLayout(box);
        for (int i = g.first; i < g.first + g.count; ++i) {
            const QString text = QString::fromStdString(texts_.texts[static_cast<std::size_t>(i)]);
            QWidget* field;
            if (i == kHistory) {
                auto* edit = new QPlainTextEdit(text, box);
                edit->setReadOnly(true);
                edit->setFixedHeight(60);
                field = edit;
            } else {
                auto* edit = new QLineEdit(text, box);
                edit->setReadOnly(true);
                field = edit;
            }
            // Filed under the text's index, not the row in the box, because Field() searches
            // kControls with the same index.
            fields_[static_cast<std::size_t>(i)] = field;
            form->addRow(tr(kLabels[i]), field);
        }
        layout->addWidget(box);
    }
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok, this);
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    layout->addWidget(buttons);
}

// Returns null for a control number that is not in kControls; FieldText() turns that into an empty
// string, since qobject_cast accepts null.
QWidget* StudyInfoDialog::Field(int control) const {
    for (int i = 0; i < StudyInfoTexts::kCount; ++i)
        if (StudyInfoTexts::kControls[static_cast<std::size_t>(i)] == control) return fields_[static_cast<std::size_t>(i)];
    return nullptr;
}

QString StudyInfoDialog::FieldText(int control) const {
    QWidget* w = Field(control);
    if (auto* line = qobject_cast<QLineEdit*>(w)) return line->text();
    if (auto* text = qobject_cast<QPlainTextEdit*>(w)) return text->toPlainText();
    return {};
}

void StudyInfoDialog::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Qt sends a show event each time the dialog is shown again; placing it only once keeps it
    // where the user moved it.
    if (placed_) return;
    placed_ = true;
    QScreen* screen = QGuiApplication::primaryScreen();
    const QRect desk = screen ? screen->virtualGeometry() : QRect(0, 0, 1024, 768);
    const QSize size = frameGeometry().size();
    // Without a stored or computed place the dialog is centred in the primary screen's area free
    // of task bars.
    if (auto p = StudyInfoPlacement(desk.width(), desk.height(), size.width(), size.height())) {
        move(p->x, p->y);
    } else if (screen) {
        const QRect main = screen->availableGeometry();
        move(main.center() - QPoint(size.width() / 2, size.height() / 2));
    }
}

void StudyInfoDialog::moveEvent(QMoveEvent* event) {
    QDialog::moveEvent(event);
    // Moves made before the dialog is on screen are not the user's and are not remembered.
    if (isVisible()) RememberStudyInfoPosition(frameGeometry().x(), frameGeometry().y());
}

}  // namespace korvia::viewer::view::window::qt
