/*
 * Puts Qt dialogs around the editor models and passes values between them and the renderer. A user
 * action goes from a widget into the model, and Refresh then writes the model's state back to all
 * the widgets and repaints the curve. The host creates each editor on first use, remembers the
 * settings that arrive before then, and keeps one editor on screen at a time. Edits reach the
 * renderer only when Poll is called: it collects the change flags and switch requests that the
 * models hold. Values that came from the renderer have their change flag cleared at once, so they
 * do not travel back.
 */
#include "Dialogs.h"

#include "ViewWindows.h"

#include <QCheckBox>
#include <QColorDialog>
#include <QFileDialog>
#include <QFileInfo>
#include <QComboBox>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QMouseEvent>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QSpinBox>
#include <QTimer>
#include <QVBoxLayout>
#include <chrono>

#include "ModuleResources.h"

namespace korvia::render3d {

namespace {

// Text crosses between the models and Qt as UTF-8, which is what both std::string conversions of
// QString use.
QString Q(const std::string& s) { return QString::fromStdString(s); }
std::string S(const QString& s) { return s.toStdString(); }
const ModuleResources& R() { return ModuleResources::Get(); }

// The range also limits what a refresh can show, because setValue clamps to it: a band count of 25
// in a box made with 1 to 20 would appear as 20, and reading the box would give 20.
QSpinBox* Spin(int low, int high) {
    auto* s = new QSpinBox;
    s->setRange(low, high);
    s->setGroupSeparatorShown(false);
    return s;
}

}  // namespace

// ---- preset name

PresetNameDialog::PresetNameDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(Q(R().Text(kTextNameCaption)));
    auto* layout = new QVBoxLayout(this);
    layout->addWidget(new QLabel(Q(R().Text(kTextNameLabel))));
    edit_ = new QLineEdit;
    edit_->setObjectName("name");
    layout->addWidget(edit_);
    auto* buttons = new QHBoxLayout;
    auto* ok = new QPushButton(Q(R().Text(kTextOk)));
    auto* cancel = new QPushButton(Q(R().Text(kTextCancel)));
    // Enter in the name field presses this button, so it passes the same checks as a click.
    ok->setDefault(true);
    buttons->addStretch();
    buttons->addWidget(ok);
    buttons->addWidget(cancel);
    layout->addLayout(buttons);
    // accept is virtual, so this connection runs PresetNameDialog::accept with its checks although
    // it names the base class.
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    edit_->setFocus();
}

void PresetNameDialog::SetName(const std::string& name) { edit_->setText(Q(name)); }
std::string PresetNameDialog::Name() const { return Trim(S(edit_->text())); }

// Closes the dialog only for a usable name. The branches that return early never reach
// QDialog::accept, so the dialog stays open, exec() keeps running and the cursor goes back to the
// name field. The two optional callbacks stand in for the message boxes when they are set.
void PresetNameDialog::accept() {
    switch (CheckPresetName(S(edit_->text()), existing_)) {
    case NameCheck::Empty:
        if (showMessage) showMessage(Q(R().Text(kTextEmptyName)));
        else QMessageBox::information(this, windowTitle(), Q(R().Text(kTextEmptyName)));
        edit_->setFocus();
        return;
    case NameCheck::Exists: {
        // An existing name is accepted only after a yes; any other answer, closing the question
        // included, leads back to editing the name.
        bool yes = confirmOverwrite ? confirmOverwrite()
                                    : QMessageBox::question(this, windowTitle(), Q(R().Text(kTextOverwritePreset))) ==
                                          QMessageBox::Yes;
        if (!yes) {
            edit_->setFocus();
            return;
        }
        break;
    }
    case NameCheck::Accept:
        break;
    }
    QDialog::accept();
}

// ---- progress

ProgressDialog::ProgressDialog(QWidget* parent) : QDialog(parent) {
    setWindowTitle(Q(R().Text(kTextProgressCaption)));
    auto* layout = new QVBoxLayout(this);
    bar_ = new QProgressBar;
    bar_->setTextVisible(false);
    layout->addWidget(bar_);
    resize(340, 80);
    SetRange(0, 100);
}

void ProgressDialog::SetCaption(const std::string& text) { setWindowTitle(Q(text)); }
// The bar takes its limits back from the model rather than from the arguments, so that the
// positions StepIt shows are measured on the same scale.
void ProgressDialog::SetRange(int low, int high) {
    model_.SetRange(low, high);
    bar_->setRange(model_.Low(), model_.High());
}
// Changes only the size of later steps; the bar itself moves in StepIt.
void ProgressDialog::SetStep(int step) { model_.SetStep(step); }
void ProgressDialog::StepIt() {
    model_.StepIt();
    bar_->setValue(model_.Position());
}

// ---- the curve frame

CurveFrame::CurveFrame(QWidget* parent) : QWidget(parent) {
    // Without tracking, Qt would report moves only while a button is held, and the colour editor
    // could not change the cursor as the mouse passes over an edge.
    setMouseTracking(true);
    setMinimumSize(354, 120);
}

// The black fill comes first and stays visible where the painter draws nothing, for instance when
// there is no histogram picture. The painter and the mouse callbacks are optional.
void CurveFrame::paintEvent(QPaintEvent*) {
    QPainter p(this);
    p.fillRect(rect(), Qt::black);
    if (painter_) painter_(p);
}
void CurveFrame::mousePressEvent(QMouseEvent* e) {
    if (onPress) onPress(e);
}
void CurveFrame::mouseMoveEvent(QMouseEvent* e) {
    if (onMove) onMove(e);
}
void CurveFrame::mouseReleaseEvent(QMouseEvent* e) {
    if (onRelease) onRelease(e);
}

// Draws the view's picture stretched to the given size. A non-zero result from Paint means there
// is no picture, and the background is left as it is.
void PaintHistogram(QPainter& p, const CTransferCurveView& view, int width, int height) {
    std::vector<std::uint32_t> pixels;
    int w = 0, h = 0;
    if (view.Paint(pixels, w, h) != 0) return;
    // The image uses the vector's memory without copying it, so pixels must live until drawImage
    // has returned. A row is w * 4 bytes, one 32-bit word per pixel.
    QImage image(reinterpret_cast<const uchar*>(pixels.data()), w, h, w * 4, QImage::Format_RGB32);
    p.drawImage(QRect(0, 0, width, height), image);
}

// ---- editor window side

void QtEditorUi::Message(const std::string& text, const std::string& caption) {
    QMessageBox::information(owner_, Q(caption), Q(text));
}

bool QtEditorUi::AskYesNo(const std::string& text) {
    // The owner may be null; the question then has an empty title.
    return QMessageBox::question(owner_, owner_ ? owner_->windowTitle() : QString(), Q(text)) == QMessageBox::Yes;
}

// name is both input and output: it fills the edit field at first and is overwritten, trimmed,
// only when the dialog is accepted. After a cancel it still holds the caller's text. The dialog
// keeps just a pointer to existing, which is enough because exec() returns before the list can go
// away.
bool QtEditorUi::AskPresetName(const std::vector<std::string>& existing, std::string& name) {
    PresetNameDialog dialog(owner_);
    dialog.SetExistingNames(&existing);
    dialog.SetName(name);
    if (dialog.exec() != QDialog::Accepted) return false;
    name = dialog.Name();
    return true;
}

void QtEditorUi::PostRedraw(int wParam, int lParam) { PostViewRedraw(view_, wParam, lParam); }

void QtEditorUi::Repaint() {
    if (owner_) owner_->update();
}

// ---- colour/opacity editor

ColorEditorDialog::ColorEditorDialog(std::string presetPath, ViewHandle view, QWidget* parent)
    : QDialog(parent), ui_(this, view) {
    model_ = std::make_unique<ColorEditorModel>(std::move(presetPath), ui_);
    baseTitle_ = R().Text(kTextColorCaption);
    setWindowTitle(Q(baseTitle_));
    auto* grid = new QGridLayout(this);
    frame_ = new CurveFrame;
    // The fixed size takes effect at once, so the model's Initialise call at the end of the
    // constructor receives 354 by 120, the same pixels that the mouse positions and the drawing
    // use.
    frame_->setFixedSize(354, 120);
    grid->addWidget(frame_, 0, 0, 1, 6);
    left_ = new QLabel, right_ = new QLabel;
    zoomIn_ = new QPushButton("+"), zoomOut_ = new QPushButton("-");
    panLeft_ = new QPushButton("<"), panRight_ = new QPushButton(">");
    grid->addWidget(left_, 1, 0);
    grid->addWidget(zoomIn_, 1, 1);
    grid->addWidget(zoomOut_, 1, 2);
    grid->addWidget(panLeft_, 1, 3);
    grid->addWidget(panRight_, 1, 4);
    grid->addWidget(right_, 1, 5);
    group_ = new QGroupBox;
    auto* fields = new QGridLayout(group_);
    opacity_ = Spin(0, 100), sharpness_ = Spin(-100, 100);
    leftBound_ = Spin(-32768, 32767), rightBound_ = Spin(-32768, 32767), bandCount_ = Spin(1, 20);
    fields->addWidget(new QLabel(Q(R().Text(kTextOpacity))), 0, 0);
    fields->addWidget(opacity_, 0, 1);
    fields->addWidget(new QLabel(Q(R().Text(kTextSharpness))), 0, 2);
    fields->addWidget(sharpness_, 0, 3);
    fields->addWidget(new QLabel(Q(R().Text(kTextLeftEdge))), 1, 0);
    fields->addWidget(leftBound_, 1, 1);
    fields->addWidget(new QLabel(Q(R().Text(kTextRightEdge))), 1, 2);
    fields->addWidget(rightBound_, 1, 3);
    fields->addWidget(new QLabel(Q(R().Text(kTextBandCount))), 2, 0);
    fields->addWidget(bandCount_, 2, 1);
    grid->addWidget(group_, 2, 0, 1, 6);
    presets_ = new QComboBox;
    auto* load = new QPushButton(Q(R().Text(kTextLoadPresets)));
    auto* save = new QPushButton(Q(R().Text(kTextSavePresets)));
    auto* add = new QPushButton(Q(R().Text(kTextAddPreset)));
    auto* remove = new QPushButton(Q(R().Text(kTextDeletePresetButton)));
    auto* toGray = new QPushButton(Q(R().Text(kTextToGrayscale)));
    grid->addWidget(presets_, 3, 0, 1, 2);
    grid->addWidget(load, 3, 2);
    grid->addWidget(save, 3, 3);
    grid->addWidget(add, 3, 4);
    grid->addWidget(remove, 3, 5);
    grid->addWidget(toGray, 4, 0, 1, 2);
    auto* import = new QPushButton(Q(R().Text(kTextImport)));
    grid->addWidget(import, 4, 2);
    connect(import, &QPushButton::clicked, this, [this] {
        QString path = QFileDialog::getOpenFileName(this, QString(), QString(), "Color/Opacity (*.cos)");
        if (path.isEmpty()) return;
        // Each import starts from the plain caption and not from the current window title, so the
        // title of an earlier import is not carried into the next one. The window title changes
        // only if the import succeeds.
        std::string title = baseTitle_;
        if (model_->ImportCos(S(path), title)) setWindowTitle(Q(title));
        Refresh();
    });

    // The histogram is painted first because its picture covers the whole frame; the curve and the
    // band edges go on top.
    frame_->SetPainter([this](QPainter& p) {
        PaintHistogram(p, model_->View(), frame_->width(), frame_->height());
        DrawCurve(p);
    });
    frame_->onPress = [this](QMouseEvent* e) {
        if (e->button() == Qt::LeftButton) model_->LeftPress(e->position().toPoint().x(), e->position().toPoint().y());
        Refresh();
    };
    // Runs for hovering as well as dragging. The model's drag mode picks the cursor: 3 gives the
    // vertical arrows, any other non-zero mode the horizontal ones, and 0 the normal arrow. The
    // full refresh is kept for real drags, since it also rebuilds the preset list.
    frame_->onMove = [this](QMouseEvent* e) {
        QPoint p = e->position().toPoint();
        model_->MouseMove(p.x(), p.y(), e->buttons() & Qt::LeftButton);
        int mode = model_->DragMode();
        frame_->setCursor(mode == 3 ? Qt::SizeVerCursor : mode ? Qt::SizeHorCursor : Qt::ArrowCursor);
        if (model_->Dragging()) Refresh();
    };
    // The left button ends a drag. The right button opens a colour picker for the band under the
    // mouse, starting from that band's colour. Nothing happens if no band lies there, and a
    // cancelled picker returns an invalid colour that leaves the band alone.
    frame_->onRelease = [this](QMouseEvent* e) {
        if (e->button() == Qt::LeftButton) model_->LeftRelease();
        frame_->setCursor(Qt::ArrowCursor);
        if (e->button() != Qt::RightButton) return;
        int band = model_->HitTestBand(model_->ValueAt(e->position().toPoint().x()));
        const ColorOpacityBand* b = model_->Working().GetBand(band);
        if (!b) return;
        QColor chosen = QColorDialog::getColor(QColor(b->red, b->green, b->blue), this);
        if (chosen.isValid()) model_->SetBandColor(band, chosen.red(), chosen.green(), chosen.blue());
        Refresh();
    };
    // Connects a number box to one apply method of the model. All four boxes are copied into the
    // model's fields first, then only the edited value's method runs, and Refresh shows what the
    // model made of it. editingFinished waits for Enter or loss of focus, so half-typed numbers
    // are not applied.
    auto field = [this](QSpinBox* box, auto apply) {
        connect(box, &QSpinBox::editingFinished, this, [this, apply] {
            if (updating_) return;
            ReadFields();
            (model_.get()->*apply)();
            Refresh();
        });
    };
    field(opacity_, &ColorEditorModel::ApplyOpacity);
    field(sharpness_, &ColorEditorModel::ApplySharpness);
    field(leftBound_, &ColorEditorModel::ApplyLeftbound);
    field(rightBound_, &ColorEditorModel::ApplyRightbound);
    // Acts on each change of the value, not just at the end of editing. Refresh also sets this
    // box, and without the updating_ test that would call SetBandCount again from inside the
    // refresh.
    connect(bandCount_, &QSpinBox::valueChanged, this, [this](int n) {
        if (updating_) return;
        model_->SetBandCount(n);
        Refresh();
    });
    auto button = [this](QPushButton* b, auto act) {
        connect(b, &QPushButton::clicked, this, [this, act] {
            (model_.get()->*act)();
            Refresh();
        });
    };
    button(zoomIn_, &ColorEditorModel::ZoomIn);
    button(zoomOut_, &ColorEditorModel::ZoomOut);
    button(panLeft_, &ColorEditorModel::PanLeft);
    button(panRight_, &ColorEditorModel::PanRight);
    button(load, &ColorEditorModel::ReloadPresets);
    button(add, &ColorEditorModel::AddPreset);
    button(remove, &ColorEditorModel::DeletePreset);
    connect(save, &QPushButton::clicked, this, [this] { model_->SavePresets(); });
    // This only hides the dialog. The grayscale editor is opened by QtEditorHost::Poll, once it
    // takes the switch request from the model.
    connect(toGray, &QPushButton::clicked, this, [this] {
        model_->Switch();
        hide();
    });
    // activated is sent for a choice by the user only, so clearing and refilling the list in
    // Refresh does not apply a preset.
    connect(presets_, &QComboBox::activated, this, [this](int index) {
        model_->SelectEntry(index);
        model_->ApplySelectedPreset();
        Refresh();
    });
    model_->Initialise(frame_->width(), frame_->height());
    Refresh();
}

// The band count is left out because its box hands the value straight to SetBandCount.
void ColorEditorDialog::ReadFields() {
    auto& f = model_->EditFields();
    f.opacity = opacity_->value(), f.sharpness = sharpness_->value();
    f.left = leftBound_->value(), f.right = rightBound_->value();
}

// Copies the model's whole state into the widgets. updating_ is set for the duration so that the
// handlers ignore the signals which setValue sends; it has to be cleared again before returning,
// or later edits by the user would be ignored.
void ColorEditorDialog::Refresh() {
    updating_ = true;
    const auto& f = model_->GetFields();
    opacity_->setValue(f.opacity);
    sharpness_->setValue(f.sharpness);
    leftBound_->setValue(f.left);
    rightBound_->setValue(f.right);
    bandCount_->setValue(f.bandCount);
    // Bands are counted from 0 in the model and from 1 on screen.
    group_->setTitle(QString::asprintf("Band #%d", model_->CurrentBand() + 1));
    left_->setText(QString::number(model_->LeftLabel()));
    right_->setText(QString::number(model_->RightLabel()));
    presets_->clear();
    for (const std::string& e : model_->Box().entries) presets_->addItem(Q(e));
    presets_->setCurrentIndex(model_->Box().selection);
    const CTransferCurveView& v = model_->View();
    zoomIn_->setEnabled(v.CanZoomIn());
    zoomOut_->setEnabled(v.CanZoomOut());
    panLeft_->setEnabled(v.CanPanLeft());
    panRight_->setEnabled(v.CanPanRight());
    updating_ = false;
    frame_->update();
}

// Draws the opacity curve, then the band edges and handles over it, then the white edges of the
// current band. Values become columns in proportion to the visible span: with a left value of 0, a
// span of 1000 and a width of 354, the value 500 falls on column 177.
void ColorEditorDialog::DrawCurve(QPainter& p) {
    const int W = frame_->width(), H = frame_->height();
    const int vL = model_->View().GetLeftValue(), vR = model_->View().GetRightValue();
    const int span = model_->RightLabel() - model_->LeftLabel();
    // An empty span would make the column calculations divide by zero.
    if (span == 0) return;
    auto column = [&](double v) { return static_cast<int>((v - vL) * W / span); };
    // the opacity curve: red, dotted
    p.setPen(QPen(QColor(255, 0, 0), 1, Qt::DotLine));
    // The -1 marks that there is no previous point yet, so the first visible point starts the
    // curve without a line leading to it.
    int px = -1, py = 0;
    for (const CurvePoint& pt : model_->Curve()) {
        if (!(vL < pt.x && pt.x < vR)) continue;
        // Opacity 0 to 100 is mapped to rows with a margin of 4 at top and bottom. At a height of
        // 120, opacity 0 gives row 116, 50 gives row 60 and 100 gives row 4.
        int c = (pt.x - vL) * W / span, r = H - 4 - (H - 8) * pt.y / 100;
        if (px > 0 && px < W) p.drawLine(px, py, c, r);
        px = c, py = r;
    }
    const auto& bands = model_->Working();
    if (bands.GetBandCount() == 0) return;
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(0, 0, W - 1, H - 1);
    int previous = 0;
    for (int i = 0; i < bands.GetBandCount(); ++i) {
        const ColorOpacityBand& b = *bands.GetBand(i);
        p.setPen(QPen(QColor(0, 0, 250), 1, Qt::DashLine));
        int lc = 0, rc = W;
        if (vL < b.Leftbound && b.Leftbound < vR) {
            lc = column(b.Leftbound);
            // Neighbouring bands that meet share one line. If the last right edge was drawn at
            // column 100 and this left edge also falls on 100, lc becomes 101 and the line at lc -
            // 1 lands on 100 again.
            if (lc == previous) ++lc;
            p.drawLine(lc - 1, 1, lc - 1, H - 4);
            previous = lc;
        }
        if (vL < b.Rightbound && b.Rightbound <= vR) {
            rc = column(b.Rightbound);
            if (rc == previous) ++rc;
            p.drawLine(rc, 1, rc, H - 4);
            previous = rc;
        }
        int m = static_cast<int>((b.Leftbound + b.Rightbound) * 0.5f);
        // The handle is a circle of radius 4, so it is drawn only when the band is more than 8
        // columns wide and the circle fits between the sides of the frame. An edge outside the
        // view counts as the frame's side here, through the starting values 0 and W.
        if (vL < m && m < vR && rc - lc > 8) {
            int cx = (m - vL) * W / span, cy = model_->HandleRow(b);
            if (cx - 4 > 0 && cx + 4 < W) {
                p.setPen(QPen(QColor(0, 0, 250), 1));
                p.drawEllipse(QPoint(cx, cy), 4, 4);
            }
        }
        if (i == model_->CurrentBand()) {
            p.setPen(QPen(Qt::white, 2));
            // An edge that lies outside the view is drawn at the side of the frame, column 1 or W
            // - 1, so the current band stays marked on both sides even when zoomed in.
            int a = b.Leftbound > vL ? std::max(1, column(b.Leftbound)) : 1;
            int z = b.Rightbound < vR ? column(b.Rightbound) : W - 1;
            if (z >= W) z = W - 1;
            p.drawLine(a, 1, a, H - 4);
            p.drawLine(z, 1, z, H - 4);
        }
    }
}

// ---- grayscale/opacity editor

GrayEditorDialog::GrayEditorDialog(std::string presetPath, ViewHandle view, QWidget* parent)
    : QDialog(parent), ui_(this, view) {
    model_ = std::make_unique<GrayEditorModel>(std::move(presetPath), ui_, R().Text(kTextModality));
    setWindowTitle(Q(R().Text(kTextGrayCaption)));
    auto* grid = new QGridLayout(this);
    frame_ = new CurveFrame;
    frame_->setFixedSize(354, 120);
    grid->addWidget(frame_, 0, 0, 1, 6);
    left_ = new QLabel, right_ = new QLabel;
    zoomIn_ = new QPushButton("+"), zoomOut_ = new QPushButton("-");
    panLeft_ = new QPushButton("<"), panRight_ = new QPushButton(">");
    grid->addWidget(left_, 1, 0);
    grid->addWidget(zoomIn_, 1, 1);
    grid->addWidget(zoomOut_, 1, 2);
    grid->addWidget(panLeft_, 1, 3);
    grid->addWidget(panRight_, 1, 4);
    grid->addWidget(right_, 1, 5);
    window_ = Spin(0, 2147483647), level_ = Spin(-32768, 32767);
    slope_ = Spin(-32768, 32767), position_ = Spin(-32768, 32767), sensitivity_ = Spin(1, 200);
    invertWindow_ = new QCheckBox(Q(R().Text(kTextInvert))), invertOpacity_ = new QCheckBox(Q(R().Text(kTextInvert)));
    window_->setPrefix(Q(R().Text(kTextWindowWidth)) + " ");
    level_->setPrefix(Q(R().Text(kTextWindowLevel)) + " ");
    slope_->setPrefix(Q(R().Text(kTextRampWidth)) + " ");
    position_->setPrefix(Q(R().Text(kTextRampCentre)) + " ");
    sensitivity_->setPrefix(Q(R().Text(kTextSensitivity)) + " ");
    grid->addWidget(window_, 2, 0, 1, 2);
    grid->addWidget(level_, 2, 2, 1, 2);
    grid->addWidget(invertWindow_, 2, 4);
    grid->addWidget(slope_, 3, 0, 1, 2);
    grid->addWidget(position_, 3, 2, 1, 2);
    grid->addWidget(invertOpacity_, 3, 4);
    grid->addWidget(sensitivity_, 3, 5);
    presets_ = new QComboBox;
    grid->addWidget(presets_, 4, 0, 1, 2);
    auto* toColor = new QPushButton(Q(R().Text(kTextToColor)));
    auto* autoOpacity = new QPushButton(Q(R().Text(kTextAutoOpacity)));
    auto* dicom = new QPushButton(Q(R().Text(kTextDicomWindow)));
    auto* load = new QPushButton(Q(R().Text(kTextLoadPresets)));
    auto* save = new QPushButton(Q(R().Text(kTextSavePresets)));
    auto* add = new QPushButton(Q(R().Text(kTextAddPreset)));
    auto* remove = new QPushButton(Q(R().Text(kTextDeletePresetButton)));
    grid->addWidget(toColor, 5, 0);
    grid->addWidget(autoOpacity, 5, 1);
    grid->addWidget(dicom, 5, 2);
    grid->addWidget(load, 4, 2);
    grid->addWidget(save, 4, 3);
    grid->addWidget(add, 4, 4);
    grid->addWidget(remove, 4, 5);
    frame_->SetPainter([this](QPainter& p) {
        PaintHistogram(p, model_->View(), frame_->width(), frame_->height());
        DrawLines(p);
    });
    // As in the colour editor, the boxes are read together, one apply method runs and the result
    // is shown again.
    auto field = [this](QSpinBox* box, auto apply) {
        connect(box, &QSpinBox::editingFinished, this, [this, apply] {
            if (updating_) return;
            ReadFields();
            (model_.get()->*apply)();
            Refresh();
        });
    };
    field(window_, &GrayEditorModel::ApplyWindowField);
    field(level_, &GrayEditorModel::ApplyLevelField);
    field(slope_, &GrayEditorModel::ApplySlopeField);
    field(position_, &GrayEditorModel::ApplyPositionField);
    // The sensitivity goes directly into the model's fields; nothing drawn here is refreshed for
    // it.
    connect(sensitivity_, &QSpinBox::valueChanged, this, [this](int v) {
        if (!updating_) model_->EditFields().sensitivity = v;
    });
    // clicked is sent for user clicks and not for setChecked, so Refresh can set the invert box
    // without toggling the model.
    auto button = [this](QAbstractButton* b, auto act) {
        connect(b, &QAbstractButton::clicked, this, [this, act] {
            (model_.get()->*act)();
            Refresh();
        });
    };
    button(invertWindow_, &GrayEditorModel::ToggleWindowInvert);
    button(invertOpacity_, &GrayEditorModel::ToggleOpacityInvert);
    button(zoomIn_, &GrayEditorModel::ZoomIn);
    button(zoomOut_, &GrayEditorModel::ZoomOut);
    button(panLeft_, &GrayEditorModel::PanLeft);
    button(panRight_, &GrayEditorModel::PanRight);
    button(autoOpacity, &GrayEditorModel::ApplyAutoOpacity);
    button(dicom, &GrayEditorModel::ApplyDicomWindow);
    button(load, &GrayEditorModel::ReloadPresets);
    button(add, &GrayEditorModel::AddPreset);
    button(remove, &GrayEditorModel::DeletePreset);
    connect(save, &QPushButton::clicked, this, [this] { model_->SavePresets(); });
    connect(toColor, &QPushButton::clicked, this, [this] {
        model_->Switch();
        hide();
    });
    connect(presets_, &QComboBox::activated, this, [this](int index) {
        model_->SelectEntry(index);
        model_->ApplySelectedPreset();
        Refresh();
    });
    timer_ = new QTimer(this);
    timer_->setInterval(100);
    connect(timer_, &QTimer::timeout, this, [this] {
        using namespace std::chrono;
        // The steady clock never jumps when the system time is changed, so the differences between
        // ticks are real elapsed milliseconds.
        model_->Tick(duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count());
    });
    model_->Initialise(frame_->width(), frame_->height());
    Refresh();
}

// The timer runs only while the dialog is visible; hideEvent stops it. Shown comes before Refresh
// so that the widgets display the state it leaves behind.
void GrayEditorDialog::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    timer_->start();
    model_->Shown();
    Refresh();
}

void GrayEditorDialog::hideEvent(QHideEvent* e) {
    timer_->stop();
    QDialog::hideEvent(e);
}

void GrayEditorDialog::ReadFields() {
    auto& f = model_->EditFields();
    f.window = window_->value(), f.level = level_->value();
    f.slope = slope_->value(), f.position = position_->value();
    f.sensitivity = sensitivity_->value();
    f.windowInverted = invertWindow_->isChecked();
}

void GrayEditorDialog::Refresh() {
    updating_ = true;
    const auto& f = model_->GetFields();
    window_->setValue(f.window);
    level_->setValue(f.level);
    slope_->setValue(f.slope);
    position_->setValue(f.position);
    sensitivity_->setValue(f.sensitivity);
    invertWindow_->setChecked(f.windowInverted);
    left_->setText(QString::number(model_->LeftValue()));
    right_->setText(QString::number(model_->RightValue()));
    presets_->clear();
    for (const std::string& e : model_->Box().entries) presets_->addItem(Q(e));
    presets_->setCurrentIndex(model_->Box().selection);
    const CTransferCurveView& v = model_->View();
    zoomIn_->setEnabled(v.CanZoomIn());
    zoomOut_->setEnabled(v.CanZoomOut());
    panLeft_->setEnabled(v.CanPanLeft());
    panRight_->setEnabled(v.CanPanRight());
    // The opacity controls follow the model's switch together; the display window controls stay
    // usable.
    for (QWidget* w : std::initializer_list<QWidget*>{slope_, position_, invertOpacity_})
        w->setEnabled(model_->OpacityEnabled());
    updating_ = false;
    frame_->update();
}

// Draws the two edges of the display window in blue and, if opacity is enabled, the opacity ramp
// in red over the histogram.
void GrayEditorDialog::DrawLines(QPainter& p) {
    const int W = frame_->width(), H = frame_->height();
    const int lv = model_->LeftValue(), rv = model_->RightValue();
    p.setPen(QPen(Qt::black, 1));
    p.setBrush(Qt::NoBrush);
    p.drawRect(0, 0, W - 1, H - 1);
    // Equal limits leave no scale to draw on, and x() would divide by zero.
    if (rv == lv) return;
    int window, level, slope, position;
    model_->GetWindowLevel(window, level);
    model_->GetOpacityWindow(slope, position);
    const auto& f = model_->GetFields();
    int half = window / 2;
    // Level 40 and width 400 give the edges -160 and 240. A width of -400 gives the same two
    // edges, so low stays on the left for either sign. high is counted from low and not from the
    // level, which keeps odd widths exact: 401 gives -160 and 241.
    int low = window >= 1 ? f.level - half : f.level + half;
    int high = window >= 1 ? low + window : low - window;
    auto x = [&](double v) { return static_cast<int>((v - lv) * W / (rv - lv)); };
    p.setPen(QPen(QColor(0, 0, 250), 1));
    if (lv < low && low < rv) p.drawLine(x(low) - 1, 4, x(low) - 1, H - 4);
    if (lv < high && high <= rv) p.drawLine(x(high), 4, x(high), H - 4);
    if (!model_->OpacityEnabled()) return;
    // the opacity ramp: heights from 0 to H - 8 between its two ends
    p.setPen(QPen(QColor(255, 0, 0), 1));
    int s = f.slope, sHalf = s / 2;
    // The sign of the slope field sets the direction, while start stays left of end. Position 200
    // with 100 runs from 150 to 250, rising from 0 to the full height; with -100 it covers the
    // same values but falls. With 0 both ends are 200, and heightAt returns the end height instead
    // of dividing by zero.
    double start = s < 0 ? f.position + sHalf : f.position - sHalf;
    double end = s < 0 ? start - s : start + s;
    double hStart = s < 0 ? H - 8 : 0, hEnd = s < 0 ? 0 : H - 8;
    auto heightAt = [&](double v) { return end == start ? hEnd : hStart + (hEnd - hStart) * (v - start) / (end - start); };
    std::vector<QPointF> pts;
    auto add = [&](double v, double h) { pts.emplace_back(x(v), H - h - 4); };
    // Builds the line from left to right: the flat part before the ramp, or its height at the left
    // limit if it has already begun, then the flat part after it, or its height at the right
    // limit. With a view of 0 to 1000, a frame of 354 by 120 and a ramp from 150 to 250, the
    // points are (0,116), (53,116), (88,4) and (354,4).
    if (start > lv) add(lv, hStart), add(std::min(start, double(rv)), hStart);
    else if (double h = heightAt(lv); h >= 0 && h <= H) add(lv, h);
    if (end < rv) add(std::max(end, double(lv)), hEnd), add(rv, hEnd);
    else if (end == rv) add(end, hEnd);
    else if (double h = heightAt(rv); h >= 0 && h <= H) add(rv, h);
    if (pts.size() > 1) p.drawPolyline(pts.data(), static_cast<int>(pts.size()));
}

// ---- host

QtEditorHost::~QtEditorHost() = default;

// If the view's origin cannot be found, the editor keeps its position.
void QtEditorHost::PlaceAtView(QWidget* editor, ViewHandle view) {
    QPoint origin;
    if (ViewOrigin(view, origin)) editor->move(origin);
}

// Creates the editor on the first call and gives it the preset context and histogram that came
// earlier. The view matters only for that first call: an existing editor is returned as it is, and
// SetWindow is what moves it to another view.
ColorEditorDialog* QtEditorHost::Color(ViewHandle view) {
    if (!color_) {
        color_ = std::make_unique<ColorEditorDialog>(PresetPathBesideProgram("ColorOpacityPresetList.xml"), view);
        PlaceAtView(color_.get(), view);
        if (hasContext_) color_->Model().SetPresetContext(context_);
        if (histogram_) color_->Model().SetVolumeData(histogram_);
        color_->Refresh();
    }
    return color_.get();
}

GrayEditorDialog* QtEditorHost::Gray(ViewHandle view) {
    if (!gray_) {
        gray_ = std::make_unique<GrayEditorDialog>(PresetPathBesideProgram("GrayscaleOpacityPresetList.xml"), view);
        PlaceAtView(gray_.get(), view);
        if (hasContext_) gray_->Model().SetPresetContext(context_);
        if (histogram_) gray_->Model().SetVolumeData(histogram_);
        // it starts from the renderer's windows
        gray_->Model().SetWindowLevel(displayWidth_, displayCentre_);
        gray_->Model().SetOpacityWindow(opacityWidth_, opacityCentre_);
        // The result is dropped on purpose: these values came from the renderer, and taking the
        // flag here keeps the next Poll from sending them back.
        gray_->Model().TakeValuesChanged();
        gray_->Model().SetOpacityEnabled(opacityEnabled_);
        gray_->Refresh();
    }
    return gray_.get();
}

// Type 0 is the grayscale editor and 1 the colour editor. The view is remembered even for another
// type, though no editor is shown then.
void QtEditorHost::ShowEditor(int editorType, ViewHandle view) {
    view_ = view;
    if (editorType != 0 && editorType != 1) return;
    // one editor at a time: the other one goes
    if (editorType == 1 && gray_) gray_->hide();
    if (editorType == 0 && color_) color_->hide();
    // This has to be read before Color or Gray is called, since they create the missing editor.
    const bool existed = editorType == 1 ? color_ != nullptr : gray_ != nullptr;
    QDialog* d = editorType == 1 ? static_cast<QDialog*>(Color(view)) : static_cast<QDialog*>(Gray(view));
    d->show();
    d->raise();
    // An editor that is already visible gets no show event from show(), so the repeat is requested
    // explicitly.
    if (!existed) return;
    // shown again: it tells the view its values once more
    if (editorType == 1) color_->Model().AnnounceBands();
    else gray_->Model().Shown();
}

void QtEditorHost::HideColorEditor() {
    if (color_) color_->hide();
}

// The values are stored even without an editor, and Gray() starts from them when it creates one.
void QtEditorHost::SetWindowLevel(int width, int centre) {
    displayWidth_ = width, displayCentre_ = centre;
    if (!gray_) return;
    gray_->Model().SetWindowLevel(width, centre);
    gray_->Model().TakeValuesChanged();  // the renderer's own values: nothing to hand back
    gray_->Refresh();
}

void QtEditorHost::SetOpacityWindow(int width, int centre) {
    opacityWidth_ = width, opacityCentre_ = centre;
    if (!gray_) return;
    gray_->Model().SetOpacityWindow(width, centre);
    gray_->Model().TakeValuesChanged();
    gray_->Refresh();
}

void QtEditorHost::SetOpacityEnabled(bool enabled) {
    opacityEnabled_ = enabled;
    if (!gray_) return;
    gray_->Model().SetOpacityEnabled(enabled);
    gray_->Refresh();
}

// Later editors are created for this view too; the existing ones are moved to it and told about
// it, whether visible or hidden.
void QtEditorHost::SetWindow(ViewHandle view) {
    view_ = view;
    for (QWidget* editor : {static_cast<QWidget*>(color_.get()), static_cast<QWidget*>(gray_.get())})
        if (editor) PlaceAtView(editor, view);
    if (color_) color_->SetView(view);
    if (gray_) gray_->SetView(view);
}

void QtEditorHost::SetPresetContext(const PresetContext& context) {
    context_ = context;
    hasContext_ = true;
    if (color_) color_->Model().SetPresetContext(context);
    if (gray_) gray_->Model().SetPresetContext(context);
}

// Only the pointer is kept, and an editor created later receives it as well, so the histogram must
// stay alive until another one, or null, is set.
void QtEditorHost::SetVolumeData(const CValueHistogram* histogram) {
    histogram_ = histogram;
    if (color_) color_->Model().SetVolumeData(histogram), color_->Refresh();
    if (gray_) gray_->Model().SetVolumeData(histogram), gray_->Refresh();
}

// Hands the active editor's edits to the renderer and carries out a switch to the other editor.
// Only the editor matching the renderer's current type is asked. Edits go first and the switch
// second, so the last change made before switching still reaches the renderer.
void QtEditorHost::Poll(Ckv3DManager& renderer) {
    if (renderer.GetEditorType() == 1 && color_) {
        if (color_->Model().TakeBandsChanged()) {
            CColorOpacityPreset bands;
            color_->Model().CopyBandsForRenderer(bands);
            renderer.SetColorBands(bands.Bands());
        }
        if (color_->Model().TakeSwitchRequest()) {
            // The position is taken before the switch so the new editor opens where the old one
            // was. The move must follow Gray(), which puts a newly created editor at the view's
            // origin.
            const QPoint corner = color_->pos();
            renderer.SetEditorType(0);
            GrayEditorDialog* gray = Gray(view_);
            gray->move(corner);
            gray->show();
        }
    } else if (renderer.GetEditorType() == 0 && gray_) {
        const QPoint corner = gray_->pos();
        // One flag covers both pairs of values, so the display window and the opacity window are
        // sent together.
        if (gray_->Model().TakeValuesChanged()) {
            int w, c;
            gray_->Model().GetWindowLevel(w, c);
            renderer.SetWindowLevel(w, c);
            gray_->Model().GetOpacityWindow(w, c);
            renderer.SetOpacityWindow(w, c);
        }
        if (gray_->Model().TakeSwitchRequest()) {
            renderer.SetEditorType(1);
            ColorEditorDialog* color = Color(view_);
            color->move(corner);
            color->show();
        }
    }
}

// Type 1 means colour and every other value grayscale. This creates the editor if needed but does
// not show it, so presets can be chosen without opening a dialog.
void QtEditorHost::SelectPreset(int editorType, const std::string& name) {
    if (editorType == 1) Color(view_)->Model().SelectPresetByName(name), Color(view_)->Refresh();
    else Gray(view_)->Model().SelectPresetByName(name), Gray(view_)->Refresh();
}

// Even a query for the name or the list of presets creates the editor, because its model is what
// holds them.
std::string QtEditorHost::PresetName(int editorType) {
    return editorType == 1 ? Color(view_)->Model().GetPresetName() : Gray(view_)->Model().GetPresetName();
}

int QtEditorHost::PresetNames(int editorType, std::vector<std::string>& names) {
    return editorType == 1 ? Color(view_)->Model().GetPresetNames(names) : Gray(view_)->Model().GetPresetNames(names);
}

}  // namespace korvia::render3d
