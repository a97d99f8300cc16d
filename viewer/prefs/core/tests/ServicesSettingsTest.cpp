/*
 * Tests the settings page for the three visualization services, along with the address and channel
 * checks it relies on. The page tests call Load, change fields, call the handler a user's action
 * would trigger, and look at the rows, the recorded messages or the stored settings. Handlers
 * change only the page; Save is what makes a row visible to the registry getters and to a second
 * model.
 */
#include "korvia/viewer/prefs/ServicesSettings.h"

#include <gtest/gtest.h>

#include "RecordingNotice.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/test/TempRoot.h"

namespace korvia::viewer::prefs {
namespace {

// The text must be digits alone and start with a nonzero one. "080" is refused although it reads
// as 80, and so are signs and blanks on either side.
TEST(ServicesSettings, ChannelsAreOneNumberWrittenPlainly) {
    for (const char* bad : {"0", "-5", "080", "12a", " 80", "", "+80", "80 "}) EXPECT_FALSE(IsValidChannel(bad)) << bad;
    for (const char* good : {"80", "8086", "1"}) EXPECT_TRUE(IsValidChannel(good)) << good;
}

// Leading blanks and letter case are ignored, and "tcp:" is enough without slashes. "tc" covers
// text shorter than the prefix.
TEST(ServicesSettings, TcpAddressesAreKnownWhateverTheirCase) {
    EXPECT_TRUE(IsTcpAddress("   TCP://srv:8086/VisualizationServices/Profiles"));
    EXPECT_TRUE(IsTcpAddress("tcp:srv:1"));
    EXPECT_FALSE(IsTcpAddress("http://srv/VisualizationServices/Profiles.asmx?wsdl"));
    EXPECT_FALSE(IsTcpAddress("tc"));
}

class ServicesPage : public ::testing::Test {
protected:
    // Declared first so that it exists before the page and outlives it, as members are built in
    // order and destroyed in reverse. The page holds a pointer to the notice, which therefore also
    // has to come before it.
    korvia::test::TempRoot root_;
    test::RecordingNotice notice_;
    VisualizationServicesModel page_{&notice_};
};

TEST_F(ServicesPage, WebHostBuildsTheThreeWebAddressesAndClearingItEmptiesThem) {
    page_.Load();
    page_.webHost = " srv ";
    page_.OnWebHostChanged();
    EXPECT_EQ(page_.Of(kHangingProtocolService).address, "http://srv/VisualizationServices/HangingProtocols.asmx?wsdl");
    EXPECT_EQ(page_.Of(kKeyImageService).address, "http://srv/VisualizationServices/KeyImages.asmx?wsdl");
    EXPECT_EQ(page_.Of(kProfileService).address, "http://srv/VisualizationServices/Profiles.asmx?wsdl");
    page_.webHost.clear();
    page_.OnWebHostChanged();
    // Kinds run from 0 to 2, and clearing the host must also withdraw `use` and `editEnabled`, so
    // no row stays switched on without an address.
    for (int kind = 0; kind < 3; ++kind) {
        EXPECT_EQ(page_.Of(kind).address, "");
        EXPECT_FALSE(page_.Of(kind).use);
        EXPECT_FALSE(page_.Of(kind).editEnabled);
    }
}

TEST_F(ServicesPage, TcpFlagTakesTheLoopbackHostAndABadChannelIsReset) {
    page_.Load();
    // No host has been entered, so the click supplies localhost and combines it with channel 8086
    // into the address.
    page_.OnTcpClicked(kProfileService);
    EXPECT_EQ(page_.remotingHost, "localhost");
    EXPECT_EQ(page_.Of(kProfileService).address, "tcp://localhost:8086/VisualizationServices/Profiles");
    page_.channel = "080";
    page_.OnChannelChanged();
    EXPECT_EQ(page_.channel, "8086");
    ASSERT_EQ(notice_.messages.size(), 1u);
    // The recorder stores caption and text joined by a bar, hence the search within the string
    // instead of an equality check.
    EXPECT_NE(notice_.messages[0].find(PrefsText(586)), std::string::npos);
    // OnChannelChanged is not called this time, so the click itself has to check the channel. It
    // leaves the row's tcp flag off and puts 8086 back.
    page_.channel = "12a";
    page_.OnTcpClicked(kKeyImageService);
    EXPECT_FALSE(page_.Of(kKeyImageService).tcp);
    EXPECT_EQ(page_.channel, "8086");
}

TEST_F(ServicesPage, UseNeedsAnAddress) {
    page_.Load();
    // Without an address the click is refused with one message and `use` stays off. Once an
    // address is set, the same click turns on both `use` and `editEnabled`.
    page_.OnUseClicked(kKeyImageService);
    EXPECT_FALSE(page_.Of(kKeyImageService).use);
    EXPECT_EQ(notice_.messages.size(), 1u);
    page_.Of(kKeyImageService).address = "http://srv/x";
    page_.OnUseClicked(kKeyImageService);
    EXPECT_TRUE(page_.Of(kKeyImageService).use);
    EXPECT_TRUE(page_.Of(kKeyImageService).editEnabled);
}

TEST_F(ServicesPage, SettingsRoundTripAndAMissingSwitchMeansNotInUse) {
    // Nothing has been saved yet: the missing switch reads as disabled, while asking for the
    // address throws instead of returning an empty one.
    EXPECT_TRUE(IsProfileServerDisabled());
    EXPECT_THROW(GetProfileServerFromRegistry(), KorviaException);
    page_.Load();
    page_.Of(kProfileService).address = "tcp://h:1/VisualizationServices/Profiles";
    page_.Of(kProfileService).use = true;
    page_.Of(kHangingProtocolService).address = "http://h/VisualizationServices/HangingProtocols.asmx?wsdl";
    page_.Of(kHangingProtocolService).use = false;
    ASSERT_TRUE(page_.Save());
    EXPECT_FALSE(IsProfileServerDisabled());
    EXPECT_TRUE(IsHPServerDisabled());
    ServerAddress a = GetProfileServerFromRegistry();
    EXPECT_EQ(a.address, "tcp://h:1/VisualizationServices/Profiles");
    // The test never sets the row's tcp flag, so this value has to follow from the address prefix.
    EXPECT_TRUE(a.tcp);
    VisualizationServicesModel again(&notice_);
    again.Load();
    EXPECT_TRUE(again.Of(kProfileService).use);
    EXPECT_TRUE(again.Of(kProfileService).tcp);
    EXPECT_FALSE(again.Of(kHangingProtocolService).use);
    EXPECT_EQ(again.Of(kKeyImageService).address, "");
}

// Typing the web host fills every web row; switching on the hanging-protocol server alone writes
// that row and leaves the key-image and profile rows as they were stored (here: never set).
TEST_F(ServicesPage, OkWritesTheRowsSwitchedOnOrOffAndLeavesTheOthers) {
    page_.Load();
    page_.webHost = "srv";
    page_.OnWebHostChanged();
    // The click flips `use`, turning this row on here and off again in the second model below,
    // which loaded it as on.
    page_.OnUseClicked(kHangingProtocolService);
    ASSERT_TRUE(page_.Save());
    EXPECT_FALSE(IsHPServerDisabled());
    EXPECT_EQ(GetHPServerFromRegistry().address, "http://srv/VisualizationServices/HangingProtocols.asmx?wsdl");
    EXPECT_THROW(GetKeyImageServerFromRegistry(), KorviaException) << "the untouched key-image row was written";
    EXPECT_THROW(GetProfileServerFromRegistry(), KorviaException);
    // switched off again, a row that was on is written off
    VisualizationServicesModel again(&notice_);
    again.Load();
    again.OnUseClicked(kHangingProtocolService);
    ASSERT_TRUE(again.Save());
    EXPECT_TRUE(IsHPServerDisabled());
}

TEST_F(ServicesPage, TestRunsTheWebOrTheTcpCheckAndShowsTheResult) {
    std::string ran;
    page_.webTest = [&](const std::string&, std::string* why) {
        *why = "No answer.";
        ran += "web ";
        return false;
    };
    page_.serverTest = [&](const std::string&, int kind, std::string*) { ran += "tcp" + std::to_string(kind); return true; };
    page_.Of(kKeyImageService).address = "http://srv/x";
    page_.OnTest(kKeyImageService);
    EXPECT_EQ(page_.resultText, "Test failed. No answer.");
    // The leading blank and capitals must still lead to the TCP check.
    page_.Of(kProfileService).address = " TCP://srv:1/p";
    page_.OnTest(kProfileService);
    EXPECT_EQ(page_.resultText, "Test passed.");
    EXPECT_EQ(ran, "web tcp2");
}

}  // namespace
}  // namespace korvia::viewer::prefs
