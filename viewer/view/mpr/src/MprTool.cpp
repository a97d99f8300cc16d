/*
 * Cuts a stack of slices along a line drawn on one of them and keeps a series of parallel
 * reformatted images in step with that line. Generate prepares the stack, spreads planes over a
 * range around the line, fills the series with one image per plane and listens for moves. A move
 * leads to Refresh, which recomputes the planes and samples pixels again: a quick pass for the
 * images in view during a drag, then a full pass for the whole series. MoveToSlice runs the other
 * way, from the image shown back to the line. All of them share the State held by the line's
 * engineState, so they do nothing useful until Generate has succeeded.
 */
#include "korvia/viewer/mpr/MprTool.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "korvia/viewer/Image.h"
#include "korvia/viewer/tools/Graphic.h"
#include "korvia/viewer/view/GraphicInput.h"
#include "korvia/viewer/view/ViewHost.h"

namespace korvia::viewer::mpr {

using tools::CMPRTool;

namespace {

int ToolRound(double v) { return static_cast<int>(v + 0.5); }
double ToolDot(const CVector& a, const CVector& b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
CVector Unit(const CVector& v) {
    const double l = std::sqrt(ToolDot(v, v));
    // A vector of almost no length is returned unchanged, which avoids dividing by zero when both
    // ends of a line coincide.
    return l < 1e-6 ? v : v * (1.0 / l);
}

std::string Two(int v) {
    char t[8];
    std::snprintf(t, sizeof t, "%02d", v);
    return t;
}

}  // namespace

// Projects the image onto the line's normal and counts the planes that fit. For a 512 by 512
// image, a horizontal line at y 128, column spacing 0.5 and separation 1, the width is 512, the
// position 0.25 and the inactive count 256 with plane 64 current. With the active range 0.125 to
// 0.625 the count is 128 and the current plane (0.25 - 0.125) * 128 / 0.5 = 32.
PlaneSet ComputePlanes(const PlaneInput& in) {
    PlaneSet out;
    const int dx = in.p1.x - in.p0.x, dy = in.p1.y - in.p0.y;
    POINT a = in.p0, b = in.p1;
    // The ends are ordered left to right, or top to bottom for a steep line, so drawing the line
    // backwards doesn't mirror the images.
    if ((std::abs(dx) > std::abs(dy) && in.p0.x > in.p1.x) || (std::abs(dy) > std::abs(dx) && in.p0.y > in.p1.y)) std::swap(a, b);
    out.planeStart = a, out.planeEnd = b;
    double length = std::hypot(double(dx), double(dy));
    // A line of no length gets a zero normal instead of a division by zero; the width below then
    // falls back to 1.
    if (length < 1e-6) length = 1;
    PointD n{-(b.y - a.y) / length, (b.x - a.x) / length};
    // The normal points down the image, or to the right for a vertical line, so plane numbers grow
    // in the same direction whichever end was drawn first.
    if (n.y < 0 || (n.y == 0 && n.x < 0)) n = {-n.x, -n.y};
    out.normal = n;
    double low = 0, high = 0;
    bool first = true;
    // The nearest and farthest corners along the normal bound the depth that planes can cover; for
    // a slanted line this is more than the image height or width alone.
    for (const auto& [x, y] : {std::pair<double, double>{0, 0}, {double(in.columns), 0}, {0, double(in.rows)},
                               {double(in.columns), double(in.rows)}}) {
        const double p = x * n.x + y * n.y;
        low = first ? p : std::min(low, p), high = first ? p : std::max(high, p), first = false;
    }
    out.width = std::max(high - low, 1.0);
    out.low = low;
    out.position = std::clamp((in.p0.x * n.x + in.p0.y * n.y - low) / out.width, 0.0, 1.0);
    const double perWidth = out.width * in.columnSpacing / (in.separation > 0 ? in.separation : 1.0);
    if (!in.active) {
        out.count = static_cast<int>(perWidth);
        out.current = static_cast<int>(out.position * out.count);
    } else {
        const double band = std::fabs(in.rangeEnd - in.rangeStart);
        out.count = static_cast<int>(band * perWidth);
        out.current = band > 0 ? static_cast<int>((out.position - in.rangeStart) * out.count / band) : 0;
    }
    // The line may sit at the far edge or outside the range, so the index is held within the
    // planes; with no planes it is 0.
    out.current = std::clamp(out.current, 0, std::max(out.count - 1, 0));
    return out;
}

// Turns a step of n planes into pixels, dividing by each axis's own spacing. With normal (0, 1),
// separation 1 and row spacing 0.5, three planes are 6 pixels down.
PointD SliceOffset(const PlaneInput& in, const PlaneSet& planes, double n) {
    const double e = in.separation;
    return {planes.normal.x * e * n / (in.columnSpacing > 0 ? in.columnSpacing : 1.0),
            planes.normal.y * e * n / (in.rowSpacing > 0 ? in.rowSpacing : 1.0)};
}

// Carries the range along when the line goes from position q to p, keeping its distance to both
// limits. With q 0.5, range 0.25 to 0.75 and p 0.6 the range becomes 0.35 to 0.85; with p 0.9 the
// upper limit stops at 1 and the lower is 0.65. At least g is kept on each side of p as far as the
// bounds 0 and 1 allow.
void FollowRange(double p, double q, double g, double& start, double& end) {
    const double s = p - (q - start), e = p + (end - q);
    start = s >= 0 ? std::min(s, p - g) : 0;
    end = e <= 1 ? std::max(e, p + g) : 1;
    start = std::clamp(start, 0.0, 1.0);
    end = std::clamp(end, 0.0, 1.0);
}

// Separation and range are checked independently, and a rejected value leaves the struct's default
// in place. The range is in percent and is taken only as a whole pair, so one bad limit discards
// both.
MprToolSettings MprSettingsFrom(double separation, int rangeFrom, int rangeTo) {
    MprToolSettings s;
    if (std::isfinite(separation) && separation > 0) s.separation = separation;
    if (rangeFrom >= 0 && rangeTo <= 100 && rangeFrom < rangeTo) s.rangeFrom = rangeFrom, s.rangeTo = rangeTo;
    return s;
}

// Works on HHMMSS text, so 120000 becomes 115959. Anything after the leading digits, such as a
// fraction, is dropped. A date that isn't eight characters of readable numbers stays as it was
// while the time still wraps to 235959.
void StepBackOneSecond(std::string& date, std::string& time) {
    const int t = std::atoi(time.c_str());
    int h = t / 10000, m = (t / 100) % 100, s = t % 100;
    if (--s < 0) {
        s = 59;
        if (--m < 0) {
            m = 59;
            if (--h < 0) {
                h = 23;
                // Past midnight the image belongs to the day before.
                int year = 0, month = 0, day = 0;
                if (date.size() == 8 && std::sscanf(date.c_str(), "%4d%2d%2d", &year, &month, &day) == 3) {
                    std::tm d{};
                    // Day 0 of a month is legal input for mktime, which turns it into the last day
                    // of the month before. Noon keeps a daylight saving shift from changing the
                    // day.
                    d.tm_year = year - 1900, d.tm_mon = month - 1, d.tm_mday = day - 1, d.tm_hour = 12;
                    std::mktime(&d);
                    char text[48];
                    std::snprintf(text, sizeof text, "%04d%02d%02d", d.tm_year + 1900, d.tm_mon + 1, d.tm_mday);
                    date = text;
                }
            }
        }
    }
    time = Two(h) + Two(m) + Two(s);
}

struct MprToolEngine::State {
    PreparedStack stack;
    MprSampler sampler;
    PlaneInput input;
    PlaneSet planes;
    MPRSeries* series = nullptr;
    CImage* tool = nullptr;
    POINT lastP0{}, lastP1{};
    bool bilinearPending = false;
    int planeCount = 0;  // the planes the range holds, which the image list follows at rest
    // Gives back the use that Generate takes on each slice of the prepared stack.
    ~State() {
        for (CImage* slice : stack.slices) slice->ReleaseUse();
    }
};

// The log, settings, later and storageDialog hooks may be empty; each is tested before it is
// called.
MprToolEngine::MprToolEngine(Hooks hooks) : hooks_(std::move(hooks)) {}

// Null until Generate has succeeded, and null again if a later Generate fails, so callers test the
// result.
MprToolEngine::State* MprToolEngine::StateOf(const CMPRTool& line) const { return static_cast<State*>(line.engineState.get()); }

// The pointer belongs to the line's state and dies with it; the next Generate on the line
// invalidates it.
const PlaneSet* MprToolEngine::Planes(const CMPRTool& line) const {
    const State* s = StateOf(line);
    return s ? &s->planes : nullptr;
}

MprSampler* MprToolEngine::Sampler(const CMPRTool& line) const {
    State* s = StateOf(line);
    return s ? &s->sampler : nullptr;
}

namespace {

// Where image point p of the first slice lies in the patient.
CVector PatientPoint(const CImage& first, double x, double y) {
    // x counts columns, so it moves along the row direction in steps of the column spacing, and y
    // the other way round.
    return first.imagePosition + first.rowDirection * (x * first.columnSpacing) + first.columnDirection * (y * first.rowSpacing);
}

// The image of plane k: its attributes and its pixels, made by the sampler.
void FillImage(MprToolEngine::Hooks&, CImage& image, int k, bool fast, MprSampler& sampler, const PlaneInput& input,
               const PlaneSet& planes, const PreparedStack& stack, const CImage& tool, const MPRSeries& series) {
    // Offsets are measured from the current plane, so image number current lies exactly on
    // planeStart and planeEnd. Those two points and the current index have to change together.
    const PointD off = SliceOffset(input, planes, k - planes.current);
    const POINT shift{ToolRound(off.x), ToolRound(off.y)};
    const POINT start{planes.planeStart.x + shift.x, planes.planeStart.y + shift.y};
    const POINT end{planes.planeEnd.x + shift.x, planes.planeEnd.y + shift.y};
    sampler.samplingMode = fast ? 1 : 0;
    if (sampler.slab.x != 0 || sampler.slab.y != 0) sampler.slabRebuild = true;
    sampler.SampleSegment(start, end);

    const CImage& first = *stack.slices.front();
    const CVector q0 = PatientPoint(first, start.x, start.y), q1 = PatientPoint(first, end.x, end.y);
    image.rowDirection = Unit(q1 - q0);
    // Image rows go through the stack, so their direction is perpendicular to the slices. For row
    // direction (1, 0, 0) and column direction (0, 1, 0) it is (0, 0, -1).
    image.columnDirection = Unit(first.columnDirection.Cross(first.rowDirection));
    const bool slab = sampler.slab.x != 0 || sampler.slab.y != 0;
    image.imagePosition = q0;
    image.positionPresent = 1;
    (void)slab;
    image.instanceNumber = std::to_string(k + 1);
    image.frameOfReferenceUID = tool.frameOfReferenceUID;
    image.imageType = "DERIVED\\SECONDARY\\MPR";
    image.seriesDescription = series.frameText;
    image.seriesInstanceUID = series.GetSeriesUID();
    // The image began as a copy of the line's image; location, tilt and acquisition matrix
    // described that slice and don't hold for this plane.
    image.sliceLocation = 0;
    image.sliceLocationText.clear();
    image.sliceThickness = static_cast<float>(tool.columnSpacing);
    image.spacingBetweenSlices = static_cast<float>(input.separation);
    image.gantryTilt = 0;
    image.acquisitionMatrix.clear();
    image.acquisitionMatrixPresent = 0;
    image.bitsAllocated = 16;
    image.bitsStored = stack.storedBits;
    image.highBit = stack.storedBits - 1;
    // A slope of 0 would turn every stored value into the intercept.
    image.rescaleSlope = stack.slope == 0 ? 1.0f : stack.slope;
    image.rescaleIntercept = stack.intercept;
    image.obliquePlane = IsObliquePlane(image.rowDirection, image.columnDirection);

    const std::vector<std::uint16_t>& pixels = sampler.Image();
    const int rows = sampler.Rows(), columns = sampler.Columns();
    // The buffer and its dimensions change under one lock, so a reader holding it can't pair new
    // pixels with the old size.
    std::lock_guard<std::recursive_mutex> hold(image.GetPixelLock());
    unsigned char** buffer = CImage::GetPixelDataAddress(&image);
    delete[] *buffer;
    *buffer = nullptr;
    // If the sampler delivered fewer pixels than its size calls for, the buffer stays null rather
    // than being copied past the end of the source.
    if (rows > 0 && columns > 0 && pixels.size() >= static_cast<std::size_t>(rows) * columns) {
        *buffer = new unsigned char[static_cast<std::size_t>(rows) * columns * 2];
        std::memcpy(*buffer, pixels.data(), static_cast<std::size_t>(rows) * columns * 2);
    }
    image.rows = rows;
    image.columns = columns;
    image.attributesLoaded = 1;
}

}  // namespace

namespace {

constexpr const char* kSlabPrefix = "SLAB ";

// The line's band of planes, as the tool draws and drags its range lines.
void ShowBand(CMPRTool& line, const PlaneInput& input, const PlaneSet& planes) {
    tools::MprBand& band = line.band;
    band.nx = planes.normal.x, band.ny = planes.normal.y;
    band.low = planes.low, band.width = planes.width;
    band.start = input.rangeStart, band.end = input.rangeEnd;
    band.planesPerWidth = planes.width * input.columnSpacing / (input.separation > 0 ? input.separation : 1.0);
    // One and a half planes as a fraction of the width, the same minimum that FollowRange is
    // given: with 256 planes per width it is about 0.0059. The lower bound avoids dividing by
    // zero.
    band.gap = 1.5 / std::max(band.planesPerWidth, 1e-6);
    band.valid = true;
}

// A slab's series says so in its description.
void MarkSlab(MPRSeries& series, bool slab) {
    const bool marked = series.frameText.rfind(kSlabPrefix, 0) == 0;
    if (slab && !marked) series.frameText = kSlabPrefix + series.frameText;
    else if (!slab && marked) series.frameText.erase(0, std::strlen(kSlabPrefix));
}

}  // namespace

// With withPixels false the images hold no newly sampled planes yet, and the caller has to fill
// them, as Refresh does in its full pass. The list is emptied first, so views must have stopped
// preloading from it.
void MprToolEngine::MakeImageList(State& state, bool withPixels) {
    // copies of the line's image, one per plane, their times counting down from the series'
    MPRSeries& series = *state.series;
    CImage& tool = *state.tool;
    series.RemoveAllImages();
    state.planeCount = state.planes.count;
    // Local copies are counted down, which leaves the series' own date and time alone. A series
    // time of 120000 gives images at 120000, 115959, 115958 and so on.
    std::string date = series.creationDate, time = series.creationTime;
    for (int k = 0; k < state.planes.count; ++k) {
        auto* image = new CImage(tool);
        image->sopInstanceUID = tool.sopInstanceUID + "." + std::to_string(k + 1);
        image->acquisitionTime = image->contentTime = time;
        image->acquisitionDate = image->contentDate = date;
        if (withPixels) FillImage(hooks_, *image, k, false, state.sampler, state.input, state.planes, state.stack, tool, series);
        image->AddUse();  // its pixels are made here, never loaded from a source
        // The series owns an image it accepts; a refused one is still ours and is deleted. The
        // list can thus be shorter than the plane count, which is why callers read the count back
        // from the series.
        if (!series.AddImage(image->sopInstanceUID, image)) {
            delete image;
            continue;
        }
        StepBackOneSecond(date, time);
    }
}

// Returns false with the reason logged and, where there is detail, in errorText. The old state is
// dropped at once and the new one attached only after the last check, so a failed call leaves the
// line without state.
bool MprToolEngine::Generate(CMPRTool& line, MPRSeries& series) {
    line.engineState.reset();
    CImage* tool = line.GetImage();
    CSeriesNode* source = series.sourceSeries;
    auto failed = [&](const char* step) {
        if (hooks_.log) hooks_.log(std::string("CMPRTool::Activate --> ") + step + (line.errorText.empty() ? "" : ": " + line.errorText));
        return false;
    };
    if (!tool || !source) {
        line.errorText.clear();
        return failed(tool ? "the line's series is unknown" : "the line has no image");
    }
    auto state = std::make_shared<State>();
    std::vector<CImage*> images;
    for (int i = 0; i < source->GetImageCount(); ++i) images.push_back(source->GetImage(i));
    if (!PrepareStack(*tool, images, source->GetSeriesType() == CSeriesNode::SERIES_MPR, hooks_.stack, state->stack,
                      line.errorText))
        return failed("the stack cannot be reformatted");
    for (CImage* slice : state->stack.slices) slice->AddUse();
    state->sampler.SetStack(SamplerStack(state->stack, *tool));
    const MprToolSettings settings = hooks_.settings ? hooks_.settings() : MprToolSettings{};
    state->input.columns = tool->columns;
    state->input.rows = tool->rows;
    // Missing spacing counts as 1, which keeps the later divisions valid.
    state->input.rowSpacing = tool->rowSpacing > 0 ? tool->rowSpacing : 1.0;
    state->input.columnSpacing = tool->columnSpacing > 0 ? tool->columnSpacing : 1.0;
    // Planes are never set closer together than the row spacing of the line's image.
    state->input.separation = std::max(settings.separation, state->input.rowSpacing);
    state->input.rangeStart = settings.rangeFrom / 100.0;
    state->input.rangeEnd = settings.rangeTo / 100.0;
    state->input.p0 = line.start, state->input.p1 = line.end;
    // The range follows the line's place: the inactive position, then the active range.
    state->input.active = false;
    const double position = ComputePlanes(state->input).position;
    const double gap = 1.5 / std::max(ComputePlanes(state->input).width * state->input.columnSpacing / state->input.separation, 1e-6);
    // The configured range is taken as set for a line in the middle, hence 0.5 as the old
    // position. A setting of 25 to 75 percent with the line at 0.6 becomes 0.35 to 0.85.
    FollowRange(position, 0.5, gap, state->input.rangeStart, state->input.rangeEnd);
    state->input.active = true;
    state->planes = ComputePlanes(state->input);
    if (state->planes.count < 1) {
        line.errorText = kDepthTooSmall;
        return failed("no plane");
    }
    state->series = &series;
    state->tool = tool;
    line.labelFormat = MprToolText(5056);
    ShowBand(line, state->input, state->planes);
    state->lastP0 = line.start, state->lastP1 = line.end;
    line.engineState = state;

    MakeImageList(*state, true);
    line.imageCount = line.sliceCount = series.GetImageCount();
    line.sliceIndex = state->planes.current;
    // A view that shows the series starts on the line's own plane.
    if (CSeriesSettings* settings = series.GetCurrentSeriesSettings())
        settings->firstImage = settings->currentImage = state->planes.current;
    line.planeA = 1, line.planeB = 1;
    // The line is drawn on every slice of its stack that the view shows.
    line.images.clear();
    // A line shown through another kind of view keeps an empty list.
    if (auto* input = dynamic_cast<view::GraphicInput*>(line.view)) {
        view::SeriesView& v = input->GetView();
        for (int i = 0; i < v.GetImageCount(); ++i)
            if (std::find(state->stack.slices.begin(), state->stack.slices.end(), v.GetImage(i)) != state->stack.slices.end())
                line.images.push_back(i);
    }
    // The listener holds the state weakly, so it can tell when its state has been replaced. After
    // a second Generate the earlier listener returns at once and a move leads to a single Refresh.
    std::weak_ptr<State> weak = state;
    line.AddListener(tools::kEventMoved, tools::GraphicCommandRef(new tools::GraphicListener([this, weak, &line](tools::InteractiveGraphic*) {
        if (weak.expired()) return;
        // The quick pass is used only when a later hook exists, because nothing else would bring
        // the images to full quality afterwards.
        Refresh(line, hooks_.later != nullptr);
    })));
    return true;
}

// Takes over slab, range and line ends from the tool, recomputes the planes, moves the views and
// then makes pixels. Fast limits the work to visible images and asks for a full pass later;
// otherwise the whole series is made again.
void MprToolEngine::Refresh(CMPRTool& line, bool fast) {
    State* s = StateOf(line);
    if (!s || !s->series) return;
    // the slab and the range as the line's handles left them
    if (line.slabStale) s->sampler.slabCacheStale = true, line.slabStale = false;
    if (s->sampler.slab.x != line.slabX || s->sampler.slab.y != line.slabY) s->sampler.slabRebuild = true;
    s->sampler.slab = {line.slabX, line.slabY};
    if (!line.HasSlab()) s->sampler.ClearSlab();
    MarkSlab(*s->series, line.HasSlab());
    const bool rangeMoved = line.rangeChanged;
    // Runs before the move below, so that when both changed, FollowRange shifts the newly dragged
    // range and not the old one.
    if (rangeMoved) {
        s->input.rangeStart = line.band.start, s->input.rangeEnd = line.band.end;
        line.rangeChanged = false;
    }
    const bool moved = line.start.x != s->lastP0.x || line.start.y != s->lastP0.y || line.end.x != s->lastP1.x ||
                       line.end.y != s->lastP1.y;
    if (moved) {
        // The old position has to be read here, before the planes are recomputed, because the
        // range is shifted by the difference.
        const double q = s->planes.position;
        const long oldDx = s->lastP1.x - s->lastP0.x, oldDy = s->lastP1.y - s->lastP0.y;
        const long dx = line.end.x - line.start.x, dy = line.end.y - line.start.y;
        // A turned line has other slab planes.
        if (oldDx * dy - oldDy * dx != 0) s->sampler.slabCacheStale = true;
        // The cross product above is zero for a parallel shift, which keeps the slab cache. A
        // direction going from (100, 0) to (100, 5) gives 500 and marks it stale.
        s->input.p0 = line.start, s->input.p1 = line.end;
        s->input.active = false;
        const PlaneSet inactive = ComputePlanes(s->input);
        const double gap = 1.5 / std::max(inactive.width * s->input.columnSpacing / s->input.separation, 1e-6);
        FollowRange(inactive.position, q, gap, s->input.rangeStart, s->input.rangeEnd);
        s->input.active = true;
        s->lastP0 = line.start, s->lastP1 = line.end;
    }
    // Skipped when nothing moved, so the current plane chosen by MoveToSlice survives a plain
    // refresh.
    if (moved || rangeMoved) s->planes = ComputePlanes(s->input), s->planeCount = s->planes.count;
    ShowBand(line, s->input, s->planes);
    // The views of the series move to the line's plane. While the line is dragged only the
    // images they show are made again; once it rests, all of them, and a range that now holds
    // another number of planes gets its image list made anew.
    std::vector<view::SeriesView*> views;
    if (auto* input = dynamic_cast<view::GraphicInput*>(line.view))
        if (view::ViewWindow* window = input->GetView().GetSeriesWindow())
            for (int i = 0; i < window->GetViewCount(); ++i)
                if (view::SeriesView* other = window->GetView(i); other && other->GetSeries() == s->series) views.push_back(other);
    if (!fast && s->planeCount > 0 && s->planeCount != s->series->GetImageCount()) {
        // An earlier quick pass may have cut planes.count to the length of the old list;
        // planeCount still holds the number the range calls for.
        s->planes.count = s->planeCount;
        // Preloading stops before the images it may be working on are removed.
        for (view::SeriesView* v : views) v->CancelPreload(true);
        MakeImageList(*s, false);
        line.imageCount = line.sliceCount = s->series->GetImageCount();
    }
    const int count = s->series->GetImageCount();
    // During a drag the list keeps its old length, so count and current are held within it.
    // FillImage measures from current, so the line's own plane is still the one shown.
    s->planes.count = count;
    s->planes.current = std::clamp(s->planes.current, 0, std::max(count - 1, 0));
    line.sliceIndex = s->planes.current;
    std::vector<bool> wanted(static_cast<std::size_t>(count), !fast);
    for (view::SeriesView* v : views) {
        v->SetCurrentImageIndex(s->planes.current);
        v->SetFirstImageIndex(s->planes.current);
        // A view whose first index is 10 and which has four tiles marks images 10 to 13; indexes
        // past the end are left out.
        for (int t = 0; t < std::max(v->GetTileCount(), 1); ++t)
            if (const int k = v->GetFirstImageIndex() + t; k >= 0 && k < count) wanted[static_cast<std::size_t>(k)] = true;
    }
    for (int k = 0; k < count; ++k)
        if (CImage* image = wanted[static_cast<std::size_t>(k)] ? s->series->GetImage(k) : nullptr)
            FillImage(hooks_, *image, k, fast, s->sampler, s->input, s->planes, s->stack, *s->tool, *s->series);
    for (view::SeriesView* v : views) {
        v->MarkDirty();
        v->UpdateView();
    }
    // One full pass is pending at a time. Moves made meanwhile add no further request, since the
    // pending pass reads the line as it is when it runs.
    if (fast && hooks_.later && !s->bilinearPending) {
        s->bilinearPending = true;
        std::weak_ptr<void> weak = line.engineState;
        hooks_.later([this, weak, &line] {
            // The line holds the state, so an expired pointer means the line is gone or was
            // generated anew, and the captured reference must not be used.
            if (weak.expired()) return;
            if (State* st = StateOf(line)) st->bilinearPending = false;
            Refresh(line, false);
        });
    }
}

// Finds the image by identity, not by UID, and samples it at full quality. Returns false for a
// line without state or an image outside its series.
bool MprToolEngine::ComputeImage(CMPRTool& line, CImage& image) {
    State* s = StateOf(line);
    if (!s || !s->series) return false;
    for (int k = 0; k < s->series->GetImageCount(); ++k)
        if (s->series->GetImage(k) == &image) {
            FillImage(hooks_, image, k, false, s->sampler, s->input, s->planes, s->stack, *s->tool, *s->series);
            return true;
        }
    return false;
}

// A full pass replaces any quickly sampled images and fits the list to the range.
void MprToolEngine::CreateDerivedSeries(CMPRTool& line) { Refresh(line, false); }

int MprToolEngine::ShowStorageDialog(CMPRTool* line, CSeriesNode* series) {
    // Brings the series to full quality before the dialog gets it. Without a dialog hook the
    // answer is no.
    if (line) Refresh(*line, false);
    return hooks_.storageDialog ? hooks_.storageDialog(line, series) : view::kAnswerNo;
}

void MprToolEngine::MoveToSlice(CMPRTool& line, int slice) {
    State* s = StateOf(line);
    if (!s || slice < 0 || slice >= s->planes.count || slice == s->planes.current) return;
    // The line follows the image shown: it moves onto that plane, the planes stay.
    const PointD off = SliceOffset(s->input, s->planes, slice - s->planes.current);
    // Rounded just as in FillImage, so the line lands on the same pixels from which the shown
    // image was sampled.
    const POINT shift{ToolRound(off.x), ToolRound(off.y)};
    line.start = {line.start.x + shift.x, line.start.y + shift.y};
    line.end = {line.end.x + shift.x, line.end.y + shift.y};
    line.startMark = line.start, line.endMark = line.end;
    // Recording the new ends keeps the next Refresh from taking this for a drag, which would shift
    // the range and renumber the planes.
    s->lastP0 = line.start, s->lastP1 = line.end;
    s->input.p0 = line.start, s->input.p1 = line.end;
    // Only the position is taken from the new computation; the next drag uses it as the old
    // position in FollowRange.
    s->planes.position = ComputePlanes(s->input).position;
    // The base points move together with current, so each plane keeps its place. Going from plane
    // 64 to 67 at 2 pixels per plane moves the base by 6, and plane 70 is still 12 pixels from the
    // old base.
    s->planes.planeStart = {s->planes.planeStart.x + shift.x, s->planes.planeStart.y + shift.y};
    s->planes.planeEnd = {s->planes.planeEnd.x + shift.x, s->planes.planeEnd.y + shift.y};
    s->planes.current = slice;
    line.sliceIndex = slice;
}

}  // namespace korvia::viewer::mpr
