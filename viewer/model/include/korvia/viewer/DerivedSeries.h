// The series the viewer derives: echoes, the frames of one multi-frame image, the single frames
// of a mixed series, phases, display sets, fused series, and the MPR and key-image series. All
// but the fused series share the images of the stored series and never delete them.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <vector>

#include "korvia/viewer/SeriesNode.h"

namespace korvia::viewer {

// The texts every split series keeps: where it came from, its number and its name.
class CSplitSeries : public CSeriesNode {
public:
    using CSeriesNode::CSeriesNode;
    int GetSeriesNumber() const override;
    std::string GetDisplayName() const override { return displayName_; }
    void SetSeriesUID(const std::string& uid) override { seriesUID_ = uid; }
    void SetSeriesNumberText(const std::string& text) override { seriesNumber_ = text; }
    void SetDisplayName(const std::string& name) override { displayName_ = name; }
    std::string GetSeriesUID() const override { return seriesUID_; }
    std::string GetSeriesNumberText() const override { return seriesNumber_; }

protected:
    // The source's description (or body part, protocol, "Unknown") plus `suffix`; throws when
    // the source series is gone.
    std::string SourceDisplaySetName(const char* className, const std::string& suffix) const;

private:
    std::string seriesUID_, seriesNumber_, displayName_;
};

class EchoSeries : public CSplitSeries {
public:
    using CSplitSeries::CSplitSeries;
    int GetSeriesType() const override { return SERIES_ECHO; }
    std::string GetDisplaySetName() const override { return SourceDisplaySetName("EchoSeries", " - Echo " + echo_); }
    void SetEchoNumber(const std::string& echo) { echo_ = echo; }
    std::string GetEchoNumber() const { return echo_; }
    void SetFrameOfReferenceUID(const std::string& uid) { frameOfReference_ = uid; }

private:
    std::string frameOfReference_, echo_;
};

class MultiframeSeries : public CSplitSeries {
public:
    using CSplitSeries::CSplitSeries;
    int GetSeriesType() const override { return SERIES_MULTIFRAME; }
    std::string GetDisplaySetName() const override { return SourceDisplaySetName("MultiframeSeries", ""); }
    void SetSOPInstanceUID(const std::string& uid) { sopInstanceUID_ = uid; }
    const std::string& GetSOPInstanceUID() const { return sopInstanceUID_; }
    void SetNumberOfFrames(int frames) { frames_ = frames; }
    // Adds the study's images of the keys "%s.%d" for frames 0 to n - 1.
    void AddFrames(const std::string& sopInstanceUID);

private:
    std::string sopInstanceUID_;
    int frames_ = 0;
};

class SingleframeSeries : public CSplitSeries {
public:
    using CSplitSeries::CSplitSeries;
    int GetSeriesType() const override { return SERIES_SINGLEFRAME; }
    std::string GetDisplaySetName() const override { return SourceDisplaySetName("SingleframeSeries", ""); }
};

class MultiPhaseSeries : public CSplitSeries {
public:
    using CSplitSeries::CSplitSeries;
    int GetSeriesType() const override { return SERIES_MULTIPHASE; }
    std::string GetDisplaySetName() const override {
        return SourceDisplaySetName("MultiPhaseSeries", " - Subseries ");
    }
};

class DisplaySetSeries : public CSeriesNode {
public:
    struct Filter {
        std::string attribute, op, value, valueNumber;
    };
    using CSeriesNode::CSeriesNode;
    int GetSeriesType() const override { return SERIES_DISPLAY_SET; }
    std::string GetDisplayName() const override;
    int GetSeriesNumber() const override;
    std::string GetDisplaySetName() const override { return description_; }

    void SetDisplaySetNumber(const std::string& t) { displaySetNumber_ = t; }
    void SetDescription(const std::string& t) { description_ = t; }
    void SetImageSetNumber(const std::string& t) { imageSetNumber_ = t; }
    const std::string& GetImageSetNumber() const { return imageSetNumber_; }
    void SetLayoutNumber(const std::string& t) { layoutNumber_ = t; }
    void SetDisplaySetFlag(unsigned char f) { flag_ = f; }
    unsigned char GetDisplaySetFlag() const { return flag_; }
    bool AddFilter(const std::string& attribute, const std::string& op, const std::string& value,
                   const std::string& valueNumber);
    const Filter* FirstFilter();
    const Filter* NextFilter();
    CImage* AddImageByKey(const std::string& key);
    // `image` (the study's stored image of that key, found by the caller) added under `key`,
    // the source series kept as AddImageByKey keeps it; null when the key is already there.
    CImage* AddFoundImage(const std::string& key, CImage* image);
    CSeriesNode* GetSourceSeries() const;
    const std::string& GetSourceSeriesUID() const { return sourceSeriesUID_; }

private:
    std::string displaySetNumber_, description_, imageSetNumber_, layoutNumber_;
    unsigned char flag_ = 0;
    std::string sourceSeriesUID_;
    std::vector<Filter> filters_;
    std::size_t cursor_ = 0;
};

class FusionSeries : public CSeriesNode {
public:
    FusionSeries(const std::string& uid, CStudyNode* study);
    ~FusionSeries() override;
    int GetSeriesType() const override { return SERIES_FUSION; }
    std::string GetDisplayName() const override { return "FUSION: " + label_; }
    int GetSeriesNumber() const override { return 0; }
    void RemoveImage(int i) override;
    void RemoveAllImages() override;
    std::string GetDisplaySetName() const override { return GetDisplayName(); }
    void SetSeriesNumberText(const std::string& text) override { seriesNumber_ = text; }
    std::string GetSeriesUID() const override { return seriesUID_; }
    std::string GetSeriesNumberText() const override { return seriesNumber_; }

    void SetLabel(const std::string& label) { label_ = label; }
    void SetSeriesDate(const std::string& t) { seriesDate_ = t; }
    void SetSeriesTime(const std::string& t) { seriesTime_ = t; }
    void SetFrameOfReferenceUID(const std::string& t) { frameOfReference_ = t; }
    void SetLayerSource(int layer, CSeriesNode* source) { layers_[Layer(layer)].source = source; }
    CSeriesNode* GetLayerSource(int layer) const { return layers_[Layer(layer)].source; }
    int GetLayerValue(int layer) const { return layers_[Layer(layer)].value; }
    void SetFirstLayerValue(int value) { layers_[0].value = value; }
    // The new index in that layer, -1 for a null image or a missing layer.
    int AddLayerImage(int layer, CImage* image);
    int GetFirstLayerImageCount() const { return layers_[0].images ? static_cast<int>(layers_[0].images->size()) : 0; }
    bool SwapLayers();
    bool SwapLayerImages();
    CImage* AddFusedImage(const std::string& key, const CImage* source);

private:
    static std::size_t Layer(int layer) { return layer == 0 ? 0 : 1; }
    struct LayerData {
        CSeriesNode* source = nullptr;
        std::unique_ptr<std::vector<CImage*>> images;
        int value = 0;
    };
    void DeleteImages();
    std::string seriesUID_, label_, seriesNumber_, seriesDate_, seriesTime_, frameOfReference_;
    std::array<LayerData, 2> layers_;
};

// The MPR view's series: its images are made by the MPR tool and owned by the series.
class MPRSeries : public CSeriesNode {
public:
    using CSeriesNode::CSeriesNode;
    ~MPRSeries() override;
    int GetSeriesType() const override { return SERIES_MPR; }
    std::string GetDisplayName() const override { return "MPR"; }
    int GetSeriesNumber() const override { return 0; }
    void RemoveAllImages() override;
    std::string GetDisplaySetName() const override { return GetDisplayName(); }
    void SetSeriesNumberText(const std::string& text) override { seriesNumber_ = text; }
    std::string GetSeriesNumberText() const override { return seriesNumber_; }

    // Where the series came from and when it was made (date "YYYYMMDD", time "HHMMSS").
    std::string frameText, displayText, referencedText, creationDate, creationTime;
    CSeriesNode* sourceSeries = nullptr;
    // The series of the study it was stored as, once stored.
    std::string storedSeriesUID;

private:
    std::string seriesNumber_;
};

// The key images one user stored at one time in the key-image store. It owns its images,
// keyed by their key-image identifier, so one SOP instance may be in it more than once.
class KeyImageSeries : public CSeriesNode {
public:
    KeyImageSeries(const std::string& uid, CStudyNode* study);
    ~KeyImageSeries() override;
    int GetSeriesType() const override { return SERIES_KEY_IMAGES; }
    // "KEY IMAGES: <date> by <creator>"
    std::string GetDisplayName() const override;
    // Date and time as one number, saturating.
    int GetSeriesNumber() const override;
    void RemoveAllImages() override;
    std::string GetDisplaySetName() const override { return GetDisplayName(); }

    // The image of the SOP instance from the study's source, or null when the source does not
    // have it; throws KorviaException when the source cannot be asked.
    CImage* AddKeyImage(const std::string& keyImageID, const std::string& sopInstanceUID);
    // Nothing when no image has that identifier.
    void RemoveImage(const std::string& keyImageID);

    std::string date, time;  // "YYYYMMDD", "HHMMSS": when it was stored
    std::string keyImageSeriesUID;
    std::string creator;
};

}  // namespace korvia::viewer
