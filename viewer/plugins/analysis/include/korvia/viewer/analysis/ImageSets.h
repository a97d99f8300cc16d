// What an analysis program is handed: the images chosen and checked for it (from the user's view
// or from a whole series), the sets a running program holds (their images keep their pixels while
// held) and the owned copy of their values from which the records of ProgramRecords.h are made.
// User-interface thread only.
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "korvia/viewer/ProgramRecords.h"

namespace korvia::viewer {
class CImage;
class CSeriesNode;
class CTree;
}  // namespace korvia::viewer

namespace korvia::viewer::analysis {

// Texts of the refusals.
inline constexpr unsigned kTextSingleViewport = 433, kTextPrepareFailed = 438, kTextNoMemory = 443, kTextCtOnly = 444,
                          kTextInconsistent = 445, kTextLocationNotFound = 468, kTextGreyOnly = 471,
                          kTextTooFewImages = 472, kTextDepth = 473, kTextSquarePixels = 474, kTextResolution = 475,
                          kTextColourDepth = 476, kTextDerivedImages = 477, kTextKeyImages = 478,
                          kTextChooseImages = 479, kTextLoadCancelled = 482, kTextNoImageSet = 483,
                          kTextRaiseTolerance = 493, kTextSlopeIntercept = 494, kTextCrDxOnly = 495,
                          kTextAmbiguousSeries = 516, kTextUnknownError = 449;

// One flag per known program, in the order of DediZidedPluginManager::ProductNames().
struct ProgramFlags {
    enum : std::size_t { ZIR, DadivodivAru, VariDovo, VuvUdava, Reruroduz, DerozEdor, DadudOrir, ViziVevoru, VerodIvaz, ZoruVirozere };
    std::array<bool, 10> on{};
    bool operator[](std::size_t i) const { return on[i]; }
    bool CtOnly() const;
};

// The document whose images a program holds: its tree and the lock that guards it.
struct PluginDocument {
    CTree* tree = nullptr;
    std::recursive_mutex* lock = nullptr;
};

struct PluginImageSet {
    std::vector<CImage*> images;
    CImage* current = nullptr;  // the image the view showed
    bool inverted = false;
    int windowWidth = 0, windowCentre = 0;  // 0: not known
    bool inUse = false;

    // Raises (once) the use count of every image, so each keeps its pixels while held.
    void AddUse();
    // Lowers it again and lets the images not shown (`shown`) give their pixels back.
    void ReleaseUse(const std::vector<CImage*>& shown);
};

class PluginImageUtilities {
public:
    // The rescale intercept, less 2^(bits stored - 1) for signed data (kept shifted to unsigned).
    static float GetPixelOffsetForPlugin(const CImage* image);
};

// The owned copy of one set's values and the records made from it.
class DataCoupler {
public:
    struct SeriesValues {
        std::string imageType, studyDate, studyTime, seriesDate, seriesTime, accessionNumber, modality, manufacturer,
            institutionName, referringPhysician, studyDescription, seriesDescription, physiciansOfRecord,
            performingPhysician, admittingDiagnoses, modelName, patientsName, patientID, patientsBirthDate, patientsSex,
            patientComments, bodyPartExamined, patientPosition, studyID, studyInstanceUID, seriesInstanceUID,
            orientation, photometric, pixelPaddingValue;
        float sliceThickness = 0;
        int exposureTime = 0, tubeCurrent = 0, exposure = 0, seriesNumber = 0;
        int imageCount = 0, windowCentre = 0, windowWidth = 0;
        bool inverted = false;
    };
    struct SliceValues {
        const void* pixels = nullptr;
        std::string sourcePath, acquisitionDate, acquisitionTime, contentDate, contentTime, privateText, orientation,
            position;
        int instanceNumber = 0, temporalPosition = 0, rows = 0, columns = 0, bitsAllocated = 0, bitsStored = 0,
            highBit = 0;
        float columnSpacing = 0, rowSpacing = 0, pixelOffset = 0, rescaleSlope = 1;
        bool filled = false;
    };

    bool SetCommonInfo(const SeriesValues& values);
    bool SetSliceInfo(int index, const void* pixels, const std::string& sourcePath);
    bool SetSliceInfo08(int index, const std::string& acquisitionDate, const std::string& acquisitionTime,
                        const std::string& contentDate, const std::string& contentTime);
    bool SetSliceInfo19(int index, const std::string& privateText);
    bool SetSliceInfo20(int index, int instanceNumber, const std::string& orientation, const std::string& position,
                        int temporalPosition);
    bool SetSliceInfo28(int index, int rows, int columns, float columnSpacing, float rowSpacing, int bitsAllocated,
                        int bitsStored, int highBit, float pixelOffset, float rescaleSlope);
    // False while there is no image or a part was not filled by every setter.
    bool PrepareData() const;
    void Clear();

    // The records over this copy; valid until the copy changes. The slice array is rebuilt.
    const PLUGINSERIESINFO& Records();
    const SeriesValues& Series() const { return series_; }
    const std::vector<SliceValues>& Slices() const { return slices_; }

private:
    SliceValues* Slice(int index);
    SeriesValues series_;
    std::vector<SliceValues> slices_;
    PLUGINSERIESINFO record_{};
    std::vector<PLUGINSLICEINFO> sliceRecords_;
};

// The record of the sets one running program holds; the first is its primary set.
class KorviaPluginIdentifier {
public:
    // `shown` tells the images the active series window shows (they keep their pixels).
    KorviaPluginIdentifier(PluginDocument document, std::function<std::vector<CImage*>()> shown = {});
    ~KorviaPluginIdentifier();
    KorviaPluginIdentifier(const KorviaPluginIdentifier&) = delete;
    KorviaPluginIdentifier& operator=(const KorviaPluginIdentifier&) = delete;

    const PluginDocument& GetDocument() const { return document_; }
    void AddImageSet(const PluginImageSet& set);
    PluginImageSet* GetPrimaryImageSet() const { return sets_.empty() ? nullptr : sets_.front().get(); }
    PluginImageSet* GetCurrentImageSet() const { return current_; }
    std::size_t GetImageSetCount() const { return sets_.size(); }
    // Throws KorviaException 468 when no set's first image is of that study and series.
    PluginImageSet* FindImageSet(const std::string& studyUID, const std::string& seriesUID) const;
    // The primary set is only released; another is released and removed.
    void RemoveImageSet(const std::string& studyUID, const std::string& seriesUID);
    // Copies the current set's values into the coupler (its window made known first).
    void FillDataCoupler(DataCoupler& coupler);

private:
    std::vector<CImage*> Shown() const { return shown_ ? shown_() : std::vector<CImage*>{}; }
    PluginDocument document_;
    std::function<std::vector<CImage*>()> shown_;
    std::vector<std::unique_ptr<PluginImageSet>> sets_;
    PluginImageSet* current_ = nullptr;
};

// A display the programs may draw on.
struct DisplayDevice {
    int width = 0, height = 0, bitsPerPixel = 0;
};

// What the view form reads of a series window: its selected views (null for an empty one).
struct SelectedView {
    CSeriesNode* series = nullptr;  // null: the view has no series
    int seriesKind = 0;
    CImage* current = nullptr;
    bool inverted = false;
    float windowWidth = 0, windowCentre = 0;
    // With tile attributes, row by row: the image and the tile's window.
    struct Tile {
        CImage* image = nullptr;
        float windowWidth = 0, windowCentre = 0;
    };
    std::vector<Tile> tiles;
    std::vector<CImage*> markedImages;  // marked with the image selector, in series order
    std::vector<CImage*> imagesByLocation;  // the series' images, slice location descending
};
struct ViewSelection {
    bool hasWindow = false;
    std::vector<const SelectedView*> views;
    std::vector<DisplayDevice> displays;
    // A Yes/No question with the text of that number; true for Yes.
    std::function<bool(unsigned textId)> ask;
};

class ImageSetSelector {
public:
    // The view form (a menu start): checks the display, chooses from the view and checks.
    ImageSetSelector(const ProgramFlags& flags, const ViewSelection& view, PluginImageSet& result);
    // The series form (a program's request): `result` holds the series' images and receives the
    // largest group of alike images, slice location descending.
    ImageSetSelector(const ProgramFlags& flags, PluginImageSet& result);

    bool ValuesWithinTolerance(double a, double b);
    bool ImageIsAcceptable(CImage* image);
    bool ImagesInSameGroup(CImage* a, CImage* b);
    double Tolerance() const { return tolerance_; }

private:
    void Select();
    void VerifyDisplay();
    void GetImagesFromSelectedViewport();
    void GetSelectedImagesFromViewports();
    void VerifyFirstStage();
    void DoImageFiltering();
    void VerifyImages();
    void VerifySlopeIntercept();
    void VerifyImageSet();
    void GroupSeries();

    PluginImageSet& result_;
    ProgramFlags flags_;
    const ViewSelection* view_ = nullptr;
    bool mayAsk_ = false, asked_ = false;
    double tolerance_ = 0.1;
};

}  // namespace korvia::viewer::analysis
