// DeepView as the viewer hosts it: the module loaded by file, a view window of the host's own
// that carries its handle, and nothing but the manager interface. A CT volume built here is
// drawn and its frames checked by pixels; the editors are checked where the user sees them.
#include <dlfcn.h>
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QImage>
#include <QPushButton>
#include <QSpinBox>
#include <QWidget>

#include <cmath>
#include <memory>
#include <vector>

#include "korvia/render3d/Manager3D.h"
#include "korvia/test/QtApp.h"

using namespace korvia::render3d;

namespace {

constexpr ViewHandle kView = 0x5a01, kOtherView = 0x5a02;

struct Library {
    void* handle = ::dlopen(DEEPVIEW_PATH, RTLD_NOW | RTLD_LOCAL);
    ~Library() {
        if (handle) ::dlclose(handle);
    }
    Ckv3DObjectFactory* Make() const {
        auto create = reinterpret_cast<CreateObjectFactoryFunction>(::dlsym(handle, kCreateObjectFactoryExport));
        return create ? static_cast<Ckv3DObjectFactory*>(create()) : nullptr;
    }
};

QApplication& App() { return korvia::test::QtApp(); }

// A CT series of 40 axial slices, 128 x 128, stored values with intercept -1024: air around a
// soft-tissue body with a bone ring and thin bone rods one voxel wide.
struct CtSeries {
    std::vector<std::vector<std::uint16_t>> pixels;
    std::vector<VolumeSlice> slices;
    std::vector<VolumeSlice*> list;
    CtSeries() : pixels(40, std::vector<std::uint16_t>(128 * 128)), slices(40) {
        for (int k = 0; k < 40; ++k) {
            auto& p = pixels[static_cast<std::size_t>(k)];
            for (int y = 0; y < 128; ++y)
                for (int x = 0; x < 128; ++x) {
                    const double r = std::hypot(x - 63.5, y - 63.5);
                    int hu = -1000;
                    if (r < 52) hu = 40;
                    if (r >= 44 && r < 50) hu = 1200;
                    if (r < 40 && (x % 4 == 0) && (y % 4 == 0)) hu = 1200;
                    p[static_cast<std::size_t>(y * 128 + x)] = static_cast<std::uint16_t>(hu + 1024);
                }
            VolumeSlice& s = slices[static_cast<std::size_t>(k)];
            s.pixels = p.data();
            s.position = 2.5f * static_cast<float>(k);
            s.columns = s.rows = 128;
            s.intercept = -1024;
            list.push_back(&s);
        }
    }
};

PresetContext CtContext() {
    PresetContext ct;
    ct.modality = "CT";
    ct.intercept = -1024;
    ct.windowWidth = 400, ct.windowCentre = 40;
    return ct;
}

// The host's 3-D view: a plain widget found by the handle it carries.
std::unique_ptr<QWidget> MakeView(ViewHandle handle, QPoint at) {
    auto view = std::make_unique<QWidget>();
    view->setProperty("korviaViewHandle", QVariant::fromValue(static_cast<qulonglong>(handle)));
    view->setGeometry(QRect(at, QSize(256, 256)));
    view->show();
    return view;
}

QImage Presented(QWidget& view) { return view.property("deepViewFrame").value<QImage>(); }

// Lit pixels on the frame's outermost rows and columns, the orientation cube's corner left out.
int LitOnBorder(const QImage& frame) {
    int lit = 0;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) {
            const bool border = x < 3 || y < 3 || x >= frame.width() - 3 || y >= frame.height() - 3;
            const bool cube = x >= frame.width() - 60 && y >= frame.height() - 60;
            if (border && !cube && (frame.pixel(x, y) & 0xFFFFFFu) != 0) ++lit;
        }
    return lit;
}

int Lit(const QImage& frame) {
    int lit = 0;
    for (int y = 0; y < frame.height(); ++y)
        for (int x = 0; x < frame.width(); ++x) lit += qGray(frame.pixel(x, y)) > 100;
    return lit;
}

class Render3DHost : public ::testing::Test {
protected:
    void SetUp() override {
        App();
        ASSERT_NE(lib_.handle, nullptr) << ::dlerror();
        factory_.reset(lib_.Make());
        ASSERT_TRUE(factory_);
        view_ = MakeView(kView, {100, 80});
        r_.reset(factory_->CreateManager());
        ASSERT_TRUE(r_);
        ASSERT_EQ(r_->Initialize(kView), 0);
        r_->SetPresetContext(CtContext());
    }
    void TearDown() override {
        r_.reset();
        factory_.reset();
    }

    Library lib_;
    std::unique_ptr<Ckv3DObjectFactory> factory_;
    std::unique_ptr<QWidget> view_;
    std::unique_ptr<Ckv3DManager> r_;
};

}  // namespace

TEST_F(Render3DHost, AVolumeIsFittedToTheViewAndItsBoxStaysInsideTheFrame) {
    CtSeries ct;
    ASSERT_EQ(r_->LoadVolume(ct.list, 64), 0);
    // the box's half width is 0.2 of 128 columns: 2 x 0.2 x 256 / 128
    EXPECT_NEAR(r_->GetZoom(), 0.8f, 1e-5f);
    r_->SetRenderMethod(0);
    r_->SetWindowLevel(400, 40);
    r_->SetCropMode(3);
    // turned so that the box's corners point at the frame's edges
    r_->SetRotation(0, 0, 45);
    ASSERT_EQ(r_->Render(0), 0);
    QImage frame = Presented(*view_);
    ASSERT_EQ(frame.size(), QSize(256, 256));
    EXPECT_GT(Lit(frame), 5000);
    EXPECT_EQ(LitOnBorder(frame), 0);

    // the off-screen picture of the same view
    r_->SetRenderParameter(1);
    std::vector<std::uint32_t> pixels(256 * 256, 0);
    ASSERT_EQ(r_->GetRenderImage(pixels.data(), 256, 256, 0), 0);
    QImage picture(reinterpret_cast<const uchar*>(pixels.data()), 256, 256, 256 * 4, QImage::Format_RGB32);
    EXPECT_GT(Lit(picture), 5000);
    EXPECT_EQ(LitOnBorder(picture), 0);
}

TEST_F(Render3DHost, TheQuickFrameOfADragReachesTheViewAndAnUnchangedViewIsShownAgain) {
    CtSeries ct;
    ASSERT_EQ(r_->LoadVolume(ct.list, 64), 0);
    r_->SetRenderMethod(0);
    r_->SetWindowLevel(400, 40);
    r_->SetCropMode(0);
    r_->SetRotation(20, 0, 0);
    ASSERT_EQ(r_->Render(0), 0);
    // the first frame at the window's size is the quick one; the next is drawn in full
    ASSERT_EQ(r_->Render(0), 0);
    const QImage full = Presented(*view_);
    ASSERT_FALSE(full.isNull());
    view_->setProperty("deepViewFrame", QVariant());
    ASSERT_EQ(r_->Render(0), 0);
    EXPECT_EQ(Presented(*view_), full);  // nothing changed: the same frame again
    ASSERT_EQ(r_->Render(1), 0);
    const QImage quick = Presented(*view_);
    ASSERT_EQ(quick.size(), full.size());
    // the half-resolution volume loses the one-voxel rods
    int differ = 0;
    for (int y = 0; y < 256; ++y)
        for (int x = 0; x < 256; ++x) differ += std::abs(qGray(quick.pixel(x, y)) - qGray(full.pixel(x, y))) > 40;
    EXPECT_GT(differ, 200);
    EXPECT_GT(Lit(quick), 2000);
    ASSERT_EQ(r_->Render(0), 0);
    EXPECT_EQ(Presented(*view_), full);  // the drag ended: full resolution again
}

namespace {

QDialog* VisibleEditor(bool gray) {
    for (QWidget* w : QApplication::topLevelWidgets()) {
        auto* d = qobject_cast<QDialog*>(w);
        if (d && d->isVisible() && !d->findChildren<QCheckBox*>().isEmpty() == gray) return d;
    }
    return nullptr;
}

// The grayscale editor's window, level, ramp width and ramp centre as shown.
std::vector<QSpinBox*> GrayFields(QDialog* d) {
    std::vector<QSpinBox*> fields;
    for (QSpinBox* s : d->findChildren<QSpinBox*>()) fields.push_back(s);
    return fields;
}

}  // namespace

TEST_F(Render3DHost, EditorsShowTheRenderersWindowsAtTheViewOriginOneAtATime) {
    CtSeries ct;
    ASSERT_EQ(r_->LoadVolume(ct.list, 64), 0);
    r_->SetWindowLevel(400, 40);
    r_->SetOpacityWindow(300, 100);
    ASSERT_EQ(r_->ShowEditor(0), 0);
    QDialog* gray = VisibleEditor(true);
    ASSERT_NE(gray, nullptr);
    EXPECT_EQ(gray->pos(), view_->mapToGlobal(QPoint(0, 0)));
    std::vector<QSpinBox*> f = GrayFields(gray);
    ASSERT_GE(f.size(), 4u);
    EXPECT_EQ(f[0]->value(), 400);
    EXPECT_EQ(f[1]->value(), 40);
    EXPECT_EQ(f[2]->value(), 300);
    EXPECT_EQ(f[3]->value(), 100);
    EXPECT_TRUE(f[2]->isEnabled());
    // the renderer's later windows reach the open editor
    r_->SetWindowLevel(1500, 300);
    EXPECT_EQ(f[0]->value(), 1500);
    EXPECT_EQ(f[1]->value(), 300);
    // maximum intensity: no opacity
    r_->SetRenderMethod(0);
    EXPECT_FALSE(f[2]->isEnabled());
    EXPECT_FALSE(f[3]->isEnabled());

    // the colour editor takes the gray one's place
    r_->SetEditorType(1);
    ASSERT_EQ(r_->ShowEditor(0), 0);
    EXPECT_EQ(r_->GetRenderMethod(), 1);
    EXPECT_FALSE(gray->isVisible());
    QDialog* color = VisibleEditor(false);
    ASSERT_NE(color, nullptr);
    EXPECT_EQ(color->pos(), view_->mapToGlobal(QPoint(0, 0)));
    // maximum intensity again: back to the gray type, the colour editor goes
    r_->SetRenderMethod(0);
    EXPECT_EQ(r_->GetEditorType(), 0);
    EXPECT_FALSE(color->isVisible());
    r_->ShowEditor(0);
    EXPECT_TRUE(gray->isVisible());
    EXPECT_TRUE(f[2]->isEnabled());  // the composite method came with it

    // the view moves to another window: the editors follow it
    auto other = MakeView(kOtherView, {400, 300});
    EXPECT_EQ(r_->SetWindow(kOtherView), 0);
    EXPECT_EQ(gray->pos(), other->mapToGlobal(QPoint(0, 0)));
    EXPECT_EQ(color->pos(), other->mapToGlobal(QPoint(0, 0)));
    EXPECT_EQ(r_->SetWindow(0), 1);
    EXPECT_EQ(gray->pos(), other->mapToGlobal(QPoint(0, 0)));

    // the gray editor's switch button: the next frame shows the colour editor where it stood
    gray->move(333, 222);
    QPushButton* toColor = nullptr;
    for (QPushButton* b : gray->findChildren<QPushButton*>())
        if (b->text() == "Color/Opacity") toColor = b;
    ASSERT_NE(toColor, nullptr);
    toColor->click();
    EXPECT_FALSE(gray->isVisible());
    ASSERT_EQ(r_->Render(0), 0);
    EXPECT_EQ(r_->GetEditorType(), 1);
    EXPECT_TRUE(color->isVisible());
    EXPECT_EQ(color->pos(), QPoint(333, 222));
    r_->HideColorEditor();
    gray->hide();
}
