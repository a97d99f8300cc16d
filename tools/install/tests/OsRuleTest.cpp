#include <gtest/gtest.h>

#include "OsRule.h"

using korvia::install::CheckRelease;
using korvia::install::ParseOsRelease;

TEST(OsRule, VersionRuleTable) {
    struct Case {
        const char* release;
        bool supported;
        const char* versionLine;  // for unsupported releases
    } cases[] = {
        {"ID=debian\nVERSION_ID=\"12\"\n", true, nullptr},
        {"ID=debian\nVERSION_ID=\"13\"\n", true, nullptr},
        {"ID=debian\nVERSION_ID=\"11\"\n", false, "Operating System version: Debian 11\n\n"},
        {"ID=ubuntu\nVERSION_ID=\"22.04\"\n", true, nullptr},
        {"ID=ubuntu\nVERSION_ID=\"20.04\"\n", false, "Operating System version: Ubuntu 20.04\n\n"},
        {"ID=ubuntu\nVERSION_ID=\"24.10\"\n", true, nullptr},
        {"ID=fedora\nVERSION_ID=1\n", true, nullptr},  // distributions without a minimum pass
        {"ID=debian\n", true, nullptr},                 // testing/unstable carry no version
    };
    for (const Case& c : cases) {
        auto verdict = CheckRelease(ParseOsRelease(c.release));
        EXPECT_EQ(verdict.supported, c.supported) << c.release;
        if (!c.supported) {
            EXPECT_NE(verdict.message.find(c.versionLine), std::string::npos) << verdict.message;
            EXPECT_EQ(verdict.message.rfind("You are attempting to install Korvia Workstation 3.0 on an UNSUPPORTED\n", 0), 0u);
        }
    }
    EXPECT_EQ(korvia::install::CompareVersions("22.04", "22.4"), 0);
    EXPECT_LT(korvia::install::CompareVersions("9", "12"), 0);
}
