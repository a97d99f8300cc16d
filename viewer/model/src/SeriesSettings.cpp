/*
 * Keeps the display state of one series, with an attribute set for each image that is made when
 * first asked for. The copy constructor, CopyFrom and ResetFrom all go through CopyFields, whose
 * flag separates building a copy from overwriting existing settings. The sets in the attribute
 * array belong to the settings, tile attributes do so only when flagged, and a helper taken from a
 * source remains borrowed.
 */
#include <chrono>

#include "korvia/viewer/SeriesNode.h"
#include "korvia/viewer/StudyNode.h"
#include "korvia/viewer/Tree.h"

namespace korvia::viewer {

namespace {

// Gives the low 32 bits of the steady clock's count as digits, so the UID is never empty, which
// AddSeriesSettings would refuse.
std::string CounterText() {
    auto ticks = std::chrono::steady_clock::now().time_since_epoch().count();
    return std::to_string(static_cast<std::uint32_t>(ticks));
}

}  // namespace

CSeriesSettings::CSeriesSettings(CSeriesNode* owner)
    : uid(CounterText()), series(owner), attributes(std::make_unique<std::vector<CImageAttributes*>>()) {}

CSeriesSettings::CSeriesSettings(const CSeriesSettings& source)
    : attributes(std::make_unique<std::vector<CImageAttributes*>>()) {
    CopyFields(source, true);
}

void CSeriesSettings::CopyFrom(const CSeriesSettings& source) {
    // Copying from itself would delete the attribute sets before they could be read.
    if (&source == this) return;
    ReleaseAttributes();
    attributes = std::make_unique<std::vector<CImageAttributes*>>();
    CopyFields(source, false);
}

// Takes over the state of source but stays the same settings object for its series: UID and owner
// are saved first because CopyFields overwrites both.
void CSeriesSettings::ResetFrom(const CSeriesSettings& source) {
    if (&source == this) return;
    const std::string keep = uid;
    CSeriesNode* owner = series;
    if (tileAttributesOwned)
        for (CImageAttributes* a : tileAttributes) delete a;
    ReleaseAttributes();
    attributes = std::make_unique<std::vector<CImageAttributes*>>();
    CopyFields(source, true);
    uid = keep;
    series = owner;
    volumeMode = 0;
    helper = nullptr;
}

void CSeriesSettings::CopyFields(const CSeriesSettings& s, bool construct) {
    uid = s.uid;
    value1 = s.value1;
    if (construct) series = s.series;
    selected = s.selected;
    imagesMarked = s.imagesMarked;
    // Tile pointers are not shared, since the source may own the attributes behind them and both
    // destructors would then delete the same objects.
    tileImages.fill(nullptr);
    tileAttributes.fill(nullptr);
    firstImage = s.firstImage;
    // The copy begins at the first image of the source, not at the one currently shown there.
    currentImage = s.firstImage;
    currentTileRow = s.currentTileRow;
    currentTileColumn = s.currentTileColumn;
    empty = s.empty;
    value2 = s.value2;
    referenceLinesValid = s.referenceLinesValid;
    tileRows = s.tileRows;
    tileColumns = s.tileColumns;
    windowWidth = s.windowWidth;
    windowCentre = s.windowCentre;
    defaultWindowLevel = s.defaultWindowLevel;
    curveParameter = s.curveParameter;
    curveParameter2 = s.curveParameter2;
    text1 = s.text1;
    float1 = s.float1;
    float2 = s.float2;
    zoom = s.zoom;
    panX = s.panX;
    panY = s.panY;
    flipX = s.flipX;
    flipY = s.flipY;
    rotation = s.rotation;
    overlayTextMode = s.overlayTextMode;
    toggle = s.toggle;
    invertedDisplay = s.invertedDisplay;
    value3 = s.value3;
    presetCommand = s.presetCommand;
    imageOrderCommand = s.imageOrderCommand;
    modality = s.modality;
    value4 = s.value4;
    cineValue = s.cineValue;
    value6 = s.value6;
    copyAlways = s.copyAlways;
    subtraction1 = s.subtraction1;
    subtraction2 = s.subtraction2;
    shiftX = s.shiftX;
    shiftY = s.shiftY;
    if (construct) {
        zoomMode = 0;
        subtraction3 = 0;
        subtractionFlag = 1;
        text2.clear();
        text3.clear();
    } else {
        zoomMode = s.zoomMode;
        subtraction3 = s.subtraction3;
        text2 = s.text2;
        text3 = s.text3;
    }
    // Makes deep copies tied to these settings. Empty slots get a fresh set, so an array of a and
    // null becomes a copy of a and a new set, with the indexes unchanged.
    if (s.attributes)
        for (CImageAttributes* a : *s.attributes)
            attributes->push_back(a ? new CImageAttributes(this, *a, 0, 0) : new CImageAttributes(this));
    tileAttributesOwned = s.tileAttributesOwned;
    volumeMode = s.volumeMode;
    helper = s.helper;
    // Remembers that this helper belongs to the source, so the destructor and ReleaseHelper do not
    // delete it; one assigned later is deleted.
    borrowedHelper_ = s.helper;
}

// Leaves the array pointer null, so a caller that goes on using the settings has to create a new
// array.
void CSeriesSettings::ReleaseAttributes() {
    if (!attributes) return;
    for (CImageAttributes* a : *attributes) delete a;
    attributes.reset();
}

CSeriesSettings::~CSeriesSettings() {
    ReleaseAttributes();
    if (tileAttributesOwned)
        for (CImageAttributes* a : tileAttributes) delete a;
    tileAttributes.fill(nullptr);
    if (helper != borrowedHelper_) delete helper;
}

CImageAttributes* CSeriesSettings::GetImageAttributes(int i) {
    if (!attributes || i < 0) return nullptr;
    // Index 4 in an array of 2 makes it 5 long, with slots 2 and 3 left null. The reference to the
    // slot is taken afterwards because resizing can move the storage.
    if (static_cast<std::size_t>(i) >= attributes->size()) attributes->resize(static_cast<std::size_t>(i) + 1, nullptr);
    CImageAttributes*& slot = (*attributes)[static_cast<std::size_t>(i)];
    if (!slot) slot = new CImageAttributes(this);
    return slot;
}

// Later sets move down by one, so the matching image has to leave its list as well to keep the
// indexes in step.
bool CSeriesSettings::RemoveImageAttributesAt(int i) {
    if (!attributes || i < 0 || static_cast<std::size_t>(i) >= attributes->size()) return false;
    attributes->erase(attributes->begin() + i);
    return true;
}

// The old sets are not deleted here; the caller must first move or free them, as SortImages does.
void CSeriesSettings::SetImageAttributesArray(std::unique_ptr<std::vector<CImageAttributes*>> array) {
    attributes = std::move(array);
}

int CSeriesSettings::GetPatientIndex() const { return series ? series->GetPatientIndex() : -1; }
int CSeriesSettings::GetStudyIndex() const { return series ? series->GetStudyIndex() : -1; }
int CSeriesSettings::GetSeriesIndex() const { return series ? series->GetSeriesIndex() : -1; }

void CSeriesSettings::ReleaseHelper() {
    if (helper != borrowedHelper_) delete helper;
    helper = nullptr;
}

}  // namespace korvia::viewer
