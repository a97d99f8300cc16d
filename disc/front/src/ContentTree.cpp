/*
 * Turns a caller's export records into an editable tree for display and, after pruning, back into
 * an export file. Building keeps each patient, study and series twice: as texts converted for
 * showing, and as the untouched record in `original` with its child list emptied. Going back
 * starts from those originals and hangs the surviving children below them, so whatever was removed
 * from the tree is missing from the result. Removal finds a node by its address, has the owner
 * subtract the space of its images while they still exist, then erases it. The owner keeps the
 * running total; nothing here stores state between calls.
 */
#include "ContentTree.h"

#include <initializer_list>

#include "korvia/sitebase/DicomText.h"
#include "korvia/sitebase/StringsConvHelper.h"

namespace korvia::disc {
namespace {

// Empty text returns before the converter is called; other text is converted on a local copy, so
// the caller's record keeps its value.
std::string Convert(const std::string& text, int languageId) {
    if (text.empty()) return text;
    std::string copy = text;
    return sitebase::CStringsConvHelper::ConvertToUnicode(copy, languageId);
}

// A text of the images as their corner texts show it: read in the set they name, carets as
// blanks; without a set as the viewer's language reads it.
std::string Shown(const std::string& text, const std::string& characterSet, int languageId) {
    if (characterSet.empty()) return Convert(text, languageId);
    std::string shown = sitebase::DicomTextToUtf8(text, characterSet);
    sitebase::CStringsConvHelper::RemoveCaratCharacters(shown);
    return shown;
}

// Takes pointers so that the candidates are not copied into the list; the chosen one is copied on
// return. The pointers must not be null. When all texts are empty the result is empty.
std::string FirstOf(std::initializer_list<const std::string*> texts) {
    for (const std::string* text : texts)
        if (!text->empty()) return *text;
    return {};
}

void CopyTexts(PATIENTCONTENTNODE& out, const PATIENTNODE& in, int lang) {
    // The patient's character set also governs the studies and series below: BuildContentTree
    // passes it on to their CopyTexts.
    const std::string& set = in.strSpecificCharacterSet;
    out.strPatientId = Shown(in.strPatientId, set, lang);
    out.strPatientName = Shown(in.strPatientName, set, lang);
    out.strBirthDate = Convert(in.strBirthDate, lang);
    out.strSex = Convert(in.strSex, lang);
    out.strComments = Shown(in.strComments, set, lang);
    out.strSpecificCharacterSet = set;
    out.original = in;
    // The studies get content nodes of their own. Left in here they would come out twice, since
    // BuildExportFile appends the tree's studies to this record.
    out.original.vStudies.clear();
}
void CopyTexts(STUDYCONTENTNODE& out, const STUDYNODE& in, int lang, const std::string& set) {
    out.original = in;
    // Emptied like a patient's studies: BuildExportFile appends the series still in the tree, and
    // a removed one must not come back from here.
    out.original.vSeries.clear();
    out.strStudyInstanceUID = Convert(in.strStudyInstanceUID, lang);
    out.strStudyDescription = Shown(in.strStudyDescription, set, lang);
    out.strStudyDate = Convert(in.strStudyDate, lang);
    out.strStudyTime = Convert(in.strStudyTime, lang);
    out.strStudyID = Convert(in.strStudyID, lang);
    out.strAccessionNumber = Convert(in.strAccessionNumber, lang);
    out.strKeyImageDocument = Convert(in.strKeyImageDocument, lang);
}
void CopyTexts(SERIESCONTENTNODE& out, const SERIESNODE& in, int lang, const std::string& set) {
    out.original = in;
    out.original.vImages.clear();
    out.strSeriesInstanceUID = Convert(in.strSeriesInstanceUID, lang);
    out.strSeriesDescription = Shown(in.strSeriesDescription, set, lang);
    out.strSeriesDate = Convert(in.strSeriesDate, lang);
    out.strSeriesNumber = Convert(in.strSeriesNumber, lang);
    out.strSeriesTime = Convert(in.strSeriesTime, lang);
    out.strModality = Convert(in.strModality, lang);
}
// Fills the IMAGENODE part of the content node, the same part that BuildExportFile copies out. A
// field that is not assigned here keeps its default and does not reach the export file.
void CopyTexts(IMAGENODE& out, const IMAGENODE& in, int lang) {
    out.strSOPInstanceUID = Convert(in.strSOPInstanceUID, lang);
    out.strSecondText = Convert(in.strSecondText, lang);
    out.strContentDate = Convert(in.strContentDate, lang);
    out.strSOPClassUID = Convert(in.strSOPClassUID, lang);
    out.strInstanceNumber = Convert(in.strInstanceNumber, lang);
    out.strContentTime = Convert(in.strContentTime, lang);
    out.strImageType = Convert(in.strImageType, lang);
    // A path is a file name, not DICOM text.
    out.strStoragePath = in.strStoragePath;
}

}  // namespace

// Walks the four levels in the order of the input. Each node is allocated on its own and owned by
// its parent's vector, so its address stays the same when the vector grows or the pointer is
// moved; RemoveContentNode relies on that to recognise the selected node.
ContentTree BuildContentTree(const CCDExportFile& file, int languageId) {
    ContentTree tree;
    for (const PATIENTNODE& patient : file.vPatients) {
        auto p = std::make_unique<PATIENTCONTENTNODE>();
        CopyTexts(*p, patient, languageId);
        for (const STUDYNODE& study : patient.vStudies) {
            auto st = std::make_unique<STUDYCONTENTNODE>();
            CopyTexts(*st, study, languageId, patient.strSpecificCharacterSet);
            for (const SERIESNODE& series : study.vSeries) {
                auto se = std::make_unique<SERIESCONTENTNODE>();
                CopyTexts(*se, series, languageId, patient.strSpecificCharacterSet);
                for (const IMAGENODE& image : series.vImages) {
                    auto im = std::make_unique<IMAGECONTENTNODE>();
                    CopyTexts(*im, image, languageId);
                    se->ImageNodes.push_back(std::move(im));
                }
                st->SeriesNodes.push_back(std::move(se));
            }
            p->StudyNodes.push_back(std::move(st));
        }
        tree.push_back(std::move(p));
    }
    return tree;
}

// Not the opposite of IsEmpty: a tree with one patient whose series hold no images gives false
// here and false there.
bool HasImages(const ContentTree& tree) {
    for (const auto& p : tree)
        if (p)
            for (const auto& st : p->StudyNodes)
                if (st)
                    for (const auto& se : st->SeriesNodes)
                        if (se && !se->ImageNodes.empty()) return true;
    return false;
}

bool IsEmpty(const ContentTree& tree) { return tree.empty(); }

std::unique_ptr<CCDExportFile> BuildExportFile(const ContentTree& tree, const CCDExportFile& input, float requiredMB) {
    auto out = std::make_unique<CCDExportFile>();
    // Megabytes to kilobytes: 2.5 MB becomes 2560.
    out->fSize = requiredMB * 1024.0f;
    out->strWriteSpeed = input.strWriteSpeed;
    out->strExportFolder = input.strExportFolder;
    for (const auto& p : tree) {
        if (!p) continue;
        // The disc carries the images' own values, as they came, not the tree's shown texts.
        PATIENTNODE patient = p->original;
        for (const auto& st : p->StudyNodes) {
            if (!st) continue;
            STUDYNODE study = st->original;
            for (const auto& se : st->SeriesNodes) {
                if (!se) continue;
                SERIESNODE series = se->original;
                for (const auto& im : se->ImageNodes) {
                    if (!im) continue;
                    // The cast cuts the copy down to the plain record, leaving out whatever the
                    // content node adds to it.
                    IMAGENODE image = static_cast<const IMAGENODE&>(*im);
                    image.strTransferSyntaxUID.clear();
                    series.vImages.push_back(std::move(image));
                }
                study.vSeries.push_back(std::move(series));
            }
            patient.vStudies.push_back(std::move(study));
        }
        out->vPatients.push_back(std::move(patient));
    }
    return out;
}

std::string PatientLabel(const PATIENTNODE& n) { return FirstOf({&n.strPatientName, &n.strPatientId, &n.strBirthDate}); }

// A description is joined with the date; without one the first filled field stands alone, the date
// and time before the identifiers.
std::string StudyLabel(const STUDYNODE& n) {
    if (!n.strStudyDescription.empty()) return n.strStudyDescription + n.strStudyDate;
    return FirstOf({&n.strStudyDate, &n.strStudyTime, &n.strAccessionNumber, &n.strStudyInstanceUID, &n.strStudyID});
}

// Description "Head", modality "CT" and number "3" give "HeadCT3". Without the description the
// series is labelled by its date or time if it has one, otherwise by "3".
std::string SeriesLabel(const SERIESNODE& n) {
    if (!n.strSeriesDescription.empty()) return n.strSeriesDescription + n.strModality + n.strSeriesNumber;
    return FirstOf({&n.strSeriesDate, &n.strSeriesTime, &n.strSeriesNumber, &n.strModality, &n.strSeriesInstanceUID});
}

std::string ImageLabel(const IMAGENODE& n) {
    return FirstOf({&n.strSecondText, &n.strContentDate, &n.strContentTime, &n.strInstanceNumber, &n.strSOPClassUID,
                    &n.strSOPInstanceUID, &n.strImageType});
}

namespace {

// Sizing comes before subtracting, so a file that cannot be sized leaves the total as it was. The
// exception ends here: the remaining images are still subtracted and the node is still erased, and
// `failed` carries the news to the caller.
void SubtractImage(const IMAGECONTENTNODE& image, IContentOwner& owner, bool& failed) {
    try {
        owner.SubtractRequiredSpace(owner.ImageSizeInMB(image.strStoragePath));
        owner.ShowRequiredSpace();
    } catch (...) {
        failed = true;
    }
}

// One overload for each level, so that EraseSelected can use the same call whatever its vector
// holds. Each goes down to the images, whose files are what gets subtracted.
void SubtractAll(const IMAGECONTENTNODE& node, IContentOwner& owner, bool& failed) { SubtractImage(node, owner, failed); }
void SubtractAll(const SERIESCONTENTNODE& node, IContentOwner& owner, bool& failed) {
    for (const auto& im : node.ImageNodes)
        if (im) SubtractImage(*im, owner, failed);
}
void SubtractAll(const STUDYCONTENTNODE& node, IContentOwner& owner, bool& failed) {
    for (const auto& se : node.SeriesNodes)
        if (se) SubtractAll(*se, owner, failed);
}
void SubtractAll(const PATIENTCONTENTNODE& node, IContentOwner& owner, bool& failed) {
    for (const auto& st : node.StudyNodes)
        if (st) SubtractAll(*st, owner, failed);
}

// Finds `selected` among `children`; on a hit subtracts and erases it. Returns whether it was hit.
template <typename Vec>
bool EraseSelected(Vec& children, const NODE* selected, IContentOwner& owner, bool subtract, bool& failed) {
    for (auto it = children.begin(); it != children.end(); ++it) {
        if (it->get() != selected) continue;
        // Has to come before the erase, which destroys the node with all its children.
        if (subtract) SubtractAll(**it, owner, failed);
        // The erase invalidates the iterator, so the search must end here.
        children.erase(it);
        return true;
    }
    return false;
}

}  // namespace

bool RemoveContentNode(ContentTree& tree, const NODE* selected, IContentOwner& owner, bool* sizingFailed) {
    bool failed = false;
    // Without a packager no image space is subtracted, just as CExportSizer counts 0 for a patient
    // in that state.
    bool subtract = !owner.NoPackagerSelected();
    bool removed = EraseSelected(tree, selected, owner, subtract, failed);
    // Each level is searched before the one below it. A hit sets `removed`, which skips the deeper
    // search and leads straight to the checks for emptied parents.
    for (auto p = tree.begin(); !removed && p != tree.end(); ++p) {
        auto& studies = (*p)->StudyNodes;
        removed = EraseSelected(studies, selected, owner, subtract, failed);
        for (auto st = studies.begin(); !removed && st != studies.end(); ++st) {
            auto& series = (*st)->SeriesNodes;
            removed = EraseSelected(series, selected, owner, subtract, failed);
            for (auto se = series.begin(); !removed && se != series.end(); ++se) {
                removed = EraseSelected((*se)->ImageNodes, selected, owner, subtract, failed);
                // Emptied parents go from the inside out: removing the last image of a patient's
                // only series erases the series, then the study, then the patient. Each erase
                // invalidates the iterator of its loop, so the break must follow before the loop
                // advances.
                if (removed && (*se)->ImageNodes.empty()) series.erase(se);
                if (removed) break;
            }
            // `series` refers into the study erased here and must not be used after this line.
            if (removed && series.empty()) studies.erase(st);
            if (removed) break;
        }
        if (removed && studies.empty()) tree.erase(p);
        if (removed) break;
    }
    // Written whether or not the node was found; the caller may pass null when it does not want to
    // know.
    if (sizingFailed) *sizingFailed = failed;
    return removed;
}

// Takes each patient's size as one figure while the patient is still in the tree, and refreshes
// the display after each step, so the shown total falls patient by patient.
void RemoveAllContent(ContentTree& tree, IContentOwner& owner) {
    while (!tree.empty()) {
        if (tree.front()) {
            owner.SubtractRequiredSpace(owner.GetPatientSizeInMB(*tree.front()));
            owner.ShowRequiredSpace();
        }
        tree.erase(tree.begin());
    }
}

}  // namespace korvia::disc
