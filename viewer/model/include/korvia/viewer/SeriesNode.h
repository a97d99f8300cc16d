// The node of one series in a study, whatever its kind: its images in display order and by key,
// its display states (series settings) and the phase separation of repeated acquisitions.
// Series nodes and settings are used on the user-interface thread only.
#pragma once

#include <array>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "korvia/dsx/DSXObjectFactory.h"
#include "korvia/viewer/ImageAttributes.h"
#include "korvia/viewer/contracts/Ids.h"

namespace korvia::viewer {

class CImage;
class CSeriesNode;
class CStudyNode;

// An object of the 3-D view attached to settings; owned by the settings.
class CSeriesHelper {
public:
    virtual ~CSeriesHelper() = default;
    // A display whose picture the helper draws (a volume) for printing, export and copying: that
    // picture at width x height, 32-bit rows bottom first; false when the images are drawn as usual.
    virtual bool DrawPicture(std::vector<unsigned char>& /*bits*/, int /*width*/, int /*height*/) { return false; }
};

class DisplayView;

// What the drawing reads of the series view that shows a settings object.
struct ViewDrawValues {
    int showShutters = 1;
    std::string wantedRowLabel, wantedColumnLabel;  // empty: the image as stored
    // Subtraction: the mask's view and image, the landmark percent, frames averaged beyond the
    // live one, reverse subtraction. The views are not owned.
    DisplayView* maskView = nullptr;
    int maskImageIndex = 0;
    int landmarkPercent = 0;
    int extraFrames = 0;
    int reverse = 0;
    DisplayView* liveView = nullptr;
};

class CSeriesSettings {
public:
    static constexpr int kTileRows = 4, kTileColumns = 8, kTiles = kTileRows * kTileColumns;

    explicit CSeriesSettings(CSeriesNode* series);
    CSeriesSettings(const CSeriesSettings& source);
    CSeriesSettings& operator=(const CSeriesSettings&) = delete;
    ~CSeriesSettings();
    void CopyFrom(const CSeriesSettings& source);
    // The content a new copy of `source` would have (CSeriesNode::AddCopySeriesSettings), this
    // object keeping its UID and series.
    void ResetFrom(const CSeriesSettings& source);

    const std::string& GetUID() const { return uid; }
    void SetUID(const std::string& text) { uid = text; }
    // Entry i of the per-image attributes, created (and the array grown) when missing.
    CImageAttributes* GetImageAttributes(int i);
    bool RemoveImageAttributesAt(int i);
    std::vector<CImageAttributes*>* GetImageAttributesArray() { return attributes.get(); }
    void SetImageAttributesArray(std::unique_ptr<std::vector<CImageAttributes*>> array);
    int GetPatientIndex() const;
    int GetStudyIndex() const;
    int GetSeriesIndex() const;
    void ReleaseHelper();

    std::string uid;
    int value1 = 0;
    CSeriesNode* series = nullptr;
    int selected = 0;
    int imagesMarked = 0;
    std::array<CImage*, kTiles> tileImages{};
    std::array<CImageAttributes*, kTiles> tileAttributes{};
    int firstImage = 0;
    int currentImage = 0;
    int currentTileRow = 0, currentTileColumn = 0;
    int empty = 1;
    // Set by a series window for settings that no pane of it shows (marked-image counts skip them).
    int shownNowhere = 0;
    int value2 = 1;
    std::vector<int> array1, array2;
    int referenceLinesValid = 0;
    int tileRows = 1, tileColumns = 1;
    float windowWidth = 0, windowCentre = 0;
    int defaultWindowLevel = 1;
    float curveParameter = 4.0f, curveParameter2 = 0;
    std::string text1;
    float float1 = 0, float2 = 0;
    float zoom = 1.0f;
    int panX = 0, panY = 0;
    int flipX = 1, flipY = 1, rotation = 1;
    int overlayTextMode = 1;
    int toggle = 1;
    int invertedDisplay = 0;
    int value3 = 0;
    int zoomMode = 0;
    int presetCommand = ids::kAutoPreset;
    int imageOrderCommand = ids::kOrderFirst;
    std::string modality;
    int value4 = 0, cineValue = 0, value6 = 0, copyAlways = 0;
    int subtraction1 = 0, subtraction2 = 0, subtraction3 = 0;
    int subtractionFlag = 1;
    float shiftX = 0, shiftY = 0;
    int tileAttributesOwned = 0;
    std::string text2, text3;
    int volumeMode = 0;
    CSeriesHelper* helper = nullptr;
    ViewDrawValues view;

private:
    void CopyFields(const CSeriesSettings& source, bool construct);
    void ReleaseAttributes();
    // The helper a copy was made with: the source display's, drawn with but never deleted here.
    const CSeriesHelper* borrowedHelper_ = nullptr;
    std::unique_ptr<std::vector<CImageAttributes*>> attributes;
};

class CSeriesNode {
public:
    enum SeriesType {
        SERIES_DICOM = 0,
        SERIES_ECHO = 1,
        SERIES_SINGLEFRAME = 2,
        SERIES_MULTIFRAME = 3,
        SERIES_MPR = 4,
        SERIES_FUSION = 5,
        SERIES_KEY_IMAGES = 6,
        SERIES_DISPLAY_SET = 7,
        SERIES_MULTIPHASE = 8,
    };

    CSeriesNode(const std::string& uid, CStudyNode* study);
    virtual ~CSeriesNode();
    CSeriesNode(const CSeriesNode&) = delete;
    CSeriesNode& operator=(const CSeriesNode&) = delete;

    virtual int GetSeriesType() const = 0;
    virtual std::string GetDisplayName() const = 0;
    virtual int GetSeriesNumber() const = 0;
    virtual void RemoveImage(int) {}
    // Forgets every image without deleting any.
    virtual void RemoveAllImages();
    virtual std::string GetDisplaySetName() const = 0;
    virtual void SetSeriesUID(const std::string&) {}
    virtual void SetSeriesNumberText(const std::string&) {}
    virtual void SetDisplayName(const std::string&) {}
    virtual std::string GetSeriesUID() const { return uid_; }
    virtual std::string GetSeriesNumberText() const { return {}; }
    virtual std::string GetModality() const { return modality_; }
    virtual void SetModality(const std::string& modality) { modality_ = modality; }
    virtual CSeriesNode* SeparateMultiphase(bool force);

    CStudyNode* GetParent() const { return study_; }
    DSXObjectFactory* GetFactory() const { return factory_; }
    int GetDeviceID() const { return deviceID_; }
    const std::string& GetNodeUID() const { return uid_; }
    int SetSortOrder(int order);
    int GetSortOrder() const { return sortOrder_; }
    int GetPatientIndex() const;
    int GetStudyIndex() const;
    int GetSeriesIndex() const;

    int GetImageCount() const { return static_cast<int>(images_.size()); }
    CImage* GetImage(int i) const;
    CImage* FindImage(const std::string& key) const;
    bool AddImage(const std::string& key, CImage* image);
    CImage* AddImageFromStudy(const std::string& key);
    void GetImagesInOrder(std::vector<CImage*>& out, int order) const;
    void SortImages();
    // The image order of a sort order value (0 and unknown values: by series, instance, UID, frame).
    static bool ImageComesFirst(const CImage* a, const CImage* b, int order);

    int GetSeriesSettingsCount() const { return static_cast<int>(settingsList_.size()); }
    CSeriesSettings* GetSeriesSettings(int i) const;
    int IndexOfSeriesSettings(const CSeriesSettings* settings) const;
    CSeriesSettings* GetNextSeriesSettings(const CSeriesSettings* settings) const;
    int FindSeriesSettingsIndex(const std::string& uid) const;
    CSeriesSettings* FindSeriesSettings(const std::string& uid) const;
    bool AddSeriesSettings(CSeriesSettings* settings);
    CSeriesSettings* CreateNewSeriesSettings(const std::string& uid, const CSeriesSettings& source) const;
    CSeriesSettings* AddCopySeriesSettings(CSeriesSettings* source, bool force);
    CSeriesSettings* GetCurrentSeriesSettings();
    // One of the series' own settings (or null: made again from the first on the next ask).
    void SetCurrentSeriesSettings(CSeriesSettings* settings) { current_ = settings; }

    CSeriesNode* CreatePhaseSeries();
    bool PhasesSeparated() const { return phasesSeparated_; }
    int GetPhaseCounter() const { return phaseCounter_; }

protected:
    // The node's own image list; owning kinds delete what they remove.
    std::vector<CImage*>& Images() { return images_; }
    std::map<std::string, CImage*>& ImageMap() { return imageMap_; }
    void SetPhasesSeparated() { phasesSeparated_ = true; }
    CSeriesNode* SeparatePhases(bool force);  // the base algorithm

    CStudyNode* study_;
    DSXObjectFactory* factory_ = nullptr;
    int deviceID_ = 0;

private:
    CSeriesSettings* current_ = nullptr;
    std::map<std::string, CSeriesSettings*> settingsMap_;
    std::vector<CSeriesSettings*> settingsList_;
    std::string modality_;
    std::string uid_;
    std::map<std::string, CImage*> imageMap_;
    std::vector<CImage*> images_;
    int sortOrder_ = 0;
    bool phasesSeparated_ = false;
    int phaseCounter_ = 0;
};

}  // namespace korvia::viewer
