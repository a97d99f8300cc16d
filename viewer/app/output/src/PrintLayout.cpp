/*
 * Turns a film layout's texts into numbers, picks scales and images for it, and runs the print
 * job. The lookups search fixed tables and yield 0 for an unknown text, which FitScale and
 * CalibrationCellSide check before they divide. ChoosePrintList settles which images may share a
 * job by their kind of calibration. RunPrintJob then drives the printer film by film, fetching
 * each picture through a hook just before it is sent and letting the user retry a failed step.
 */
#include "korvia/viewer/app/PrintLayout.h"

#include <algorithm>
#include <cmath>

#include "korvia/viewer/KorviaException.h"

namespace korvia::viewer::app {

namespace {

// Both texts are needed, since "STANDARD\2,2" occurs under either orientation. The pointer leads
// into a static table and stays valid; null means no such pair.
const DisplayFormat* FindFormat(const std::string& text, const std::string& orientation) {
    for (const DisplayFormat& f : DisplayFormats())
        if (text == f.text && orientation == f.orientation) return &f;
    return nullptr;
}

const FilmSize* FindFilmSize(const std::string& id) {
    for (const FilmSize& f : FilmSizes())
        if (id == f.id) return &f;
    return nullptr;
}

// Both spacings must be above the threshold; zero or negative values count as no spacing.
bool HasSpacing(const PrintCandidate& c) { return c.rowSpacing > 1e-6 && c.columnSpacing > 1e-6; }

}  // namespace

// The two numbers of an entry repeat those in its text and must be kept in step with it. The order
// matters too: FormatsFor keeps it, and a new printer row takes the first portrait entry.
const std::vector<DisplayFormat>& DisplayFormats() {
    static const std::vector<DisplayFormat> formats = {
        {"STANDARD\\1,1", "PORTRAIT", 1, 1},  {"STANDARD\\1,2", "PORTRAIT", 1, 2},  {"STANDARD\\2,2", "PORTRAIT", 2, 2},
        {"STANDARD\\2,3", "PORTRAIT", 2, 3},  {"STANDARD\\2,4", "PORTRAIT", 2, 4},  {"STANDARD\\3,3", "PORTRAIT", 3, 3},
        {"STANDARD\\3,4", "PORTRAIT", 3, 4},  {"STANDARD\\3,5", "PORTRAIT", 3, 5},  {"STANDARD\\4,4", "PORTRAIT", 4, 4},
        {"STANDARD\\4,5", "PORTRAIT", 4, 5},  {"STANDARD\\4,6", "PORTRAIT", 4, 6},  {"STANDARD\\5,6", "PORTRAIT", 5, 6},
        {"STANDARD\\5,7", "PORTRAIT", 5, 7},  {"STANDARD\\1,1", "LANDSCAPE", 1, 1}, {"STANDARD\\2,1", "LANDSCAPE", 2, 1},
        {"STANDARD\\2,2", "LANDSCAPE", 2, 2}, {"STANDARD\\3,2", "LANDSCAPE", 3, 2}, {"STANDARD\\4,2", "LANDSCAPE", 4, 2},
        {"STANDARD\\3,3", "LANDSCAPE", 3, 3}, {"STANDARD\\4,3", "LANDSCAPE", 4, 3}, {"STANDARD\\5,3", "LANDSCAPE", 5, 3},
        {"STANDARD\\4,4", "LANDSCAPE", 4, 4}, {"STANDARD\\5,4", "LANDSCAPE", 5, 4}, {"STANDARD\\6,4", "LANDSCAPE", 6, 4},
        {"STANDARD\\6,5", "LANDSCAPE", 6, 5}, {"STANDARD\\7,5", "LANDSCAPE", 7, 5},
    };
    return formats;
}

// Sizes are in inches, because they get multiplied by dots per inch, and describe the upright
// film: 24 cm is held as 9.45. FilmWidth and FilmHeight swap them for landscape.
const std::vector<FilmSize>& FilmSizes() {
    static const std::vector<FilmSize> sizes = {
        {"14INX17IN", 14, 17},  {"14INX14IN", 14, 14},        {"11INX17IN", 11, 17},   {"11INX14IN", 11, 14},
        {"10INX14IN", 10, 14},  {"10INX12IN", 10, 12},        {"8_5INX11IN", 8.5, 11}, {"8INX10IN", 8, 10},
        {"24CMX24CM", 9.45, 9.45}, {"24CMX30CM", 9.45, 11.81}, {"A4", 8.27, 11.69},    {"A3", 11.69, 16.54},
    };
    return sizes;
}

const std::vector<Resolution>& Resolutions() {
    static const std::vector<Resolution> resolutions = {{"1200 DPI", 1200}, {"600 DPI", 600}, {"300 DPI", 300},
                                                        {"200 DPI", 200},   {"150 DPI", 150}, {"100 DPI", 100},
                                                        {"75 DPI", 75}};
    return resolutions;
}

// An orientation that matches no table entry gives an empty list, so check before taking its first
// element.
std::vector<std::string> FormatsFor(const std::string& orientation) {
    std::vector<std::string> out;
    for (const DisplayFormat& f : DisplayFormats())
        if (orientation == f.orientation) out.push_back(f.text);
    return out;
}

const std::vector<std::string>& PrintChoices(PrintChoice which) {
    static const std::vector<std::string> lists[] = {
        {"PORTRAIT", "LANDSCAPE"},
        {"BILINEAR", "CUBIC", "REPLICATE", "NONE"},
        {"SHARP", "SMOOTH", "MEDIUM"},
        {"CLEAR FILM", "BLUE FILM", "PAPER"},
        {"HIGH", "MED", "LOW"},
        {"PROCESSOR", "BIN_1", "BIN_2", "BIN_3", "BIN_4", "BIN_5", "BIN_6", "BIN_7", "BIN_8", "BIN_9"},
        {"YES", "NO"},
        {"BLACK", "WHITE"},
    };
    // The enum's value is the index, so the lists must stand in the order of PrintChoice and there
    // must be one for each of its values.
    return lists[static_cast<int>(which)];
}

int FilmLayout::Columns() const {
    const DisplayFormat* f = FindFormat(format, orientation);
    return f ? f->columns : 0;
}
int FilmLayout::Rows() const {
    const DisplayFormat* f = FindFormat(format, orientation);
    return f ? f->rows : 0;
}
// Landscape lays the film on its side, so its width is the table's height: "14INX17IN" is 17 wide.
// An unknown size or orientation gives 0.
double FilmLayout::FilmWidth() const {
    const FilmSize* f = FindFilmSize(filmSize);
    if (!f) return 0;
    if (orientation == "PORTRAIT") return f->width;
    return orientation == "LANDSCAPE" ? f->height : 0;
}
double FilmLayout::FilmHeight() const {
    const FilmSize* f = FindFilmSize(filmSize);
    if (!f) return 0;
    if (orientation == "PORTRAIT") return f->height;
    return orientation == "LANDSCAPE" ? f->width : 0;
}
int FilmLayout::Dpi() const {
    // a printer row stored without one prints at the resolution a new row gets
    if (resolution.find_first_not_of(' ') == std::string::npos) return 200;
    for (const Resolution& r : Resolutions())
        if (resolution == r.text) return r.dpi;
    // A non-blank text that matches no entry exactly gives 0, which callers treat as no layout.
    return 0;
}

// Finds the largest uniform scale at which the image still fits its cell. For 14 by 17 inches at
// 200 dpi, 1 column, 2 rows and a 512 by 512 image, sx = 2800 / 512 = 5.47 and sy = 3400 / 1024 =
// 3.32, so both scales are 3.32.
std::optional<ScalePair> FitScale(const FilmLayout& layout, int imageRows, int imageColumns) {
    const int columns = layout.Columns(), rows = layout.Rows(), dpi = layout.Dpi();
    const double width = layout.FilmWidth(), height = layout.FilmHeight();
    // a typed size or format gives no cell: a zero scale would make empty pictures
    if (columns <= 0 || rows <= 0 || dpi <= 0 || width <= 0 || height <= 0 || imageRows <= 0 || imageColumns <= 0)
        return std::nullopt;
    const double sx = dpi * width / (imageColumns * static_cast<double>(columns));
    const double sy = dpi * height / (imageRows * static_cast<double>(rows));
    const double s = std::min(sx, sy);
    return ScalePair{s, s};
}

// Stretches one direction so that pixels come out square, without shrinking the other. The aspect
// pair has precedence over the spacings; with neither usable the ratio stays 1. A ratio of 2 gives
// {2, 1} and a ratio of 0.5 gives {1, 2}.
ScalePair SquarePixelScale(double aspectVertical, double aspectHorizontal, double rowSpacing, double columnSpacing) {
    double r = 1;
    if (std::fabs(aspectVertical) >= 1e-6 && std::fabs(aspectHorizontal) >= 1e-6) r = aspectVertical / aspectHorizontal;
    else if (std::fabs(rowSpacing) >= 1e-6 && std::fabs(columnSpacing) >= 1e-6) r = rowSpacing / columnSpacing;
    return r > 1 ? ScalePair{r, 1} : ScalePair{1, 1 / r};
}

// Draws a 16 by 16 board whose fields run through all 256 greys, left to right and then down. With
// side 256, the pixel at x = 50, y = 100 gets 16 * 6 + 3 = 99; the last field gets 16 * 15 + 15 =
// 255. A side of 0 or less gives an empty picture.
GreyPicture MakeCalibrationImage(int side) {
    GreyPicture p;
    if (side <= 0) return p;
    p.rows = side;
    // Rounds the width up to a multiple of 4, so the picture can be slightly wider than high: side
    // 10 gives 12 columns.
    p.columns = (side + 3) / 4 * 4;
    p.pixels.resize(static_cast<std::size_t>(p.rows) * p.columns);
    for (int y = 0; y < p.rows; ++y)
        for (int x = 0; x < p.columns; ++x)
            p.pixels[static_cast<std::size_t>(y) * p.columns + x] =
                static_cast<std::uint8_t>(16 * (16 * y / p.rows) + 16 * x / p.columns);
    return p;
}

int CalibrationCellSide(const FilmLayout& layout) {
    // the cell is as wide as a column of the format: the width is shared by the columns
    const int columns = layout.Columns();
    // Zero tells that no cell exists, and MakeCalibrationImage turns it into an empty picture. A
    // 14 inch width at 200 dpi with 2 columns gives 1400.
    if (columns <= 0 || layout.Dpi() <= 0) return 0;
    return static_cast<int>(layout.FilmWidth() * layout.Dpi() / columns);
}

// Returns indexes into candidates, in their order. An empty optional means the user declined,
// which differs from an empty list. At most one question is put, and ask is called unchecked, so
// it must be set whenever a mode other than FitSize may meet mixed images.
std::optional<std::vector<std::size_t>> ChoosePrintList(const std::vector<PrintCandidate>& candidates, ScaleMode mode,
                                                        const std::function<bool(unsigned)>& ask) {
    std::vector<std::size_t> all(candidates.size());
    for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
    if (mode == ScaleMode::FitSize) return all;
    int calibrated = 0, spaced = 0, unspaced = 0;
    for (const PrintCandidate& c : candidates) {
        // Each image falls into one group, and the calibrated flag is tested first: a calibrated
        // image with spacing counts as calibrated.
        if (c.calibrated) ++calibrated;
        else if (HasSpacing(c)) ++spaced;
        else ++unspaced;
    }
    // Filters by spacing alone, whatever the calibrated flag says.
    auto spacedOnly = [&] {
        std::vector<std::size_t> kept;
        for (std::size_t i = 0; i < candidates.size(); ++i)
            if (HasSpacing(candidates[i])) kept.push_back(i);
        return kept;
    };
    // Must come before the next test, which would also match all three kinds and ask the other
    // question.
    if (spaced && calibrated && unspaced) {
        if (!ask(kTextMixedAllKinds)) return std::nullopt;
        return spacedOnly();
    }
    if (unspaced && (calibrated || spaced)) {
        if (!ask(kTextMixedUnspaced)) return std::nullopt;
        return spacedOnly();
    }
    // Nothing has to be left out here: the user just confirms that the two kinds of calibration
    // may be mixed.
    if (!unspaced && spaced && calibrated) {
        if (!ask(kTextMixedCalibrations)) return std::nullopt;
        return all;
    }
    return all;
}

// Does for "%d" what a text filler does for "%s": values are used up in order, and a "%d" without
// one disappears.
std::string FillNumbers(const std::string& text, const std::vector<int>& values) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 'd') {
            if (next < values.size()) out += std::to_string(values[next++]);
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// Opens a session, then for each film creates a box, fills its image boxes, prints it and deletes
// it. Every failed printer step is repeated for as long as the retry hook says yes; without that
// hook the first failure ends the job. On return, outcome.images counts pictures sent and
// outcome.films counts films printed, so after a failure the last images may not be on a film.
PrintOutcome RunPrintJob(PrintPeer& printer, int imagesPerFilm, int count, const PrintJobHooks& hooks) {
    PrintOutcome outcome;
    // the question names what the printer answered, so the user knows what to change
    auto retry = [&](unsigned text, const std::vector<int>& values) {
        const std::string problem = printer.LastProblem();
        return hooks.retry &&
               hooks.retry(FillNumbers(ViewerText(text), values) + (problem.empty() ? "" : "\n\nThe printer: " + problem));
    };
    if (imagesPerFilm <= 0) {
        // nothing could be laid out: no session is opened for a job that prints nothing
        outcome.noLayout = true;
        return outcome;
    }
    while (!printer.OpenSession()) {
        if (!retry(kTextSessionProblem, {})) {
            outcome.failure = kTextSessionProblem;
            return outcome;
        }
    }
    // Rounds up so that a part-filled last film counts: 7 images at 3 per film give (7 + 2) / 3 =
    // 3.
    const int films = (count + imagesPerFilm - 1) / imagesPerFilm;
    // Shared way out once the session is open. withBox must be true exactly while a film box
    // exists, so that it is deleted before the session ends.
    auto fail = [&](unsigned text, bool withBox) {
        if (withBox) printer.DeleteFilmBox();
        printer.EndSession();
        outcome.failure = text;
        return outcome;
    };
    // Counts images across all films; it is not reset per film.
    int k = 0;
    for (int f = 1; f <= films; ++f) {
        while (!printer.CreateFilmBox()) {
            if (!retry(kTextFilmBoxProblem, {f, films})) return fail(kTextFilmBoxProblem, false);
        }
        const int boxes = printer.ImageBoxCount();
        for (int j = 0; j < boxes && k < count; ++j) {
            // Rendered once, outside the retry loop, so a resend uses the same picture. One
            // picture is held at a time.
            std::optional<GreyPicture> picture = hooks.render ? hooks.render(k) : std::nullopt;
            if (!picture || picture->pixels.empty()) return fail(kTextNotEnoughMemory, true);
            for (;;) {
                // The added 1 shows movement from the first image on: image 4 of 8 has k = 3 and
                // reports 37 + 1 = 38.
                if (hooks.progress)
                    hooks.progress(FillNumbers(ViewerText(kTextSendingImage), {k + 1, f, films}), k * 100 / count + 1);
                // Image box positions count from 1, while j counts from 0.
                if (printer.SetImageBox(j + 1, *picture)) break;
                if (!retry(kTextImageBoxProblem, {j + 1, imagesPerFilm})) return fail(kTextImageBoxProblem, true);
            }
            ++k;
            ++outcome.images;
            // Asked after each image, before its film is printed, so cancelling discards the film
            // in progress. Failure text 0 with completed unset marks a cancelled job.
            if (hooks.cancelled && hooks.cancelled()) return fail(0, true);
        }
        for (;;) {
            if (hooks.progress) hooks.progress(FillNumbers(ViewerText(kTextPrintingFilm), {k, f, films, f}), k * 100 / count);
            if (printer.PrintFilmBox()) break;
            if (!retry(kTextFilmPrintProblem, {f, films})) return fail(kTextFilmPrintProblem, true);
        }
        printer.DeleteFilmBox();
        ++outcome.films;
    }
    printer.EndSession();
    outcome.completed = true;
    return outcome;
}

}  // namespace korvia::viewer::app
