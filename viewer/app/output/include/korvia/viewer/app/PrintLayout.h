// Printing on a DICOM printer: the film layouts the print dialog offers, how large each image is
// printed, which marked images a job takes, the calibration pattern, and the job itself — one
// film session, for each film a film box with one image box per image, printed and deleted —
// over a printer interface (the print client in the program, a fake in tests).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace korvia::viewer::app {

inline constexpr unsigned kTextMixedAllKinds = 308, kTextMixedUnspaced = 309, kTextMixedCalibrations = 310,
                          kTextScaleRange = 311, kTextNotEnoughMemory = 307, kTextNoPrinterSelected = 59433,
                          kTextPrinterNotFound = 59432, kTextNothingMarkedToPrint = 59442,
                          kTextSessionProblem = 59443, kTextFilmBoxProblem = 59444, kTextSendingImage = 59445,
                          kTextImageBoxProblem = 59446, kTextPrintingFilm = 59447, kTextFilmPrintProblem = 59448,
                          kTextCalibrationProblem = 59449;
inline constexpr const char* kNoFilmLayout = "The display format %s gives no images per film: nothing is printed.";
inline constexpr int kMinPrintScale = 20, kMaxPrintScale = 200;

struct DisplayFormat {
    const char* text;
    const char* orientation;
    int columns, rows;
};
struct FilmSize {
    const char* id;
    double width, height;  // inches, portrait
};
struct Resolution {
    const char* text;
    int dpi;
};

const std::vector<DisplayFormat>& DisplayFormats();
const std::vector<FilmSize>& FilmSizes();
const std::vector<Resolution>& Resolutions();
// The formats of one orientation, in the table's order.
std::vector<std::string> FormatsFor(const std::string& orientation);
// The texts offered for the other film session, film box and image box values.
enum class PrintChoice { Orientation, Magnification, Smoothing, Medium, Priority, Destination, Trim, Border };
const std::vector<std::string>& PrintChoices(PrintChoice which);

// The layout a job is printed with, as the dialog's texts give it.
struct FilmLayout {
    std::string format, orientation = "PORTRAIT", filmSize, resolution = "200 DPI";
    // 0 for a text that is in none of the tables (the typed texts are still sent).
    int Columns() const;
    int Rows() const;
    int ImagesPerFilm() const { return Columns() * Rows(); }
    double FilmWidth() const;   // inches for the orientation; 0 unknown
    double FilmHeight() const;
    int Dpi() const;
};

enum class ScaleMode { FitSize, UserScale, Wysiwyg };

struct ScalePair {
    double row = 1, column = 1;
};
// Fit size: the image keeps its proportions and fills one film cell at the printer's resolution;
// none when the layout cannot say how large a cell is. Other modes: printed pixels are square.
std::optional<ScalePair> FitScale(const FilmLayout& layout, int imageRows, int imageColumns);
ScalePair SquarePixelScale(double aspectVertical, double aspectHorizontal, double rowSpacing, double columnSpacing);

// The 16 × 16 grey squares of the calibration film, `side` rows of `side` rounded up to 4 bytes.
struct GreyPicture {
    int rows = 0, columns = 0;
    std::vector<std::uint8_t> pixels;  // top row first
};
GreyPicture MakeCalibrationImage(int side);
// The side of one calibration cell: the film's width at the resolution over the format's columns;
// 0 when the layout does not give it.
int CalibrationCellSide(const FilmLayout& layout);

// What a print list takes of the marked images by their calibration.
struct PrintCandidate {
    bool calibrated = false;
    double rowSpacing = 0, columnSpacing = 0;
};
// The images to print (indexes into `candidates`); none when the user declines the warning
// asked through `ask` (text id → Yes).
std::optional<std::vector<std::size_t>> ChoosePrintList(const std::vector<PrintCandidate>& candidates, ScaleMode mode,
                                                        const std::function<bool(unsigned)>& ask);

// The printer side of a job. Each call returns false on a failure that the job reports.
class PrintPeer {
public:
    virtual ~PrintPeer() = default;
    virtual bool OpenSession() = 0;             // association and film session N-CREATE
    virtual bool CreateFilmBox() = 0;           // film box N-CREATE
    virtual int ImageBoxCount() = 0;            // image boxes the printer made for the film
    virtual bool SetImageBox(int position, const GreyPicture& picture) = 0;  // N-SET, position from 1
    virtual bool PrintFilmBox() = 0;            // film box N-ACTION
    virtual void DeleteFilmBox() = 0;           // film box N-DELETE
    virtual void EndSession() = 0;              // film session N-DELETE and release
    // Why the last step failed, in the printer's words (its status and error comment); may be empty.
    virtual std::string LastProblem() const { return {}; }
};

struct PrintOutcome {
    int films = 0, images = 0;
    bool completed = false;
    unsigned failure = 0;  // the text of the step that failed
    bool noLayout = false; // the format gave no images per film
};

struct PrintJobHooks {
    // The image of the print list drawn for its box; none: it could not be drawn (307).
    std::function<std::optional<GreyPicture>(int index)> render;
    // A failed step's question (its text filled in); true: try the step again.
    std::function<bool(const std::string& text)> retry;
    std::function<void(const std::string& text, int percent)> progress;
    std::function<bool()> cancelled;
};

// One job: ceil(count ÷ per film) films of the layout, each image drawn when its box is filled.
// The session is ended on every path; a layout without images per film prints nothing and says so.
PrintOutcome RunPrintJob(PrintPeer& printer, int imagesPerFilm, int count, const PrintJobHooks& hooks);

// The table texts with their numbers filled in ("%d" in turn).
std::string FillNumbers(const std::string& text, const std::vector<int>& values);

}  // namespace korvia::viewer::app
