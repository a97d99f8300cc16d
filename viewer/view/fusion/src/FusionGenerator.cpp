/*
 * Pairs the stored series of a study and makes a fusion series for each pair whose modalities can
 * be combined. Generate picks base and overlay, creates the series and adds it to the study, then
 * hands over to AddFusedImages through the members current_, base_ and overlay_, so these must
 * describe the same pair. The tree's lock is held for choosing and changing the study but released
 * while image attributes load, and cancellation is polled between steps. A series that gets no
 * records is taken out again, and the first one kept becomes the result.
 */
#include "korvia/viewer/fusion/FusionGenerator.h"

#include <cmath>
#include <cstdio>
#include <vector>

#include "korvia/viewer/DICOMSeries.h"
#include "korvia/viewer/DerivedSeries.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/StudyNode.h"

namespace korvia::viewer::fusion {

namespace {

// Fusion series have another type, so those made during a run are never paired again.
bool Stored(const CSeriesNode* s) { return s && s->GetSeriesType() == CSeriesNode::SERIES_DICOM; }

bool Fusable(const std::string& m) { return m == "CT" || m == "MR" || m == "PT" || m == "NM"; }

std::string Description(const CSeriesNode* s) {
    if (auto* d = dynamic_cast<const DICOMSeries*>(s)) return d->GetSeriesDescription();
    return {};
}

double Extent(const CImage& i) { return static_cast<double>(i.rows) * i.columns * i.rowSpacing * i.columnSpacing; }

std::vector<CImage*> ImagesOf(const CSeriesNode& s) {
    std::vector<CImage*> out;
    for (int i = 0; i < s.GetImageCount(); ++i) out.push_back(s.GetImage(i));
    return out;
}

}  // namespace

CImageFusionGenerator::CImageFusionGenerator(CStudyNode* study, std::recursive_mutex* lock, FusionProgress progress)
    : study_(study), lock_(lock), progress_(std::move(progress)) {
    // Callers may replace this, but it must stay callable: AddFusedImages invokes it without
    // testing for an empty function.
    loadAttributes = [](CImage& image) {
        if (image.GetHeader()) image.LoadAttributes();
    };
}

bool CImageFusionGenerator::ImagesCoincide(const CImage* a, const CImage* b) {
    if (!a || !b) return false;
    const CVector na = a->rowDirection.Cross(a->columnDirection), nb = b->rowDirection.Cross(b->columnDirection);
    const double la = VectorLength(na), lb = VectorLength(nb);
    // Missing or parallel direction vectors give no normal, and dividing by its length would be
    // meaningless.
    if (la <= 1e-6 || lb <= 1e-6) return false;
    const double cosine = DotProduct(na, nb) / (la * lb);
    // Rounding can push the cosine of parallel planes just past 1, where acos yields NaN. The cast
    // truncates, so 5.9 degrees counts as 5 and still passes.
    const int angle = std::fabs(cosine) > 1 ? 0 : static_cast<int>(std::acos(cosine) * 180 / 3.1415926);
    if (angle > 5) return false;
    // Only the offset along a's normal counts, a shift within the plane does not: an offset of
    // (30, 40, 2) with normal (0, 0, 1) is a distance of 2, which coincides for thicknesses 5 and
    // 3. With a thickness of zero nothing coincides, as the comparison is strict.
    const double distance = std::fabs(DotProduct(b->imagePosition - a->imagePosition, na)) / la;
    const float t = std::fabs(std::min(a->sliceThickness, b->sliceThickness));
    return distance < t;
}

void CImageFusionGenerator::Generate() {
    result_ = nullptr, base_ = overlay_ = nullptr;
    if (!study_) return;
    int n = 0;
    {
        auto held = Lock();
        n = study_->GetSeriesCount();
        int stored = 0;
        for (int i = 0; i < n; ++i) stored += Stored(study_->GetSeries(i)) ? 1 : 0;
        if (stored < 2) {
            error_ = "Error: Not enough series!";
            return;
        }
    }
    if (progress_.caption) progress_.caption(kTextFusionTitle);
    // Counts pairs of all series, stored or not: 5 series give 10 steps.
    if (progress_.upperRange) progress_.upperRange(std::min(n * (n - 1) / 2, 0xFFFF));
    if (progress_.upperText) progress_.upperText(kTextPreparing);
    if (progress_.lowerText) progress_.lowerText(kTextAddingImages);

    int counter = 0, lastIndex = -1;
    std::string keptUID;
    for (int i = 0; i + 1 < n; ++i) {
        if (IsCancelled()) return;
        for (int j = i + 1; j < n; ++j) {
            if (IsCancelled()) return;
            if (progress_.upperStep) progress_.upperStep();
            auto held = Lock();
            // other threads may have added series meanwhile: only the first n are paired
            CSeriesNode* a = i < study_->GetSeriesCount() ? study_->GetSeries(i) : nullptr;
            CSeriesNode* b = j < study_->GetSeriesCount() ? study_->GetSeries(j) : nullptr;
            // Without a usable first series no j can make a pair, so the whole row ends; an
            // unsuitable second one skips only itself.
            if (!Stored(a)) break;
            if (!Stored(b)) continue;
            const std::string ma = a->GetModality(), mb = b->GetModality();
            char text[160];
            if (ma == mb) {
                std::snprintf(text, sizeof text, "Unable to fuse series of the same modality (%s)!", ma.c_str());
                error_ = text;
                continue;
            }
            if (!Fusable(ma) || !Fusable(mb)) {
                std::snprintf(text, sizeof text, "Unable to fuse %s and %s modalities!", ma.c_str(), mb.c_str());
                error_ = text;
                continue;
            }
            // The anatomical modality becomes the base: CT before MR, and NM for the one pair
            // left, PT with NM. MR with PT thus has MR as base and PT as overlay.
            const char* first = ma == "CT" || mb == "CT" ? "CT" : ma == "MR" || mb == "MR" ? "MR" : "NM";
            base_ = ma == first ? a : b;
            overlay_ = base_ == a ? b : a;
            std::string uid;
            // The counter carries over between pairs, so the search goes on from the last suffix
            // tried instead of from 0.
            for (;; ++counter) {
                uid = a->GetSeriesUID() + "." + std::to_string(counter);
                if (!study_->FindSeries(uid)) break;
            }
            auto* fused = dynamic_cast<FusionSeries*>(study_->CreateNewSeries(CSeriesNode::SERIES_FUSION, uid));
            if (!fused) continue;
            fused->SetLabel("(" + base_->GetModality() + "-" + Description(base_) + " : " + overlay_->GetModality() + "-" +
                            Description(overlay_) + ")");
            // The first fusion series is numbered "0"; if it lands at index 4 of the study, the
            // next one gets "5".
            fused->SetSeriesNumberText(std::to_string(lastIndex + 1));
            if (CImage* first = a->GetImageCount() ? a->GetImage(0) : nullptr) fused->SetFrameOfReferenceUID(first->frameOfReferenceUID);
            // A refused series still belongs to this function; once added, it is removed through
            // the study.
            if (!study_->AddSeries(fused)) {
                delete fused;
                continue;
            }
            lastIndex = study_->GetSeriesCount() - 1;
            fused->SetLayerSource(0, base_);
            fused->SetLayerSource(1, overlay_);
            current_ = fused;
            // The mutex is recursive, so keeping it here would not deadlock but would block other
            // threads during the loads in AddFusedImages.
            if (held.owns_lock()) held.unlock();
            AddFusedImages();
            if (IsCancelled()) return;
            // Without a mutex, lock() would throw, hence the test.
            if (held.mutex()) held.lock();
            if (fused->GetFirstLayerImageCount() == 0) study_->RemoveSeries(uid);
            else if (keptUID.empty()) keptUID = uid;
        }
    }
    auto held = Lock();
    // Looked up again by UID, since the study could change while the lock was released.
    result_ = keptUID.empty() ? nullptr : dynamic_cast<FusionSeries*>(study_->FindSeries(keptUID));
    base_ = result_ ? result_->GetLayerSource(0) : nullptr;
    overlay_ = result_ ? result_->GetLayerSource(1) : nullptr;
}

void CImageFusionGenerator::Step(int& items) {
    // Fires on items 0, 10, 20 and so on, matching the range set in AddFusedImages: 30 outer and
    // 100 inner images make 160 items and 16 steps.
    if (items++ % 10 == 0 && progress_.lowerStep) progress_.lowerStep();
}

void CImageFusionGenerator::SetRecord(CImage& record, int number, const CImage& outer) const {
    record.sopClassUID = "1.2.840.10008.5.1.4.1.1.7";
    record.modality = "OT";
    record.photometric = "RGB";
    record.samplesPerPixel = 3;
    record.bitsAllocated = 8, record.bitsStored = 8, record.highBit = 7, record.pixelRepresentation = 0;
    record.planarConfiguration = 0;
    record.rescaleSlope = 1.0f, record.rescaleIntercept = 0.0f;
    record.frameOfReferenceUID = outer.frameOfReferenceUID;
    // The tile reads as the exam's: its Study ID, dates and the base series' number, not the
    // moment of the fusion.
    record.studyID = outer.studyID;
    record.studyDate = outer.studyDate, record.studyTime = outer.studyTime;
    record.acquisitionDate = outer.acquisitionDate, record.acquisitionTime = outer.acquisitionTime;
    record.contentDate = outer.contentDate, record.contentTime = outer.contentTime;
    record.seriesNumber = base_ ? base_->GetSeriesNumberText() : std::string();
    if (record.seriesNumber.empty() && base_ && base_->GetImageCount() > 0 && base_->GetImage(0))
        record.seriesNumber = base_->GetImage(0)->seriesNumber;
    record.instanceNumber = record.acquisitionNumber = std::to_string(number);
    record.windowWidth = 255.0f, record.windowCentre = 127.0f;
    record.fusionImage = 1, record.fusedImage = 1;
    record.attributesLoaded = 1;
}

void CImageFusionGenerator::AddFusedImages() {
    FusionSeries* fused = current_;
    if (!fused || !base_ || !overlay_) return;
    std::vector<CImage*> outer, inner;
    bool outerIsBase = true;
    {
        auto held = Lock();
        const int nb = base_->GetImageCount(), no = overlay_->GetImageCount();
        // The shorter list drives the matching, and a tie goes to the base.
        outerIsBase = nb <= no;
        outer = ImagesOf(outerIsBase ? *base_ : *overlay_);
        inner = ImagesOf(outerIsBase ? *overlay_ : *base_);
    }
    if (progress_.lowerText) progress_.lowerText(kTextLoadingImages);
    // Outer images count twice, once when loaded and once when matched.
    if (progress_.lowerRange) progress_.lowerRange(static_cast<int>((2 * outer.size() + inner.size()) / 10));
    int items = 0;
    // the loads read the data sources: the tree stays free for the other threads meanwhile
    for (auto* list : {&outer, &inner})
        for (CImage* image : *list) {
            if (IsCancelled()) return;
            Step(items);
            if (image) loadAttributes(*image);
        }
    if (progress_.lowerText) progress_.lowerText(kTextAddingImages);
    int k = 0;
    for (CImage* o : outer) {
        if (IsCancelled()) return;
        Step(items);
        if (!o) continue;
        // Takes the first coinciding image in list order, not the nearest, so an outer image
        // yields at most one record.
        for (CImage* x : inner) {
            if (IsCancelled()) return;
            if (!ImagesCoincide(o, x)) continue;
            const std::string uid1 = o->studyInstanceUID + ".0";
            const std::string uid2 = uid1 + "." + std::to_string(static_cast<unsigned>(static_cast<std::uint16_t>(k)));
            const CImage* model = Extent(*x) < Extent(*o) ? x : o;
            auto held = Lock();
            CImage* record = fused->AddFusedImage(uid2, model);
            if (!record) continue;
            ++k;
            SetRecord(*record, k, *o);
            record->seriesInstanceUID = uid1;
            // Layer 0 is the base and layer 1 the overlay, whichever list was the outer one.
            fused->AddLayerImage(0, outerIsBase ? o : x);
            fused->AddLayerImage(1, outerIsBase ? x : o);
            break;
        }
    }
}

}  // namespace korvia::viewer::fusion
