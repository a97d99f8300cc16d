// The rotating-volume video dialog off screen: its running time follows the rate and repeats,
// Create writes the file and enables View, and any change disables View again.
#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLineEdit>
#include <QPushButton>
#include <QSpinBox>

#include <filesystem>

#include "korvia/viewer/avi/qt/VolumeAviDialog.h"
#include "korvia/test/QtApp.h"

namespace fs = std::filesystem;
using namespace korvia::viewer::avi;

namespace {
QApplication& App() { return korvia::test::QtApp(); }

// Stands in for a volume. The count in `steps` shows afterwards how many frames the export
// advanced through.
struct Grey : VolumeFrames {
    int steps = 0;
    bool Render(unsigned char* pixels, int width, int height) override {
        // Four bytes a pixel, one grey per frame. The cast wraps at 256, so step 37 gives 259 -
        // 256 = 3.
        std::fill(pixels, pixels + static_cast<std::ptrdiff_t>(width) * height * 4, static_cast<unsigned char>(steps * 7));
        return true;
    }
    void Advance() override { ++steps; }
};
}  // namespace

TEST(VolumeAviDialog, CreateWritesTheFileAndAChangeDisablesView) {
    App();
    Grey volume;
    qt::VolumeAviDialog dialog(volume, {90, 7, false});
    // Collects the messages in place of message boxes, so their number and text can be checked.
    std::vector<QString> told;
    dialog.message = [&](const QString& text) { told.push_back(text); };
    EXPECT_EQ(dialog.RunningTime()->text(), "0.536") << "90 / 7 frames a turn at 24 per second";
    // 3 x 90 / 7 = 38.57 frames, at 24 per second 1.607 seconds.
    dialog.Repeats()->setValue(3);
    EXPECT_EQ(dialog.RunningTime()->text(), "1.607");
    EXPECT_FALSE(dialog.ViewButton()->isEnabled());

    // The process id keeps parallel runs from sharing a file. The name has no extension, so ".avi"
    // must be added.
    const fs::path file = fs::temp_directory_path() / ("korvia-volume-" + std::to_string(::getpid()));
    dialog.choosePath = [&] { return QString::fromStdString(file.string()); };
    dialog.FrameWidth()->setValue(257);
    // click() runs OnCreate to its end before returning, so the results can be checked at once.
    dialog.CreateButton()->click();
    ASSERT_EQ(told.size(), 1u);
    EXPECT_EQ(told[0], "The AVI was created successfully.");
    EXPECT_EQ(volume.steps, 38) << "the truncation of 3 x 90 / 7";
    EXPECT_TRUE(fs::exists(file.string() + ".avi")) << "the extension is added";
    EXPECT_TRUE(dialog.ViewButton()->isEnabled());
    EXPECT_FALSE(dialog.CreateButton()->isEnabled());
    dialog.FrameHeight()->setValue(300);
    EXPECT_FALSE(dialog.ViewButton()->isEnabled()) << "any change disables View";
    EXPECT_TRUE(dialog.CreateButton()->isEnabled());

    dialog.choosePath = [] { return QString(); };
    dialog.CreateButton()->click();
    EXPECT_EQ(told.size(), 1u) << "a cancelled file dialog writes nothing";
    // The folder does not exist, so opening the file fails and one more message follows.
    dialog.choosePath = [] { return QString("/no/such/folder/x.avi"); };
    dialog.CreateButton()->click();
    ASSERT_EQ(told.size(), 2u);
    EXPECT_EQ(told[1], "Error creating AVI.");
    fs::remove(file.string() + ".avi");
}
