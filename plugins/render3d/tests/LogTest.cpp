// The renderer log: off by default, one banner per load, one line per record.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <thread>

#include "RendererLog.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/test/TempRoot.h"

using namespace korvia;
using namespace korvia::render3d;

namespace {

// Checks when CKorviaD3DLog opens its file, which folder it takes and what it writes, using
// settings stored under one registry key in a temporary root. Each test stores the settings first
// and builds the log afterwards, because the path is expected to be settled by then. An empty path
// means that logging is off.
platform::RegistryKey Settings() {
    return *platform::RegistryKey::Create(platform::Hive::LocalMachine, "Software\\Korvia Medical\\Korvia\\Settings");
}

// Binary mode keeps the carriage returns, which the record checks depend on.
std::string Slurp(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::stringstream s;
    s << in.rdbuf();
    return s.str();
}

}  // namespace

TEST(Render3DRendererLog, OffUnlessTheDwordIsSet) {
    test::TempRoot root;
    std::string folder = root.path().string() + "/";
    {
        CKorviaD3DLog log;  // no value at all
        EXPECT_TRUE(log.Path().empty());
    }
    auto key = Settings();
    key.SetString("Log Dir", folder);
    // The unary plus turns each lambda into a plain function pointer; without it the three closure
    // types could not share one list. A zero, a string "1" and a binary 1 must all leave logging
    // off.
    for (auto set : {+[](platform::RegistryKey& k) { k.SetDword("D3D Logging", 0); },
                     +[](platform::RegistryKey& k) { k.SetString("D3D Logging", "1"); },
                     +[](platform::RegistryKey& k) { k.SetBinary("D3D Logging", std::string("\x01\0\0\0", 4)); }}) {
        set(key);
        CKorviaD3DLog log;
        EXPECT_TRUE(log.Path().empty());
    }
    EXPECT_FALSE(std::filesystem::exists(folder + "KorviaD3D.log"));
}

TEST(Render3DRendererLog, WritesTheBannerAndWholeRecords) {
    test::TempRoot root;
    std::string folder = root.path().string() + "/";
    auto key = Settings();
    key.SetDword("D3D Logging", 1);
    key.SetString("Log Dir", std::string(300, 'x'));  // too long: Install Dir takes over
    key.SetString("Install Dir", folder);
    CKorviaD3DLog log;
    ASSERT_EQ(log.Path(), folder + "KorviaD3D.log");
    // Two threads write 50 records each through the same log, so a record that is not written as a
    // whole would break a line below.
    std::thread a([&] {
        for (int i = 0; i < 50; ++i) log.LogError("Cann't SetTexture!", -2005530516, "KorviaD3DRender", 623);
    });
    for (int i = 0; i < 50; ++i) log.LogError("other", 5, "KorviaVolumeData", 904);
    // The file is read only after the second thread has finished.
    a.join();
    std::string text = Slurp(log.Path());
    EXPECT_EQ(text.rfind("\r\n\r\n\r\n\r\n [Start]\r\n\r\n", 0), 0u);
    // Eleven characters are skipped: the seven of "[Start]" and two line ends.
    std::istringstream lines(text.substr(text.find("[Start]") + 11));
    std::string line;
    int records = 0;
    while (std::getline(lines, line)) {
        if (line.empty()) continue;
        ++records;
        ASSERT_EQ(line.back(), '\r');
        EXPECT_EQ(line.rfind("PID[", 0), 0u);
        EXPECT_NE(line.find("]\t ["), std::string::npos);
        // Ending the pattern with the carriage return proves that nothing follows the record on
        // its line.
        bool first = line.find("\t[Error]\tCann't SetTexture!,\t-2005530516,\tKorviaD3DRender[623]\r") != std::string::npos;
        bool second = line.find("\t[Error]\tother,\t5,\tKorviaVolumeData[904]\r") != std::string::npos;
        EXPECT_TRUE(first || second) << line;
    }
    EXPECT_EQ(records, 100);
}
