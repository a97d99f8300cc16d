// A series that a data source stores: its tags from the series query, one image object per
// instance (per frame of a multi-frame instance) from the image query, and the echo, frame and
// phase series split from it while it loads.
#pragma once

#include <string>
#include <vector>

#include "korvia/viewer/SeriesNode.h"

namespace korvia::viewer {

class DICOMSeries : public CSeriesNode {
public:
    DICOMSeries(const std::string& uid, CStudyNode* study);
    ~DICOMSeries() override;

    int GetSeriesType() const override { return SERIES_DICOM; }
    std::string GetDisplayName() const override;
    int GetSeriesNumber() const override;
    void RemoveImage(int i) override;
    void RemoveAllImages() override;
    std::string GetDisplaySetName() const override;
    std::string GetSeriesUID() const override { return seriesUID_; }
    std::string GetSeriesNumberText() const override { return seriesNumber_; }
    CSeriesNode* SeparateMultiphase(bool force) override;

    void LoadSeriesTags();
    void LoadImages();
    void LoadDICOMImage(const std::string& sopInstanceUID);
    void LoadSingleImage(DSXHeader* header, std::vector<std::string>& echoes, std::vector<std::string>& frames,
                         bool separate);
    void SeparateMREchos(DSXHeader* header, const std::string& sopInstanceUID, std::vector<std::string>& echoes);
    void SeparateMultiframes(DSXHeader* header, const std::string& sopInstanceUID, int frames,
                             std::vector<std::string>& derived);

    std::string GetSeriesDate() const { return seriesDate_; }
    std::string GetSeriesTime() const { return seriesTime_; }
    std::string GetProtocolName() const { return protocolName_; }
    std::string GetSeriesDescription() const { return seriesDescription_; }
    std::string GetBodyPartExamined() const { return bodyPart_; }
    std::string GetLaterality() const { return laterality_; }
    std::string GetFrameOfReferenceUID() const { return frameOfReference_; }
    bool IsMultiframe() const { return multiframe_; }

private:
    // A source's name from its configuration manager; empty without one.
    std::string SourceName() const;
    void DeleteImages();

    std::string seriesUID_, seriesNumber_, seriesDate_, seriesTime_, protocolName_, seriesDescription_, bodyPart_;
    std::string fifthText_, laterality_, frameOfReference_;
    bool multiframe_ = false;
};

}  // namespace korvia::viewer
