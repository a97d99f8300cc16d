// The scrapbook: new images made from displayed ones, with their graphics burnt into the pixels
// and the words "not for diagnosis" at the bottom, written as DICOM files of a new or the same
// patient and study, stored and indexed. Original-space images keep the image's matrix (made
// square) and stored values; screen captures take what the view pane shows.
#pragma once

#include <cstdint>
#include <ctime>
#include <functional>
#include <optional>
#include <string>
#include <vector>

class QImage;

namespace korvia::objects {
class CDICOMLibrary;
}
class DSXObjectFactory;
namespace korvia::viewer {
class CImage;
class CImageAttributes;
class CSeriesSettings;
}  // namespace korvia::viewer

namespace korvia::viewer::app {

inline constexpr unsigned kTextNotForDiagnosis = 497;

// The pixels of one new image, as the Image Pixel module takes them.
struct CapturedPixels {
    int samples = 1, rows = 0, columns = 0, bitsAllocated = 8, bitsStored = 8, highBit = 7, pixelRepresentation = 0;
    int planar = 0;
    std::string photometric = "MONOCHROME2";
    std::vector<unsigned char> pixels;
};

// Nearest-neighbour copy that also turns the rows upside down; sample sizes other than 1 and 2
// copy nothing.
void ResampleNearest(const unsigned char* source, unsigned char* destination, double rowScale, double columnScale,
                     int sourceRows, int sourceColumns, int destinationRows, int destinationColumns, int bytesPerSample);
// The output filled with the image's black.
void FillBackground(CapturedPixels& out, bool signedSamples, bool monochrome1, bool colour);
// The original-space output size: rows and columns stretched to square pixels by the aspect
// ratio (vertical, horizontal), with the row and column scales.
struct SquareSize {
    int rows = 0, columns = 0;
    double rowScale = 1, columnScale = 1;
};
SquareSize SquarePixelSize(int rows, int columns, int aspectVertical, int aspectHorizontal);
// The screen capture's size of a pane: width to the next multiple of 4 above it, height even.
std::pair<int, int> ScreenCaptureSize(int paneWidth, int paneHeight);

// The image in its own space with the graphics of `attributes` burnt in at its brightest value
// (drawn as the series display shows them at zoom 1). Nothing, with the reason, for a pixel
// format the capture cannot read back (anything but one sample of 8 or 16 bits, or three of 8
// bits in RGB or YBR) or without pixels.
std::optional<CapturedPixels> CaptureOriginalSpace(CImage& image, CImageAttributes* attributes, CSeriesSettings* settings,
                                                   std::string& failure);
// The pane's picture as it is shown: grey images as one 8-bit sample, colour ones as RGB, the
// label burnt in; the width and height as ScreenCaptureSize gives them.
CapturedPixels CaptureScreen(const QImage& pane, bool colour);

// What the dialog decided for the new images.
struct ScrapbookTarget {
    std::string patientID, patientsName, patientHistory, studyComments;
    // the images' patient's, kept when the images stay with that patient
    std::string patientsBirthDate, patientsSex;
    std::string studyUID, seriesUID, seriesNumber = "1";
    std::string studyDate, studyTime, studyDescription, referringPhysician, readingPhysician;
    // the study's own, kept when the images go into it
    std::string accessionNumber;
    std::string seriesDate, seriesTime, seriesDescription = "SCRAPBOOK";
    std::string storageDir;
};

// One new image: its place, its content date and time and comment as the dialog shows them.
struct ScrapbookImage {
    CImage* image = nullptr;
    CImageAttributes* attributes = nullptr;
    CSeriesSettings* settings = nullptr;
    std::string comment, contentDate, contentTime;
    bool screenCapture = false;
    bool fusion = false;
    int instanceNumber = 1;
    std::string sopInstanceUID;
};

struct WrittenImage {
    bool ok = false;
    std::string file, message;
};

// The dialog's list of the collected images: a comment each (at most 64 characters) and the
// source's content date and time; the comment box shows the selected image's comment, and what
// was typed there goes to the image selected before when another one is chosen.
class ScrapbookImageList {
public:
    static constexpr std::size_t kCommentLimit = 64;
    struct Item {
        std::string comment, contentDate, contentTime;
    };
    explicit ScrapbookImageList(std::vector<Item> items);

    int Count() const { return static_cast<int>(items_.size()); }
    const Item& At(int i) const { return items_.at(static_cast<std::size_t>(i)); }
    int Selected() const { return selected_; }
    // The date, time and comment fields are used only while an image is selected.
    bool FieldsEnabled() const { return selected_ >= 0; }
    // Item `index` chosen (-1 or out of range: none), `typed` the comment box's text before.
    void Select(int index, const std::string& typed);
    // Create: the comment box's text goes to the selected image.
    void Commit(const std::string& typed);

private:
    void Store(const std::string& typed);
    std::vector<Item> items_;
    int selected_ = -1;
};

// The 64 x 64 picture of the list, with the image's graphics: in original space at zoom 1
// without pan, flips or turns; as a screen capture, as its display shows it with the pan scaled
// from the view's size (`viewWidth` x `viewHeight`) down to the picture's. Null when nothing
// could be drawn.
QImage ScrapbookThumbnail(CImage& image, CImageAttributes* attributes, CSeriesSettings& settings, bool screenCapture,
                          int viewWidth, int viewHeight);

// The number of a new series in the study `studyUID` of the source: one above the largest number
// the source lists there (at least 2), or "1" when it cannot be asked.
std::string NextSeriesNumber(DSXObjectFactory* source, const std::string& studyUID);

// Builds, stores and indexes one image; the source image is left as it was.
WrittenImage WriteScrapbookImage(objects::CDICOMLibrary* library, const ScrapbookTarget& target, const ScrapbookImage& item,
                                 const CapturedPixels& pixels, const std::tm& now);

}  // namespace korvia::viewer::app
