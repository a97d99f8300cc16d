/*
 * Lays out the fixed-size dialog and animates it from a 50 ms timer that starts when the window is
 * shown. Each tick asks m_model for the next state, stores the cube's rectangle and colour in
 * members and requests a repaint; paintEvent later draws from those members through the QPainter
 * adapter. The tick that reports the work done ends the modal loop that DoModal runs.
 */
#include "korvia/volumeui/VolumeLoadDlg.h"

#include <QFrame>
#include <QLabel>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>

namespace {

// Draws the cube's lines with a QPainter.
class QtPainter : public IkvPainter {
public:
    explicit QtPainter(QPainter& p) : p_(p) {}
    void SelectPen(int width, std::uint32_t c) override {
        // Only one pen is kept, so each SelectPen needs its RestorePen before the next; nested
        // calls would lose the outer pen.
        saved_ = p_.pen();
        // Red sits in the low byte and blue in the third: 0x0000FFFF gives red 255, green 255,
        // blue 0, which is yellow.
        p_.setPen(QPen(QColor(c & 0xFF, c >> 8 & 0xFF, c >> 16 & 0xFF), width));
    }
    void RestorePen() override { p_.setPen(saved_); }
    void DrawLine(int x1, int y1, int x2, int y2) override { p_.drawLine(x1, y1, x2, y2); }
    void SetTransparentBackground() override { p_.setBackgroundMode(Qt::TransparentMode); }
    void SetTextColour(std::uint32_t) override {}
    void MeasureText(const std::string& text, int& width, int& height) override {
        width = p_.fontMetrics().horizontalAdvance(QString::fromStdString(text));
        height = p_.fontMetrics().height();
    }
    void DrawText(const std::string& text, const CkvRect& b) override {
        p_.drawText(QRect(b.left, b.top, b.Width(), b.Height()), Qt::AlignCenter, QString::fromStdString(text));
    }

private:
    QPainter& p_;
    QPen saved_;
};

}  // namespace

CVolumeLoadDlg::CVolumeLoadDlg(QWidget* parent) : QDialog(parent) {
    // Template 411 at its dialog-unit layout (about 1.75 pixels a unit across, 1.625 down).
    setWindowTitle(QString::fromUtf8("正在加载立体图像..."));
    setFixedSize(450, 141);
    auto* frame = new QFrame(this);
    frame->setFrameStyle(QFrame::StyledPanel | QFrame::Sunken);
    frame->setGeometry(12, 11, 102, 81);
    m_text = new QLabel(QString::fromUtf8(" 正在加载立体图像..."), this);
    m_text->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    m_text->setGeometry(133, 11, 294, 81);
    m_text->setWordWrap(true);
    m_bar = new QProgressBar(this);
    m_bar->setGeometry(12, 101, 329, 23);
    m_bar->setTextVisible(false);
    m_bar->setRange(0, 100);
    m_bar->setValue(0);
    auto* cancel = new QPushButton(QString::fromUtf8("取消"), this);
    cancel->setGeometry(350, 101, 88, 23);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, [this] { OnTimer(); });
    const float row[3] = {1, 0, 0}, column[3] = {0, 1, 0};
    m_cube = std::make_unique<CkvOrientCube>(row, column);
    m_cube->SetZRotation(45);
    m_cube->m_showLabels = 0;
    m_cube->m_lineWidth = 2;
    m_cube->m_lineColor = 0x0000FFFF;
    m_cubeRect = CVolumeLoadModel::CubeRect(CVolumeLoadModel::CubeSize());
}

CVolumeLoadDlg::~CVolumeLoadDlg() = default;

// Qt's Rejected is 0, so every result other than Accepted is mapped to 2.
int CVolumeLoadDlg::DoModal() { return exec() == QDialog::Accepted ? 1 : 2; }

void CVolumeLoadDlg::showEvent(QShowEvent* event) {
    if (!m_model.m_message.empty()) m_text->setText(QString::fromStdString(m_model.m_message));
    m_timer->start(50);
    QDialog::showEvent(event);
}

void CVolumeLoadDlg::OnTimer() {
    m_text->setText(QString::fromStdString(m_model.m_message));
    const CVolumeLoadModel::Tick t = m_model.OnTimer();
    m_cube->SetXRotation(5);
    m_cube->SetYRotation(5);
    m_cube->SetZRotation(5);
    m_cubeRect = t.cube;
    m_cubeColour = t.colour;
    // Covers exactly the frame's geometry. update() only queues the paint, so the rectangle and
    // colour must already be stored.
    update(QRect(12, 11, 102, 81));
    // A negative position leaves the bar as it was.
    if (t.barPosition >= 0) {
        // The range goes first because QProgressBar ignores a value outside it: with the initial
        // maximum of 100, a position of 150 out of 200 would be dropped.
        m_bar->setRange(0, t.barMaximum);
        m_bar->setValue(t.barPosition);
    }
    if (t.done) {
        // Stopped before accept() so that no further tick reaches a dialog that has already
        // finished.
        m_timer->stop();
        accept();
    }
}

void CVolumeLoadDlg::paintEvent(QPaintEvent* event) {
    QDialog::paintEvent(event);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing, false);
    // One pixel inside the frame on each side (102 by 81 becomes 100 by 79), which keeps the
    // cube's lines off the border.
    p.setClipRect(QRect(13, 12, 100, 79));
    m_cube->m_lineColor = m_cubeColour;
    QtPainter painter(p);
    m_cube->DrawCube(&painter, m_cubeRect);
    m_model.OnPaint();
}
