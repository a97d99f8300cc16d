/*
 * Chooses the images a plugin works on, checks them, and turns them into plain records.
 * ImageSetSelector fills a PluginImageSet from the view or narrows one the caller filled, and
 * refuses unfit input by throwing. KorviaPluginIdentifier holds copies of such sets, counts a use
 * on their images, and writes the current set into a DataCoupler. There SetCommonInfo has to come
 * first, because it sizes the slice list that the per-slice setters index. Records() then builds
 * records that point into the coupler's own strings, so the coupler must stay alive and unchanged
 * while they are read.
 */
#include "korvia/viewer/analysis/ImageSets.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>

#include "korvia/viewer/Image.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/SeriesNode.h"

namespace korvia::viewer::analysis {

namespace {

// Replaces the first "%s" by plain text search, not by printf, so a percent sign inside value is
// copied as it is. A text without the placeholder comes back unchanged and the value is dropped.
std::string TextWithValue(unsigned textId, const std::string& value) {
    const std::string format = ViewerText(textId);
    const std::size_t at = format.find("%s");
    if (at == std::string::npos) return format;
    return format.substr(0, at) + value + format.substr(at + 2);
}

// Each pass searches again from the start of the text. The digits just inserted contain no "%d",
// so the second number lands in the next placeholder: "%d of %d" with 3 and 5 becomes "3 of 5".
// With a single placeholder just the first number is shown.
std::string TextWithNumbers(unsigned textId, int a, int b) {
    const std::string format = ViewerText(textId);
    std::string out = format;
    for (int value : {a, b}) {
        const std::size_t at = out.find("%d");
        if (at == std::string::npos) break;
        out = out.substr(0, at) + std::to_string(value) + out.substr(at + 2);
    }
    return out;
}

// Marked noreturn because callers go on to dereference what they have just tested; this must keep
// throwing on every path.
[[noreturn]] void RefuseHandOver(unsigned textId, const std::string& detail) { throw KorviaException(textId, detail); }

// Returns just for a non-null image, so the caller may dereference right after it. The where text
// names the calling method in the exception detail.
void NeedHandOverImage(const CImage* image, const char* where) {
    if (!image) RefuseHandOver(kTextInconsistent, std::string(where) + " --> pimage == NULL");
}

// A substring match, so that MONOCHROME1 and MONOCHROME2 both pass.
bool Monochrome(const CImage* image) { return image->photometric.find("MONOCHROME") != std::string::npos; }

// Row direction first, then column direction, as six numbers separated by a backslash, the way
// DICOM writes multi-valued text. Rows along x and columns along y give
// 1.000000\0.000000\0.000000\0.000000\1.000000\0.000000.
std::string OrientationText(const CImage* image) {
    char text[160];
    std::snprintf(text, sizeof text, "%.6f\\%.6f\\%.6f\\%.6f\\%.6f\\%.6f", image->rowDirection.x, image->rowDirection.y,
                  image->rowDirection.z, image->columnDirection.x, image->columnDirection.y, image->columnDirection.z);
    return text;
}

std::string PositionText(const CImage* image) {
    // An absent position stays an empty string, which Records() turns into a null pointer. A
    // reader can so tell it from a real position at 0\0\0.
    if (!image->positionPresent) return {};
    char text[120];
    std::snprintf(text, sizeof text, "%.6f\\%.6f\\%.6f", image->imagePosition.x, image->imagePosition.y,
                  image->imagePosition.z);
    return text;
}

// The result points into the caller's string, so it holds just as long as that string lives
// unchanged. Pass a member or another lasting string here, never a temporary.
const char* NullWhenEmpty(const std::string& text) { return text.empty() ? nullptr : text.c_str(); }

}  // namespace

// VerifyFirstStage and VerifyImageSet refuse any modality other than CT when one of these flags is
// on.
bool ProgramFlags::CtOnly() const {
    return on[ZoruVirozere] || on[Reruroduz] || on[VuvUdava] || on[DerozEdor] || on[VerodIvaz] || on[DadudOrir];
}

// ---- image sets

void PluginImageSet::AddUse() {
    // The inUse flag lets each image be counted once per set however often this is called. The
    // image list must not change between AddUse and ReleaseUse, or the two loops would count
    // different images.
    if (inUse) return;
    for (CImage* image : images)
        if (image) image->AddUse();
    inUse = true;
}

// Undoes AddUse once; a second call returns at the flag, so RemoveImageSet and the destructor can
// both release the same set. Null entries are skipped here just as they were when the uses were
// added.
void PluginImageSet::ReleaseUse(const std::vector<CImage*>& shown) {
    if (!inUse) return;
    for (CImage* image : images)
        if (image) image->ReleaseUse();
    inUse = false;
    // Comes after the uses are dropped, so that the call sees the images without this set's claim
    // on them. The images on show go along as the second list, where ImageLoader passes its images
    // to keep.
    CImage::LoadImageList(images, shown);
}

// Gives the intercept that fits pixel values moved into the unsigned range. For signed data half
// the stored range is taken off: 12 bits stored with an intercept of -1024 gives -1024 - 2048 =
// -3072. Unsigned data, or a bitsStored of zero, keeps the header intercept.
float PluginImageUtilities::GetPixelOffsetForPlugin(const CImage* image) {
    if (!image) RefuseHandOver(kTextInconsistent, "PluginImageUtilities::GetPixelOffsetForPlugin --> pimage == NULL");
    float offset = image->rescaleIntercept;
    if (image->pixelRepresentation > 0 && image->bitsStored > 0)
        offset -= static_cast<float>(std::ldexp(1.0, image->bitsStored - 1));
    return offset;
}

KorviaPluginIdentifier::KorviaPluginIdentifier(PluginDocument document, std::function<std::vector<CImage*>()> shown)
    : document_(document), shown_(std::move(shown)) {}

// Asks for the shown images once and releases the sets with that same list. A set that
// RemoveImageSet has already released is passed over by its inUse flag.
KorviaPluginIdentifier::~KorviaPluginIdentifier() {
    const std::vector<CImage*> shown = Shown();
    for (auto& set : sets_) set->ReleaseUse(shown);
}

// Copies the fields one by one and leaves inUse out, since the copy has to take its own uses
// through AddUse. The newly added set becomes the current one.
void KorviaPluginIdentifier::AddImageSet(const PluginImageSet& set) {
    auto made = std::make_unique<PluginImageSet>();
    made->images = set.images;
    made->current = set.current;
    made->inverted = set.inverted;
    made->windowWidth = set.windowWidth;
    made->windowCentre = set.windowCentre;
    made->AddUse();
    // The raw pointer stays valid after the move below and when the vector grows, because the set
    // itself lives on the heap and just its owner moves.
    current_ = made.get();
    sets_.push_back(std::move(made));
}

// A set is recognised by its first image alone; sets that are empty or begin with a null entry are
// passed over. When two sets match, the one added earlier wins. No match throws instead of
// returning null, so callers can use the result unchecked.
PluginImageSet* KorviaPluginIdentifier::FindImageSet(const std::string& studyUID, const std::string& seriesUID) const {
    for (const auto& set : sets_) {
        const CImage* first = set->images.empty() ? nullptr : set->images.front();
        if (first && first->seriesInstanceUID == seriesUID && first->studyInstanceUID == studyUID) return set.get();
    }
    throw KorviaException(TextWithValue(kTextLocationNotFound, seriesUID), 0,
                          "KorviaPluginIdentifier::FindImageSet --> Unable to find a matching image set");
}

void KorviaPluginIdentifier::RemoveImageSet(const std::string& studyUID, const std::string& seriesUID) {
    PluginImageSet* set = FindImageSet(studyUID, seriesUID);
    // Done before the test for the primary set, so that set gives up its uses too although it
    // stays in the list. It does not take them again by itself: AddUse is called just when a set
    // is added.
    set->ReleaseUse(Shown());
    if (set == sets_.front().get()) return;  // the primary set stays listed
    const auto it = std::find_if(sets_.begin(), sets_.end(), [&](const auto& s) { return s.get() == set; });
    // Cleared before the erase destroys the set, otherwise current_ would dangle. The most
    // recently added of the remaining sets then takes its place; if another set was current, it
    // stays so.
    if (current_ == set) current_ = nullptr;
    sets_.erase(it);
    if (!current_ && !sets_.empty()) current_ = sets_.back().get();
}

// Series values come from the first image, slice values from each image in list order, so the
// slice index equals the position in the set. A missing set, a null image or a refused setter
// throws, which can leave the coupler partly filled.
void KorviaPluginIdentifier::FillDataCoupler(DataCoupler& coupler) {
    PluginImageSet* set = current_;
    if (!set || set->images.empty())
        RefuseHandOver(kTextPrepareFailed, "KorviaPluginIdentifier::FillDataCoupler --> no current image set");
    CImage* first = set->images.front();
    NeedHandOverImage(first, "KorviaPluginIdentifier::FillDataCoupler");
    first->LoadAttributes();
    // A width below 1 means that no window is known, as GroupSeries leaves it. The header of the
    // current image, or else of the first, is tried next, and a header width below 1 leads to one
    // computed from the pixels. The result is stored in the set, so a later call reuses it once
    // the width is at least 1.
    if (set->windowWidth < 1) {
        CImage* source = set->current ? set->current : first;
        source->LoadAttributes();
        float width = source->headerWindowWidth, centre = source->headerWindowCentre;
        if (width < 1) {
            CAutoWL automatic(source->rows, source->columns, source->pixelRepresentation, source->highBit,
                              source->photometric, source->rescaleSlope, source->rescaleIntercept, source->modality,
                              CImage::GetPixelData(source));
            automatic.GetWindowLevel(&width, &centre, CAutoWL::kFullRange);
        }
        // The casts cut off the fraction: a width of 350.7 becomes 350 and a centre of -40.5
        // becomes -40.
        set->windowWidth = static_cast<int>(width);
        set->windowCentre = static_cast<int>(centre);
    }
    DataCoupler::SeriesValues v;
    v.imageType = first->imageType;
    v.studyDate = first->studyDate;
    v.studyTime = first->studyTime;
    v.seriesDate = first->seriesDate;
    v.seriesTime = first->seriesTime;
    v.accessionNumber = first->accessionNumber;
    v.modality = first->modality;
    v.manufacturer = first->manufacturer;
    v.institutionName = first->institutionName;
    v.referringPhysician = first->referringPhysiciansName;
    v.studyDescription = first->studyDescription;
    v.seriesDescription = first->seriesDescription;
    v.physiciansOfRecord = first->physiciansOfRecord;
    v.performingPhysician = first->performingPhysician;
    v.admittingDiagnoses = first->admittingDiagnoses;
    v.modelName = first->modelName;
    v.patientsName = first->patientsName;
    v.patientID = first->patientID;
    v.patientsBirthDate = first->patientsBirthDate;
    v.patientsSex = first->patientsSex;
    v.patientComments = first->patientComments;
    v.bodyPartExamined = first->bodyPartExamined;
    v.sliceThickness = first->sliceThickness;
    v.exposureTime = static_cast<int>(first->exposureTime);
    v.tubeCurrent = static_cast<int>(first->tubeCurrent);
    v.exposure = static_cast<int>(first->exposure);
    v.patientPosition = first->patientPosition;
    v.studyID = first->studyID;
    // Text that does not start with a number, including empty text, gives 0; the instance number
    // below is read the same way.
    v.seriesNumber = std::atoi(first->seriesNumber.c_str());
    v.studyInstanceUID = first->studyInstanceUID;
    v.seriesInstanceUID = first->seriesInstanceUID;
    v.orientation = OrientationText(first);
    v.photometric = first->photometric;
    v.pixelPaddingValue = first->pixelPaddingValue;
    // This count sets how many slices the coupler allocates, so it has to equal the number of
    // images the loop below runs over.
    v.imageCount = static_cast<int>(set->images.size());
    v.windowCentre = set->windowCentre;
    v.windowWidth = set->windowWidth;
    v.inverted = set->inverted;
    // Has to run before any slice setter: it clears the coupler and creates the empty slices that
    // they look up.
    if (!coupler.SetCommonInfo(v)) RefuseHandOver(kTextNoMemory, "KorviaPluginIdentifier::FillDataCoupler --> FALSE == rDataCoupler.SetCommonInfo(...)");
    for (std::size_t n = 0; n < set->images.size(); ++n) {
        CImage* image = set->images[n];
        NeedHandOverImage(image, "KorviaPluginIdentifier::FillDataCoupler");
        image->LoadAttributes();
        const int i = static_cast<int>(n);
        // Turns a setter's false into an exception that names the setter. The setters return false
        // for an index outside the slice list.
        auto must = [](bool done, const char* setter) {
            if (!done) RefuseHandOver(kTextNoMemory, std::string("KorviaPluginIdentifier::FillDataCoupler --> FALSE == rDataCoupler.") + setter + "(...)");
        };
        // The coupler stores this pixel pointer and not a copy of the pixels, so the image's
        // buffer has to outlive the coupler's use of it.
        must(coupler.SetSliceInfo(i, CImage::GetPixelData(image), image->sourceFilePath), "SetSliceInfo");
        must(coupler.SetSliceInfo08(i, image->acquisitionDate, image->acquisitionTime, image->contentDate, image->contentTime),
             "SetSliceInfo08");
        must(coupler.SetSliceInfo19(i, image->private00191024), "SetSliceInfo19");
        must(coupler.SetSliceInfo20(i, std::atoi(image->instanceNumber.c_str()), OrientationText(image), PositionText(image),
                                    image->temporalPosition),
             "SetSliceInfo20");
        // Column spacing goes before row spacing, and both are floats, so the compiler would not
        // notice a swap. The offset is the adjusted one, not the intercept from the header.
        must(coupler.SetSliceInfo28(i, image->rows, image->columns, static_cast<float>(image->columnSpacing),
                                    static_cast<float>(image->rowSpacing), image->bitsAllocated, image->bitsStored,
                                    image->highBit, PluginImageUtilities::GetPixelOffsetForPlugin(image), image->rescaleSlope),
             "SetSliceInfo28");
    }
}

// ---- the owned copy and its records

bool DataCoupler::SetCommonInfo(const SeriesValues& values) {
    // Drops the slices and records of an earlier fill, so no old pointer or value survives into
    // the new series.
    Clear();
    series_ = values;
    // A negative count is raised to 0 before the cast, which would otherwise turn it into a huge
    // size.
    slices_.assign(static_cast<std::size_t>(std::max(values.imageCount, 0)), SliceValues{});
    return true;
}

// Gives null for an index outside the list; the setters below pass that on as false. The pointer
// is valid until the list is resized or cleared.
DataCoupler::SliceValues* DataCoupler::Slice(int index) {
    return index >= 0 && static_cast<std::size_t>(index) < slices_.size() ? &slices_[static_cast<std::size_t>(index)] : nullptr;
}

bool DataCoupler::SetSliceInfo(int index, const void* pixels, const std::string& sourcePath) {
    SliceValues* s = Slice(index);
    if (!s) return false;
    s->pixels = pixels;
    s->sourcePath = sourcePath;
    // Assigns and returns true in one step. Each slice setter raises the same flag, so it tells
    // that a slice was written to, not which groups of values it has received.
    return s->filled = true;
}

bool DataCoupler::SetSliceInfo08(int index, const std::string& acquisitionDate, const std::string& acquisitionTime,
                                 const std::string& contentDate, const std::string& contentTime) {
    SliceValues* s = Slice(index);
    if (!s) return false;
    s->acquisitionDate = acquisitionDate, s->acquisitionTime = acquisitionTime;
    s->contentDate = contentDate, s->contentTime = contentTime;
    return s->filled = true;
}

bool DataCoupler::SetSliceInfo19(int index, const std::string& privateText) {
    SliceValues* s = Slice(index);
    if (!s) return false;
    s->privateText = privateText;
    return s->filled = true;
}

bool DataCoupler::SetSliceInfo20(int index, int instanceNumber, const std::string& orientation,
                                 const std::string& position, int temporalPosition) {
    SliceValues* s = Slice(index);
    if (!s) return false;
    s->instanceNumber = instanceNumber, s->orientation = orientation, s->position = position;
    s->temporalPosition = temporalPosition;
    return s->filled = true;
}

bool DataCoupler::SetSliceInfo28(int index, int rows, int columns, float columnSpacing, float rowSpacing,
                                 int bitsAllocated, int bitsStored, int highBit, float pixelOffset, float rescaleSlope) {
    SliceValues* s = Slice(index);
    if (!s) return false;
    s->rows = rows, s->columns = columns, s->columnSpacing = columnSpacing, s->rowSpacing = rowSpacing;
    s->bitsAllocated = bitsAllocated, s->bitsStored = bitsStored, s->highBit = highBit;
    s->pixelOffset = pixelOffset, s->rescaleSlope = rescaleSlope;
    return s->filled = true;
}

// True when there is at least one slice and each of them was reached by some setter. An empty
// coupler has to be turned down separately, because all_of is true for an empty range.
bool DataCoupler::PrepareData() const {
    if (slices_.empty() || series_.imageCount == 0) return false;
    return std::all_of(slices_.begin(), slices_.end(), [](const SliceValues& s) { return s.filled; });
}

// The records go together with the strings, since their pointers lead into series_ and slices_.
void DataCoupler::Clear() {
    series_ = SeriesValues{};
    slices_.clear();
    sliceRecords_.clear();
    record_ = PLUGINSERIESINFO{};
}

// Rebuilds all records from the stored values on each call. The text pointers lead into slices_
// and series_, and the returned reference is to a member, so the next call to Records(), Clear()
// or a setter can invalidate what an earlier call handed out.
const PLUGINSERIESINFO& DataCoupler::Records() {
    // The list gets its full size before the loop and before its address is taken for the series
    // record; growing it later could move the records and leave that pointer dangling.
    sliceRecords_.assign(slices_.size(), PLUGINSLICEINFO{});
    for (std::size_t i = 0; i < slices_.size(); ++i) {
        const SliceValues& s = slices_[i];
        PLUGINSLICEINFO& r = sliceRecords_[i];
        r.fields = 21;
        r.sourcePath = NullWhenEmpty(s.sourcePath);
        r.pixels = s.pixels;
        r.acquisitionDate = NullWhenEmpty(s.acquisitionDate);
        r.acquisitionTime = NullWhenEmpty(s.acquisitionTime);
        r.contentDate = NullWhenEmpty(s.contentDate);
        r.contentTime = NullWhenEmpty(s.contentTime);
        r.privateText = NullWhenEmpty(s.privateText);
        r.instanceNumber = s.instanceNumber;
        r.orientation = NullWhenEmpty(s.orientation);
        r.position = NullWhenEmpty(s.position);
        r.temporalPosition = s.temporalPosition;
        r.rows = s.rows, r.columns = s.columns;
        r.columnSpacing = s.columnSpacing, r.rowSpacing = s.rowSpacing;
        r.bitsAllocated = s.bitsAllocated, r.bitsStored = s.bitsStored, r.highBit = s.highBit;
        r.pixelOffset = s.pixelOffset, r.rescaleSlope = s.rescaleSlope;
    }
    const SeriesValues& v = series_;
    PLUGINSERIESINFO& r = record_;
    // Starts from a blank record, so no pointer from an earlier call remains in a field.
    r = PLUGINSERIESINFO{};
    r.version = 1;
    r.fields = 44;
    r.slices = sliceRecords_.empty() ? nullptr : sliceRecords_.data();
    r.imageType = NullWhenEmpty(v.imageType);
    r.studyDate = NullWhenEmpty(v.studyDate);
    r.studyTime = NullWhenEmpty(v.studyTime);
    r.seriesDate = NullWhenEmpty(v.seriesDate);
    r.seriesTime = NullWhenEmpty(v.seriesTime);
    r.accessionNumber = NullWhenEmpty(v.accessionNumber);
    r.modality = NullWhenEmpty(v.modality);
    r.manufacturer = NullWhenEmpty(v.manufacturer);
    r.institutionName = NullWhenEmpty(v.institutionName);
    r.referringPhysician = NullWhenEmpty(v.referringPhysician);
    r.studyDescription = NullWhenEmpty(v.studyDescription);
    r.seriesDescription = NullWhenEmpty(v.seriesDescription);
    r.physiciansOfRecord = NullWhenEmpty(v.physiciansOfRecord);
    r.performingPhysician = NullWhenEmpty(v.performingPhysician);
    r.admittingDiagnoses = NullWhenEmpty(v.admittingDiagnoses);
    r.modelName = NullWhenEmpty(v.modelName);
    r.patientsName = NullWhenEmpty(v.patientsName);
    r.patientID = NullWhenEmpty(v.patientID);
    r.patientsBirthDate = NullWhenEmpty(v.patientsBirthDate);
    r.patientsSex = NullWhenEmpty(v.patientsSex);
    r.patientComments = NullWhenEmpty(v.patientComments);
    r.bodyPartExamined = NullWhenEmpty(v.bodyPartExamined);
    r.sliceThickness = v.sliceThickness;
    r.exposureTime = v.exposureTime, r.tubeCurrent = v.tubeCurrent, r.exposure = v.exposure;
    r.patientPosition = NullWhenEmpty(v.patientPosition);
    r.studyID = NullWhenEmpty(v.studyID);
    r.seriesNumber = v.seriesNumber;
    r.studyInstanceUID = NullWhenEmpty(v.studyInstanceUID);
    r.seriesInstanceUID = NullWhenEmpty(v.seriesInstanceUID);
    r.orientation = NullWhenEmpty(v.orientation);
    r.photometric = NullWhenEmpty(v.photometric);
    r.pixelPaddingValue = NullWhenEmpty(v.pixelPaddingValue);
    // Both counts come from the slices that exist, not from series_.imageCount, so they agree with
    // the array in r.slices even if the count passed in was negative.
    r.imageCount = r.imageCount2 = static_cast<std::int32_t>(slices_.size());
    r.windowCentre = v.windowCentre, r.windowWidth = v.windowWidth;
    r.one = 1;
    r.inverted = v.inverted ? 1 : 0;
    return r;
}

// ---- choosing and checking

ImageSetSelector::ImageSetSelector(const ProgramFlags& flags, const ViewSelection& view, PluginImageSet& result)
    : result_(result), flags_(flags), view_(&view), mayAsk_(true) {
    // The whole selection runs inside the constructor, so a refusal leaves no selector behind,
    // though the result may already be partly filled.
    Select();
}

// Works on a set the caller has already filled and needs no view. The checks come first because
// GroupSeries dereferences each image and sorts by attributes that VerifyImageSet has loaded.
ImageSetSelector::ImageSetSelector(const ProgramFlags& flags, PluginImageSet& result) : result_(result), flags_(flags) {
    VerifyImageSet();
    GroupSeries();
}

// Compares two spacings by their difference in percent of the smaller one. 0.5 and 0.51 differ by
// 2 percent and are refused outright; 0.5 and 0.504 differ by 0.8 percent, which passes if it is
// below tolerance_ and otherwise depends on the user's answer.
bool ImageSetSelector::ValuesWithinTolerance(double a, double b) {
    // Two spacings that are both zero or missing count as equal. If just one is, the larger value
    // becomes the divisor, which avoids dividing by zero and gives 100 percent for 0 against 0.5.
    if (a <= 1e-6 && b <= 1e-6) return true;
    const double low = std::min(a, b), high = std::max(a, b);
    const double percent = (high - low) / (low > 1e-6 ? low : high) * 100.0;
    if (percent >= 1.0) return false;
    if (percent < tolerance_) return true;
    // The question is put at most once per selector. After a refusal, later differences above the
    // tolerance fail without asking again.
    if (!mayAsk_ || asked_) return false;
    asked_ = true;
    if (view_ && view_->ask && view_->ask(kTextRaiseTolerance)) {
        // Stays raised for the rest of this selector's work, so each later difference below 1
        // percent passes without a question.
        tolerance_ = 1.0;
        return true;
    }
    return false;
}

bool ImageSetSelector::ImageIsAcceptable(CImage* image) {
    NeedHandOverImage(image, "ImageSetSelector::ImageIsAcceptable");
    image->LoadAttributes();
    // Colour images fail before the spacing test, so they cannot trigger the tolerance question.
    // More than 8 bits allocated are required unless ViziVevoru is on.
    return Monochrome(image) && ValuesWithinTolerance(image->rowSpacing, image->columnSpacing) &&
           (flags_[ProgramFlags::ViziVevoru] || image->bitsAllocated > 8);
}

// Spacing is compared last, so the user can be asked about it just when all the other properties
// already match. Neither image has its attributes loaded here; GroupSeries gets that done through
// ImageIsAcceptable.
bool ImageSetSelector::ImagesInSameGroup(CImage* a, CImage* b) {
    NeedHandOverImage(a, "ImageSetSelector::ImagesInSameGroup");
    NeedHandOverImage(b, "ImageSetSelector::ImagesInSameGroup");
    return a->photometric == b->photometric && a->rows == b->rows && a->columns == b->columns &&
           !(a->rowDirection != b->rowDirection) && !(a->columnDirection != b->columnDirection) &&
           ValuesWithinTolerance(a->rowSpacing, b->rowSpacing) && ValuesWithinTolerance(a->columnSpacing, b->columnSpacing);
}

// The display is checked before the result is touched. On the single-viewport route the order
// matters: the first stage tests the current image, the filter then uses it as the pattern for the
// others, and VerifyImages counts what the filter has left.
void ImageSetSelector::Select() {
    VerifyDisplay();
    if (flags_[ProgramFlags::ViziVevoru]) {
        GetSelectedImagesFromViewports();
    } else {
        GetImagesFromSelectedViewport();
        VerifyFirstStage();
        DoImageFiltering();
    }
    VerifyImages();
}

// One display has to meet all the demands by itself: a large 8-bit display and a small 24-bit one
// together do not pass where depth is required. Width and height are not interchangeable, so 768
// by 1024 fails a demand for 1024 by 768.
void ImageSetSelector::VerifyDisplay() {
    const bool small = flags_[ProgramFlags::ZoruVirozere] || flags_[ProgramFlags::ViziVevoru] || flags_[ProgramFlags::DerozEdor];
    const int width = small ? 800 : 1024, height = small ? 600 : 768;
    const bool deep = flags_[ProgramFlags::DerozEdor] || flags_[ProgramFlags::ZIR];
    bool large = false;
    for (const DisplayDevice& d : view_->displays) {
        if (d.width < width || d.height < height) continue;
        // Remembered to pick the right message: with no display large enough the resolution is
        // reported, otherwise just the depth was lacking. An empty display list is reported as
        // resolution.
        large = true;
        if (!deep || d.bitsPerPixel > 8) return;
    }
    const std::string detail = "ImageSetSelector::VerifyDisplay --> either the resolution or the bit depth of the display device(s) is inadequate";
    if (!large) throw KorviaException(TextWithNumbers(kTextResolution, width, height), 0, detail);
    RefuseHandOver(kTextColourDepth, detail);
}

void ImageSetSelector::GetImagesFromSelectedViewport() {
    if (!view_->hasWindow) RefuseHandOver(kTextUnknownError, "ImageSetSelector::GetImagesFromSelectedViewport --> no series window");
    // Exactly one view must be selected, and it must hold a series; the tests run left to right,
    // so front() is never called on an empty list.
    if (view_->views.size() != 1 || !view_->views.front() || !view_->views.front()->series)
        RefuseHandOver(kTextSingleViewport, "ImageSetSelector::GetImagesFromSelectedViewport --> select a single, non-empty viewport");
    const SelectedView& v = *view_->views.front();
    if (v.seriesKind == CSeriesNode::SERIES_MPR || v.seriesKind == CSeriesNode::SERIES_FUSION)
        RefuseHandOver(kTextDerivedImages, "ImageSetSelector::GetImagesFromSelectedViewport --> MPR or fusion series");
    if (v.seriesKind == CSeriesNode::SERIES_KEY_IMAGES)
        RefuseHandOver(kTextKeyImages, "ImageSetSelector::GetImagesFromSelectedViewport --> key-image series");
    if (!v.current) RefuseHandOver(kTextInconsistent, "ImageSetSelector::GetImagesFromSelectedViewport --> no current image");
    result_.current = v.current;
    result_.inverted = v.inverted;
    // The fraction is cut off, so a width below 1 becomes 0 and FillDataCoupler works out a window
    // instead.
    result_.windowWidth = static_cast<int>(v.windowWidth);
    result_.windowCentre = static_cast<int>(v.windowCentre);
    result_.images = v.imagesByLocation;
}

// Collects the marked images of all selected views in view order. Unlike the single-viewport route
// it leaves result_.current unset and does not turn down key-image series.
void ImageSetSelector::GetSelectedImagesFromViewports() {
    if (!view_->hasWindow) RefuseHandOver(kTextUnknownError, "ImageSetSelector::GetSelectedImagesFromViewports --> no series window");
    bool windowTaken = false;
    // Inversion and window come from the first tile that holds an image, whether or not that image
    // is marked. The break leaves just the inner loop, so the windowTaken flag is what keeps later
    // views from overwriting them.
    for (const SelectedView* v : view_->views) {
        if (!v || windowTaken) continue;
        for (const SelectedView::Tile& t : v->tiles) {
            if (!t.image) continue;
            result_.inverted = v->inverted;
            result_.windowWidth = static_cast<int>(t.windowWidth);
            result_.windowCentre = static_cast<int>(t.windowCentre);
            windowTaken = true;
            break;
        }
    }
    for (const SelectedView* v : view_->views) {
        if (!v) continue;
        if (v->seriesKind == CSeriesNode::SERIES_MPR || v->seriesKind == CSeriesNode::SERIES_FUSION)
            RefuseHandOver(kTextDerivedImages, "ImageSetSelector::GetSelectedImagesFromViewports --> MPR or fusion series");
        result_.images.insert(result_.images.end(), v->markedImages.begin(), v->markedImages.end());
    }
}

// Tests the current image alone. DoImageFiltering then keeps images with the same modality,
// photometric text and closely matching spacing, which carries those findings over to the rest.
void ImageSetSelector::VerifyFirstStage() {
    CImage* image = result_.current;
    if (!image) RefuseHandOver(kTextInconsistent, "ImageSetSelector::VerifyFirstStage --> no current image");
    image->LoadAttributes();
    if (flags_.CtOnly() && image->modality != "CT") RefuseHandOver(kTextCtOnly, "ImageSetSelector::VerifyFirstStage --> modality is not CT");
    if (!Monochrome(image)) RefuseHandOver(kTextGreyOnly, "ImageSetSelector::VerifyFirstStage --> not MONOCHROME");
    // the buffers handed over hold 8 or 16 bits a sample: 8 bits pass
    if (image->bitsAllocated < 8) RefuseHandOver(kTextDepth, "ImageSetSelector::VerifyFirstStage --> bits allocated below 8");
    if (!ValuesWithinTolerance(image->rowSpacing, image->columnSpacing))
        RefuseHandOver(kTextSquarePixels, "ImageSetSelector::VerifyFirstStage --> pixels are not square");
}

// Drops images that differ from the current one without a message, unlike VerifyImages, which
// refuses the whole choice for a ViziVevoru set. Null entries go too, and the order of the others
// is kept. LoadAttributes must precede the comparison, and VerifySlopeIntercept later relies on it
// having been done.
void ImageSetSelector::DoImageFiltering() {
    CImage* c = result_.current;
    if (!c) RefuseHandOver(kTextInconsistent, "ImageSetSelector::DoImageFiltering --> no current image");
    c->LoadAttributes();
    std::vector<CImage*> kept;
    for (CImage* image : result_.images) {
        if (!image) continue;
        image->LoadAttributes();
        if (image->patientID == c->patientID && image->patientsName == c->patientsName && image->modality == c->modality &&
            image->studyDate == c->studyDate && image->photometric == c->photometric && image->rows == c->rows &&
            image->columns == c->columns && image->seriesInstanceUID == c->seriesInstanceUID &&
            !(image->rowDirection != c->rowDirection) && !(image->columnDirection != c->columnDirection) &&
            ValuesWithinTolerance(image->rowSpacing, c->rowSpacing) && ValuesWithinTolerance(image->columnSpacing, c->columnSpacing))
            kept.push_back(image);
    }
    result_.images = std::move(kept);
}

void ImageSetSelector::VerifyImages() {
    if (flags_[ProgramFlags::ViziVevoru]) {
        if (result_.images.empty()) RefuseHandOver(kTextChooseImages, "ImageSetSelector::VerifyImages --> no image chosen");
        CImage* first = result_.images.front();
        NeedHandOverImage(first, "ImageSetSelector::VerifyImages");
        first->LoadAttributes();
        if (first->modality != "DX" && first->modality != "CR") RefuseHandOver(kTextCrDxOnly, "ImageSetSelector::VerifyImages --> not CR or DX");
        // The loop includes the first image, because comparing it with itself still tests its
        // square pixels and its MONOCHROME text.
        for (CImage* image : result_.images) {
            NeedHandOverImage(image, "ImageSetSelector::VerifyImages");
            image->LoadAttributes();
            const bool alike = ValuesWithinTolerance(image->rowSpacing, image->columnSpacing) &&
                               image->patientID == first->patientID && image->patientsName == first->patientsName &&
                               image->modality == first->modality && image->studyDate == first->studyDate &&
                               image->photometric == first->photometric &&
                               ValuesWithinTolerance(image->rowSpacing, first->rowSpacing) &&
                               ValuesWithinTolerance(image->columnSpacing, first->columnSpacing) && Monochrome(image);
            if (!alike)
                RefuseHandOver(kTextInconsistent,
                       "ImageSetSelector::VerifyImages -->\nthe following characteristics must be identical for all selected images:\n"
                       "\t- PatientID\n\t- Patient Name\n\t- Modality\n\t- Study Date\n\t- Photometric Interpretation\n\t- Pixel Size\n\n"
                       "\t- All images must have square pixels\n\t- All images must be MONOCHROME");
        }
        return;
    }
    // The first flag that matches decides: with Reruroduz and DerozEdor both on, 5 images are
    // enough. The lowest minimum of 1 also refuses an empty list. The count is taken after
    // filtering, so 12 images of which 3 were dropped fail a minimum of 10, and the message gets 9
    // and 10.
    const int minimum = flags_[ProgramFlags::Reruroduz] ? 5 : flags_[ProgramFlags::DerozEdor] ? 10 : flags_[ProgramFlags::ZIR] ? 4 : 1;
    const int count = static_cast<int>(result_.images.size());
    if (count < minimum)
        throw KorviaException(TextWithNumbers(kTextTooFewImages, count, minimum), 0,
                              "ImageSetSelector::VerifyImages --> too few images");
    VerifySlopeIntercept();
}

// Compares the adjusted offset instead of the header intercept. Two signed images with intercept 0
// but 12 and 16 bits stored get -2048 and -32768 and are refused, although their headers show the
// same intercept.
void ImageSetSelector::VerifySlopeIntercept() {
    if (flags_[ProgramFlags::ViziVevoru] || flags_[ProgramFlags::ZIR] || flags_[ProgramFlags::DadivodivAru] ||
        flags_[ProgramFlags::VariDovo] || result_.images.empty())
        return;
    const CImage* first = result_.images.front();
    NeedHandOverImage(first, "ImageSetSelector::VerifySlopeIntercept");
    const float slope = first->rescaleSlope, offset = PluginImageUtilities::GetPixelOffsetForPlugin(first);
    for (const CImage* image : result_.images) {
        NeedHandOverImage(image, "ImageSetSelector::VerifySlopeIntercept");
        if (std::fabs(image->rescaleSlope - slope) > 1e-6f ||
            std::fabs(PluginImageUtilities::GetPixelOffsetForPlugin(image) - offset) > 1e-6f)
            RefuseHandOver(kTextSlopeIntercept,
                   "ImageSetSelector::VerifySlopeIntercept --> \n\nThe rescale slope and intercept for each image in the selected "
                   "dataset must be the same.  NOTE: the rescale intercept sent to the plugins may vary from what is specified "
                   "in the DICOM Header because Korvia must internally convert all its data to unsigned.  Often, this error is "
                   "caused by datasets that consist of images containing signed data with varying bits stored.");
    }
}

// Refuses the whole set when one image differs from the first, where GroupSeries merely leaves
// images out. It also rules out null entries, on which the sort in GroupSeries depends.
void ImageSetSelector::VerifyImageSet() {
    if (result_.images.empty() || !result_.images.front())
        RefuseHandOver(kTextInconsistent, "ImageSetSelector::VerifyImageSet --> empty image set");
    CImage* first = result_.images.front();
    first->LoadAttributes();
    if (flags_.CtOnly() && first->modality != "CT") RefuseHandOver(kTextCtOnly, "ImageSetSelector::VerifyImageSet --> modality is not CT");
    for (CImage* image : result_.images) {
        NeedHandOverImage(image, "ImageSetSelector::VerifyImageSet");
        image->LoadAttributes();
        if (image->patientID != first->patientID || image->patientsName != first->patientsName ||
            image->studyInstanceUID != first->studyInstanceUID || image->seriesInstanceUID != first->seriesInstanceUID ||
            image->modality != first->modality || image->studyDate != first->studyDate)
            RefuseHandOver(kTextInconsistent, "ImageSetSelector::VerifyImageSet --> Images must all be from the same series and have the same modality.");
    }
}

// Reduces the series to its largest group of images alike in size, direction, spacing and
// photometric text. Sorting by UID first makes the grouping independent of the order in which the
// images arrived.
void ImageSetSelector::GroupSeries() {
    std::vector<CImage*> sorted = result_.images;
    std::stable_sort(sorted.begin(), sorted.end(),
                     [](const CImage* a, const CImage* b) { return a->sopInstanceUID < b->sopInstanceUID; });
    std::vector<std::vector<CImage*>> groups;
    for (CImage* image : sorted) {
        if (!ImageIsAcceptable(image)) continue;
        auto group = std::find_if(groups.begin(), groups.end(), [&](const std::vector<CImage*>& g) {
            // A new image is compared with the group's first member, not with its latest, so small
            // spacing differences cannot add up along the group. Groups are never empty, since
            // each is created with one image.
            return ImagesInSameGroup(g.front(), image);
        });
        if (group == groups.end()) groups.push_back({image});
        else group->push_back(image);
    }
    const std::vector<CImage*>* largest = nullptr;
    for (const auto& g : groups)
        if (!largest || g.size() > largest->size()) largest = &g;
    // The old current image may not belong to the chosen group. With it null and the width at 0,
    // FillDataCoupler takes the window from the first image.
    result_.current = nullptr;
    result_.inverted = false;
    result_.windowWidth = result_.windowCentre = 0;
    result_.images = largest ? *largest : std::vector<CImage*>{};
    // Highest slice location first: 10, -5 and 30 become 30, 10, -5. The sort is stable, so images
    // at the same location keep their UID order.
    std::stable_sort(result_.images.begin(), result_.images.end(),
                     [](const CImage* a, const CImage* b) { return a->sliceLocation > b->sliceLocation; });
    if (result_.images.empty()) RefuseHandOver(kTextInconsistent, "ImageSetSelector --> no acceptable image in the series");
}

}  // namespace korvia::viewer::analysis
