/*
 * Holds the images and display settings of one series and can split the series into phases. Images
 * and settings each live in a list that gives the order and a map that gives lookup by key, and
 * both are changed together. The node owns its settings but not its images. The attribute array of
 * each settings object runs parallel to the image list by index, so SortImages has to rearrange it
 * along with the images. SeparatePhases walks a sorted copy of the list and has the study create
 * and register a new series for each run of slices.
 */
#include "korvia/viewer/SeriesNode.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <ctime>

#include "korvia/viewer/DerivedSeries.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/StudyNode.h"
#include "korvia/viewer/Tree.h"
#include "korvia/viewer/UserProfile.h"

namespace korvia::viewer {

// Both checks come before the first allocation, so a throw leaves nothing behind.
CSeriesNode::CSeriesNode(const std::string& uid, CStudyNode* study) : study_(study), uid_(uid) {
    if (!study_) throw KorviaException(202, "CSeriesNode::CSeriesNode --> pStudy is NULL");
    if (uid_.empty()) throw KorviaException(202, "CSeriesNode::CSeriesNode --> strUID is empty");
    factory_ = study_->GetFactory();
    deviceID_ = study_->GetDeviceID();
    auto* first = new CSeriesSettings(this);
    // This first entry stays the front of the list, which AddCopySeriesSettings treats as a
    // template to copy and not to hand out directly.
    AddSeriesSettings(first);
    current_ = first;
}

CSeriesNode::~CSeriesNode() {
    for (CSeriesSettings* settings : settingsList_) delete settings;
    settingsList_.clear();
    settingsMap_.clear();
    images_.clear();
    imageMap_.clear();
}

// The tile pointers are cleared too, since they would otherwise still refer to images this node
// has dropped. The images themselves and the attribute sets are not deleted.
void CSeriesNode::RemoveAllImages() {
    images_.clear();
    imageMap_.clear();
    for (CSeriesSettings* settings : settingsList_) settings->tileImages.fill(nullptr);
}

// Only stores the order; nothing moves until SortImages runs. The previous value is returned so a
// caller can put it back.
int CSeriesNode::SetSortOrder(int order) {
    int previous = sortOrder_;
    sortOrder_ = order;
    return previous;
}

int CSeriesNode::GetPatientIndex() const {
    return study_ && study_->GetPatient() ? study_->GetPatient()->GetIndex() : -1;
}
int CSeriesNode::GetStudyIndex() const { return study_ ? study_->GetIndex() : -1; }
int CSeriesNode::GetSeriesIndex() const { return study_ ? study_->GetSeriesIndex(this) : -1; }

// A bad index throws, while FindImage answers an unknown key with null.
CImage* CSeriesNode::GetImage(int i) const {
    if (i < 0 || i >= GetImageCount()) throw KorviaException(197, "CSeriesNode::GetImage --> i is out of bounds");
    return images_[static_cast<std::size_t>(i)];
}

CImage* CSeriesNode::FindImage(const std::string& key) const {
    auto it = imageMap_.find(key);
    return it == imageMap_.end() ? nullptr : it->second;
}

// The map decides on duplicates before the list is touched, so a false result leaves both
// unchanged. A new image goes to the end whatever the sort order is.
bool CSeriesNode::AddImage(const std::string& key, CImage* image) {
    if (key.empty()) throw KorviaException(198, "CSeriesNode::AddImage --> strUID is empty");
    if (!image) throw KorviaException(198, "CSeriesNode::AddImage --> pImage is NULL");
    if (!imageMap_.emplace(key, image).second) return false;
    images_.push_back(image);
    return true;
}

// Null means either that the study does not know the key or that this series already has it.
CImage* CSeriesNode::AddImageFromStudy(const std::string& key) {
    CImage* image = study_ ? study_->FindImage(key) : nullptr;
    return image && AddImage(key, image) ? image : nullptr;
}

// Compares by series UID, then by the chosen key, then by instance number, SOP instance UID and
// frame number. Two images equal in all of them give false both ways, as std::sort requires.
bool CSeriesNode::ImageComesFirst(const CImage* a, const CImage* b, int order) {
    if (a->seriesInstanceUID != b->seriesInstanceUID) return a->seriesInstanceUID < b->seriesInstanceUID;
    // Order 4 also reverses the tie-breaks, because they go through the same lambda. Locations 10
    // and 20 put 20 first, and at equal locations instance 7 comes before 3. The series UID stays
    // ascending.
    const bool descending = order == 4;
    auto ordered = [descending](auto x, auto y) -> int {
        if (x == y) return 0;
        return (descending ? y < x : x < y) ? 1 : -1;
    };
    int by = 0;
    switch (order) {
        // Times are compared as numbers, so 093015.25 reads as 93015.25 and comes before 101500.
        // Text that does not start with a number counts as 0.
        case 1: by = ordered(std::atof(a->contentTime.c_str()), std::atof(b->contentTime.c_str())); break;
        case 2: by = ordered(std::atof(a->acquisitionTime.c_str()), std::atof(b->acquisitionTime.c_str())); break;
        case 3:
        case 4: by = ordered(a->sliceLocation, b->sliceLocation); break;
        default: break;
    }
    if (by) return by > 0;
    if (int n = ordered(std::atoi(a->instanceNumber.c_str()), std::atoi(b->instanceNumber.c_str()))) return n > 0;
    if (int u = ordered(a->sopInstanceUID, b->sopInstanceUID)) return u > 0;
    return ordered(a->frameNumber, b->frameNumber) > 0;
}

// Works on a copy, so images_ keeps its order; -1 asks for that order as it is.
void CSeriesNode::GetImagesInOrder(std::vector<CImage*>& out, int order) const {
    out = images_;
    if (order == -1) return;
    std::sort(out.begin(), out.end(), [order](const CImage* a, const CImage* b) { return ImageComesFirst(a, b, order); });
}

void CSeriesNode::SortImages() {
    if (GetSeriesType() == SERIES_KEY_IMAGES) return;
    // The old order is needed after the sort to find which attribute set belonged to which image.
    const std::vector<CImage*> old = images_;
    const int order = sortOrder_;
    std::sort(images_.begin(), images_.end(),
              [order](const CImage* a, const CImage* b) { return ImageComesFirst(a, b, order); });
    for (CSeriesSettings* settings : settingsList_) {
        std::vector<CImageAttributes*>* oldArray = settings->GetImageAttributesArray();
        if (!oldArray) continue;
        // Every image keeps the set it had, wherever the sort puts it: a tile may still hold the
        // set of an image moved past the old array's end (one arrived after the series was shown).
        auto fresh = std::make_unique<std::vector<CImageAttributes*>>();
        const std::size_t size = oldArray->size();
        for (std::size_t j = 0; j < images_.size(); ++j) {
            fresh->push_back(nullptr);
            if (!images_[j]) continue;
            auto k = std::find(old.begin(), old.end(), images_[j]);
            if (k == old.end()) continue;
            // The attribute array may be shorter than the image list, because sets are created on
            // demand. With images A, B, C and sets a, b only, the order C, A, B gives null, a, b.
            if (const auto at = static_cast<std::size_t>(k - old.begin()); at < size) (*fresh)[j] = (*oldArray)[at];
        }
        // Without images the new array is empty, and the settings keep the old one with its sets.
        if (!fresh->empty()) {
            // The attribute sets move to the new array; entries left behind in the old one
            // belong to no image and go with it.
            std::vector<CImageAttributes*>* current = settings->GetImageAttributesArray();
            // Must run before the hand-over, since SetImageAttributesArray drops the old array
            // without deleting the sets it points to.
            for (CImageAttributes* a : *current)
                if (std::find(fresh->begin(), fresh->end(), a) == fresh->end()) delete a;
            settings->SetImageAttributesArray(std::move(fresh));
        }
    }
}

// --- series settings -------------------------------------------------------------------------

CSeriesSettings* CSeriesNode::GetSeriesSettings(int i) const {
    if (i < 0 || i >= GetSeriesSettingsCount())
        throw KorviaException("Error: unable to access series settings", 0,
                              "CSeriesNode::GetSeriesSettings --> i is out of bounds");
    return settingsList_[static_cast<std::size_t>(i)];
}

// Null and settings that are not in this series both give -1, which GetNextSeriesSettings turns
// into null.
int CSeriesNode::IndexOfSeriesSettings(const CSeriesSettings* settings) const {
    if (!settings) return -1;
    for (std::size_t i = 0; i < settingsList_.size(); ++i)
        if (settingsList_[i] == settings) return static_cast<int>(i);
    return -1;
}

CSeriesSettings* CSeriesNode::GetNextSeriesSettings(const CSeriesSettings* settings) const {
    int i = IndexOfSeriesSettings(settings);
    return i < 0 || i + 1 >= GetSeriesSettingsCount() ? nullptr : settingsList_[static_cast<std::size_t>(i + 1)];
}

int CSeriesNode::FindSeriesSettingsIndex(const std::string& uid) const {
    for (std::size_t i = 0; i < settingsList_.size(); ++i)
        if (settingsList_[i]->GetUID() == uid) return static_cast<int>(i);
    return -1;
}

CSeriesSettings* CSeriesNode::FindSeriesSettings(const std::string& uid) const {
    auto it = settingsMap_.find(uid);
    return it == settingsMap_.end() ? nullptr : it->second;
}

// On true the node owns the settings and deletes them in its destructor. On false, for a UID
// already present, they still belong to the caller.
bool CSeriesNode::AddSeriesSettings(CSeriesSettings* settings) {
    if (!settings)
        throw KorviaException("Error: unable to insert series settings", 0,
                              "CSeriesNode::AddSeriesSettings --> pSeriesSettings is NULL");
    if (settings->GetUID().empty())
        throw KorviaException("Error: unable to insert series settings", 0,
                              "CSeriesNode::AddSeriesSettings --> UID of pSeriesSettings is empty");
    if (!settingsMap_.emplace(settings->GetUID(), settings).second) return false;
    settingsList_.push_back(settings);
    return true;
}

// The copy is not added to the node, so the caller has to add or delete it. Its helper is cleared
// so that it does not go on using the one of the source.
CSeriesSettings* CSeriesNode::CreateNewSeriesSettings(const std::string& uid, const CSeriesSettings& source) const {
    if (FindSeriesSettings(uid)) return nullptr;
    auto* copy = new CSeriesSettings(source);
    copy->volumeMode = 0;
    copy->helper = nullptr;
    copy->SetUID(uid);
    return copy;
}

CSeriesSettings* CSeriesNode::AddCopySeriesSettings(CSeriesSettings* source, bool force) {
    if (!source)
        throw KorviaException("Error: Unable to add series setting copies", 0,
                              "CSeriesNode::AddCopySeriesSettings --> pSourceSeriesSettings is NULL");
    // Without force, source itself is returned if it is not the front entry, has no helper and
    // does not ask for copies. Callers must therefore not assume they got a new object.
    if (!force && source != settingsList_.front() && !source->helper && source->copyAlways == 0) return source;
    char stamp[32];
    std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof stamp, "%Y%m%d.%H%M%S", &local);
    std::string uid = source->GetUID() + "." + stamp;
    // With source UID S and time stamp T, the names tried are S.T, then S.T00, S.T01 and so on, so
    // several copies within one second stay distinct.
    for (int n = 0; FindSeriesSettings(uid); ++n) {
        char counter[16];
        std::snprintf(counter, sizeof counter, "%02d", n);
        uid = source->GetUID() + "." + stamp + counter;
    }
    CSeriesSettings* copy = CreateNewSeriesSettings(uid, *source);
    if (!copy)
        throw KorviaException(213, "CSeriesNode::AddCopySeriesSettings --> Series settings with same UID already exists");
    if (!AddSeriesSettings(copy)) {
        delete copy;
        return nullptr;
    }
    return copy;
}

CSeriesSettings* CSeriesNode::GetCurrentSeriesSettings() {
    // The front entry never passes the shortcut in AddCopySeriesSettings, so a real copy is made
    // here even though force is false.
    if (!current_) current_ = AddCopySeriesSettings(settingsList_.front(), false);
    return current_;
}

// --- phases ----------------------------------------------------------------------------------

CSeriesNode* CSeriesNode::CreatePhaseSeries() {
    if (!study_) throw KorviaException(220, "CSeriesNode::CreatePhaseSeries --> GetParent() returned NULL");
    // Raised before the UID is built, so the first phase of series 1.2.3 is 1.2.3.8.1. The failure
    // paths lower it again and the number is reused.
    ++phaseCounter_;
    const std::string uid = GetSeriesUID() + ".8." + std::to_string(phaseCounter_);
    CSeriesNode* phase = study_->CreateNewSeries(SERIES_MULTIPHASE, uid);
    if (!phase) {
        --phaseCounter_;
        throw KorviaException(214, "CSeriesNode::CreatePhaseSeries --> GetParent()->CreateNewSeries(CSeriesNode::"
                                   "SERIES_MULTIPHASE, strphaseseriesuid) returned NULL");
    }
    // The phase carries the series UID of its parent; its node UID, with the number at the end, is
    // what tells it apart.
    phase->SetSeriesUID(GetSeriesUID());
    phase->SetDisplayName(GetDisplayName() + " - Subseries " + std::to_string(phaseCounter_));
    phase->SetSeriesNumberText(std::to_string(study_->NextDerivedSeriesNumber()));
    if (!study_->AddSeries(phase)) {
        --phaseCounter_;
        // The study has not accepted the phase, so it must be freed here.
        delete phase;
        throw KorviaException(212, "CSeriesNode::CreatePhaseSeries --> GetParent()->AddSeries(pseries) returned false");
    }
    return phase;
}

CSeriesNode* CSeriesNode::SeparateMultiphase(bool force) { return SeparatePhases(force); }

namespace {

// Reads Image Position (Patient), three numbers parted by backslashes. Fewer than three, or no
// such tag, gives false and leaves out unchanged.
bool PositionOf(const CImage* image, CVector& out) {
    DSXHeader* header = image->GetHeader();
    std::string text;
    if (!header || header->GetTagToString(DSXMakeTag(0x0020, 0x0032), text) != DSX_HEADER_OK || text.empty())
        return false;
    double v[3] = {0, 0, 0};
    if (std::sscanf(text.c_str(), "%lf\\%lf\\%lf", &v[0], &v[1], &v[2]) != 3) return false;
    out = {v[0], v[1], v[2]};
    return true;
}

}  // namespace

// Returns the first new phase, or null when nothing was split. A new phase starts where the image
// properties change or where the slice position stops moving in the direction the phase began
// with.
CSeriesNode* CSeriesNode::SeparatePhases(bool force) {
    if (phasesSeparated_) return nullptr;
    const std::string modality = GetModality();
    if (modality != "CT" && modality != "MR" && modality != "NM" && modality != "PT") return nullptr;
    // This exit and the modality check leave phasesSeparated_ unset, so a later call with force
    // can still do the work.
    if (!force && !prefs::TheUserProfile().GetModalityIntPref(modality, AUTO_SEPARATE_MULTIPHASE_ON, 0)) return nullptr;
    if (GetImageCount() < 2) {
        phasesSeparated_ = true;
        return nullptr;
    }
    std::vector<CImage*> sorted;
    // Order 0 has no key of its own, so within a series UID the walk follows the instance numbers.
    GetImagesInOrder(sorted, 0);

    CImage* previous = nullptr;
    // 0 while unknown, 1 for rising and -1 for falling positions. Locations 10, 20, 30, 10, 20, 30
    // set it to 1 at the first 20, and the second 10 then starts a new phase.
    int direction = 0;
    bool split = false;
    CSeriesNode* first = nullptr;
    CSeriesNode* phase = nullptr;
    for (CImage* image : sorted) {
        if (!image) continue;
        image->LoadAttributes();
        bool start = !previous;
        bool change = false;
        if (previous) {
            // the plane name is known only for images whose overlay was painted once
            const bool planes = !previous->planeName.empty() && !image->planeName.empty();
            change = (planes && previous->planeName != image->planeName) ||
                     std::fabs(previous->gantryTilt - image->gantryTilt) > 1e-6 ||
                     previous->seriesNumber != image->seriesNumber ||
                     previous->seriesInstanceUID != image->seriesInstanceUID;
            if (!change) {
                if (!previous->sliceLocationText.empty() && !image->sliceLocationText.empty()) {
                    const float here = image->sliceLocation, before = previous->sliceLocation;
                    // Equal locations do not split while the direction is unknown, but do once it
                    // is set: in 10, 10, 20, 20 only the last image starts a new phase.
                    if (direction == 0) direction = here > before ? 1 : here < before ? -1 : 0;
                    else if (direction > 0) change = here <= before;
                    else change = here >= before;
                } else {
                    CVector a, b;
                    if (PositionOf(previous, a) && PositionOf(image, b)) {
                        CVector n = image->rowDirection.Cross(image->columnDirection);
                        // Signed distance between the two positions along the slice normal.
                        // Positions (0, 0, 10) and (0, 0, 15) with normal (0, 0, 1) give 5; steps
                        // under 1e-6 count as standing still.
                        double d = DotProduct(b - a, n) / VectorLength(n);
                        if (direction == 0) direction = d > 1e-6 ? 1 : d < -1e-6 ? -1 : 0;
                        else if (direction > 0) change = d < 1e-6;
                        else change = d > -1e-6;
                    }
                }
            }
            start = change;
        }
        if (start) {
            // The first image also starts a phase but is no split, so split stays false when one
            // phase holds everything.
            if (change) split = true;
            // The next phase may run the other way, so its direction is learned afresh.
            direction = 0;
            CSeriesNode* made = CreatePhaseSeries();
            if (!dynamic_cast<MultiPhaseSeries*>(made)) throw KorviaException("CreatePhaseSeries error");
            made->SetModality(GetModality());
            if (!first) first = made;
            phase = made;
        }
        // phase is set by now, because the first image always starts one. This series keeps its
        // own list unchanged.
        phase->AddImageFromStudy(image->sopInstanceUID);
        previous = image;
    }
    // A single phase would merely repeat this series, so it is taken out of the study again. The
    // node UID is used because the series UID is the same for both.
    if (!split && first) {
        study_->RemoveSeries(first->GetNodeUID());
        --phaseCounter_;
        first = nullptr;
    }
    phasesSeparated_ = true;
    return first;
}

}  // namespace korvia::viewer
