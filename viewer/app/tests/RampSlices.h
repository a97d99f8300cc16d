// Test studies of 64 x 64 slices on a test index. Each slice's greys run across the columns or
// down the rows, so a picture on screen tells which slice it is.
#pragma once

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "IndexSupport.h"
#include "korvia/studyindex/DatabaseUpdater.h"

namespace korvia::test {

struct RampSlice {
    std::string study, series;  // UIDs; the image's is "<series>.<instance>"
    int seriesNumber = 1, instance = 1;
    bool across = true;
    // the object's other attributes (class, modality, patient, window …), as dump2dcm lines
    std::string attributes;
    std::string date = "20240405";  // the study's
};

// `slice` written to `file` by dump2dcm: 16-bit values 0, 32 … 2016 across the columns or down
// the rows, 0.5 mm pixels, the slice `instance - 1` mm along the normal.
inline void WriteRampSlice(const std::filesystem::path& file, const RampSlice& slice) {
    std::ostringstream pixels;
    for (int y = 0; y < 64; ++y)
        for (int x = 0; x < 64; ++x) {
            char hex[8];
            std::snprintf(hex, sizeof hex, "%04x", (slice.across ? x : y) * 32);
            pixels << (y || x ? "\\" : "") << hex;
        }
    std::filesystem::path dump = file;
    dump += ".txt";
    std::ofstream(dump) << slice.attributes << "(0008,0018) UI [" << slice.series << "." << slice.instance << "]\n"
                        << "(0008,0020) DA [" << slice.date << "]\n"
                        << "(0020,000d) UI [" << slice.study << "]\n(0020,000e) UI [" << slice.series << "]\n"
                        << "(0020,0011) IS [" << slice.seriesNumber << "]\n(0020,0013) IS [" << slice.instance << "]\n"
                        << "(0020,0032) DS [0\\0\\" << slice.instance - 1 << "]\n(0020,0037) DS [1\\0\\0\\0\\1\\0]\n"
                        << "(0020,0052) UI [" << slice.study << ".9]\n"
                        << "(0028,0002) US 1\n(0028,0004) CS [MONOCHROME2]\n(0028,0010) US 64\n(0028,0011) US 64\n"
                        << "(0028,0030) DS [0.5\\0.5]\n"
                        << "(0028,0100) US 16\n(0028,0101) US 12\n(0028,0102) US 11\n(0028,0103) US 0\n"
                        << "(7fe0,0010) OW " << pixels.str() << "\n";
    ASSERT_EQ(studyindex::test::RunProgram({"/usr/bin/dump2dcm", "--quiet", "--line", "30000", dump.string(), file.string()}), 0)
        << file;
    std::filesystem::remove(dump);
}

// Each slice stored as <store>/<study>/<series>/<series>.<instance>.dcm and indexed.
inline void StoreRampSlices(studyindex::test::IndexRoot& index, const std::vector<RampSlice>& slices) {
    studyindex::test::Toolkit toolkit;
    studyindex::DatabaseUpdater updater(index.context, index.connection);
    for (const RampSlice& slice : slices) {
        const std::filesystem::path folder = index.store / slice.study / slice.series;
        std::filesystem::create_directories(folder);
        const std::filesystem::path file = folder / (slice.series + "." + std::to_string(slice.instance) + ".dcm");
        WriteRampSlice(file, slice);
        if (::testing::Test::HasFatalFailure()) return;
        ASSERT_TRUE(updater.UpdateDatabase(file.string(), toolkit.app, true)) << file << "\n" << index.DbLog();
    }
}

}  // namespace korvia::test
