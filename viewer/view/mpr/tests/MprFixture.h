// Synthetic slices for the reformatting tests: axial 16-bit images with their geometry set and
// pixels made by a function of (column, row, slice).
#pragma once

#include <array>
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
#include "korvia/viewer/mpr/MprStack.h"
#include "korvia/viewer/mpr/MprTool.h"
#include "korvia/viewer/tools/MprLine.h"

namespace korvia::viewer::mpr::test {

// The defaults describe an axial CT slice that PrepareStack accepts; a test changes just the
// fields its case is about.
struct SliceSpec {
    double z = 0;
    std::string instance, time;
    std::string modality = "CT", description;
    int columns = 8, rows = 8, bitsAllocated = 16, bitsStored = 12, pixelRepresentation = 0;
    double spacing = 1.0;
    float thickness = 2.0f, slope = 1.0f, intercept = 0.0f;
    CVector row{1.0, 0.0, 0.0}, column{0.0, 1.0, 0.0};
};

inline std::unique_ptr<CImage> MakeSlice(const SliceSpec& s, int index,
                                         const std::function<int(int x, int y, int k)>& value = nullptr) {
    auto image = std::make_unique<CImage>("1.2.3." + std::to_string(index + 1), nullptr, 0, nullptr);
    image->modality = s.modality;
    image->seriesDescription = s.description;
    image->seriesInstanceUID = "1.2.3";
    image->seriesNumber = "1";
    image->instanceNumber = s.instance.empty() ? std::to_string(index + 1) : s.instance;
    image->acquisitionTime = s.time;
    image->rows = s.rows, image->columns = s.columns;
    image->bitsAllocated = s.bitsAllocated, image->bitsStored = s.bitsStored, image->highBit = s.bitsStored - 1;
    image->pixelRepresentation = s.pixelRepresentation;
    image->rowSpacing = image->columnSpacing = s.spacing;
    image->rowDirection = s.row, image->columnDirection = s.column;
    image->imagePosition = CVector(0.0, 0.0, s.z);
    image->sliceLocation = static_cast<float>(s.z);
    image->sliceThickness = s.thickness;
    image->rescaleSlope = s.slope, image->rescaleIntercept = s.intercept;
    image->frameOfReferenceUID = "1.2.3.9";
    // Two bytes a pixel whatever bitsAllocated says: an 8-bit spec changes the header fields, not
    // the buffer.
    std::vector<std::uint16_t> px(static_cast<std::size_t>(s.rows) * s.columns);
    for (int y = 0; y < s.rows; ++y)
        for (int x = 0; x < s.columns; ++x) px[y * s.columns + x] = static_cast<std::uint16_t>(value ? value(x, y, index) : 0);
    // This is the address of the image's own pixel pointer, so the new buffer is installed by
    // writing through it.
    unsigned char** buffer = CImage::GetPixelDataAddress(image.get());
    *buffer = new unsigned char[px.size() * 2];
    std::memcpy(*buffer, px.data(), px.size() * 2);
    return image;
}

// The plane name, as the viewer's overlay computes it.
inline void Label(CImage& image) {
    std::array<std::string, 4> labels;
    // Cleared first so that the name comes from the image's present directions, not from an
    // earlier call; the four labels are thrown away.
    image.planeName.clear();
    image.GetOrientationLabel(0, 0, 0, labels);
}

// The warn hook copies the pointer, so the vector must outlive the hooks; with null the warnings
// are dropped. loadPixels just reports success because MakeSlice has already filled the pixels.
inline StackHooks TestHooks(std::vector<std::string>* warnings = nullptr) {
    StackHooks hooks;
    hooks.loadAttributes = Label;
    hooks.loadPixels = [](const std::vector<CImage*>&) { return true; };
    hooks.warn = [warnings](const std::string& text) {
        if (warnings) warnings->push_back(text);
    };
    return hooks;
}

// images borrows what owned holds, index for index. The pointers stay good while the vectors grow
// or the Series is moved, but not once the images are destroyed.
struct Series {
    std::vector<std::unique_ptr<CImage>> owned;
    std::vector<CImage*> images;
    CImage* Add(std::unique_ptr<CImage> image) {
        owned.push_back(std::move(image));
        images.push_back(owned.back().get());
        return images.back();
    }
};

// A study with a stored series of slices and the MPR series of a line drawn on one of them.
struct Reformatted {
    struct Source : CSeriesNode {
        using CSeriesNode::CSeriesNode;
        int GetSeriesType() const override { return SERIES_DICOM; }
        std::string GetDisplayName() const override { return "s"; }
        int GetSeriesNumber() const override { return 1; }
        std::string GetDisplaySetName() const override { return "s"; }
    };
    // Declared before the factory, which is built from it. Members are destroyed in reverse order,
    // so line and engine go before the series, source and slices.
    korvia::dsx::FakeDSXSource dataSource;
    korvia::dsx::FakeDSXFactory factory{dataSource};
    CTree tree;
    CStudyNode* study = nullptr;
    Series slices;
    std::unique_ptr<Source> source;
    std::unique_ptr<MPRSeries> series;
    std::unique_ptr<MprToolEngine> engine;
    tools::CMPRTool line{nullptr};

    // Slices of `spec` at z = 2 mm apart, their values from `value`; the line from a to b on slice `on`.
    bool Make(SliceSpec spec, int count, const std::function<int(int, int, int)>& value, POINT a, POINT b, int on) {
        StudyRootTags srt;
        srt.StudyInstanceUID = "1.2";
        srt.PatientID = "P1";
        srt.Factory = &factory;
        study = tree.AddNewStudy(&srt, &factory, false, true, false);
        source = std::make_unique<Source>("1.2.3", study);
        for (int k = 0; k < count; ++k) {
            // Overrides any z in the spec: ten slices lie at 0 to 18 mm.
            spec.z = 2.0 * k;
            CImage* image = slices.Add(MakeSlice(spec, k, value));
            image->studyInstanceUID = "1.2", image->patientID = "P1", image->patientsName = "Mpr^Test";
            image->sopClassUID = "1.2.840.10008.5.1.4.1.1.2", image->photometric = "MONOCHROME2";
            image->windowWidth = 400, image->windowCentre = 40;
            // slices keeps ownership of the image. A refusal ends Make before series exists, so
            // the destructor has to test for null.
            if (!source->AddImage(image->sopInstanceUID, image)) return false;
        }
        series = std::make_unique<MPRSeries>("1.2.3.77", study);
        series->frameText = "MPR 1 | CHEST";
        series->creationDate = "20261218", series->creationTime = "000001";
        series->sourceSeries = source.get();
        MprToolEngine::Hooks hooks;
        hooks.stack = TestHooks();
        engine = std::make_unique<MprToolEngine>(hooks);
        line.SetTransformFrom(*slices.images[static_cast<std::size_t>(on)]);
        line.start = a, line.end = b;
        // Generate runs last, once the source series, transform and end points are set; on failure
        // the tests print line.errorText.
        return engine->Generate(line, *series);
    }
    // Runs before the members are destroyed: the line's state is dropped while the engine still
    // exists, and both nodes are emptied while the images in slices are still alive.
    ~Reformatted() {
        line.engineState.reset();
        if (series) series->RemoveAllImages();
        if (source) source->RemoveAllImages();
    }
};

}  // namespace korvia::viewer::mpr::test
