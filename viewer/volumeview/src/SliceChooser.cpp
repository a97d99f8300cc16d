/*
 * Sorts the loaded images into sub-series by plane, series, acquisition run and column direction,
 * then tracks which slices of one sub-series are picked and estimates the memory a volume from
 * them needs. Build fills the list and calls Select, which resets range and sizes. SetRange,
 * SetIncluded and ResetSelection only record choices; Update must follow them, since it refreshes
 * the inRange marks, slice count, spacing and required bytes that CreateEnabled, Chosen and
 * CheckOk read. Range numbers start at 1, vector indices at 0. Images are held as plain pointers
 * and must outlive the list.
 */
#include "korvia/viewer/volumeview/SliceChooser.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>

#include "korvia/viewer/Image.h"
#include "korvia/viewer/KorviaException.h"

namespace korvia::viewer::volumeview {

namespace {

// The format must take exactly one double; output beyond 63 characters is cut.
std::string Format(const char* format, double value) {
    char text[64];
    std::snprintf(text, sizeof text, format, value);
    return text;
}

// The text looked up by id serves as a printf format, so it must take a single int. With no such
// text, plane "Ax" and 24 slices give "Ax (24 images)". Planes other than "Ax" and "Cor" share the
// last id.
std::string PlaneText(const std::string& plane, int count) {
    const unsigned id = plane == "Ax" ? 59394 : plane == "Cor" ? 59395 : 59396;
    std::string format = ViewerText(id);
    if (format.empty()) format = plane + " (%d images)";
    char text[160];
    std::snprintf(text, sizeof text, format.c_str(), count);
    return text;
}

// Compares component by component with a tolerance of 1e-6, so rounding noise doesn't split a
// group, while opposite directions count as different.
bool SameColumnDirection(const CImage& a, const CImage& b) {
    return std::fabs(a.columnDirection.x - b.columnDirection.x) <= 1e-6 &&
           std::fabs(a.columnDirection.y - b.columnDirection.y) <= 1e-6 &&
           std::fabs(a.columnDirection.z - b.columnDirection.z) <= 1e-6;
}

}  // namespace

// Update picks its formula by position in this list, so the order is fixed: 0 fits the spacing to
// memory, 2 to 4 divide the volume, and anything else, entry 1 included, uses the plain pixel
// spacing.
const std::vector<std::string>& SliceChooser::Levels() {
    static const std::vector<std::string> levels = {"Auto", "1X Pixel Spacing (Ideal)", "2X Pixel Spacing (Good)",
                                                    "3X Pixel Spacing (Blocky)", "4X Pixel Spacing (Bad)"};
    return levels;
}

SliceChooser::SliceChooser(bool pluginMode) : pluginMode_(pluginMode) {}

double SliceChooser::AxisCoordinate(const CImage& image, const std::string& plane) {
    if (plane == "Ax") return image.imagePosition.z;
    if (plane == "Cor") return image.imagePosition.y;
    return image.imagePosition.x;
}

// The letter for the negative end comes first, matching the signs in PositionText: z below zero is
// F, above is H.
std::pair<std::string, std::string> SliceChooser::AxisEnds(const std::string& plane) {
    if (plane == "Ax") return {"F", "H"};
    if (plane == "Cor") return {"A", "P"};
    return {"R", "L"};
}

std::string SliceChooser::PositionText(const CImage& image, const std::string& plane) {
    const CVector r = image.rowDirection, c = image.columnDirection;
    // Cross product of row and column direction, the normal of the image plane.
    const CVector n{r.y * c.z - r.z * c.y, r.z * c.x - r.x * c.z, r.x * c.y - r.y * c.x};
    const double a[3] = {std::fabs(n.x), std::fabs(n.y), std::fabs(n.z)};
    const int ones = static_cast<int>(std::count(a, a + 3, 1.0)), zeros = static_cast<int>(std::count(a, a + 3, 0.0));
    CVector p = image.imagePosition;
    // Exact comparison on purpose of the branch: only a normal lying precisely on one axis moves
    // the point from imagePosition to the image centre. The shift runs within the plane, so the
    // coordinate along the normal stays as it was; oblique images keep imagePosition.
    if (ones == 1 && zeros == 2) {
        const double hc = 0.5 * image.columns * image.columnSpacing, hr = 0.5 * image.rows * image.rowSpacing;
        p = CVector{p.x + hc * r.x + hr * c.x, p.y + hc * r.y + hr * c.y, p.z + hc * r.z + hr * c.z};
    }
    // The sign becomes a letter, so z = -12.5 reads "12.50 F"; zero counts as the positive end.
    if (plane == "Ax") return p.z >= 0 ? Format("%.2f H", p.z) : Format("%.2f F", -p.z);
    if (plane == "Cor") return p.y >= 0 ? Format("%.2f P", p.y) : Format("%.2f A", -p.y);
    return p.x >= 0 ? Format("%.2f L", p.x) : Format("%.2f R", -p.x);
}

void SliceChooser::Relabel(SubSeries& s) const { s.label = PlaneText(s.plane, static_cast<int>(s.slices.size())); }

void SliceChooser::Build(const std::vector<CImage*>& images, const CImage* current, bool byAcquisitionTime) {
    // Destroys the old sub-series, so pointers to them from before this call are dead.
    list_.clear();
    current_ = -1;
    auto ax = std::make_unique<SubSeries>(), cor = std::make_unique<SubSeries>(), sag = std::make_unique<SubSeries>();
    ax->plane = "Ax", cor->plane = "Cor", sag->plane = "Sag";
    for (CImage* image : images) {
        if (!image) continue;
        // planeName is read only after these calls, and labels isn't used again. Images whose
        // planeName is none of the three are left out.
        image->LoadAttributes();
        std::array<std::string, 4> labels;
        image->GetOrientationLabel(1, 1, 1, labels);
        if (image->planeName == "Ax") ax->slices.push_back({image});
        else if (image->planeName == "Sag") sag->slices.push_back({image});
        else if (image->planeName == "Cor") cor->slices.push_back({image});
    }
    for (auto* group : {&ax, &cor, &sag})
        if (!(*group)->slices.empty()) list_.push_back(std::move(*group));

    // By series: the slices of another series number or UID move on to a sub-series of their own.
    for (std::size_t i = 0; i < list_.size(); ++i) {
        SubSeries& s = *list_[i];
        // Refers to the image, not to the slice entry, so it stays valid when s.slices is replaced
        // below.
        const CImage& first = *s.slices.front().image;
        auto moved = std::make_unique<SubSeries>();
        moved->plane = s.plane;
        std::vector<Slice> kept;
        for (const Slice& slice : s.slices)
            (slice.image->seriesNumber == first.seriesNumber && slice.image->seriesInstanceUID == first.seriesInstanceUID
                 ? kept
                 : moved->slices)
                .push_back(slice);
        s.slices = std::move(kept);
        if (!moved->slices.empty()) list_.push_back(std::move(moved));
    }

    if (byAcquisitionTime) {
        for (std::size_t i = 0; i < list_.size(); ++i) {
            SubSeries& s = *list_[i];
            if (s.slices.size() < 2) continue;
            std::stable_sort(s.slices.begin(), s.slices.end(), [](const Slice& a, const Slice& b) {
                return a.image->acquisitionTime < b.image->acquisitionTime;
            });
            // The majority of steps decides the direction of travel. Positions 30, 20, 10, 30 give
            // two negative steps against one other, so decreasing; a tie or equal positions lean
            // to increasing.
            int negative = 0, other = 0;
            for (std::size_t k = 1; k < s.slices.size(); ++k)
                (AxisCoordinate(*s.slices[k].image, s.plane) - AxisCoordinate(*s.slices[k - 1].image, s.plane) < 0
                     ? negative
                     : other)++;
            const bool decreasing = negative > other;
            std::size_t turn = 0;
            for (std::size_t k = 1; k < s.slices.size(); ++k) {
                const double step = AxisCoordinate(*s.slices[k].image, s.plane) - AxisCoordinate(*s.slices[k - 1].image, s.plane);
                if (decreasing ? step > 0 : step <= 0) turn = k;
            }
            if (turn == 0) continue;
            auto rest = std::make_unique<SubSeries>();
            rest->plane = s.plane;
            rest->slices.assign(s.slices.begin() + static_cast<std::ptrdiff_t>(turn) + 1, s.slices.end());
            s.slices.resize(turn + 1);
            if (rest->slices.empty()) continue;
            // Inserting here pushes s to i + 1, and without the extra increment the loop would
            // process s again. The reference s survives because the list holds pointers.
            list_.insert(list_.begin() + static_cast<std::ptrdiff_t>(i), std::move(rest));
            ++i;  // on after the current one
        }
    }

    // By column direction: one sub-series per direction, none lost.
    for (std::size_t i = 0; i < list_.size();) {
        std::vector<Slice> rest = list_[i]->slices;
        std::vector<std::unique_ptr<SubSeries>> groups;
        while (!rest.empty()) {
            auto g = std::make_unique<SubSeries>();
            g->plane = list_[i]->plane;
            std::vector<Slice> other;
            for (const Slice& slice : rest) (SameColumnDirection(*slice.image, *rest.front().image) ? g->slices : other).push_back(slice);
            rest = std::move(other);
            groups.push_back(std::move(g));
        }
        // A split entry is erased and its groups go to the end; i stays put because the next entry
        // has slid into its place. The groups come round again but stay whole, as each keeps its
        // front slice and order.
        if (groups.size() > 1) {
            list_.erase(list_.begin() + static_cast<std::ptrdiff_t>(i));
            for (auto& g : groups) list_.push_back(std::move(g));
        } else {
            ++i;
        }
    }

    list_.erase(std::remove_if(list_.begin(), list_.end(), [](const auto& s) { return s->slices.empty(); }), list_.end());
    for (auto& s : list_) {
        Relabel(*s);
        // Ascending order along the axis lets Select and Update take the extent as last minus
        // first. Slices at equal positions keep their earlier order.
        std::stable_sort(s->slices.begin(), s->slices.end(), [&](const Slice& a, const Slice& b) {
            return AxisCoordinate(*a.image, s->plane) < AxisCoordinate(*b.image, s->plane);
        });
    }
    // Opens the sub-series that holds the current image, or the first one if none does.
    int found = -1;
    for (std::size_t i = 0; i < list_.size() && found < 0; ++i)
        for (const Slice& slice : list_[i]->slices)
            if (slice.image == current) found = static_cast<int>(i);
    if (!list_.empty()) Select(found >= 0 ? found : 0);
}

// An index outside the list changes nothing. The sub-series must have slices, which Build ensures
// by dropping empty ones.
void SliceChooser::Select(int index) {
    if (index < 0 || index >= static_cast<int>(list_.size())) return;
    current_ = index;
    SubSeries& s = *list_[static_cast<std::size_t>(index)];
    for (Slice& slice : s.slices) slice.inRange = 1;
    const CImage& first = *s.slices.front().image;
    pixelSpacing_ = first.rowSpacing;
    // Two bytes per pixel, so 512 x 512 gives 524288. The cast makes the product a double, which
    // avoids int overflow.
    sliceBytes_ = static_cast<double>(first.rows) * first.columns * 2;
    from_ = 1;
    to_ = static_cast<int>(s.slices.size());
    total_ = to_;
    extent_ = AxisCoordinate(*s.slices.back().image, s.plane) - AxisCoordinate(first, s.plane);
}

void SliceChooser::SetRange(int from, int to) {
    SubSeries* s = Current();
    if (!s) return;
    const int n = static_cast<int>(s->slices.size());
    // Both ends are forced into 1..n, then a reversed range shrinks to its upper end: 8 to 3
    // becomes 3 to 3.
    from = std::clamp(from, 1, n), to = std::clamp(to, 1, n);
    if (from > to) from = to;
    from_ = from, to_ = to;
}

// Takes a zero-based slice index, unlike SetRange; an index out of bounds is ignored.
void SliceChooser::SetIncluded(int slice, bool on) {
    if (SubSeries* s = Current(); s && slice >= 0 && slice < static_cast<int>(s->slices.size()))
        s->slices[static_cast<std::size_t>(slice)].included = on ? 1 : 0;
}

void SliceChooser::ResetSelection() {
    SubSeries* s = Current();
    if (!s) return;
    from_ = 1, to_ = static_cast<int>(s->slices.size());
    for (Slice& slice : s->slices) slice.included = 1;
}

// Relies on from_ and to_ lying within 1..size, as Select and SetRange leave them.
void SliceChooser::Update(double availableBytes) {
    SubSeries* s = Current();
    if (!s) return;
    extent_ = AxisCoordinate(*s->slices[static_cast<std::size_t>(to_ - 1)].image, s->plane) -
              AxisCoordinate(*s->slices[static_cast<std::size_t>(from_ - 1)].image, s->plane);
    total_ = 0;
    double unloaded = 0;
    for (std::size_t i = 0; i < s->slices.size(); ++i) {
        Slice& slice = s->slices[i];
        const int index = static_cast<int>(i) + 1;
        slice.inRange = index >= from_ && index <= to_ ? 1 : 0;
        if (!slice.inRange || !slice.included) continue;
        ++total_;
        // Slices whose pixel data is already in memory cost nothing more. Plugin mode measures
        // each image by itself; otherwise the size of the first slice stands for all.
        if (!CImage::GetPixelData(slice.image))
            unloaded += pluginMode_ ? static_cast<double>(slice.image->rows) * slice.image->columns * 2 : sliceBytes_;
    }
    available_ = availableBytes;
    spacing_ = pixelSpacing_;
    if (pluginMode_ && rendererEstimate) {
        std::vector<CImage*> slices;
        std::vector<double> distances;
        // Distances count from the start of the range, even when that slice is excluded.
        const double from = AxisCoordinate(*s->slices[static_cast<std::size_t>(from_ - 1)].image, s->plane);
        for (const Slice& slice : s->slices)
            if (slice.inRange && slice.included) {
                slices.push_back(slice.image);
                distances.push_back(std::fabs(AxisCoordinate(*slice.image, s->plane) - from));
            }
        const int depth = pixelSpacing_ > 0 ? static_cast<int>(extent_ / pixelSpacing_) : 0;
        unloaded += rendererEstimate(slices, distances, depth);
    }
    if (pluginMode_ || pixelSpacing_ <= 0) {
        required_ = unloaded;
        return;
    }
    // Bytes for a volume with one layer per pixel spacing across the extent. With 524288 bytes a
    // slice, extent 100 and spacing 0.5, that is 200 layers or 100 MB; the 2X level halves it to
    // 50 MB and doubles spacing_ to 1.0.
    const double v = sliceBytes_ * extent_ / pixelSpacing_;
    const std::string& levels = level_;
    if (levels == Levels()[2]) required_ = unloaded + v / 2, spacing_ *= 2;
    else if (levels == Levels()[3]) required_ = unloaded + v / 3, spacing_ *= 3;
    else if (levels == Levels()[4]) required_ = unloaded + v / 4, spacing_ *= 4;
    else if (levels == Levels()[0]) {
        // Widens the spacing by the ratio of need to available memory, never below the pixel
        // spacing. In the example above, with nothing unloaded and 50 MB available, sp becomes 1.0
        // and spacing_ 1.1.
        double sp = available_ > 0 ? pixelSpacing_ * (unloaded + v) / available_ : pixelSpacing_;
        sp = std::max(sp, pixelSpacing_);
        required_ = unloaded + sliceBytes_ * extent_ / sp;
        spacing_ = 1.1 * sp;
    } else {
        required_ = unloaded + v;
    }
}

std::string SliceChooser::RequiredText() const { return Format("%.1fMB", required_ * 1.2 / 1048576); }
std::string SliceChooser::AvailableText() const { return Format("%.1fMB", available_ / 1048576); }

// Applies the same 1.2 margin as RequiredText, so the button agrees with the figures shown: 100 MB
// required needs 120 MB available. At least three chosen slices are needed, and a zero on either
// side disables it.
bool SliceChooser::CreateEnabled() const {
    const double required = required_ * 1.2 / 1048576, available = available_ / 1048576;
    return required <= available && total_ >= 3 && required > 0 && available > 0;
}

// Returns the images in ascending axis order; the caller doesn't own them.
std::vector<CImage*> SliceChooser::Chosen() const {
    std::vector<CImage*> chosen;
    if (const SubSeries* s = Current())
        for (const Slice& slice : s->slices)
            if (slice.inRange && slice.included) chosen.push_back(slice.image);
    return chosen;
}

// Stops at the first problem found; a result left at its defaults means none was found, or no
// sub-series is selected. The image and bit depth checks cover the whole sub-series, not just the
// range.
SliceChooser::OkCheck SliceChooser::CheckOk() const {
    OkCheck check;
    const SubSeries* s = Current();
    if (!s) return check;
    for (const Slice& slice : s->slices) {
        if (!slice.image) {
            check.missingImage = true;
            return check;
        }
        if (slice.image->bitsAllocated != 16) {
            check.badBitsAllocated = slice.image->bitsAllocated;
            return check;
        }
    }
    if (pluginMode_) return check;
    const CImage* previous = nullptr;
    for (std::size_t i = 0; i < s->slices.size(); ++i) {
        const Slice& slice = s->slices[i];
        if (!slice.inRange) continue;
        // Neighbours in range must lie at least spacing_ apart, so Update has to run first. With
        // spacing_ 1.0 and positions 0, 2, 2.5, the third slice is reported as 3.
        if (previous && std::fabs(AxisCoordinate(*slice.image, s->plane) - AxisCoordinate(*previous, s->plane)) < spacing_) {
            check.gapSlice = static_cast<int>(i) + 1;
            return check;
        }
        previous = slice.image;
    }
    return check;
}

// Reads the kernel's MemAvailable figure, given in kB, and holds back 5 percent. If the file or
// the entry can't be read the result is 0, which keeps CreateEnabled false once passed to Update.
double AvailableMemoryBytes() {
    std::ifstream in("/proc/meminfo");
    std::string line;
    while (std::getline(in, line)) {
        std::istringstream fields(line);
        std::string name;
        double kb = 0;
        if (fields >> name >> kb && name == "MemAvailable:") return kb * 1024.0 * 0.95;
    }
    return 0.0;
}

}  // namespace korvia::viewer::volumeview
