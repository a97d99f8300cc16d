/*
 * Asks for an image number and moves the shown views to it through GoToImage. The views are
 * fetched anew through the callbacks in views_ on opening and on each Go, so the dialog works on
 * what is shown at that moment.
 */
#include "korvia/viewer/kit/qt/GotoImageDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QPushButton>
#include <QScreen>

#include "korvia/viewer/kit/qt/SmartTextDialog.h"

namespace korvia::viewer::kit::qt {

namespace {
// The pointers stay owned by the given vector, so callers keep it in a local variable until they
// have finished with the result.
std::vector<GotoView*> Raw(const std::vector<std::unique_ptr<GotoView>>& views) {
    std::vector<GotoView*> out;
    for (const auto& v : views) out.push_back(v.get());
    return out;
}
}  // namespace

CGotoImageDlg::CGotoImageDlg(Views views, QWidget* parent) : QDialog(parent), views_(std::move(views)) {
    // The dialog shows itself at the end of the constructor and deletes itself when closed, so it
    // must be created with new.
    setAttribute(Qt::WA_DeleteOnClose);
    setObjectName("GotoImage");
    setWindowTitle("Go to Image");
    auto* layout = new QFormLayout(this);
    number_ = new QSpinBox(this);
    number_->setRange(0, 32767);
    number_->setAccelerated(true);  // steps of ten after a second held
    layout->addRow("Image:", number_);
    auto* box = new QDialogButtonBox(this);
    QPushButton* go = box->addButton("&Go", QDialogButtonBox::AcceptRole);
    go->setDefault(true);
    box->addButton(QDialogButtonBox::Cancel);
    layout->addRow(box);
    QObject::connect(box, &QDialogButtonBox::accepted, this, &CGotoImageDlg::accept);
    QObject::connect(box, &QDialogButtonBox::rejected, this, &QDialog::reject);
    // A missing callback counts as blank.
    const bool blank = !views_.blank || views_.blank();
    const auto shown = views_.views ? views_.views() : std::vector<std::unique_ptr<GotoView>>{};
    number_->setValue(ProposedImageNumber(Raw(shown), blank));
    number_->selectAll();
    adjustSize();
    if (QWidget* main = GetMainFrame(); main && main->screen()) {
        const QRect s = main->screen()->availableGeometry();
        move(s.center() - QPoint(width() / 2, height() / 2));
    }
    show();
}

// Does not call QDialog::accept, so the dialog stays open and several numbers can be tried in
// turn.
void CGotoImageDlg::accept() {
    // Takes over text still being typed, so value() below matches what the field shows.
    number_->interpretText();
    const bool blank = !views_.blank || views_.blank();
    if (blank) return;
    const auto shown = views_.views ? views_.views() : std::vector<std::unique_ptr<GotoView>>{};
    GoToImage(number_->value(), Raw(shown), false, views_.notFound);
}

}  // namespace korvia::viewer::kit::qt
