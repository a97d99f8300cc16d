#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QSpinBox>

#include "OverlayTestSupport.h"
#include "korvia/viewer/overlay/qt/OverlayPages.h"
#include "korvia/viewer/ui/qt/EasyListCtrl.h"
#include "korvia/test/QtApp.h"

namespace korvia::viewer::qt {
namespace {

QApplication& App() { return korvia::test::QtApp(); }

TEST(OverlayPageWidget, SaveShowsTheErrorAndPutsTheCaretThere) {
    App();
    COverlayManager manager(test::Profile(test::Layouts(
        "<MODALITYOVERLAY modality=\"CT\"><QUADRANT location=\"TL\"/></MODALITYOVERLAY>", "<DISPLAYITEM item=\"E_Date\"/>")));
    ASSERT_TRUE(manager.LoadKorviaOverlay());
    int refreshed = 0;
    OverlayPageWidget page(&manager, {nullptr, [&] { ++refreshed; }, nullptr});
    page.LoadForModality("CT");
    EXPECT_TRUE(page.LayoutBox()->toPlainText().contains("QUADRANT"));
    page.LayoutBox()->setPlainText("<MODALITYOVERLAY modality=\"CT\">\n<QUADRANT location=\"TL\">\n<ROW>   \n</QUADRANT>");
    page.saveButton->click();
    EXPECT_TRUE(page.InformationBox()->toPlainText().startsWith("Error parsing")) << page.InformationBox()->toPlainText().toStdString();
    const int caret = page.LayoutBox()->textCursor().position();
    EXPECT_GT(caret, 0);
    EXPECT_NE(page.LayoutBox()->toPlainText().at(caret - 1), QChar(' '));
    page.LayoutBox()->setPlainText("<MODALITYOVERLAY modality=\"CT\"><QUADRANT location=\"BR\"/></MODALITYOVERLAY>");
    page.saveButton->click();
    EXPECT_TRUE(page.InformationBox()->toPlainText().endsWith("Overlay Information saved successfully"));
    EXPECT_EQ(refreshed, 1);
    page.revertButton->click();
    EXPECT_TRUE(page.InformationBox()->toPlainText().endsWith("Nothing to revert.  Overlay Information has not changed."));
}

struct Prefs : ModalityPreferences {
    int value = 8773;
    int GetModalityIntPref(const std::string&, int, int) const override { return value; }
    void SetModalityIntPref(const std::string&, int, int v) override { value = v; }
};

TEST(WLPresetsPageWidget, AddingAPresetFillsTheListAndTheDefaults) {
    App();
    auto profile = ui::ParseXml("<PREFERENCES><WINDOWLEVELPRESET/></PREFERENCES>");
    Prefs prefs;
    WLPresetsPageWidget page(profile, prefs);
    page.LoadForModality("CT");
    EXPECT_FALSE(page.addButton->isEnabled());
    page.keyBox->setCurrentIndex(page.keyBox->findData(4));
    emit page.keyBox->activated(page.keyBox->currentIndex());
    EXPECT_TRUE(page.addButton->isEnabled());
    EXPECT_TRUE(page.nameEdit->isEnabled());
    page.nameEdit->setText("Abdomen");
    page.widthEdit->setValue(400);
    page.levelEdit->setValue(40);
    page.addButton->click();
    ASSERT_EQ(page.List()->RowCount(), 1);
    EXPECT_EQ(page.List()->CellText(0, 1), "Abdomen");
    EXPECT_EQ(page.defaultBox->count(), 2);
    page.defaultBox->setCurrentIndex(1);
    emit page.defaultBox->activated(1);
    EXPECT_TRUE(page.SaveForModality());
    EXPECT_EQ(prefs.value, 8775);
}

TEST(MarkerPageWidget, ControlsFollowTheUnitsAndThePreviewShowsTheMarker) {
    App();
    MammoMarkerSettings settings;
    MarkerPageWidget page(settings, nullptr);
    page.resize(400, 300);
    EXPECT_TRUE(page.pixelBox->isChecked());
    EXPECT_TRUE(page.horizontalEdit->isEnabled());
    const QImage shown = page.Preview();
    int bright = 0;
    for (int y = 0; y < shown.height(); ++y)
        for (int x = 0; x < shown.width(); ++x) bright += qGray(shown.pixel(x, y)) > 200;
    EXPECT_GT(bright, 10);
    page.pixelBox->setChecked(false);
    EXPECT_FALSE(page.horizontalEdit->isEnabled());  // following the overlay text
    page.Leave();
    EXPECT_TRUE(settings.followsText);
    page.showBox->setChecked(false);
    EXPECT_FALSE(page.frameBox->isEnabled());
}

struct Host : LUTPickerHost {
    std::vector<std::string> names{"Linear", "Sigmoid"};
    std::vector<std::string> applied;
    std::vector<std::string> CurrentImageCurveNames() override { return names; }
    bool ApplyCurveToCurrentImage(const std::string& c) override {
        applied.push_back(c);
        return true;
    }
};

TEST(LUTPicker, AppliesTheSelectedCurveAndStaysOpen) {
    App();
    EXPECT_THROW(CXMLLUTPicker(nullptr), std::invalid_argument);
    Host host;
    auto* dialog = new LUTPickerDialog(&host);
    ASSERT_EQ(dialog->List()->RowCount(), 2);
    dialog->Select();
    EXPECT_TRUE(host.applied.empty());  // nothing selected
    dialog->List()->SetItemSelected(1, true);
    dialog->Select();
    dialog->Select();
    EXPECT_EQ(host.applied, (std::vector<std::string>{"Sigmoid", "Sigmoid"}));
    delete dialog;
    Host none;
    none.names.clear();
    LUTPickerDialog empty(&none);
    EXPECT_EQ(empty.List()->RowCount(), 0);
}

}  // namespace
}  // namespace korvia::viewer::qt
