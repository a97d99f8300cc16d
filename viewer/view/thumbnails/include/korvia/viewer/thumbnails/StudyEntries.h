// The studies of a series window's tree as the thumbnail rebuild lists them: live studies and
// stored study records, oldest first, at most 99 of them.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "korvia/viewer/StudyNode.h"
#include "korvia/viewer/Tree.h"

namespace korvia::viewer::thumbnails {

inline constexpr std::size_t kMaxStudyEntries = 99;

struct StudyEntry {
    CStudyNode* study = nullptr;  // null for an entry made from a record
    StudyRootTags record;
    CPatientNode* patient = nullptr;

    std::string PatientID() const { return study ? study->GetPatientID() : record.PatientID; }
    std::string StudyUID() const { return study ? study->GetStudyUID() : record.StudyInstanceUID; }
    std::string Accession() const { return study ? study->GetAccessionNumber() : record.AccessionNumber; }
    std::string StudyDate() const { return study ? study->GetStudyDate() : record.StudyDate; }
    std::string StudyTime() const { return study ? study->GetStudyTime() : record.StudyTime; }
    std::string Description() const { return study ? study->GetStudyDescription() : record.StudyDescription; }
    std::string Modality() const { return study ? study->GetModality() : record.Modality; }
    // a record's name as a loaded study's shows (the tab of a study added to a window): no carets
    std::string PatientName() const { return study ? study->GetPatientsName() : ShownPersonName(record.PatientsName); }
};

// By the study date's integer value, then the study time's, both ascending.
bool CompareStudyEntries(const StudyEntry& a, const StudyEntry& b);
// Every patient's live studies, then its stored records.
std::vector<StudyEntry> CollectStudyEntries(CTree& tree);
// While more than 99 remain, the oldest entry that `removable` lets go is dropped; true when any
// was. When none can go the list stays longer.
bool CutStudyEntries(std::vector<StudyEntry>& entries, const std::function<bool(const StudyEntry&)>& removable);

// A modality preference of the user's profile (modality, tag element, default).
using ModalityPref = std::function<int(const std::string&, int, int)>;
inline constexpr int kSeparateEchoOn = 0x4007, kSeparateMultiphaseKeepOriginal = 0x4009;

// The images of the series that the panel shows, in order: none (false) for the source of a
// split that the user's preferences hide and for derived series; one per image for CR, MG and
// DX; the middle image otherwise (a multi-frame instance's first frame, a multi-frame series'
// first image).
bool SelectThumbnailImages(const CStudyNode& study, CSeriesNode* series, std::vector<CImage*>& out,
                           const ModalityPref& pref);
// The series name a new thumbnail is labelled with. A stored ultrasound series is the "Original"
// rather than the "Multiframe"; the multi-frame series split from one ultrasound series are
// numbered "  1", "  2" … in the order met, the number also going into their display names.
// `lastPrefix` ("1" at first) and `counter` (0) carry the numbering across one study's series.
std::string NewThumbnailName(CSeriesNode* series, std::string& lastPrefix, int& counter);
// A kept thumbnail's label once more after the user's choice: the stored ultrasound series that
// no multi-frame series was split from is the "Original" when originals are kept, else the
// "Multiframe"; other labels stay.
std::string KeptThumbnailLabel(const CStudyNode& study, CSeriesNode* series, const std::string& label,
                               const ModalityPref& pref);
// Shown before the others: every image but mammography not meant for presentation.
bool ShownFirst(const CImage* image);

}  // namespace korvia::viewer::thumbnails
