// The Qt dialogs off screen: the name dialog's checks, the progress bar, the colour editor frame.
#include <gtest/gtest.h>

#include <QApplication>
#include <QLineEdit>
#include <QProgressBar>

#include "Dialogs.h"
#include "korvia/test/QtApp.h"

using namespace korvia::render3d;

namespace {

QApplication& App() { return korvia::test::QtApp(); }

}  // namespace

TEST(Render3DDialogs, NameDialogRefusesBlanksAndAsksBeforeReuse) {
    App();
    std::vector<std::string> existing = {"Bone"};
    PresetNameDialog d;
    d.SetExistingNames(&existing);
    int messages = 0;
    d.showMessage = [&](const QString&) { ++messages; };
    bool answer = false;
    int questions = 0;
    d.confirmOverwrite = [&] {
        ++questions;
        return answer;
    };
    d.show();
    // Blanks alone must give one message and leave the dialog open. The question count of 1 after
    // the next step shows that no overwrite question came from here.
    d.Edit()->setText("   ");
    d.accept();
    EXPECT_EQ(messages, 1);
    EXPECT_TRUE(d.isVisible());
    // An exact match asks, and since answer is still false, accept() must return with the dialog
    // open and the text kept.
    d.Edit()->setText("Bone");
    d.accept();
    EXPECT_EQ(questions, 1);
    EXPECT_TRUE(d.isVisible());
    EXPECT_EQ(d.Edit()->text(), "Bone");
    // The name is trimmed and compared with case: " bone " becomes "bone", which is not "Bone", so
    // no second question is asked and the dialog closes.
    d.Edit()->setText(" bone ");
    d.accept();
    EXPECT_EQ(questions, 1);
    EXPECT_EQ(d.result(), QDialog::Accepted);
    EXPECT_EQ(d.Name(), "bone");
}

TEST(Render3DDialogs, ProgressBarFollowsTheSteps) {
    App();
    ProgressDialog d;
    d.SetRange(0, 40);
    // The empty range 10..10 must not replace 0..40, and the step of -5 must not run the bar
    // backwards: three steps from 0 are expected to end at 3.
    d.SetRange(10, 10);
    d.SetStep(-5);
    for (int i = 0; i < 3; ++i) d.StepIt();
    EXPECT_EQ(d.Bar()->maximum(), 40);
    EXPECT_EQ(d.Bar()->value(), 3);
    d.SetCaption("Loading");
    EXPECT_EQ(d.windowTitle(), "Loading");
}

TEST(Render3DDialogs, ColorEditorDrawsHistogramAndCurve) {
    App();
    ColorEditorDialog d(::testing::TempDir() + "no-color-presets.xml", 0);
    PresetContext ct;
    ct.modality = "CT";
    d.Model().SetPresetContext(ct);
    CValueHistogram h;
    h.firstValue = 0, h.endValue = 1000, h.peakCount = 2;
    // Counts alternate in blocks of 50 values, 2.0 for 0-49 and 0.5 for 50-99, so the tallest bars
    // equal peakCount.
    for (int v = 0; v < 1000; ++v) h.Append(v % 100 < 50 ? 2.0f : 0.5f);
    ASSERT_EQ(d.Model().SetVolumeData(&h), 1);
    d.Model().SetBandCount(2);
    while (d.Model().View().CanZoomOut()) d.Model().ZoomOut();
    d.Refresh();
    d.show();
    QImage shot = d.Frame()->grab().toImage();
    int red = 0, grid = 0, bars = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x) {
            QRgb c = shot.pixel(x, y);
            if (qRed(c) > 200 && qGreen(c) < 60 && qBlue(c) < 60) ++red;
            if (qRed(c) == 0x7F && qGreen(c) == 0x7F && qBlue(c) == 0x7F) ++grid;
            // Red from 113 to 199 except 127 leaves out both the curve, counted above 200, and the
            // grid gray 0x7F.
            if (qAlpha(c) == 255 && qRed(c) > 0x70 && qRed(c) != 0x7F && qRed(c) < 200) ++bars;
        }
    EXPECT_GT(red, 50);   // the opacity curve
    EXPECT_GT(grid, 100); // the grid
    EXPECT_GT(bars, 100); // band-coloured histogram bars
}

TEST(Render3DDialogs, EditorChangesReachTheRendererBeforeTheNextFrame) {
    App();
    CKorviaD3DRender r;
    auto host = std::make_unique<QtEditorHost>();
    // The raw pointer is taken before the move empties host, as the test still needs the editors.
    QtEditorHost* editors = host.get();
    r.SetEditorHost(std::move(host));
    PresetContext ct;
    ct.modality = "CT";
    r.SetPresetContext(ct);
    r.SetEditorType(1);
    r.ShowEditor(0);
    ColorEditorDialog* color = editors->Color(0);
    ASSERT_TRUE(color->isVisible());
    EXPECT_EQ(r.GetRenderMethod(), 1);
    // Only the editor's model is changed here; the renderer is expected to hold three bands after
    // the next Render, with no setter called on it.
    color->Model().SetBandCount(3);
    r.Render(0);
    EXPECT_EQ(r.BandList().GetBandCount(), 3);
    // the switch button hands over to the grayscale editor
    color->Model().Switch();
    color->hide();
    r.Render(0);
    EXPECT_EQ(r.GetEditorType(), 0);
    GrayEditorDialog* gray = editors->Gray(0);
    EXPECT_TRUE(gray->isVisible());
    gray->Model().SetWindowLevel(350, 60);
    r.Render(0);
    int w, c;
    r.GetWindowLevel(w, c);
    EXPECT_EQ(w, 350);
    EXPECT_EQ(c, 60);
}
