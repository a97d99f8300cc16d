/*
 * Flattens a patient tree into a list of studies and SRT records, orders and shortens that list,
 * picks the images that stand for a series, and works out the text of their labels.
 * CompareStudyEntries and CutStudyEntries work on the vector that CollectStudyEntries returns.
 * SelectThumbnailImages and the two naming functions look at a series next to its study, because a
 * series that was split into others is hidden or renamed by what else the study holds.
 * NewThumbnailName carries a running number between calls through its reference arguments and
 * writes the name back to the series, so the order of its calls matters.
 */
#include "korvia/viewer/thumbnails/StudyEntries.h"

#include <algorithm>
#include <cstdlib>
#include <strings.h>

#include "korvia/viewer/DICOMSeries.h"
#include "korvia/viewer/Image.h"

namespace korvia::viewer::thumbnails {

// Orders by date, oldest first, and by time when the dates are equal. Both are compared as
// numbers, so "20240105" comes before "20240210"; text that is empty or does not start with a
// number counts as 0 and sorts ahead of real dates. atol stops at the point, so "101530.25"
// compares as 101530.
bool CompareStudyEntries(const StudyEntry& a, const StudyEntry& b) {
    const long da = std::atol(a.StudyDate().c_str()), db = std::atol(b.StudyDate().c_str());
    if (da != db) return da < db;
    return std::atol(a.StudyTime().c_str()) < std::atol(b.StudyTime().c_str());
}

std::vector<StudyEntry> CollectStudyEntries(CTree& tree) {
    std::vector<StudyEntry> entries;
    for (int p = 0; p < tree.GetPatientCount(); ++p) {
        CPatientNode* patient = tree.GetPatient(p);
        if (!patient) continue;
        // Comes before GetStudyCount and GetSRTCount are read, so both loops below walk the lists
        // as this call leaves them.
        patient->DropOpenedStudiesFromSRTs();
        for (int s = 0; s < patient->GetStudyCount(); ++s)
            if (CStudyNode* study = patient->GetStudy(s)) entries.push_back({study, {}, patient});
        for (int r = 0; r < patient->GetSRTCount(); ++r) {
            try {
                // Such an entry has a null study and the record in its place, so users of the list
                // must test the study before using it. The try is inside the loop, so a record
                // that throws does not cost the ones after it.
                entries.push_back({nullptr, patient->GetSRT(r, 0), patient});
            } catch (...) {
                // a record that cannot be read is left out
            }
        }
    }
    return entries;
}

// Erases the first entry that removable accepts and starts again from the front until the list
// fits. In a list sorted by CompareStudyEntries the oldest removable entries therefore go first.
// When removable refuses all that are left, the list stays longer than kMaxStudyEntries.
bool CutStudyEntries(std::vector<StudyEntry>& entries, const std::function<bool(const StudyEntry&)>& removable) {
    bool cut = false;
    while (entries.size() > kMaxStudyEntries) {
        auto it = std::find_if(entries.begin(), entries.end(), removable);
        if (it == entries.end()) break;
        entries.erase(it);
        cut = true;
    }
    return cut;
}

// Returns whether the series gets a thumbnail. Images are appended to out, and the CR, MG and DX
// branch answers from whether out holds anything, so out should come in empty.
bool SelectThumbnailImages(const CStudyNode& study, CSeriesNode* series, std::vector<CImage*>& out,
                           const ModalityPref& pref) {
    if (!series) return false;
    auto get = [&](const std::string& modality, int element, int fallback) {
        return pref ? pref(modality, element, fallback) : fallback;
    };
    const int kind = series->GetSeriesType();
    const std::string modality = series->GetModality();
    const std::string& uid = series->GetNodeUID();
    const bool stored = kind == CSeriesNode::SERIES_DICOM && dynamic_cast<DICOMSeries*>(series);
    // the source of split ultrasound multi-frame series, unless kept
    if (stored && modality == "US" && get("US", kSeparateMultiphaseKeepOriginal, 0) != kSeparateMultiphaseKeepOriginal)
        for (int i = 0; i < study.GetSeriesCount(); ++i) {
            CSeriesNode* s = study.GetSeries(i);
            // A split series carries the node UID of its source as its series UID; one match is
            // enough to hide the source.
            if (s && s->GetSeriesType() == CSeriesNode::SERIES_MULTIFRAME && s->GetSeriesUID() == uid) return false;
        }
    // the source of phase-split series, unless kept
    if (series->GetPhaseCounter() > 0 &&
        get(modality, kSeparateMultiphaseKeepOriginal, kSeparateMultiphaseKeepOriginal) != kSeparateMultiphaseKeepOriginal)
        return false;
    const int n = series->GetImageCount();
    // The index rounds down: 5 images give index 2, 4 images give index 1, and 1 image gives index
    // 0.
    auto middle = [&] {
        if (n == 0) return false;
        CImage* image = series->GetImage((n - 1) / 2);
        if (!image) return false;
        out.push_back(image);
        return true;
    };
    switch (kind) {
    case CSeriesNode::SERIES_ECHO:
    case CSeriesNode::SERIES_MULTIPHASE:
    case CSeriesNode::SERIES_SINGLEFRAME: return middle();
    case CSeriesNode::SERIES_MULTIFRAME: {
        CImage* first = n > 0 ? series->GetImage(0) : nullptr;
        if (!first) return false;  // an empty one shows nothing
        out.push_back(first);
        return true;
    }
    case CSeriesNode::SERIES_DICOM: break;
    default: return false;  // MPR, fusion, key images, display sets
    }
    // the source of echo-split MR series
    if (modality == "MR" && get("MR", kSeparateEchoOn, 1) != 0) {
        std::vector<std::string> echoes;
        study.FindSeriesByType(CSeriesNode::SERIES_ECHO, uid, echoes);
        if (!echoes.empty()) return false;
    }
    if (n == 0) return false;
    // These modalities get one thumbnail per image instead of one per series.
    if (modality == "CR" || modality == "MG" || modality == "DX") {
        for (int i = 0; i < n; ++i)
            if (CImage* image = series->GetImage(i)) out.push_back(image);
        return !out.empty();
    }
    int i = (n - 1) / 2;
    // When the middle image is a frame of a multi-frame image, the index goes back by its frame
    // number: index 19 with frame number 7 becomes 12. The lower bound of 0 keeps the index valid
    // when the number is larger than the index.
    if (CImage* image = series->GetImage(i); image && image->numberOfFrames > 1) i = std::max(0, i - image->frameNumber);
    CImage* image = series->GetImage(i);
    if (!image) return false;
    out.push_back(image);
    return true;
}

namespace {

// The label up to its first `from`, followed by `to`.
std::string SwapTail(const std::string& label, const std::string& from, const std::string& to) {
    // Text behind the word is dropped with it: "3: Multiframe 24" becomes "3: Original".
    const std::size_t at = label.find(from);
    return at == std::string::npos ? label : label.substr(0, at) + to;
}

std::string Trimmed(const std::string& s) {
    const std::size_t a = s.find_first_not_of(' '), b = s.find_last_not_of(' ');
    return a == std::string::npos ? std::string() : s.substr(a, b - a + 1);
}

bool StoredUltrasound(CSeriesNode* series) {
    return series->GetSeriesType() == CSeriesNode::SERIES_DICOM && dynamic_cast<DICOMSeries*>(series) &&
           series->GetModality() == "US";
}

}  // namespace

// Multi-frame ultrasound names get a number that runs on while the text before the colon stays the
// same. Two series named "4: Loop" in a row become "4: Loop  1" and "4: Loop  2", and a following
// "5: Loop" starts at 1 again. The caller keeps lastPrefix and counter between calls.
std::string NewThumbnailName(CSeriesNode* series, std::string& lastPrefix, int& counter) {
    if (!series) return {};
    std::string name = series->GetDisplayName();
    if (StoredUltrasound(series)) return SwapTail(name, "Multiframe", "Original");
    if (series->GetSeriesType() != CSeriesNode::SERIES_MULTIFRAME || series->GetModality() != "US") return name;
    // a thumbnail made again for a series numbered before keeps one number
    if (const std::size_t at = name.rfind("  "); at != std::string::npos && at + 2 < name.size() &&
                                                 name.find_first_not_of("0123456789", at + 2) == std::string::npos)
        name.erase(at);
    // Taken after the old number is cut off, since a name without a colon is its own prefix and
    // would otherwise differ by that number.
    const std::string prefix = name.substr(0, name.find(':'));
    if (prefix == lastPrefix) ++counter;
    else lastPrefix = prefix, counter = 1;
    name += "  " + std::to_string(counter);
    series->SetDisplayName(name);
    return name;
}

// Changes the label of a stored ultrasound series, and only while the study has no multi-frame
// series split from it. The word is then swapped to suit the preference; a label without the word
// comes back untouched.
std::string KeptThumbnailLabel(const CStudyNode& study, CSeriesNode* series, const std::string& label,
                               const ModalityPref& pref) {
    if (!series || !StoredUltrasound(series)) return label;
    for (int i = 0; i < study.GetSeriesCount(); ++i)
        if (CSeriesNode* s = study.GetSeries(i);
            s && s->GetSeriesType() == CSeriesNode::SERIES_MULTIFRAME && s->GetSeriesUID() == series->GetNodeUID())
            return label;
    const int keep = pref ? pref("US", kSeparateMultiphaseKeepOriginal, 0) : 0;
    if (keep != kSeparateMultiphaseKeepOriginal)
        return label.find("Original") == std::string::npos ? label : Trimmed(SwapTail(label, "Original", "Multiframe"));
    return label.find("Multiframe") == std::string::npos ? label : Trimmed(SwapTail(label, "Multiframe", "Original"));
}

// Mammograms count as first only with the presentation intent, in any letter case; an MG image
// with an empty intent does not. Other modalities pass.
bool ShownFirst(const CImage* image) {
    if (!image) return false;
    return image->modality != "MG" || strcasecmp(image->presentationIntentType.c_str(), "FOR PRESENTATION") == 0;
}

}  // namespace korvia::viewer::thumbnails
