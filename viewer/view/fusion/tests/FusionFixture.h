// A study of synthetic stored series for the fusion tests: parallel 8-bit or 16-bit slices with
// their geometry set, owned by the fixture (the study owns the series nodes).
#pragma once

#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvia/dsx/FakeDSXSource.h"
#include "korvia/viewer/DerivedSeries.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/StudyNode.h"
#include "korvia/viewer/StudyRootTags.h"
#include "korvia/viewer/Tree.h"

namespace korvia::viewer::fusion::test {

// A plain series with fixed answers, whose display names are simply its modality.
struct StoredSeries : CSeriesNode {
    using CSeriesNode::CSeriesNode;
    // This type keeps the series out of FusedCount.
    int GetSeriesType() const override { return SERIES_DICOM; }
    std::string GetDisplayName() const override { return GetModality(); }
    int GetSeriesNumber() const override { return 1; }
    std::string GetDisplaySetName() const override { return GetModality(); }
};

struct SeriesSpec {
    std::string modality = "CT";
    // Slices are square: size is used for both rows and columns.
    int count = 3, size = 8;
    double spacing = 1.0, gap = 2.0, z0 = 0;
    float thickness = 2.0f;
    CVector origin{0.0, 0.0, 0.0};
    // Keep these perpendicular unit vectors; Add multiplies their cross product by the slice
    // offset, so other lengths would change the gap.
    CVector row{1.0, 0.0, 0.0}, column{0.0, 1.0, 0.0};
    // value of (column, row, slice); null: 0
    std::function<int(int, int, int)> value;
};

struct FusionStudy {
    std::vector<std::unique_ptr<CImage>> images;  // outlive the tree
    // Declared before the factory, which is constructed from it.
    korvia::dsx::FakeDSXSource dataSource;
    korvia::dsx::FakeDSXFactory factory{dataSource};
    CTree tree;
    CStudyNode* study = nullptr;
    int made = 0;

    FusionStudy() {
        StudyRootTags srt;
        srt.StudyInstanceUID = "1.2";
        srt.PatientID = "P1";
        srt.Factory = &factory;
        study = tree.AddNewStudy(&srt, &factory, false, true, false);
    }
    // Builds one series and its slices and hands it to the study, returning a pointer that the
    // caller does not own.
    CSeriesNode* Add(const SeriesSpec& s) {
        const std::string uid = "1.2." + std::to_string(study->GetSeriesCount() + 1);
        auto* series = new StoredSeries(uid, study);
        series->SetModality(s.modality);
        const CVector normal = s.row.Cross(s.column);
        for (int k = 0; k < s.count; ++k) {
            auto image = std::make_unique<CImage>(uid + "." + std::to_string(k + 1), nullptr, 0, nullptr);
            image->modality = s.modality;
            image->studyInstanceUID = "1.2", image->seriesInstanceUID = uid;
            image->studyID = "7", image->studyDate = image->contentDate = "20240305";
            image->seriesNumber = std::to_string(study->GetSeriesCount() + 1);
            image->frameOfReferenceUID = "1.2.9";
            image->rows = image->columns = s.size;
            image->samplesPerPixel = 1, image->photometric = "MONOCHROME2";
            image->bitsAllocated = 16, image->bitsStored = 12, image->highBit = 11;
            image->rowSpacing = image->columnSpacing = s.spacing;
            image->rowDirection = s.row, image->columnDirection = s.column;
            // With the defaults, the slices lie at z = 0, 2 and 4.
            image->imagePosition = s.origin + normal * (s.z0 + k * s.gap);
            image->sliceThickness = s.thickness;
            // Rescaled values 0 to 255 pass through this window unchanged, so a test can work out
            // expected greys directly from the values it supplies.
            image->windowWidth = 256, image->windowCentre = 128;
            // Two bytes a pixel, matching bitsAllocated above; RenderToGrey reads them back in the
            // same byte order.
            std::vector<std::uint16_t> px(static_cast<std::size_t>(s.size) * s.size);
            for (int y = 0; y < s.size; ++y)
                for (int x = 0; x < s.size; ++x) px[static_cast<std::size_t>(y) * s.size + x] = static_cast<std::uint16_t>(s.value ? s.value(x, y, k) : 0);
            unsigned char** buffer = CImage::GetPixelDataAddress(image.get());
            *buffer = new unsigned char[px.size() * 2];
            std::memcpy(*buffer, px.data(), px.size() * 2);
            // The series gets a raw pointer. It stays good after the move below, since moving a
            // unique_ptr leaves the image where it is.
            series->AddImage(image->sopInstanceUID, image.get());
            images.push_back(std::move(image));
        }
        study->AddSeries(series);
        return series;
    }
    // The fused series number i, counted from 0 over the fused series alone in study order; null
    // when there are not that many.
    FusionSeries* Fused(int i = 0) const {
        int seen = 0;
        for (int k = 0; k < study->GetSeriesCount(); ++k)
            if (auto* f = dynamic_cast<FusionSeries*>(study->GetSeries(k)); f && seen++ == i) return f;
        return nullptr;
    }
    int FusedCount() const {
        int n = 0;
        // Counts by the reported type, where Fused goes by the class; each match adds 1.
        for (int k = 0; k < study->GetSeriesCount(); ++k) n += study->GetSeries(k)->GetSeriesType() == CSeriesNode::SERIES_FUSION;
        return n;
    }
};

}  // namespace korvia::viewer::fusion::test
