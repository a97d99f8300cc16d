/*
 * Builds the hologram preview dialog and its position dialog, and draws the model's two views as
 * images. A draw renders into a CkvImagePainter, copies the result into frontImage or sideImage,
 * then asks the widget that refers to that image to repaint. PostMessage queues notices onto the
 * dialog's own thread, where they redraw one view or lay a progress bar over it. The position
 * dialog writes into the shared model and then redraws both views. An order attempt captures the
 * dialog as pixels, runs the wizard on a new database connection and lets its result decide
 * whether the preview closes.
 */
#include "korvia/holoorderui/PreviewDlg.h"

#include "korvia/sitebase/Database.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/volume/ImagePainter.h"

#include <QBoxLayout>
#include <QDesktopServices>
#include <QDoubleSpinBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPainter>
#include <QPushButton>
#include <QShowEvent>
#include <QSpinBox>
#include <QTimer>
#include <QUrl>

#include <cstring>
#include <filesystem>

namespace korvia::holoorderui {

namespace {

// Pixels per dialog unit of the layout the views keep.
constexpr double kUnit = 1.5;

// Holds a reference to the image, not a copy, so assigning a new QImage to the dialog's field and
// calling update() is enough to show it. The image has to exist for as long as the widget can
// paint.
class ViewWidget : public QWidget {
public:
    ViewWidget(const QImage& image, int width, int height, QWidget* parent) : QWidget(parent), image_(image) {
        setFixedSize(width, height);
        // Qt no longer erases the background, so paintEvent has to cover the widget itself: with
        // black while there is no image, otherwise with an image made at the widget's own size.
        setAttribute(Qt::WA_OpaquePaintEvent);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter p(this);
        if (image_.isNull()) p.fillRect(rect(), Qt::black);
        else p.drawImage(0, 0, image_);
    }

private:
    const QImage& image_;
};

QImage ToImage(const CkvImagePainter& painter) {
    QImage image(painter.Width(), painter.Height(), QImage::Format_RGB32);
    for (int y = 0; y < painter.Height(); ++y) {
        auto* row = reinterpret_cast<QRgb*>(image.scanLine(y));
        // RGB32 expects the top byte to be 0xFF, so it is forced on: 0x0000FF00 from the painter
        // becomes 0xFF00FF00, opaque green.
        for (int x = 0; x < painter.Width(); ++x) row[x] = 0xFF000000u | painter.Pixel(x, y);
    }
    return image;
}

QDoubleSpinBox* Number(QWidget* parent) {
    auto* box = new QDoubleSpinBox(parent);
    // setValue clamps to this range and rounds to the decimals set below, so 0.12345678 reads back
    // as 0.123457.
    box->setRange(-100000, 100000);
    box->setDecimals(6);
    return box;
}

}  // namespace

// --- position dialog ---

CPositionDlg::CPositionDlg(CVozovorPreviewDlg& owner) : QDialog(&owner), owner_(owner) {
    setWindowTitle(QStringLiteral("Set Position"));
    setModal(false);
    auto* layout = new QVBoxLayout(this);
    auto* grid = new QGridLayout;
    layout->addLayout(grid);
    const char* axes[] = {"X", "Y", "Z"};
    for (int i = 0; i < 3; ++i) grid->addWidget(new QLabel(QString::fromLatin1(axes[i]), this), 0, i + 1, Qt::AlignCenter);
    // The captions have to stay in step with the row numbers tested in the loop: 2 is the
    // rotation, 3 the crop maximum, 4 the crop minimum.
    const char* rows[] = {"Data centre (mm):", "Film position (mm):", "Rotation (degrees):", "Crop maximum (mm):",
                          "Crop minimum (mm):"};
    for (int r = 0; r < 5; ++r) {
        grid->addWidget(new QLabel(QString::fromLatin1(rows[r]), this), r + 1, 0);
        for (int i = 0; i < 3; ++i) {
            QWidget* w = nullptr;
            if (r == 2) {
                rotation[i] = new QSpinBox(this);
                rotation[i]->setRange(-3600, 3600);
                w = rotation[i];
            } else {
                // A reference to the member pointer, so the new box is stored in its array as well
                // as placed in the grid: r = 4, i = 2 fills cropMin[2] at grid row 5, column 3.
                QDoubleSpinBox*& box = r == 0 ? centre[i] : r == 1 ? film[i] : r == 3 ? cropMax[i] : cropMin[i];
                box = Number(this);
                w = box;
            }
            grid->addWidget(w, r + 1, i + 1);
        }
    }
    auto* buttons = new QHBoxLayout;
    auto* apply = new QPushButton(QStringLiteral("Apply"), this);
    auto* ok = new QPushButton(QStringLiteral("OK"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    buttons->addStretch(1);
    for (QPushButton* b : {apply, ok, cancel}) buttons->addWidget(b);
    layout->addLayout(buttons);
    connect(apply, &QPushButton::clicked, this, [this] { Apply(); });
    connect(ok, &QPushButton::clicked, this, [this] {
        Apply();
        hide();
    });
    // Cancel only hides the dialog; values applied earlier stay in the model.
    connect(cancel, &QPushButton::clicked, this, &QDialog::hide);
}

// Refills every box at each opening, so edits abandoned with Cancel do not come back.
void CPositionDlg::Show(const holoorder::PositionValues& v) {
    for (int i = 0; i < 3; ++i) {
        centre[i]->setValue(v.dataCentre[i]);
        film[i]->setValue(v.film[i]);
        rotation[i]->setValue(v.rotation[i]);
        cropMax[i]->setValue(v.cropMax[i]);
        cropMin[i]->setValue(v.cropMin[i]);
    }
    show();
    raise();
}

holoorder::PositionValues CPositionDlg::Values() const {
    holoorder::PositionValues v;
    for (int i = 0; i < 3; ++i) {
        v.dataCentre[i] = centre[i]->value();
        v.film[i] = film[i]->value();
        v.rotation[i] = rotation[i]->value();
        v.cropMax[i] = cropMax[i]->value();
        v.cropMin[i] = cropMin[i]->value();
    }
    return v;
}

void CPositionDlg::Apply() {
    // Position() gives access to the model's own values, which have to be in place before the draw
    // that uses them.
    owner_.model.Position() = Values();
    owner_.DrawSimgrams();
    // a re-projection re-centres the volume: the dialog shows the new centre
    const holoorder::PositionValues& v = owner_.model.Position();
    for (int i = 0; i < 3; ++i) centre[i]->setValue(v.dataCentre[i]);
}

// --- preview ---

CVozovorPreviewDlg::CVozovorPreviewDlg(QWidget* parent) : QDialog(parent), messages(MessageBoxes(this)) {
    setWindowTitle(QStringLiteral("Vozovor Hologram Preview"));
    // A replaceable hook: another function put here supplies the result without running the
    // wizard's window.
    runWizard = [](CVoxelPropertySheet& sheet) { return sheet.Run(); };
    auto* layout = new QVBoxLayout(this);
    auto* views = new QHBoxLayout;
    // Sizes truncate to whole pixels: 322 x 362 units give 483 x 543, and the side's 231 x 362
    // give 346 x 543. The painters later take their sizes from these widgets.
    frontView = new ViewWidget(frontImage, static_cast<int>(322 * kUnit), static_cast<int>(362 * kUnit), this);
    sideView = new ViewWidget(sideImage, static_cast<int>(231 * kUnit), static_cast<int>(362 * kUnit), this);
    auto* sideBox = new QVBoxLayout;
    auto* ends = new QHBoxLayout;
    ends->addWidget(new QLabel(QStringLiteral("Front"), this));
    ends->addStretch(1);
    ends->addWidget(new QLabel(QStringLiteral("Back"), this));
    sideBox->addLayout(ends);
    sideBox->addWidget(sideView);
    auto* frontBox = new QVBoxLayout;
    frontBox->addWidget(new QLabel(QStringLiteral("Front view"), this));
    frontBox->addWidget(frontView);
    views->addLayout(frontBox);
    views->addLayout(sideBox);
    layout->addLayout(views);

    auto* controls = new QHBoxLayout;
    controls->addWidget(new QLabel(QStringLiteral("Scale (%):"), this));
    scale = new QLineEdit(QStringLiteral("100"), this);
    scale->setMaximumWidth(80);
    controls->addWidget(scale);
    auto* centreButton = new QPushButton(QStringLiteral("Center Image"), this);
    auto* positionButton = new QPushButton(QStringLiteral("Set Position..."), this);
    auto* contact = new QPushButton(QStringLiteral("Contact Zivoded"), this);
    auto* help = new QPushButton(QStringLiteral("Help"), this);
    auto* order = new QPushButton(QStringLiteral("Order Vozovor"), this);
    auto* cancel = new QPushButton(QStringLiteral("Cancel"), this);
    order->setDefault(true);
    for (QPushButton* b : {centreButton, positionButton}) controls->addWidget(b);
    controls->addStretch(1);
    for (QPushButton* b : {contact, help, order, cancel}) controls->addWidget(b);
    layout->addLayout(controls);
    // Connected after the edit received its initial 100, so construction triggers no redraw.
    // textChanged also fires for setText, not just for typing.
    connect(scale, &QLineEdit::textChanged, this, [this] { OnChangeEditScale(); });
    connect(centreButton, &QPushButton::clicked, this, [this] { OnCenter(); });
    connect(positionButton, &QPushButton::clicked, this, [this] { OnSetPosition(); });
    connect(contact, &QPushButton::clicked, this, [this] { CContactDlg(this).exec(); });
    connect(help, &QPushButton::clicked, this, [] {
        const auto file = std::filesystem::path(sitebase::GetRegLocalMachineStr("Install Dir", 1)) / "OrderVozovor.chm";
        QDesktopServices::openUrl(QUrl::fromLocalFile(QString::fromStdString(file.string())));
    });
    connect(order, &QPushButton::clicked, this, [this] { OnOrderVozovor(); });
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    order->setFocus();
}

CVozovorPreviewDlg::~CVozovorPreviewDlg() {
    // the render threads end before the window they post to
    if (model.Front()) model.Front()->KillRenderThread(1);
    if (model.Side()) model.Side()->KillRenderThread(1);
}

void CVozovorPreviewDlg::showEvent(QShowEvent* event) {
    QDialog::showEvent(event);
    // Only the first show draws; hiding and showing again keeps the images already made.
    if (drawn_) return;
    drawn_ = true;
    // once the layout has given the views their sizes
    QTimer::singleShot(0, this, [this] { DrawSimgrams(); });
}

// The arguments are captured by value and the queued call runs later on the dialog's thread, where
// widgets may be touched. The two messages pack their data differently: the ready message carries
// its context in lParam, while the progress message has the context in wParam and the percentage
// in lParam.
void CVozovorPreviewDlg::PostMessage(unsigned message, std::uintptr_t wParam, std::intptr_t lParam) {
    QMetaObject::invokeMethod(
        this,
        [this, message, wParam, lParam] {
            if (message == kvProjectionReadyMessage) OnImageReady(lParam);
            if (message == kvProjectionProgressMessage) OnProgressBar(wParam, lParam);
        },
        Qt::QueuedConnection);
}

CkvRect CVozovorPreviewDlg::CubeRect() const {
    // 72 units are 108 pixels, so in the 483 x 543 front view the square runs from (375, 435) to
    // the lower right corner.
    const int size = static_cast<int>(72 * kUnit);
    return CkvRect{frontView->width() - size, frontView->height() - size, frontView->width(), frontView->height()};
}

void CVozovorPreviewDlg::DrawSimgrams() {
    CkvImagePainter front(frontView->width(), frontView->height()), side(sideView->width(), sideView->height());
    model.DrawBoth(front, front.Width(), front.Height(), CubeRect(), side, side.Width(), side.Height(), this);
    frontImage = ToImage(front);
    sideImage = ToImage(side);
    // update() only schedules a paint, so both images are already replaced when either view
    // repaints.
    frontView->update();
    sideView->update();
}

void CVozovorPreviewDlg::DrawView(bool isFront) {
    QWidget* view = isFront ? frontView : sideView;
    CkvImagePainter painter(view->width(), view->height());
    if (isFront) model.DrawFront(painter, painter.Width(), painter.Height(), CubeRect(), this);
    else model.DrawSide(painter, painter.Width(), painter.Height(), this);
    (isFront ? frontImage : sideImage) = ToImage(painter);
    view->update();
}

// The context arrives as an address that is compared but not dereferenced, so a late message for a
// context the model no longer holds matches neither view and is dropped.
void CVozovorPreviewDlg::OnImageReady(std::intptr_t context) {
    if (context == reinterpret_cast<std::intptr_t>(model.Front())) DrawView(true);
    else if (context == reinterpret_cast<std::intptr_t>(model.Side())) DrawView(false);
}

void CVozovorPreviewDlg::OnProgressBar(std::uintptr_t context, std::intptr_t percent) {
    // The pointer used below comes from the model, not from the message; the message only selects
    // which one.
    CkvSimgramContext* c = context == reinterpret_cast<std::uintptr_t>(model.Front())  ? model.Front()
                           : context == reinterpret_cast<std::uintptr_t>(model.Side()) ? model.Side()
                                                                                      : nullptr;
    if (!c) return;
    QImage& image = c == model.Front() ? frontImage : sideImage;
    if (image.isNull()) return;
    // The bar gets a blank painter of the image's size, so its pixels map one to one onto the
    // view.
    CkvImagePainter painter(image.width(), image.height());
    const bool stereo = c->m_stereo != 0;
    c->DrawProgressBar(&painter, static_cast<int>(percent), 100, stereo ? 0x00FF00FFu : 0x0000FF00u,
                       stereo ? 0x00800080u : 0x00008000u, "", 1);
    // only the bar's own pixels go over the view
    const QImage bar = ToImage(painter);
    // Zero colour bits count as untouched. The alpha byte is masked off first because ToImage sets
    // it everywhere: 0xFF000000 & 0xFFFFFF is 0, so that pixel keeps the view's content.
    for (int y = 0; y < bar.height(); ++y)
        for (int x = 0; x < bar.width(); ++x)
            if ((bar.pixel(x, y) & 0xFFFFFF) != 0) image.setPixel(x, y, bar.pixel(x, y));
    (c == model.Front() ? frontView : sideView)->update();
}

void CVozovorPreviewDlg::OnChangeEditScale() {
    switch (model.ChangeScale(scale->text().trimmed().toStdString())) {
    case holoorder::VozovorPreview::ScaleChange::Ignored: return;
    case holoorder::VozovorPreview::ScaleChange::Refused: messages(QString::fromLatin1(holoorder::kScaleMessage)); return;
    case holoorder::VozovorPreview::ScaleChange::Redraw: DrawSimgrams(); return;
    }
}

void CVozovorPreviewDlg::OnSetPosition() {
    // Created on first use and then reused; null means there is none.
    if (!position) position = new CPositionDlg(*this);
    position->Show(model.OpenPosition());
}

void CVozovorPreviewDlg::OnCenter() {
    model.Center();
    // The open boxes would still show values from before the centring, so the dialog is destroyed.
    // The pointer has to become null, because OnSetPosition creates a new dialog only then.
    if (position) {
        position->close();
        delete position;
        position = nullptr;
    }
    DrawSimgrams();
}

void CVozovorPreviewDlg::OnOrderVozovor() {
    // the dialog as it looks now, 32-bit rows bottom-up, width padded to a multiple of 4
    const QImage shot = grab().toImage().convertToFormat(QImage::Format_RGB32);
    // Rounds up to a multiple of 4: 901 becomes 904, 900 stays 900. The added pixels at the right
    // of each row keep the zeros assigned below.
    const int width = (shot.width() + 3) / 4 * 4;
    capture.width = width;
    capture.height = shot.height();
    capture.bitsPerPixel = 32;
    capture.pixels.assign(static_cast<std::size_t>(width) * shot.height() * 4, 0);
    // Row 0 of the shot goes to the last row of the capture; with 640 rows, y = 0 lands in row
    // 639. Only the shot's own width is copied, since its rows lack the added pixels.
    for (int y = 0; y < shot.height(); ++y)
        std::memcpy(&capture.pixels[static_cast<std::size_t>(shot.height() - 1 - y) * width * 4], shot.constScanLine(y),
                    static_cast<std::size_t>(shot.width()) * 4);

    // one connection per order attempt, released with the next attempt or the dialog
    m_pOrderSheet.reset();
    // The previous sheet was given a raw pointer to the previous connection, so it has to be gone
    // before this assignment replaces that connection.
    database_ = {sitebase::OpenDatabase(), sitebase::CloseDatabase};
    m_pOrderSheet = std::make_unique<CVoxelPropertySheet>(QStringLiteral("Zivoded Order Wizard"), this, database_.get());
    m_pOrderSheet->record.m_strAnnotation = m_strAnnotation;
    m_pOrderSheet->auditTexts = {m_strAuditText1, m_strAuditText2, m_strAuditText3, m_strAuditText4};
    m_pOrderSheet->audit = audit_;
    const int result = runWizard(*m_pOrderSheet);
    // Finish returns early and keeps the connection along with the sheet. Cancel closes the
    // preview too, while any other result, such as Back on the introduction, leaves it open for
    // another attempt.
    if (result == holoorder::WizardFlow::kFinishResult) {
        accept();
        return;
    }
    database_.reset();
    if (result == holoorder::WizardFlow::kCancelResult) reject();
}

}  // namespace korvia::holoorderui
