// The curve picker of a frame made after another: it lists and applies the curves of its own
// frame's image, also once the earlier frame is gone.
#include <gtest/gtest.h>

#include <fstream>

#include "FrameCommands.h"
#include "MainFrame.h"
#include "TwoVoiCurves.h"
#include "ViewFixture.h"
#include "korvia/graycurves/GrayscalePipeline.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/test/QtApp.h"
#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/overlay/qt/OverlayPages.h"
#include "korvia/viewer/ui/qt/EasyListCtrl.h"
#include "korvia/viewer/view/window/SeriesWindow.h"

using namespace korvia::viewer;
using korvia::viewer::app::MainFrame;

namespace {

// One window with a single pane that shows a CT series of two images. The frames are made in the
// test, and a frame reaches this window only through its activeWindow hook.
struct PickerFrames : view::test::ViewFixture {
    view::window::SeriesWindowHost host;
    std::unique_ptr<view::window::SeriesWindow> win;

    void SetUp() override {
        // Qt needs its application object before the first widget is made.
        korvia::test::QtApp(true);
        ViewFixture::SetUp();
        korvia::test::WriteTwoVoiCurves(root.path());
        // A fatal assertion in the helper leaves only the helper, so SetUp has to stop by itself.
        if (HasFatalFailure()) return;
        study->SetVisible(true);
        win = std::make_unique<view::window::SeriesWindow>(&tree, nullptr, &host, 5);
        win->SetClientSize(400, 300);
        win->SetSeriesFormat(1, 1);
        win->ShowSeriesInFirstEmptyPane(AddCtSeries("1.2.3.10", 2));
        win->LeaveBlank();
        win->GetViewAt(0, 0)->SetClientSize(100, 100);
        win->GetViewAt(0, 0)->SetSelected(true);
    }
    void TearDown() override {
        // The window was built on the fixture's tree, so it has to go before the base class tears
        // down.
        win.reset();
        CImage::ResetGreyscaleConfiguration();
        ViewFixture::TearDown();
    }
    // Returns the picker that this command added. Earlier pickers may still be children of the
    // same parent, so the children are noted before the command and the one not among them is
    // taken. Null means that no new picker appeared.
    static qt::LUTPickerDialog* OpenPicker(MainFrame& frame) {
        const auto before = frame.DialogParent().findChildren<qt::LUTPickerDialog*>(Qt::FindDirectChildrenOnly);
        EXPECT_TRUE(frame.OnCommand(ids::kCurvePicker));
        for (auto* picker : frame.DialogParent().findChildren<qt::LUTPickerDialog*>(Qt::FindDirectChildrenOnly))
            if (!before.contains(picker)) return picker;
        return nullptr;
    }
    static std::vector<std::string> Listed(qt::LUTPickerDialog& picker) {
        std::vector<std::string> names;
        for (int i = 0; i < picker.List()->topLevelItemCount(); ++i) names.push_back(picker.List()->topLevelItem(i)->text(0).toStdString());
        return names;
    }
};

TEST_F(PickerFrames, ASecondFramesPickerListsAndAppliesItsOwnImagesCurves) {
    auto first = std::make_unique<MainFrame>(false);
    qt::LUTPickerDialog* picker = OpenPicker(*first);
    ASSERT_TRUE(picker);
    EXPECT_TRUE(Listed(*picker).empty()) << "the first frame shows no image";

    MainFrame second(false);
    // The first frame was given no such hook. This one hands out the fixture's window, so its
    // picker has an image to list curves for.
    second.Commands().Hooks().activeWindow = [this] { return win.get(); };
    picker = OpenPicker(second);
    ASSERT_TRUE(picker);
    EXPECT_EQ(Listed(*picker), (std::vector<std::string>{"Soft", "Plain"})) << "the second frame's image";

    // Opening a picker again after the first frame is destroyed shows that the second does not
    // lean on anything the first one owned.
    first.reset();
    picker = OpenPicker(second);
    ASSERT_TRUE(picker);
    ASSERT_EQ(Listed(*picker).size(), 2u);
    // Row 1 is "Plain" in the order checked above. The name is then read from the image's own
    // pipeline, so the choice must have reached the image and not just the list.
    picker->List()->topLevelItem(1)->setSelected(true);
    picker->Select();
    CImage* image = win->GetViewAt(0, 0)->GetCurrentImage();
    ASSERT_TRUE(image && image->GetGrayscalePipeline());
    EXPECT_EQ(image->GetGrayscalePipeline()->GetName(LUT_VOI), "Plain");
}

}  // namespace
