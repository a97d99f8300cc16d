/*
 * Turns the images marked in the viewer into the patient, study, series and image tree of a disc.
 * SelectBurnImages filters the candidates and sets the outcome, BuildExportFile groups the chosen
 * images by their identifiers, and BurnScopeNote words a notice about studies chosen elsewhere
 * that the disc will not hold. Order is kept throughout: nodes and patient names appear as first
 * met.
 */
#include "korvia/viewer/app/BurnSelection.h"

#include <algorithm>
#include <set>
#include <utility>

namespace korvia::viewer::app {

namespace {

// One record stands for the whole multi-frame object of these modalities.
bool OneRecordPerObject(const std::string& modality) {
    return modality == "US" || modality == "NM" || modality == "XA" || modality == "FL";
}

// Calls make only when nothing matches. The reference points into the list, and a later push_back
// to that list may move its elements, so use it before the list grows again.
template <class List, class Match, class Make>
auto& FindOrAdd(List& list, Match match, Make make) {
    auto it = std::find_if(list.begin(), list.end(), match);
    if (it != list.end()) return *it;
    list.push_back(make());
    return list.back();
}

}  // namespace

BurnSelection SelectBurnImages(const std::vector<BurnCandidate>& candidates) {
    BurnSelection selection;
    std::set<std::pair<std::string, int>> taken;
    for (const BurnCandidate& c : candidates) {
        if (!c.burnable || !c.marked) continue;
        // One marked MPR series refuses the whole selection: the images gathered so far are
        // dropped, wherever in the list it comes.
        if (c.mprSeries) {
            selection.images.clear();
            selection.outcome = BurnOutcome::MprSeries;
            return selection;
        }
        const BurnImage& image = c.image;
        // Frame 0 speaks for the object: of a US loop with frames 0 to 29, frames 1 to 29 are
        // passed over here.
        if (OneRecordPerObject(image.modality) && image.frameNumber > 0) continue;
        // marked in several display states: one record all the same
        if (!taken.insert({image.sopInstanceUID, image.frameNumber}).second) continue;
        // Checked after the duplicates, so an image marked in several display states counts once
        // in withoutFile.
        if (image.file.empty()) {
            ++selection.withoutFile;
            continue;
        }
        selection.images.push_back(image);
    }
    // Ready needs just one image with a file: three with and one without still give Ready, and
    // withoutFile holds 1. With nothing selected and nothing lacking a file, the outcome keeps its
    // initial value.
    if (!selection.images.empty()) selection.outcome = BurnOutcome::Ready;
    else if (selection.withoutFile > 0) selection.outcome = BurnOutcome::NoFiles;
    return selection;
}

disc::CCDExportFile BuildExportFile(const std::vector<BurnImage>& images) {
    disc::CCDExportFile file;
    std::set<std::string> files;
    for (const BurnImage& i : images) {
        // the frames of one object share its file: it goes on the disc once
        if (!files.insert(i.file).second) continue;
        // All three values must agree, so the same ID under another name or character set becomes
        // a patient of its own. Birth date and sex come from the first image met and are not
        // compared.
        disc::PATIENTNODE& patient = FindOrAdd(
            file.vPatients,
            [&](const disc::PATIENTNODE& p) {
                return p.strPatientId == i.patientID && p.strPatientName == i.patientsName &&
                       p.strSpecificCharacterSet == i.characterSet;
            },
            [&] {
                disc::PATIENTNODE p;
                p.strPatientId = i.patientID;
                p.strPatientName = i.patientsName;
                p.strSpecificCharacterSet = i.characterSet;
                p.strBirthDate = i.patientsBirthDate;
                p.strSex = i.patientsSex;
                return p;
            });
        // The search covers this patient's studies only; the series below are likewise looked up
        // within their study.
        disc::STUDYNODE& study = FindOrAdd(
            patient.vStudies, [&](const disc::STUDYNODE& s) { return s.strStudyInstanceUID == i.studyInstanceUID; },
            [&] {
                disc::STUDYNODE s;
                s.strStudyInstanceUID = i.studyInstanceUID;
                s.strStudyDescription = i.studyDescription;
                s.strStudyDate = i.studyDate;
                s.strStudyTime = i.studyTime;
                s.strStudyID = i.studyID;
                s.strAccessionNumber = i.accessionNumber;
                return s;
            });
        disc::SERIESNODE& series = FindOrAdd(
            study.vSeries, [&](const disc::SERIESNODE& s) { return s.strSeriesInstanceUID == i.seriesInstanceUID; },
            [&] {
                disc::SERIESNODE s;
                s.strSeriesInstanceUID = i.seriesInstanceUID;
                s.strSeriesDescription = i.seriesDescription;
                s.strSeriesNumber = i.seriesNumber;
                s.strModality = i.modality;
                return s;
            });
        disc::IMAGENODE node;
        node.strSOPInstanceUID = i.sopInstanceUID;
        node.strSOPClassUID = i.sopClassUID;
        node.strImageType = i.imageType;
        node.strInstanceNumber = i.instanceNumber;
        node.strContentDate = i.contentDate;
        node.strContentTime = i.contentTime;
        node.strStoragePath = i.file;
        series.vImages.push_back(node);
    }
    return file;
}

}  // namespace korvia::viewer::app

namespace korvia::viewer::app {

// Returns an empty text when every chosen study has at least one image in the list, and also when
// none was chosen. Images are counted as records, before BuildExportFile merges frames that share
// a file.
std::string BurnScopeNote(const std::vector<BurnImage>& images, const std::vector<std::string>& chosen) {
    // a UID as the header or the list gives it may keep its pad
    auto uid = [](std::string text) {
        while (!text.empty() && (text.back() == ' ' || text.back() == '\0')) text.pop_back();
        return text;
    };
    std::set<std::string> burned;
    std::vector<std::string> patients;
    for (const BurnImage& image : images) {
        // Only the first image of a study gets past this line, so its patient name stands for the
        // study. The vector keeps the names in the order met, which a set would not.
        if (!burned.insert(uid(image.studyInstanceUID)).second) continue;
        if (std::find(patients.begin(), patients.end(), image.patientsName) == patients.end())
            patients.push_back(image.patientsName);
    }
    // A set, so a study chosen twice, or once with and once without padding, counts once. With
    // studies A, B and C chosen and only A burned, the note speaks of 2 other studies.
    std::set<std::string> left;
    for (const std::string& study : chosen)
        if (!burned.count(uid(study))) left.insert(uid(study));
    if (left.empty()) return {};
    auto count = [](std::size_t n, const char* one, const char* many) {
        return std::to_string(n) + " " + (n == 1 ? one : many);
    };
    std::string names;
    for (const std::string& name : patients) names += (names.empty() ? "" : ", ") + name;
    return "The disc gets the " + count(images.size(), "image", "images") + " marked in the viewer's window, of " +
           count(burned.size(), "study", "studies") + " (" + names + "). The " +
           count(left.size(), "other study", "other studies") +
           " chosen in the Study Manager " + (left.size() == 1 ? "is" : "are") +
           " not burned: open " + (left.size() == 1 ? "it" : "them") +
           " in the viewer and mark the images to put on a disc.";
}

}  // namespace korvia::viewer::app
