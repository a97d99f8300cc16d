// One displayable frame of one instance of a data source: its header values, its pixel buffer
// (fetched from the source's image manager and dropped again), the automatic window/level
// calculator and the grayscale pipeline. As a transform it is the geometry source of every
// graphic drawn on it.
#pragma once

#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "korvia/dsx/DSXObjectFactory.h"
#include "korvia/viewer/DeviceContext.h"
#include "korvia/viewer/OverlayText.h"
#include "korvia/viewer/AutoWL.h"
#include "korvia/viewer/Transform.h"
#include "korvia/viewer/WindowMessages.h"

class CGrayscalePipeline;
struct CDisplayRamp;

namespace korvia::viewer {

class COverlay;
class CDIMPLRenderer;
class CDC;
class OverlayLayouts;
class CSeriesSettings;
class CImageAttributes;
struct OverlayOptions;
class CPreloadImage;
class CImage;

// What the display reads of the main frame and how it talks to the user, set by the shell on the
// user-interface thread. Without a frame the images load and draw on their own.
struct DisplayContext {
    std::atomic<bool> hasMainFrame{false};
    std::atomic<int> voiCurveMode{0};       // 0, 1 (sigmoid) or 2, for every view
    std::atomic<bool> modeChanging{false};  // set while every view redraws for a new mode
    std::atomic<bool> subtractionOn{false};
    std::atomic<CPreloadImage*> preloader{nullptr};
    std::atomic<WindowHandle> activeSeriesWindow{0};
    // icon: 0x10 error, 0x30 exclamation, 0x40 information. Null: the text goes to the log only.
    std::function<void(const std::string& caption, const std::string& text, int icon)> messageBox;
    // Profile preferences of the overlay text, set at login.
    bool showPatientAgeOnOverlay = false;
    std::string nonPrimaryStudyText = "Non-Primary Study";
    // The text-overlay manager with its layouts; null when no definition is loaded.
    OverlayLayouts* overlayLayouts = nullptr;
    // A device context over a bottom-up bitmap for drawing off screen (bits per pixel 8 or 32).
    // Without one the drawing fills the bitmap itself and paints no text.
    std::function<std::unique_ptr<CDC>(unsigned char* bits, int width, int height, int bitsPerPixel)> bitmapDC;
    // The smallest overlay text and measurement label, in tenths of a point; an exported picture
    // raises it while it is drawn, as text shrunk with a small picture could not be read.
    int minimumTextTenths = 8;
};
DisplayContext& Display();
void ShowDisplayMessage(const std::string& caption, const std::string& text, int icon);

// What the grayscale binding asks of a series view.
class DisplayView {
public:
    virtual ~DisplayView() = default;
    virtual float GetWindowWidth() const = 0;
    virtual float GetWindowCenter() const = 0;
    virtual void SetWindowWidth(float width) = 0;
    virtual void SetWindowCenter(float centre) = 0;
    virtual void SetDefaultWindowLevelFlag(bool on) = 0;
    virtual float GetCurveParameter() const = 0;  // 4.0 without settings
    virtual int GetCurrentImageIndex() const = 0;
    virtual int GetImageCount() const = 0;
    virtual CImage* GetImage(int index) = 0;
};

// The header of a device-independent bitmap, as bitmap files store it.
struct BITMAPINFOHEADER {
    std::uint32_t biSize = 40;
    std::int32_t biWidth = 0;
    std::int32_t biHeight = 0;  // positive: rows run bottom-up
    std::uint16_t biPlanes = 1;
    std::uint16_t biBitCount = 32;
    std::uint32_t biCompression = 0;
    std::uint32_t biSizeImage = 0;
    std::int32_t biXPelsPerMeter = 0, biYPelsPerMeter = 0;
    std::uint32_t biClrUsed = 0, biClrImportant = 0;
};
static_assert(sizeof(BITMAPINFOHEADER) == 40);

// The subtraction settings of a view that frame averaging reads.
struct SubtractionFrames {
    DisplayView* view = nullptr;
    int extraFrames = 0;
};

using TagTextMap = std::map<std::uint32_t, std::string>;

// The values of an image that a copy takes over (some are reset, see the copy constructor).
struct CImageValues {
    TagTextMap tagCache;
    int frameNumber = 0;
    int numberOfFrames = 0;
    float lastWindowWidth = 0, lastWindowCentre = 0;
    int lastInvert = 0;
    int lossyCompression = 0;
    int sourceMark = 0;
    std::string compressionText;
    std::string sopInstanceUID;
    float lastAlpha = 4.0f, lastCurveParameter = 0.25f;
    int lastDisplayMode = 0;
    std::uint16_t maxPixelValue = 0, halfMaxPixelValue = 0;

    // Header texts.
    std::string patientsName, patientID, patientsBirthDate, patientsSex, patientComments;
    std::string studyInstanceUID, studyDescription, studyDate, studyTime, seriesDate, seriesTime;
    std::string referringPhysiciansName, studyID, accessionNumber, readingPhysicians, physiciansOfRecord;
    std::string additionalPatientHistory, admittingDiagnoses, operatorsName, patientsAge;
    std::string modality, seriesInstanceUID, seriesNumber, viewPosition, performingPhysician, protocolName;
    std::string seriesDescription, bodyPartExamined, patientPosition, laterality;
    std::string manufacturer, institutionName, institutionAddress, stationName, modelName, pixelPaddingValue;
    std::string instanceNumber, imageID, patientOrientation, contentDate, contentTime, acquisitionNumber;
    std::string acquisitionDate, acquisitionTime, imageComments;

    int temporalPosition = 0;
    std::string characterSet1, characterSet2;
    int samplesPerPixel = 0;
    std::string photometric;
    int rows = 0, columns = 0;
    int bitsAllocated = 0, bitsStored = 0, highBit = 0, pixelRepresentation = 0, planarConfiguration = 0;
    float aspectVertical = 0, aspectHorizontal = 0;
    float windowWidth = 0, windowCentre = 0;
    float headerWindowWidth = 0, headerWindowCentre = 0;
    std::string sopClassUID, frameOfReferenceUID;
    double rowSpacing = 0, columnSpacing = 0;
    CVector rowDirection, columnDirection, imagePosition;
    float sliceThickness = 0, sliceLocation = 0;
    std::string sliceLocationText;
    int positionPresent = 0;
    float spacingBetweenSlices = 0;
    std::array<std::string, 4> contrastTexts;
    std::string imageType;
    float rescaleIntercept = 0, rescaleSlope = 1.0f;
    float kvp = 0;
    std::string scanOptions;
    float gantryTilt = 0, exposureTime = 0, exposure = 0, tubeCurrent = 0;
    std::string convolutionKernel;
    float repetitionTime = 0, echoTime = 0;
    std::string echoTimeText;
    int echoTrainLength = 0;
    std::string triggerTime;
    int echoNumber = 0;
    float magneticFieldStrength = 0;
    std::string receiveCoil;
    std::string viewCodeMeaning;
    std::array<int, 7> shutter{};
    std::string presentationIntentType, imageLaterality;
    std::string planeName;
    DSXObjectFactory* factory = nullptr;  // not owned
    int exclusion = 0;  // non-zero: left out of the windows' reports of the images they show
    int deviceID = 0;
    int templatesLoaded = 0;
    int attributesLoaded = 0;
    std::string keyObjectImageId;
    int fusedImage = 0;
    int imageTagsRead = 0;
    int grayscaleConfigMissing = 0;
    int pixelSumValid = 0, pixelSum = 0;
    bool obliquePlane = false;
    bool userCalibration = false;
    bool ybrFullSource = false;
    int sourceLoadResult = 0;
    // Why the source could not give the pixels at the last load; empty once it did (under the
    // pixel lock).
    std::string loadFailure;
    std::string windowText;
    std::string sourceFilePath;
    bool uncompressedTransferSyntax = false;
    unsigned char shutterShapeBits = 0;
    double aspectRatio = 1.0;
    std::map<int, int> presetMap;
    // Grayscale binding and drawing.
    std::string curveDescription;
    int curveModeUsed = 0;
    std::string private00191024, scanPitchRatio;
    float gantryPeriod = 0, tablePeriodSpeed = 0;
    std::string contrastAgent, contrastRoute, countsAccumulated, actualFrameDuration, acquisitionMatrix;
    int acquisitionMatrixPresent = 0;
    std::string receiveCoilName, physiciansReading, performingPhysicians, operators, admitting;
    float windowWidthInUse = 0, windowCentreInUse = 0;
    int fusionImage = 0;
    unsigned char spacingFlag = 0;
    // The failure text of the last draw that could not show the pixels; empty once they show.
    std::string failureText;
};

// Where an exported image stands, for the numbers of its overlay text: its series in the study
// and its place in the series.
struct ExportPlace {
    int seriesIndex = 0, seriesCount = 0, imageIndex = 0, imageCount = 0;
};

class CImage : public CTransform, public ImageGeometry, public CImageValues {
public:
    CImage(const std::string& sopInstanceUID, DSXHeader* header, int deviceID, DSXObjectFactory* factory,
           int frame = 0, const std::string& keyObjectImageId = "");
    // A copy without header, pixels or anything the drawing builds.
    CImage(const CImage& other);
    CImage& operator=(const CImage&) = delete;
    ~CImage() override;

    // What the view draws on the tile after the text (its mark box, the key-image marker), in
    // the coordinates of the tile the text is drawn in: set around a drawing of the corner text.
    std::vector<OverlayMark> tileMarks;

    // 1 when the image is usable, 0 when the data source failed. Exceptions of the source pass.
    // 0 when the source could not give the pixels (a damaged file, one another station holds):
    // the reason is left in `loadFailure`, never thrown, so that no command dies on one image.
    virtual int LoadImage(int loadOption1, int loadOption2, WindowHandle noticeWindow, int noticeParameter);
    // What the user reads for a reason the image source gives by its status name.
    static std::string LoadFailureWords(const std::string& reason);
    // One sentence naming this image and why it cannot be read ("Image 21 of series 3 cannot be
    // read: the pixel data is damaged or cut short.").
    std::string UnreadableText() const;
    // True when the source refused this image's pixels at their last load and none are held: the
    // command that wanted them tells UnreadableText() rather than drawing or writing the failure.
    bool CannotBeRead() const;
    // False while the use count is above 0 and the unload is not forced.
    virtual bool UnloadImage(bool force);
    virtual bool UnloadImage() { return UnloadImage(false); }

    static unsigned char* GetPixelData(const CImage* image) { return image ? image->pixels_ : nullptr; }
    static unsigned char** GetPixelDataAddress(CImage* image) { return image ? &image->pixels_ : nullptr; }
    CGrayscalePipeline* GetGrayscalePipeline() const { return pipeline_.get(); }
    void SetGrayscalePipeline(std::unique_ptr<CGrayscalePipeline> pipeline);
    CAutoWL* GetAutoWL() const { return autoWL_.get(); }
    void ConvertYBRFullToRGB();
    DSXHeader* GetHeader() const { return header_; }
    COverlay* GetOverlay() const { return overlay_.get(); }
    CDIMPLRenderer* GetRenderer();  // made on first use, with its session open
    const unsigned char* GetVOITable() const { return voiTable_; }
    std::size_t GetVOITableSize() const { return voiTableSize_; }
    const CDisplayRamp* GetVOIRamp() const { return voiRamp_.get(); }

    // Grayscale binding. The curve document is read once per process from the file named by
    // "Greyscale Configuration File Name" below the install folder.
    static void LoadGreyscaleConfiguration(CImage* image);
    // While one lives on this thread, a configuration found missing is not looked for again: a
    // series' images, made in one go, ask the settings and the disk once between them.
    class GreyscaleLookupBatch {
    public:
        GreyscaleLookupBatch();
        ~GreyscaleLookupBatch();
        GreyscaleLookupBatch(const GreyscaleLookupBatch&) = delete;
        GreyscaleLookupBatch& operator=(const GreyscaleLookupBatch&) = delete;
    };
    // Forgets the curve document and the told missing file: the next load reads the file again
    // and may tell again (a new session, or a test of its own).
    static void ResetGreyscaleConfiguration();
    // 1 pipeline from curves (or already there), 0 from the image's own values ("DCM"), -1 none.
    int CreateGrayscalePipeline(const char* curveName);
    // The display table for a window. Of a 16-bit grey frame only the entries its stored values
    // reach (with a margin for what interpolation makes between them) are made; the rest hold
    // the nearest made entry.
    void SetVOILUTTable(int voiLutIndex, float width, float centre, int invert, float alpha, float unused, int mode);
    // False where the pixels now hold a value outside the table's made entries (pixels replaced
    // or changed since): the table is made again even without a change of window. It looks at
    // every pixel, and the next SetVOILUTTable takes the range it found.
    bool VOITableCoversPixels();
    bool ApplyCurve(const std::string& curveName, DisplayView* view);
    bool SelectVOILUT(int index);
    int GetVOILUTCount();
    std::string GetVOILUTExplanation(int index);
    std::string GetVOILUTIDName(int index);
    int GetWindowWidth();
    int GetWindowCentre();
    bool IsVOIDataLUT(int index);
    int GetVOILUTIndex() const;
    int GetVOILUTIndexByName(const std::string& name) const;
    int GetLUTNames(std::vector<std::string>& names);
    // Frame size in 16-bit words of averaged frames; the caller owns the result.
    std::vector<std::uint16_t> AverageFrames(const SubtractionFrames& settings);
    int MaximumStoredValue() const;  // 2^bits stored - 1
    std::optional<std::pair<int, int>> HeldTableIndexes() const;
    bool InvertedDisplay() const;    // MONOCHROME1

    // Drawing into a tile; defined by the drawing library (viewer/draw), which links the study
    // model. 1 when the tile or a failure text was drawn, 0 when nothing was drawn.
    int Draw(CDC* dc, RECT* tile, BITMAPINFOHEADER* header, unsigned char* bits, CSeriesSettings* settings,
             int seriesIndex, int seriesCount, int imageIndex, int imageCount, int smoothing, OverlayOptions* options,
             int layoutArgument, int tileRow, int tileColumn, int cacheMode, CImageAttributes* attributes, int loadMode,
             int noVisibleNotice, int singleChannel, RECT* textRect);
    // Format 2 a bitmap file, 1 JPEG, 3 TIFF, with the attributes' graphics drawn over the image;
    // `place` gives the numbers of its overlay text. False when nothing could be drawn or written.
    bool RenderToBitmapFile(const std::string& path, CSeriesSettings* settings, CImageAttributes* attributes,
                            OverlayOptions* options, int smoothing, int format, const ExportPlace& place = {});
    // A 32-bit bottom-up bitmap of the given size with the image drawn into it; `place` gives
    // the numbers of its overlay text.
    bool RenderToDC(std::vector<unsigned char>& bitmap, CSeriesSettings* settings, CImageAttributes* attributes,
                    OverlayOptions* options, int smoothing, int width, int height, const ExportPlace& place = {});
    void GetOrientationCorrection(const std::string& rowLabel, const std::string& columnLabel, int& flipX, int& flipY,
                                  int& rotation);
    void DrawShutters(int show, CDC* dc);
    // Mask subtracted from live in the samples of this image (8 or 16 bits), into a buffer shared
    // by all images that callers must not free. Not thread-safe: drawing runs on one thread.
    unsigned char* SubtractMask(const unsigned char* mask, const unsigned char* live, int landmarkPercent, int reverse,
                                float shiftX, float shiftY);
    void NotifyVisibleRegion(int zoomMode, const RECT& visible, const RECT& imageRect, int rotation, int flipX, int flipY);
    int GetMaxWindowCentre() const;
    static bool IsDisplayModeChanging();
    bool GetPatientName(std::string& name) const;
    bool IsSpacingFlagSet() const { return spacingFlag != 0; }
    void SetSpacingFlag(bool on);

    // Text overlay. The ten painter arguments: dc, tile, options, series index and count, image
    // index and count, flip x, flip y, rotation.
    void DrawOverlayText(CDC& dc, const RECT& tile, const OverlayOptions& options, int seriesIndex, int seriesCount,
                         int imageIndex, int imageCount, int flipX, int flipY, int rotation, int* position, int fullText,
                         int layoutArgument);
    bool DrawLayoutOverlay(CDC& dc, const RECT& tile, const OverlayOptions& options, int seriesIndex, int seriesCount,
                           int imageIndex, int imageCount, int flipX, int flipY, int rotation, int* position,
                           int fullText, int layoutArgument);
#define KORVIA_PAINTER(name)                                                                                   \
    void name(CDC& dc, const RECT& tile, const OverlayOptions& options, int seriesIndex, int seriesCount,     \
              int imageIndex, int imageCount, int flipX, int flipY, int rotation)
    KORVIA_PAINTER(DrawCROverlay);
    KORVIA_PAINTER(DrawCTOverlay);
    KORVIA_PAINTER(DrawESOverlay);
    KORVIA_PAINTER(DrawMROverlay);
    KORVIA_PAINTER(DrawNMOverlay);
    KORVIA_PAINTER(DrawPTOverlay);
    KORVIA_PAINTER(DrawRFOverlay);
    KORVIA_PAINTER(DrawSCOverlay);
    KORVIA_PAINTER(DrawUSOverlay);
    KORVIA_PAINTER(DrawXAOverlay);
    KORVIA_PAINTER(DrawRTImageOverlay);
    KORVIA_PAINTER(DrawDefaultOverlay);
#undef KORVIA_PAINTER
    void DrawScaleRulers(CDC& dc, int rotation);
    // The two rulers' lines and ticks on screen (vertical first); a ruler without a whole
    // centimetre has no ticks.
    struct ScaleRuler {
        bool vertical = false;
        int at = 0, longTick = 0, shortTick = 0;
        std::vector<int> ticks;
        RECT Box() const;
    };
    std::array<ScaleRuler, 2> ScaleRulers(int rotation) const;
    void DrawOrientationLabels(CDC& dc, const RECT& textRect, const std::array<std::string, 4>& labels);
    // What the corner text keeps clear of: the rulers (when shown), the letters and `tileMarks`.
    std::vector<OverlayMark> OverlayMarks(CDC& dc, const RECT& textRect, const OverlayOptions& options, int rotation,
                                          const std::array<std::string, 4>* labels);
    // Where each of the four labels is drawn: empty for a label not shown.
    std::array<RECT, 4> OrientationLabelBoxes(CDC& dc, const RECT& textRect, const std::array<std::string, 4>& labels);
    void DrawEllipsisMarker(OverlayOptions options, const RECT& tile, CDC& dc, COLORREF textColour);
    void DrawPixelForPixelHint(OverlayOptions options, const RECT& tile, CDC& dc, COLORREF textColour);
    // Left, top, right, bottom; stores the plane name. An image without orientation vectors is
    // lettered from its Patient Orientation.
    void GetOrientationLabel(int flipX, int flipY, int rotation, std::array<std::string, 4>& labels);
    // Whether the overlay letters the image's edges: cross-sections, and radiographs (CR, DX) and
    // fused images, which readers hang by their letters.
    bool LettersEdges() const;

    // Header helpers.
    bool HasTagText(std::uint32_t tag) const { return tagCache.count(tag) != 0; }
    bool ComputeAgeString(const std::string& birth, const std::string& reference, std::string& age, int& unit) const;
    bool IsMammography() const;

    // Overlay item texts: display items (E_...) and message items (M_...), trimmed of " \r\n".
    std::string GetDisplayItemText(const std::string& name, int seriesIndex, int seriesCount, int imageIndex,
                                   int imageCount) const;
    std::string GetMessageItemText(const std::string& name) const;
    std::string GetMagnificationText() const;
    std::string GetLateralityText() const;
    std::string GetPatientAgeText() const;
    std::string GetPatientLocationText() const;
    std::recursive_mutex& GetPixelLock() { return pixelLock_; }
    // Set when the preloader's last load of the pixels failed (a damaged or missing file),
    // cleared when a load succeeds: what waits for them can say so instead of waiting on.
    std::atomic<bool> loadFailed{false};

    // Holders that need the pixels to stay.
    void AddUse() { ++useCount_; }
    // Loading items of the preloader that name this image.
    void AddLoadingItem() { ++loadingItems_; }
    void ReleaseLoadingItem() {
        int n = loadingItems_.load();
        while (n > 0 && !loadingItems_.compare_exchange_weak(n, n - 1)) {
        }
    }
    int GetLoadingItemCount() const { return loadingItems_; }
    void ReleaseUse();
    int GetUseCount() const { return useCount_; }

    bool IsRGB() const { return photometric.find("RGB") != std::string::npos; }
    bool IsYBR() const { return photometric.find("YBR") != std::string::npos; }
    bool IsProjectionXRay() const;

    void ReadIdentifyingTags();
    void ReadImageTags();
    void LoadAttributes();
    void GetTagDoublePair(std::uint32_t tag, double& first, double& second) const;
    // Adds, replaces or (with an empty text) removes a cache entry; false when nothing changed.
    bool SetTagText(std::uint32_t tag, const std::string& text);

    RECT GetVisibleImageRect() const { return CTransform::GetVisibleImageRect(); }
    double DistanceToPlane(const CVector& p) const;
    int GetMaxModalityValue() const;
    int GetPixelSum(bool recompute);
    float GetWidthFactor() const { return 20.0f; }
    double GetCentreFactor() const { return 1.0; }

    void SetWLPreset(int key, int voiLutIndex) { presetMap.emplace(key, voiLutIndex); }
    int GetWLPreset(int key) const;
    void ClearWLPresets() { presetMap.clear(); }

    // The key of this frame: "%s.%d" of SOP instance UID and frame.
    std::string FrameKey() const;

    // Batch pixel loading: tell each source, per series, which images come next.
    using FactoryGroups = std::map<DSXObjectFactory*, std::map<std::string, std::vector<CImage*>>>;
    static bool GroupImagesBySource(const std::vector<CImage*>& images, FactoryGroups& groups, bool bySeries);
    static bool LoadImages(const std::vector<CImage*>& images);
    static bool LoadImagesForVolume(const std::vector<CImage*>& images);
    static bool LoadImagesForThumbnails(const std::vector<CImage*>& images, bool bySeries);
    // Hands each source its images of the list in one batch; with `load` clear the images that
    // nobody holds give their pixels back.
    static void SubmitImageBatch(const std::vector<CImage*>& images, bool load);
    static bool LoadImageList(const std::vector<CImage*>& images, const std::vector<CImage*>& exclude);

    // The window that load notices go to when the caller names none (the active series window).
    static void SetActiveSeriesWindow(WindowHandle window);
    static WindowHandle GetActiveSeriesWindow();

    // ImageGeometry
    void GetPixelAspect(float& vertical, float& horizontal) const override {
        vertical = aspectVertical;
        horizontal = aspectHorizontal;
    }
    void GetPixelSpacing(double& row, double& column) const override {
        row = rowSpacing;
        column = columnSpacing;
    }
    CVector GetRowDirection() const override { return rowDirection; }
    CVector GetColumnDirection() const override { return columnDirection; }
    CVector GetImagePosition() const override { return imagePosition; }

private:
    enum class Painter { CR, CT, ES, MR, NM, PT, RF, SC, US, XA, RTImage, Default };
    void DrawFixedOverlay(Painter painter, CDC& dc, const RECT& tile, const OverlayOptions& options, int seriesCount,
                          int imageIndex, int imageCount, int flipX, int flipY, int rotation);
    // The number after "Im: ": the place in the series shown; the instance number (or 1) when
    // the caller names no series.
    std::string WindowLineText() const;
    std::string ImagePlaceText(int imageIndex, int imageCount) const;
    void DrawReducedOverlay(CDC& dc, const RECT& tile, const OverlayOptions& options, int rotation);
    void ReadLayoutTags();
    void ReadPatientName();
    bool ReadText(std::uint32_t tag, std::string& out) const;
    void LoadFurtherAttributes();
    std::string Identifier() const;

    DSXHeader* header_ = nullptr;  // the source's; borrowed
    unsigned char* pixels_ = nullptr;
    unsigned char* voiTable_ = nullptr;
    std::unique_ptr<CDisplayRamp> voiRamp_;  // voiTable_'s bytes as arithmetic, where it is a linear window
    std::unique_ptr<CAutoWL> autoWL_;
    std::unique_ptr<CGrayscalePipeline> pipeline_;
    std::unique_ptr<COverlay> overlay_;
    std::unique_ptr<CDIMPLRenderer> renderer_;
    std::size_t voiTableSize_ = 0;
    int voiMadeFirst_ = 0, voiMadeLast_ = 0x10000;  // the entries SetVOILUTTable made (all when it made them all)
    const unsigned char* heldOf_ = nullptr;         // the pixels heldCache_ was found in
    std::pair<int, int> heldCache_;
    mutable std::recursive_mutex pixelLock_;
    // Keeps the preloading threads and the user-interface thread from reading the header at once.
    std::recursive_mutex attributesLock_;
    std::atomic<int> useCount_{0};
    std::atomic<int> loadingItems_{0};
};

// The plane is oblique unless each component of row x column is exactly 0 or 1 in size.
bool IsObliquePlane(const CVector& row, const CVector& column);
bool IsValidDate(int year, int month, int day);
bool FindTagText(const TagTextMap& map, std::uint32_t tag, std::string& text);

bool ParseDicomDate(const std::string& text, int& year, int& month, int& day);
bool GetDateSpan(const std::string& first, const std::string& second, int& years, int& months, int& days, int& weeks);
std::string FormatOneDecimal(float value);
int HexTextToTag(const std::string& text);

}  // namespace korvia::viewer
