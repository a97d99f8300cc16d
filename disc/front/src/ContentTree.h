// The editable content tree of the setup dialog: built from the caller's export file with its
// texts converted, shown and pruned by the contents page, and turned into the export file that
// goes to the export manager.
#pragma once

#include <functional>
#include <string>

#include "FrontRecords.h"

namespace korvia::disc {

// Copies every patient, study, series and image of `file` into content nodes, each text converted
// from the DICOM repertoire of `languageId`. Transfer syntaxes are not carried.
ContentTree BuildContentTree(const CCDExportFile& file, int languageId);
bool HasImages(const ContentTree& tree);
bool IsEmpty(const ContentTree& tree);
// A new export file with the tree's items, `requiredMB` * 1024 as its size, and the folder and
// write speed of `input`; the other fields keep their defaults.
std::unique_ptr<CCDExportFile> BuildExportFile(const ContentTree& tree, const CCDExportFile& input, float requiredMB);

// Labels of the contents page: the first non-empty text of each level's rule; empty for a node
// that gets no item.
std::string PatientLabel(const PATIENTNODE& node);
std::string StudyLabel(const STUDYNODE& node);
std::string SeriesLabel(const SERIESNODE& node);
std::string ImageLabel(const IMAGENODE& node);

// What removing items needs of the setup dialog.
class IContentOwner {
public:
    virtual ~IContentOwner() = default;
    virtual bool NoPackagerSelected() = 0;
    // The space of one image file; throws on a file that cannot be sized.
    virtual float ImageSizeInMB(const std::string& path) = 0;
    virtual float GetPatientSizeInMB(const PATIENTCONTENTNODE& patient) = 0;
    virtual void SubtractRequiredSpace(float mb) = 0;
    virtual void ShowRequiredSpace() = 0;
};

// Removes `selected` (a node of any level of the tree) with its children, subtracting the space
// of its images; an emptied parent goes too, up to the patient. False when the node is not in the
// tree. `sizingFailed` tells whether an image could not be sized.
bool RemoveContentNode(ContentTree& tree, const NODE* selected, IContentOwner& owner, bool* sizingFailed);
// Removes every patient, subtracting each one's space.
void RemoveAllContent(ContentTree& tree, IContentOwner& owner);

}  // namespace korvia::disc
