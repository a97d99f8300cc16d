// A fresh data root and working folder per test, the toolkit's data files in that folder, and the
// toolkit released afterwards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "korvia/objects/DICOMLibrary.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/platform/Process.h"
#include "korvia/test/TempRoot.h"

namespace korvia::objects::test {

namespace fs = std::filesystem;

inline std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

inline void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

inline bool haveTool(const char* name) {
    for (const char* dir : {"/usr/bin/", "/usr/local/bin/", "/bin/"})
        if (access((std::string(dir) + name).c_str(), X_OK) == 0) return true;
    return false;
}

// Runs a tool to its end; its exit code (output to `output` when given, else discarded).
inline int runTool(std::vector<std::string> args, const fs::path& output = {}) {
    std::vector<std::string> command = {"/bin/sh", "-c", ""};
    std::string line = "exec";
    for (const std::string& a : args) line += " '" + a + "'";
    line += output.empty() ? " >/dev/null 2>&1" : " >'" + output.string() + "' 2>&1";
    command[2] = line;
    platform::StartOptions options;
    options.arguments = command;
    auto process = platform::Process::Start(options);
    if (!process) return -1;
    auto code = process->Wait();
    return code ? *code : -1;
}

class ObjectsTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = fs::current_path();
        folder_ = root_.path() / "work";
        fs::create_directories(folder_);
        fs::path data = platform::ShareDir() / "dicora";
        for (const char* file : {"dicora3.msg", "SyntaxLists.ini"})
            fs::copy_file(data / file, folder_ / file, fs::copy_options::overwrite_existing);
    }
    void TearDown() override {
        DK_Library_Release();
        fs::current_path(previous_);
    }
    void start(CDICOMLibrary& library, const char* title = "KORVIA_TEST") {
        ASSERT_TRUE(library.Initialize(folder_.c_str(), title)) << dicomLog();
    }
    std::string dicomLog() {
        std::string all;
        for (auto& entry : fs::recursive_directory_iterator(root_.path()))
            if (entry.path().extension() == ".log" || entry.path().filename().string().find("DICOM") != std::string::npos)
                all += readText(entry.path());
        return all;
    }
    fs::path path(const std::string& name) const { return folder_ / name; }

    korvia::test::TempRoot root_;
    fs::path previous_;
    fs::path folder_;
};

}  // namespace korvia::objects::test
