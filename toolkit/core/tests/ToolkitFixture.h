// A fresh folder as working directory and a caller configuration for each toolkit test.
#pragma once

#include "Config.h"
#include "StandardSyntaxes.h"
#include "dicora/BuiltinTables.h"
#include "dicora/dicora.h"
#include "korvia/test/TempRoot.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

namespace dicora::test {

inline DkConfigRecord g_record;
inline const char* g_version = DK_VERSION_TEXT;
inline std::string g_logPath;
inline std::string g_msgInfoPath;
inline bool g_standardSyntaxes = false; // fill the transfer syntax UIDs and an implementation identity

// The message-information file the build copies beside the other toolkit data.
inline const char* msgInfoPath() {
    const char* dir = std::getenv("KORVIA_INSTALL_DIR");
    g_msgInfoPath = std::string(dir ? dir : ".") + "/share/korvia/dicora/dicora3.msg";
    return g_msgInfoPath.c_str();
}

// Defaults, the compiled-in service table, and a log file in the test's folder.
inline DkConfigRecord* testConfiguration() {
    DKI_SetConfigDefaults(&g_record);
    DicoraBuiltinServices(&g_record);
    g_record.version = g_version;
    g_record.LOG_FILE = g_logPath.c_str();
    // whole lines in one record, so tests can find a message in the file
    g_record.LOG_FILE_LINE_LENGTH = 254;
    g_record.MSG_INFO_FILE = msgInfoPath();
    if (g_standardSyntaxes) DKI_SetStandardSyntaxUIDs(&g_record);
    for (int i = 0; i < 2; ++i) g_record.logDestination[i] = DK_LOG_DEST_FILE;
    return &g_record;
}

inline std::string readFile(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeFile(const std::filesystem::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

class ToolkitTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = std::filesystem::current_path();
        std::filesystem::current_path(root_.path());
        g_logPath = (root_.path() / "quenwick.log").string();
        g_version = DK_VERSION_TEXT;
        g_standardSyntaxes = false;
        unsetenv("QUENWICK_INI");
        DK_Set_QuenwickINI(nullptr);
    }
    void TearDown() override {
        DK_Library_Release();
        std::filesystem::current_path(previous_);
    }
    // Starts with the test configuration and the compiled-in dictionary.
    void start() {
        ASSERT_EQ(DK_Library_Initialization(testConfiguration, DicoraBuiltinDictionary, nullptr),
                  DK_NORMAL_COMPLETION);
    }
    const std::filesystem::path& dir() const { return root_.path(); }

    korvia::test::TempRoot root_;
    std::filesystem::path previous_;
};

} // namespace dicora::test
