// A curve configuration of two VOI curves ("Soft", "Plain"), shared by the curve picker's tests.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include "korvia/platform/KeyStore.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/viewer/Image.h"

namespace korvia::test {

// Written into `install` and named in the settings: read by every image made after it is set.
inline void WriteTwoVoiCurves(const std::filesystem::path& install) {
    std::ofstream(install / "curves.xml")
        << "<?xml version=\"1.0\"?>\n<GreyscalePipeline>"
           "<Modality><LUT><Curve name=\"M\"><CurveType>DICOMModality</CurveType></Curve></LUT></Modality>"
           "<VOI><LUT><Curve name=\"Soft\"><CurveType>DICOMVOI</CurveType></Curve>"
           "<Curve name=\"Plain\"><CurveType>Identity</CurveType></Curve></LUT></VOI>"
           "<Presentation><LUT><Curve name=\"I\"><CurveType>Identity</CurveType></Curve></LUT></Presentation>"
           "</GreyscalePipeline>\n";
    auto settings = platform::RegistryKey::Create(platform::Hive::LocalMachine, sitebase::kSettingsKey);
    ASSERT_TRUE(settings);
    ASSERT_FALSE(settings->SetString("Greyscale Configuration File Name", "curves.xml"));
    viewer::CImage::ResetGreyscaleConfiguration();
}

}  // namespace korvia::test
