// A fresh data root and working folder per test, the toolkit's data files in that folder, and the
// toolkit released afterwards.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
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
#include "korvia/test/ToolkitFiles.h"

namespace korvia::objects::test {

namespace fs = std::filesystem;

// A file that cannot be opened gives an empty string, the same as an empty file, so callers cannot
// tell the two apart.
inline std::string readText(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Replaces an existing file. The temporary stream is flushed and closed at the end of the
// statement, so a tool or library started next reads the complete text.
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
    // With exec the tool takes the shell's place, so the process waited for below is the tool
    // itself.
    std::string line = "exec";
    // Single quotes keep blanks, backslashes and brackets from the shell: {"dcmdump", "a b"}
    // becomes exec 'dcmdump' 'a b'. No argument, nor the output path, may contain a single quote
    // itself.
    for (const std::string& a : args) line += " '" + a + "'";
    // The order matters: standard output is redirected first, so 2>&1 sends error text to that
    // same place.
    line += output.empty() ? " >/dev/null 2>&1" : " >'" + output.string() + "' 2>&1";
    command[2] = line;
    platform::StartOptions options;
    options.arguments = command;
    auto process = platform::Process::Start(options);
    // -1 covers both a tool that did not start and one that left no exit code; makeFile and
    // dcmdump just compare with 0.
    if (!process) return -1;
    auto code = process->Wait();
    return code ? *code : -1;
}

class ObjectsTest : public ::testing::Test {
protected:
    void SetUp() override {
        previous_ = fs::current_path();
        folder_ = root_.path() / "work";
        korvia::test::CopyToolkitFiles(folder_);
    }
    void TearDown() override {
        // Runs after the test body's local libraries are destroyed, but before the fixture's own
        // members are.
        DK_Library_Release();
        fs::current_path(previous_);
    }
    // Returns void because ASSERT_TRUE needs it. A failure leaves this helper, not the calling
    // test body; when called from SetUp, gtest then skips the body.
    void start(CDICOMLibrary& library, const char* title = "KORVIA_TEST") {
        ASSERT_TRUE(library.Initialize(folder_.c_str(), title)) << dicomLog();
    }
    std::string dicomLog() {
        std::string all;
        // Joins the files lying directly in a folder named "log" at any depth below the root. The
        // iteration order is unspecified, so search the result for a text and do not rely on the
        // order of entries.
        for (auto& entry : fs::recursive_directory_iterator(root_.path()))
            if (entry.path().parent_path().filename() == "log" && entry.path().filename() != "quenwick.log")
                all += readText(entry.path());
        return all;
    }
    fs::path path(const std::string& name) const { return folder_ / name; }

    korvia::test::TempRoot root_;
    fs::path previous_;
    fs::path folder_;
};

}  // namespace korvia::objects::test

namespace korvia::objects::test {

// A small CT image as a dcmtk dump: `rows` x `rows` pixels of `bitsAllocated` bits, `bitsStored` of them used.
inline std::string imageDump(int rows = 8, int bitsAllocated = 16, int bitsStored = 12,
                             const std::string& instance = "1.2.826.0.1.3680043.2.1.4711.1",
                             const std::string& photometric = "MONOCHROME2") {
    std::string dump =
        "(0008,0008) CS [ORIGINAL\\PRIMARY\\AXIAL]\n"
        "(0008,0016) UI =CTImageStorage\n"
        "(0008,0018) UI [" + instance + "]\n"
        "(0008,0020) DA [20080131]\n"
        "(0008,0030) TM [123456.78]\n"
        "(0008,0060) CS [CT]\n"
        "(0010,0010) PN [LAST^FIRST^M^^]\n"
        "(0010,0020) LO [PID-1]\n"
        "(0020,000d) UI [1.2.826.0.1.3680043.2.1.4711]\n"
        "(0020,000e) UI [1.2.826.0.1.3680043.2.1.4711.0]\n"
        "(0028,0002) US 1\n"
        "(0028,0004) CS [" + photometric + "]\n"
        "(0028,0010) US " + std::to_string(rows) + "\n"
        "(0028,0011) US " + std::to_string(rows) + "\n"
        "(0028,0100) US " + std::to_string(bitsAllocated) + "\n"
        "(0028,0101) US " + std::to_string(bitsStored) + "\n"
        "(0028,0102) US " + std::to_string(bitsStored - 1) + "\n"
        "(0028,0103) US 0\n";
    std::string pixels;
    char hex[8];
    for (int i = 0; i < rows * rows; ++i) {
        // A repeating ramp, capped at 8 bits so that it fits the two-digit form too. With 12 bits
        // stored it wraps at 256: pixel 85 is 255 and pixel 86 is 2. With 4 bits stored it wraps
        // at 16.
        int value = (i * 3) % (1 << std::min(bitsStored, 8));
        std::snprintf(hex, sizeof hex, bitsAllocated == 8 ? "%02x" : "%04x", value);
        // The backslash separates values in a dump, so none may stand before the first.
        if (i) pixels += '\\';
        pixels += hex;
    }
    dump += std::string("(7fe0,0010) ") + (bitsAllocated == 8 ? "OB " : "OW ") + pixels + "\n";
    return dump;
}

// Writes the dump as a DICOM file with dump2dcm and the given output options (+ti, +tb, -F ...).
inline bool makeFile(const fs::path& file, const std::string& dump, std::vector<std::string> options = {}) {
    fs::path text = file.string() + ".txt";
    writeText(text, dump);
    // The pixel data is a single line of five characters per 16-bit pixel, so the line limit is
    // raised; 1000000 is enough for about 447 rows and columns.
    std::vector<std::string> args = {"dump2dcm", "+l", "1000000"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(text.string());
    args.push_back(file.string());
    return runTool(args) == 0;
}

// dcmdump's listing of a file, empty when dcmdump refuses it.
inline std::string dcmdump(const fs::path& file, std::vector<std::string> options = {}) {
    fs::path out = file.string() + ".dump";
    std::vector<std::string> args = {"dcmdump"};
    args.insert(args.end(), options.begin(), options.end());
    args.push_back(file.string());
    // On failure the tool's messages stay in the .dump file, where they can be read, and are not
    // returned as a listing.
    if (runTool(args, out) != 0) return {};
    return readText(out);
}

}  // namespace korvia::objects::test
