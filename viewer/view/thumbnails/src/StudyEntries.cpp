#include "korvia/viewer/thumbnails/StudyEntries.h"

#include <algorithm>
#include <cstdlib>

namespace korvia::viewer::thumbnails {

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
        patient->DropOpenedStudiesFromSRTs();
        for (int s = 0; s < patient->GetStudyCount(); ++s)
            if (CStudyNode* study = patient->GetStudy(s)) entries.push_back({study, {}, patient});
        for (int r = 0; r < patient->GetSRTCount(); ++r) {
            try {
                entries.push_back({nullptr, patient->GetSRT(r, 0), patient});
            } catch (...) {
                // a record that cannot be read is left out
            }
        }
    }
    return entries;
}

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

}  // namespace korvia::viewer::thumbnails
