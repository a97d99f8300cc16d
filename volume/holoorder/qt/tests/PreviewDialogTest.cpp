// The preview dialog offscreen: its views, the scale edit, centring and the order attempts.
#include "App.h"

#include "korvia/holoorderui/PreviewDlg.h"
#include "korvia/test/TempRoot.h"

#include <QLineEdit>
#include <gtest/gtest.h>

using namespace korvia::holoorderui;

namespace {

// A preview over a small synthetic volume. The dialog is declared after the volume and the
// context, so it is destroyed first and its destructor ends the render threads while both still
// exist.
struct Scene {
    korvia::test::TempRoot root;
    std::unique_ptr<CkvVolume> volume;
    std::unique_ptr<CkvSimgramContext> owner;
    std::unique_ptr<CVozovorPreviewDlg> dialog;
    QStringList shown;
    Scene() {
        // The application has to exist before any widget is constructed.
        App();
        volume = std::make_unique<CkvVolume>(32, 32, 16, 5, 0.5, 12);
        volume->m_sliceSpacing = 1.0;
        volume->m_voxels.reset(new std::uint16_t[32 * 32 * 16]());
        // Fills a block of 8 x 16 x 16 voxels in the middle of a zeroed volume. The index runs x
        // fastest, then y, then z: (8, 8, 4) is (4 * 32 + 8) * 32 + 8 = 4360.
        for (int z = 4; z < 12; ++z)
            for (int y = 8; y < 24; ++y)
                for (int x = 8; x < 24; ++x) volume->m_voxels[static_cast<std::size_t>((z * 32 + y) * 32 + x)] = 3000;
        owner = std::make_unique<CkvSimgramContext>(volume.get(), CkvRect{0, 0, 128, 128});
        dialog = std::make_unique<CVozovorPreviewDlg>();
        // Collects messages in a list, so no message box blocks the test.
        dialog->messages = [this](const QString& t) { shown << t; };
        dialog->SetSimgramContext(*owner);
        dialog->SetPatientPositionVolume(0, 0, 0);
    }
};

// Counts exact matches only. qRgb yields an opaque colour, which fits the images because ToImage
// sets the alpha byte of every pixel.
int Green(const QImage& image) {
    int n = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x) n += image.pixel(x, y) == qRgb(0, 255, 0);
    return n;
}

}  // namespace

TEST(PreviewDialog, DrawsBothViewsWithTheFilmFrameAndHandlesTheScaleEdit) {
    Scene s;
    s.dialog->DrawSimgrams();
    const QImage& front = s.dialog->frontImage;
    ASSERT_FALSE(front.isNull());
    EXPECT_GT(Green(front), 400);  // the film frame
    EXPECT_GT(Green(s.dialog->sideImage), 300);  // the middle line and the film
    const int w = front.width(), h = front.height();
    // With the 483 x 543 view this is pixel (112, 271), a point that has to lie on the frame.
    EXPECT_EQ(front.pixel(w * 13 / 56, h / 2), qRgb(0, 255, 0));
    EXPECT_FALSE(s.dialog->model.MustRender());

    // Clearing the edit must stay silent, as a user does that before typing a new number. Only the
    // 0 is refused, so the list holds exactly one message.
    s.dialog->scale->setText("");
    s.dialog->scale->setText("0");
    EXPECT_EQ(s.shown, QStringList{"Please enter a scale value between 10 and 10000."});
    s.dialog->scale->setText("50");
    EXPECT_EQ(s.dialog->model.Scale(), 50);

    s.dialog->OnSetPosition();
    ASSERT_NE(s.dialog->position, nullptr);
    // Centring has to remove the open position dialog as well as reset the model.
    s.dialog->OnCenter();
    EXPECT_EQ(s.dialog->position, nullptr);
    EXPECT_TRUE(s.dialog->model.Centered());
}

TEST(PreviewDialog, AnOrderAttemptCapturesTheDialogAndOnlyFinishOrCancelCloseIt) {
    Scene s;
    s.dialog->resize(900, 640);
    s.dialog->DrawSimgrams();
    int runs = 0;
    // Stands in for the wizard's window. The 1 equals neither the finish nor the cancel result, so
    // the preview takes the branch that leaves it open.
    s.dialog->runWizard = [&](CVoxelPropertySheet&) {
        ++runs;
        return 1;  // Back on the introduction
    };
    s.dialog->OnOrderVozovor();
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(s.dialog->result(), 0);  // still open
    EXPECT_EQ(s.dialog->capture.width % 4, 0);
    EXPECT_EQ(s.dialog->capture.pixels.size(), static_cast<std::size_t>(s.dialog->capture.width) * s.dialog->capture.height * 4);
    CVoxelPropertySheet* first = s.dialog->m_pOrderSheet.get();
    // The finish result, which makes the second attempt accept the dialog.
    s.dialog->runWizard = [](CVoxelPropertySheet&) { return 12325; };
    s.dialog->OnOrderVozovor();
    EXPECT_NE(s.dialog->m_pOrderSheet.get(), nullptr);
    (void)first;
    EXPECT_EQ(s.dialog->result(), QDialog::Accepted);
}
