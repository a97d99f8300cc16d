// The documents the applicator trades with the matching engine, made from and read back into the
// viewer's tree. Callers hold the document's lock around them.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "korvia/protocols/HpEngine.h"
#include "korvia/protocols/Xml.h"
#include "korvia/viewer/Tree.h"
#include "korvia/viewer/studies/hp/HPApplicator.h"
#include "korvia/viewer/view/PresentationGroups.h"

namespace korvia::viewer::studies::hp {


// The image's information element for protocol matching: a copy of the image-information
// template whose attributes and X/Y/Z coordinates the image fills where the template has them.
// `document` must be empty; on failure it is empty again and KorviaException is thrown.
void Serialize(const CImage& image, protocols::ComPtr<protocols::XmlDocument>& document);
// Fills those study attributes the element already carries (it adds none).
void Serialize(const CStudyNode& study, xmlNodePtr studyInfo);
// A copy of the image-set template with one Series per stored series of the study (sorted
// first) holding one image-information element per image; `series` (may be null) learns where
// each written SOPInstanceUID lives (with its image). On failure `document` is empty and KorviaException thrown.
void SerializeDICOMImages(CStudyNode& study, protocols::ComPtr<protocols::XmlDocument>& document,
                          const std::string& imageSetNumber, ImagesBySop* images = nullptr);

// The window's primary study: its flagged study, else (the program opens its studies unflagged)
// its first study that is not a prior; null without one.
CStudyNode* PrimaryStudyOf(view::window::SeriesWindow& window);

// The study-information list (selection prefix hpst): a copy of the installed template whose
// StudyInfo element `current` fills, then a copy of that element for every other study of the
// tree in tree order, each filled by its study (flagged studies besides `current` left out).
// Throws KorviaException.
protocols::ComPtr<protocols::XmlDocument> BuildStudyInfoList(const CTree& tree, const CStudyNode& current);

// One document per selected image set (its root the ImageSet), filled from the images of its
// study, the sets on threads of their own; `images` learns where each image lives. Records naming
// a study the tree lacks get an empty image set. The tree must stay unchanged meanwhile.
ImageSetDocuments BuildImageSets(const CTree& tree, const std::vector<SelectedImageSet>& records, ImagesBySop& images);
// The same image sets as the engine's tables of what it reads of them, without documents; null
// when the installed templates hold more than a table tells (namespaces, fixed children).
std::shared_ptr<const std::vector<protocols::IMAGE_SET_TABLE>> BuildImageTables(
    const CTree& tree, const std::vector<SelectedImageSet>& records, ImagesBySop& images);
// The image sets in order as one ImageSetList: what the images log holds.
protocols::ComPtr<protocols::XmlDocument> JoinImageSets(const ImageSetDocuments& sets);
protocols::ComPtr<protocols::XmlDocument> BuildImageSetList(const CTree& tree,
                                                             const std::vector<SelectedImageSet>& records,
                                                             ImagesBySop& images);

// Whether `sets` are what BuildImageSets gives for the tree and records now, value for value;
// `images` learns where each image lives as the build would tell it.
bool IsImageSetListOf(const CTree& tree, const std::vector<SelectedImageSet>& records, const ImageSetDocuments& sets,
                      ImagesBySop& images);

// The matched protocol's presentation groups as the window's layouts: each display set with
// matched images becomes a display-set series of its study (made by `reader`, which knows the
// chosen image sets) shown in its viewport. Gives the number of viewports that show images.
// A document too large for the window's panes is cut to the block it shows.
int ReadPresentationGroups(xmlNodePtr protocol, HPSerialization& reader, view::PresentationGroupManager& groups);

// Saves the document in the log folder ("Log Dir", else the data root's) when hanging-protocol
// XML logging is on. A failed save throws KorviaException.
void LogXML(const protocols::XmlDocument* document, const std::string& fileName);
bool XmlLoggingOn();

}  // namespace korvia::viewer::studies::hp
