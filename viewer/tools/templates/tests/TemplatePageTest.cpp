// The options sheet's template page: shown values are the settings', the defaults button changes
// nothing before OK, OK stores and repaints.
#include <gtest/gtest.h>

#include <QApplication>

#include "korvia/platform/KeyStore.h"
#include "korvia/test/TempRoot.h"
#include "korvia/viewer/templates/qt/TemplatePage.h"
#include "korvia/test/QtApp.h"

using namespace korvia::viewer::templates;

namespace {

// Takes the template options page through its three stages: showing the current settings,
// restoring the defaults in the page alone, and applying. Apply writes the shown values to the
// shared settings object, calls the repaint callback once and stores them under the user's
// registry key. The suite sets up the Qt application before its first test, since a widget needs
// one to exist.
struct TemplatePageTest : ::testing::Test {
    static void SetUpTestSuite() {
        korvia::test::QtApp();
    }
};

}  // namespace

TEST_F(TemplatePageTest, DefaultsChangeNothingUntilOk) {
    korvia::test::TempRoot root;
    TemplateDisplaySettings settings;
    // The shadow starts at 0 while its default is 1, so a restore or an Apply that did nothing
    // would be noticed.
    settings.values[TemplateDisplaySettings::kColour] = 0x123456;
    settings.values[TemplateDisplaySettings::kShowShadow] = 0;
    int repaints = 0;
    qt::TemplatePageWidget page(settings, [&] { ++repaints; });
    EXPECT_EQ(page.Shown()[TemplateDisplaySettings::kColour], 0x123456u);
    page.RestoreDefaults();
    EXPECT_EQ(page.Shown(), TemplateDisplaySettings::Defaults());
    EXPECT_EQ(settings.values[TemplateDisplaySettings::kColour], 0x123456u) << "not before OK";
    EXPECT_EQ(repaints, 0);
    ASSERT_TRUE(page.Apply());
    EXPECT_EQ(settings.values, TemplateDisplaySettings::Defaults());
    EXPECT_EQ(repaints, 1);
    auto key = korvia::platform::RegistryKey::Open(korvia::platform::Hive::CurrentUser,
                                                   "Software\\Korvia Medical\\Korvia\\Settings");
    // Apply has stored the values by the time it returns; no separate save follows.
    ASSERT_TRUE(key);
    EXPECT_EQ(key->GetDword("Show Template Shadow"), 1u);
    EXPECT_EQ(key->GetDword("Template Colour"), TemplateDisplaySettings::Defaults()[TemplateDisplaySettings::kColour]);
}
