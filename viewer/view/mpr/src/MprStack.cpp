/*
 * Turns the images of a series into an ordered, evenly described stack and hands it to the
 * sampler. PrepareStack checks that the tool's image qualifies, gathers the images that match it,
 * orders them with OrderSlices, keeps the unbroken run around the tool's image, loads the pixels
 * and works out the output rows and the common value scale. SamplerStack then translates that
 * result into the sampler's own structure, so it is called after PrepareStack has succeeded.
 * Distances between slices come from SliceDistance throughout, signed along the slice normal.
 */
#include "korvia/viewer/mpr/MprStack.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>

#include "korvia/viewer/Image.h"
#include "korvia/viewer/view/MprVolume.h"

namespace korvia::viewer::mpr {

namespace {

double StackDot(const CVector& a, const CVector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }

}  // namespace

// A text from view::MprText takes precedence, the table is the fallback, and an unknown id gives
// an empty string.
std::string MprToolText(unsigned id) {
    static const std::map<unsigned, const char*> builtIn = {
        {5046, "The MPR tool can only be used on MR or CT series. The selected series is of type %s."},
        {5047, "The MPR tool cannot be used on a scrapbook series."},
        {5048, "The MPR tool cannot be used on a scout series."},
        {5050, "The MPR tool can only be used on 12- or 16-bit grayscale images."},
        {5051, "The MPR tool cannot be used on images of this orientation (%s)."},
        {5052, "There is only one image, or the other images have another orientation."},
        {5054, "MPR Tool"},
        {5056, "MPR %d"},
        {5057, "Creating the series image data..."},
        {5058, "MPR Series"},
    };
    std::string text = view::MprText(id);
    if (!text.empty()) return text;
    auto it = builtIn.find(id);
    return it == builtIn.end() ? std::string() : it->second;
}

namespace {

int Sign(double d) { return d > 0 ? 1 : d < 0 ? -1 : 0; }

std::string WithText(unsigned id, const std::string& value) {
    std::string text = MprToolText(id);
    if (auto at = text.find("%s"); at != std::string::npos) text.replace(at, 2, value);
    return text;
}

// The digits are compared as one number, not as seconds: 095959 comes before 100000, which is
// enough for ordering. Text without a number counts as 0.
double Time(const CImage* i) { return std::atof(i->acquisitionTime.c_str()); }
int Number(const CImage* i) { return std::atoi(i->instanceNumber.c_str()); }

}  // namespace

// How far a lies from b along b's row x column normal, in the unit of the positions. For an axial
// b at z = 10 and a at z = 15 it is 5. A missing image or a degenerate orientation gives 0.
float SliceDistance(const CImage* a, const CImage* b) {
    if (!a || !b) return 0;
    const CVector n = b->rowDirection.Cross(b->columnDirection);
    const double length = std::sqrt(StackDot(n, n));
    if (length < 1e-12) return 0;
    return static_cast<float>(StackDot(a->imagePosition - b->imagePosition, n) / length);
}

// Orders by acquisition time, then instance number, and corrects the result where the numbers jump
// back and forth. The result is true only when the numbering was too irregular and the slice
// location decided; PrepareStack passes that on as a warning.
bool OrderSlices(std::vector<CImage*>& s) {
    // A stable sort gives the order of an exchange sort.
    std::stable_sort(s.begin(), s.end(), [](const CImage* a, const CImage* b) {
        const double ta = Time(a), tb = Time(b);
        return ta != tb ? ta < tb : Number(a) < Number(b);
    });
    const int n = static_cast<int>(s.size());
    bool monotone = true;
    // Two neighbouring steps of opposite sign give a negative product. Fewer than three images
    // have no such pair and count as monotone.
    for (int i = 1; i + 1 < n && monotone; ++i)
        if (static_cast<long>(Number(s[i]) - Number(s[i - 1])) * (Number(s[i + 1]) - Number(s[i])) < 0) monotone = false;
    if (monotone) return false;

    auto same = [&](int j) { return std::fabs(Time(s[j + 1]) - Time(s[j])) < 1e-6; };
    // The run of equal times that starts at or after `from`: [first, last]; false when none.
    auto findRun = [&](int from, int& first, int& last) {
        for (int j = from; j + 1 < n; ++j)
            if (same(j)) {
                first = j, last = j + 1;
                while (last + 1 < n && same(last)) ++last;
                return true;
            }
        return false;
    };
    bool stepKnown = false, unconventional = false, reversed = false;
    int step = 0, from = 0;
    auto regular = [&](int first, int last) {
        // The step of the first run is the measure for all later runs too, not just for its own.
        if (!stepKnown) step = Number(s[first + 1]) - Number(s[first]), stepKnown = true;
        for (int j = first; j < last; ++j)
            if (Number(s[j + 1]) - Number(s[j]) != step) return false;
        return true;
    };
    int a = 0, b = 0;
    // A run that reaches the last image ends the search, since no second run can follow it.
    while (!unconventional && !reversed && findRun(from, a, b) && b < n - 1) {
        if (!regular(a, b)) {
            unconventional = true;
            break;
        }
        int c = 0, d = 0;
        if (!findRun(b + 1, c, d)) break;
        if (!regular(c, d)) {
            unconventional = true;
            break;
        }
        // Compares a run with the next: numbers 11 to 20 followed by 1 to 10 give 2 and 10, both
        // below 11 and 20, so the series is reversed. Sorting by falling number within each time
        // then yields 20 to 1 without a jump.
        const int second = Number(s[c + 1]), lastOfSecond = Number(s[d]);
        const int firstOfFirst = Number(s[a]), lastOfFirst = Number(s[b]);
        if (second < firstOfFirst && second < lastOfFirst && lastOfSecond < firstOfFirst && lastOfSecond < lastOfFirst)
            reversed = true;
        from = d + 1;
    }
    if (unconventional) {
        std::stable_sort(s.begin(), s.end(), [](const CImage* x, const CImage* y) { return x->sliceLocation < y->sliceLocation; });
        return true;
    }
    if (reversed)
        std::stable_sort(s.begin(), s.end(), [](const CImage* x, const CImage* y) {
            const double tx = Time(x), ty = Time(y);
            return tx != ty ? tx < ty : Number(x) > Number(y);
        });
    return false;
}

bool PrepareStack(CImage& tool, const std::vector<CImage*>& series, bool seriesMadeByMprTool, const StackHooks& hooks,
                  PreparedStack& out, std::string& error) {
    // The result may be partly filled when a later check fails, so the return value decides
    // whether it can be used. An empty error text marks a failure without a message.
    out = {};
    error.clear();
    auto fail = [&](std::string text) {
        error = std::move(text);
        return false;
    };
    auto attributes = [&](CImage& image) {
        if (hooks.loadAttributes) hooks.loadAttributes(image);
    };
    // The checks below read what this call may load, so it comes before them.
    attributes(tool);
    if (tool.modality != "MR" && tool.modality != "CT" && tool.modality != "PT") return fail(WithText(5046, tool.modality));
    if (tool.seriesDescription.find("SCRAPBOOK") != std::string::npos) return fail(MprToolText(5047));
    if (tool.seriesDescription.find("SCOUT") != std::string::npos) return fail(MprToolText(5048));
    if (seriesMadeByMprTool) return fail(view::MprText(5049));
    if (tool.bitsAllocated != 16) return fail(MprToolText(5050));
    const std::string label = tool.planeName;
    if (label != "Ax" && label != "Sag" && label != "Cor") return fail(WithText(5051, label));

    std::vector<CImage*> stack;
    for (CImage* image : series) {
        if (!image) continue;
        if (image != &tool) attributes(*image);
        // The sampler uses one width and height for all slices and one line position, so images of
        // another size, plane, tilt or echo must stay out.
        if (image->planeName == label && std::fabs(image->gantryTilt - tool.gantryTilt) < 1e-6 &&
            image->seriesNumber == tool.seriesNumber && image->seriesInstanceUID == tool.seriesInstanceUID &&
            image->echoNumber == tool.echoNumber && image->rows == tool.rows && image->columns == tool.columns)
            stack.push_back(image);
    }
    if (OrderSlices(stack) && hooks.warn) hooks.warn(kUnconventionalOrder);

    if (stack.size() == 1) return fail(kNoOtherSlices);
    const auto toolAt = std::find(stack.begin(), stack.end(), &tool);
    if (toolAt == stack.end()) return fail("");
    const int toolIndex = static_cast<int>(toolAt - stack.begin());
    // Neighbours count as one volume up to ten slice thicknesses apart: 30 for a thickness of 3.
    const double gap = tool.sliceThickness > 0 ? 10.0 * tool.sliceThickness : 50.0;
    const int count = static_cast<int>(stack.size());
    int runStart = -1, runEnd = -1;
    // Looks for the run [i, j) of close neighbours in one direction that holds the tool's image.
    // Positions 0, 5, 10, 200, 205 with a gap of 50 give [0, 3) and [3, 5). A run found has at
    // least two images, so s moves on each time and the loop ends.
    for (int s = 0; runStart < 0;) {
        int i = s, direction = 0;
        bool found = false;
        for (; i < count - 1; ++i) {
            const float d = SliceDistance(stack[i + 1], stack[i]);
            if (std::fabs(d) < gap) {
                direction = Sign(d);
                found = true;
                break;
            }
        }
        if (!found) return fail(kSlicesTooFar);
        int j = i + 1;
        while (j < count) {
            const float d = SliceDistance(stack[j], stack[j - 1]);
            if (!(std::fabs(d) < gap) || Sign(d) != direction) break;
            ++j;
        }
        if (toolIndex >= i && toolIndex < j) runStart = i, runEnd = j;
        else if (j >= count) return fail(kSlicesTooFar);
        else s = j;
    }
    stack = std::vector<CImage*>(stack.begin() + runStart, stack.begin() + runEnd);
    if (stack.size() == 1) return fail(MprToolText(5052));
    // TiltShift measures a tilt only when later slices lie on the column x row side, which this
    // order provides.
    if (SliceDistance(stack.front(), stack.back()) < 0) std::reverse(stack.begin(), stack.end());

    if (hooks.loadPixels && !hooks.loadPixels(stack)) return fail("");
    for (CImage* image : stack)
        if (!CImage::GetPixelData(image)) return fail("");

    const double toolSpacing = tool.rowSpacing > 0 ? tool.rowSpacing : 1.0;
    // The depth is counted in the tool's row spacing, so the made image has square proportions
    // along the columns: 95 mm at 0.5 mm gives 190, and 191 rows with the first one.
    const int rowsMax = static_cast<int>(std::fabs(SliceDistance(stack.front(), stack.back())) / toolSpacing + 0.5);
    for (CImage* image : stack) {
        const double spacing = image->rowSpacing > 0 ? image->rowSpacing : 1.0;
        int r = static_cast<int>(std::fabs(SliceDistance(stack.front(), image)) / spacing + 0.5);
        if (label == "Cor") {
            if (r >= rowsMax) r = rowsMax - 1;
        } else {
            r = std::min(r, rowsMax);
        }
        out.sliceRows.push_back(r);
    }
    if (rowsMax < 5) return fail(kDepthTooSmall);
    out.rows = rowsMax + 1;
    const int slices = static_cast<int>(stack.size());
    // Filled only when slices outnumber rows: with 20 slices on 10 rows, row 3 takes slice 6.
    if (out.rows < slices)
        for (int k = 0; k < out.rows; ++k) out.rowSlices.push_back(k * slices / out.rows);

    float slope = 0, intercept = 0;
    for (CImage* image : stack) {
        out.storedBits = std::max(out.storedBits, image->bitsStored);
        // The largest magnitudes become the common scale, slope and intercept each on its own and
        // possibly from different images. The slope stays 0 if no image has one; the sampler then
        // does not divide.
        if (std::fabs(image->rescaleSlope) > std::fabs(slope)) slope = image->rescaleSlope;
        if (std::fabs(image->rescaleIntercept) > std::fabs(intercept)) intercept = image->rescaleIntercept;
    }
    out.slope = slope;
    out.intercept = intercept;
    if (tool.pixelRepresentation != 0 && out.storedBits > 0) out.valueOffset = 1 << (out.storedBits - 1);
    out.slices = std::move(stack);
    return true;
}

// The pixels are not copied: the slices point into the images, which must keep their pixels as
// long as the sampler reads them.
MprSampler::Stack SamplerStack(const PreparedStack& stack, const CImage& tool) {
    MprSampler::Stack s;
    s.width = tool.columns;
    s.height = tool.rows;
    s.sliceRows = stack.sliceRows;
    s.rows = stack.rows;
    s.slope = stack.slope;
    s.intercept = stack.intercept;
    s.valueOffset = stack.valueOffset;
    // The sampler shifts by storedBits - 1, so an unknown depth must not reach it as 0.
    s.storedBits = stack.storedBits > 0 ? stack.storedBits : 16;
    s.signedData = tool.pixelRepresentation == 1;
    for (std::size_t k = 0; k < stack.slices.size(); ++k) {
        const CImage* image = stack.slices[k];
        SliceData d;
        d.pixels = reinterpret_cast<const std::uint16_t*>(CImage::GetPixelData(image));
        // Each slice has its own offset, since its bit depth may differ from the stack's: 2048 for
        // 12 bits, 32768 for 16.
        d.offset = image->pixelRepresentation != 0 && image->bitsStored > 0 ? 1 << (image->bitsStored - 1) : 0;
        d.slope = image->rescaleSlope;
        d.intercept = image->rescaleIntercept;
        d.position = image->imagePosition;
        d.row = image->rowDirection;
        d.column = image->columnDirection;
        d.rowSpacing = image->rowSpacing > 0 ? image->rowSpacing : 1.0;
        d.tilt = image->gantryTilt;
        s.slices.push_back(d);
        if (image == &tool) s.currentSlice = static_cast<int>(k);
    }
    return s;
}

}  // namespace korvia::viewer::mpr
