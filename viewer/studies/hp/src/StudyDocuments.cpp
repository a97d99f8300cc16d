/*
 * Builds the inputs of protocol matching from the open studies and turns a matched protocol into
 * presentation groups. Studies become a list of StudyInfo elements. Images of the selected studies
 * become one ImageSet document per record or, where the templates allow it, flat tables of values;
 * existing documents can also be checked against the studies. These paths skip the same series and
 * images and fill a map from written UID to image. Studies are sorted before their series are
 * walked, so the order agrees between paths. ReadPresentationGroups then walks groups, screens and
 * display sets, with an HPSerialization filling the series to show.
 */
#include "StudyDocuments.h"

#include "ImageInfo.h"

#include <sched.h>

#include <algorithm>
#include <cstdint>
#include <atomic>
#include <exception>
#include <filesystem>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

#include "korvia/platform/DataRoot.h"
#include "korvia/protocols/HPServerBridge.h"
#include "korvia/protocols/HpDocument.h"
#include "korvia/protocols/XmlLog.h"
#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/Settings.h"
#include "korvia/viewer/DICOMSeries.h"
#include "korvia/viewer/DerivedSeries.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/StudyNode.h"
#include "korvia/viewer/studies/hp/HPSerialization.h"
#include "korvia/viewer/view/window/SeriesWindow.h"

namespace korvia::viewer::studies::hp {

namespace p = korvia::protocols;

namespace {

p::ComPtr<p::XmlDocument> Empty(const char* text, const char* selection) {
    auto document = p::XmlDocument::FromText(text);
    if (!document) throw KorviaException("Unable to create XML document.", 0, "HPApplicator --> XmlDocument::FromText");
    if (selection) document->SetSelectionNamespaces(selection);
    return document;
}

// Goes by patient, then study, and skips null entries. The walk cannot be stopped early, so a
// callback that wants a single study has to ignore the rest.
template <typename F>
void ForEachStudy(const CTree& tree, F&& f) {
    for (int pi = 0; pi < tree.GetPatientCount(); ++pi)
        for (int si = 0; si < tree.GetStudyCount(pi); ++si)
            if (CStudyNode* study = tree.GetStudy(pi, si)) f(study);
}

// The first study in tree order wins if a UID occurs twice; null if there is none. The UID is
// compared as it stands, without trimming.
CStudyNode* FindStudy(const CTree& tree, const std::string& uid) {
    CStudyNode* found = nullptr;
    ForEachStudy(tree, [&](CStudyNode* study) {
        if (!found && study->GetStudyUID() == uid) found = study;
    });
    return found;
}

// A missing attribute, text that does not start with a number and a number too large for int all
// give 1. Zero and negative numbers come back unchanged, so ReadPresentationGroups raises them to
// 1 itself.
int Number(xmlNodePtr element, const char* name) {
    auto text = p::GetAttribute(element, name);
    try {
        return text ? std::stoi(*text) : 1;
    } catch (const std::exception&) {
        return 1;
    }
}

}  // namespace

// ---- the study's and its images' information for matching -------------------------------------

namespace {

constexpr unsigned kTextImageSerialize = 246, kTextImagesSerialize = 251, kTextStudySerialize = 252,
                   kTextSeriesElement = 253;

std::string Trimmed(const std::string& text) {
    // For " CT " the first non-blank is at 1 and the last at 2, so substr(1, 2) gives CT. Blank
    // text has to leave before that, since substr throws when it starts at npos.
    const std::size_t first = text.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) return {};
    return text.substr(first, text.find_last_not_of(" \t\r\n") - first + 1);
}

// In place: an image's written UID is made and trimmed once per image.
std::string Trimmed(std::string&& text) {
    // For text of blanks only, find_last_not_of gives npos, npos + 1 wraps to 0 and everything is
    // erased; the second erase then finds nothing to do.
    text.erase(text.find_last_not_of(" \t\r\n") + 1);
    text.erase(0, text.find_first_not_of(" \t\r\n"));
    return std::move(text);
}

// Set only where the element already has the attribute.
void SetIfPresent(xmlNodePtr element, const char* name, const std::string& value) {
    if (xmlHasProp(element, reinterpret_cast<const xmlChar*>(name))) p::SetAttribute(element, name, value);
}

std::string Text(unsigned id, const char* fallback) {
    std::string text = ViewerText(id);
    return text.empty() ? fallback : text;
}

}  // namespace

void Serialize(const CImage& image, p::ComPtr<p::XmlDocument>& document) {
    const std::string message = Text(kTextImageSerialize, "The image could not be serialized.");
    try {
        p::HPXMLManager::GetImageInfoXMLTemplateCopy(document);
        xmlNodePtr root = document ? document->Root() : nullptr;
        if (!root) throw KorviaException(message, 0, "CImage::Serialize: spDOMRoot == NULL");
        FillImageInfo(image, root);
    } catch (...) {
        document = nullptr;  // no partial document is handed back
        throw;
    }
}

void Serialize(const CStudyNode& study, xmlNodePtr studyInfo) {
    if (!studyInfo) throw KorviaException(kTextStudySerialize, "CStudyNode::Serialize: spStudyInfo == NULL");
    // Names with an empty value are written too. BuildStudyInfoList fills copies of an element
    // that already holds the current study's values, so a name skipped for one study would keep
    // the other study's value.
    const std::pair<const char*, std::string> attributes[] = {
        {"StudyInstanceUID", study.GetStudyUID()}, {"Modality", study.GetModality()},
        {"StudyDate", study.GetStudyDate()},       {"StudyTime", study.GetStudyTime()},
        {"Laterality", {}},                        {"AnatomicRegion", {}},
        {"StudyDescription", study.GetStudyDescription()}, {"ManufacturersName", {}},
    };
    for (const auto& [name, value] : attributes) SetIfPresent(studyInfo, name, Trimmed(value));
}

namespace {

// The image set's attributes, and a Series element per stored series with an element per image:
// the same element a copy of the installed template filled by the image would give.
void FillImageSet(const CStudyNode& study, xmlNodePtr imageTemplate, xmlDocPtr document, xmlNodePtr root,
                  const std::string& imageSetNumber, ImagesBySop* imagesBySop) {
    SetIfPresent(root, "StudyInstanceUID", Trimmed(study.GetStudyUID()));
    SetIfPresent(root, "ImageSetNumber", Trimmed(imageSetNumber));
    // One writer for the whole set: the template is planned once, and formatted coordinates carry
    // over from one image to the next.
    ImageInfoWriter writer(imageTemplate, document);
    for (int s = 0; s < study.GetSeriesCount(); ++s) {
        CSeriesNode* series = study.GetSeries(s);
        // BuildImageTables and HoldsImagesOf skip series by the same test. It has to change in all
        // three places together, or tables and comparisons no longer agree with the documents.
        if (!series || series->GetSeriesType() != CSeriesNode::SERIES_DICOM) continue;
        xmlNodePtr seriesElement = p::AppendElement(root, "Series");
        if (!seriesElement)
            throw KorviaException(kTextSeriesElement, "CStudyNode::SerializeDICOMImages: spSeriesNode == NULL");
        p::AddNewAttribute(seriesElement, "SeriesInstanceUID", Trimmed(series->GetNodeUID()));
        for (int i = 0; i < series->GetImageCount(); ++i) {
            CImage* image = series->GetImage(i);
            if (!image) continue;
            std::string sop = Trimmed(WrittenSopUID(*image));
            // An image whose element could not be made stays out of the map as well, so the map
            // names no image the document lacks. `sop` is moved from only after Append has read
            // it.
            if (!writer.Append(*image, sop, seriesElement)) continue;
            if (imagesBySop) imagesBySop->emplace(std::move(sop), StoredImage{series, image});
        }
    }
}

// A failure while filling, as the images' serialisation reports it.
[[noreturn]] void ThrowImagesFailure(const p::KorviaException& e) {
    throw KorviaException(Text(kTextImagesSerialize, "The images could not be serialized."), 0,
                          "CStudyNode::SerializeDICOMImages: " + e.GetDetail());
}

}  // namespace

void SerializeDICOMImages(CStudyNode& study, p::ComPtr<p::XmlDocument>& document, const std::string& imageSetNumber,
                          ImagesBySop* imagesBySop) {
    try {
        // Cleared first and again in both handlers, so the caller is left with a filled document
        // or with null.
        document = nullptr;
        p::HPXMLManager::GetImageSetXMLTemplateCopy(document);
        xmlNodePtr root = document ? document->Root() : nullptr;
        if (!root) throw KorviaException(kTextImagesSerialize, "CStudyNode::SerializeDICOMImages: spDOMRoot == NULL");
        // FillImageSet takes the study as const and walks the series by index, so the order has to
        // be settled before it.
        if (!study.IsSorted()) study.SortSeries(false);
        FillImageSet(study, p::HPXMLManager::GetImageInfoXMLTemplate(), document->Raw(), root, imageSetNumber,
                     imagesBySop);
    } catch (const p::KorviaException& e) {
        document = nullptr;
        ThrowImagesFailure(e);
    } catch (...) {
        document = nullptr;
        throw;
    }
}

CStudyNode* PrimaryStudyOf(view::window::SeriesWindow& window) {
    // A flagged study is returned without a look at the tree. Otherwise the first study in tree
    // order that is not a previous one is taken; null if there is no tree or it holds no such
    // study.
    if (CStudyNode* flagged = window.GetFlaggedStudy()) return flagged;
    CTree* tree = window.GetTree();
    if (!tree) return nullptr;
    // The lock is optional: if the window gives no mutex, `hold` stays empty. It covers the search
    // and ends with the return.
    std::unique_lock<std::recursive_mutex> hold;
    if (window.GetTreeLock()) hold = std::unique_lock<std::recursive_mutex>(*window.GetTreeLock());
    for (int p = 0; p < tree->GetPatientCount(); ++p)
        for (int s = 0; s < tree->GetStudyCount(p); ++s)
            if (CStudyNode* study = tree->GetStudy(p, s); study && !study->IsPrevious()) return study;
    return nullptr;
}

p::ComPtr<p::XmlDocument> BuildStudyInfoList(const CTree& tree, const CStudyNode& current) {
    p::ComPtr<p::XmlDocument> document;
    p::HPXMLManager::GetStudyInfoListTemplateCopy(document);
    xmlNodePtr root = document ? document->Root() : nullptr;
    if (!root) throw KorviaException(kTextApplyFailed, "HPApplicator::ApplyHP");
    // The prefix hpst has to be bound before the query below uses it.
    document->SetSelectionNamespaces("xmlns:hpst='studies'");
    std::vector<xmlNodePtr> found = p::SelectNodes(root, "hpst:StudyInfo");
    if (found.empty()) throw KorviaException(kTextApplyFailed, "HPApplicator::ApplyHP");
    xmlNodePtr info = found.front();
    Serialize(current, info);
    // Each other study fills a copy of the filled element: what the template leaves out stays out.
    ForEachStudy(tree, [&](CStudyNode* study) {
        // Compared by address, as the current study has its element already. Studies with the
        // creation flag set are left out of the list.
        if (study == &current || study->GetCreationFlag()) return;
        xmlNodePtr copy = xmlDocCopyNode(info, document->Raw(), 1);
        if (!copy) throw KorviaException(kTextApplyFailed, "HPApplicator::ApplyHP");
        xmlAddChild(root, copy);
        Serialize(*study, copy);
    });
    return document;
}

namespace {

// One image set's document and what its thread needs, made on the caller's thread: each
// document and template copy is touched by one thread only, and the study is sorted before.
struct ImageSetPart {
    // Null for a record whose study the tree lacks. Its document is finished on the caller's
    // thread, and FillParts passes the part over.
    const CStudyNode* study = nullptr;
    std::string number;
    p::ComPtr<p::XmlDocument> document;
    p::ComPtr<p::XmlDocument> imageTemplate;
    // A map per part, so the threads share none while filling; BuildImageSets merges them after
    // the threads have been joined.
    ImagesBySop images;
    std::exception_ptr failure;
};

// Runs on a helper thread or on the caller's. An exception that leaves a std::thread ends the
// process, so whatever is thrown is kept in `failure` and rethrown later by BuildImageSets.
void FillPart(ImageSetPart& part) {
    try {
        FillImageSet(*part.study, part.imageTemplate->Root(), part.document->Raw(), part.document->Root(), part.number,
                     &part.images);
    } catch (const p::KorviaException& e) {
        try {
            // Thrown and caught at once, so that the exception stored is the converted one.
            ThrowImagesFailure(e);
        } catch (...) {
            part.failure = std::current_exception();
        }
    } catch (...) {
        part.failure = std::current_exception();
    }
    part.imageTemplate = nullptr;
}

// The cores this process may run on, at least one and at most four.
std::size_t CoresOfThisProcess() {
    cpu_set_t set;
    CPU_ZERO(&set);
    // The affinity mask counts the cores the caller may use, which can be fewer than the machine
    // has. If it cannot be read, one core is assumed and FillParts starts no helpers.
    if (sched_getaffinity(0, sizeof set, &set) != 0) return 1;
    return static_cast<std::size_t>(std::clamp(CPU_COUNT(&set), 1, 4));
}

// The parts filled by as many threads as there are cores for them, this one among them.
void FillParts(std::vector<ImageSetPart>& parts) {
    std::vector<ImageSetPart*> work;
    for (ImageSetPart& part : parts)
        if (part.study) work.push_back(&part);
    // The shared counter gives each part to one thread: the increment is atomic, so no index is
    // handed out twice, and a thread that gets a short part simply takes the next one.
    std::atomic<std::size_t> next{0};
    auto run = [&] {
        for (std::size_t i = next++; i < work.size(); i = next++) FillPart(*work[i]);
    };
    // The calling thread works too, so 3 parts on 4 cores give min(2, 3) = 2 helpers. Empty work
    // is handled apart, because 0 - 1 would wrap to a huge unsigned number.
    const std::size_t helpers = std::min<std::size_t>(work.empty() ? 0 : work.size() - 1, CoresOfThisProcess() - 1);
    std::vector<std::thread> threads;
    threads.reserve(helpers);
    try {
        for (std::size_t t = 0; t < helpers; ++t) threads.emplace_back(run);
    } catch (const std::system_error&) {
        // fewer threads: the rest is filled here
    }
    // Goes on until no index is left, so the parts get filled even if no helper could be started.
    // The joins have to come before the return, because the threads use `work` and `next` on this
    // stack.
    run();
    for (std::thread& thread : threads) thread.join();
}

}  // namespace

ImageSetDocuments BuildImageSets(const CTree& tree, const std::vector<SelectedImageSet>& records,
                                 ImagesBySop& imagesBySop) {
    p::ComPtr<p::XmlDocument> setTemplate;
    p::HPXMLManager::GetImageSetXMLTemplateCopy(setTemplate);
    if (!setTemplate || !setTemplate->Root())
        throw KorviaException(Text(kTextImagesSerialize, "The images could not be serialized."), 0,
                              "CStudyNode::SerializeDICOMImages: spDOMRoot == NULL");
    // Sized once and not grown afterwards, because FillParts hands out pointers to the elements.
    std::vector<ImageSetPart> parts(records.size());
    for (std::size_t i = 0; i < records.size(); ++i) {
        ImageSetPart& part = parts[i];
        // A parsed document has a dictionary of its own, which the image elements' names and
        // repeated values are held in.
        part.document = Empty("<ImageSet/>", nullptr);
        xmlNodePtr root = xmlDocCopyNode(setTemplate->Root(), part.document->Raw(), 1);
        if (!root)
            throw KorviaException(Text(kTextImagesSerialize, "The images could not be serialized."), 0,
                                  "CStudyNode::SerializeDICOMImages: spDOMRoot == NULL");
        part.document->SetRoot(root);
        part.number = records[i].imageSetNumber;
        if (CStudyNode* study = FindStudy(tree, records[i].studyUID)) {
            // Sorting changes the study, so it is done here before any thread starts. Two records
            // may name the same study, which two threads then read at the same time.
            if (!study->IsSorted()) study->SortSeries(false);
            part.study = study;
            p::HPXMLManager::GetImageInfoXMLTemplateCopy(part.imageTemplate);
            if (!part.imageTemplate || !part.imageTemplate->Root())
                throw KorviaException(Text(kTextImagesSerialize, "The images could not be serialized."), 0,
                                      "CStudyNode::SerializeDICOMImages: spDOMRoot == NULL");
        } else {
            // a study the tree lacks: its image set, without series
            xmlNodePtr root = part.document->Root();
            SetIfPresent(root, "StudyInstanceUID", Trimmed(records[i].studyUID));
            SetIfPresent(root, "ImageSetNumber", Trimmed(records[i].imageSetNumber));
        }
    }
    FillParts(parts);
    ImageSetDocuments sets;
    sets.reserve(parts.size());
    // The failure of the earliest record is the one rethrown, whichever thread failed first.
    // imagesBySop is still untouched at that point, since the maps are merged after this loop.
    for (ImageSetPart& part : parts) {
        if (part.failure) std::rethrow_exception(part.failure);
        sets.push_back(std::move(part.document));
    }
    // In the records' order: the first image of a UID stays, as one list would have it.
    for (ImageSetPart& part : parts) imagesBySop.merge(std::move(part.images));
    return sets;
}

namespace {

// An element of no namespace whose attributes are of none either, without element children.
bool PlainLeaf(xmlNodePtr element) {
    if (!element || element->ns || element->nsDef) return false;
    for (xmlAttrPtr a = element->properties; a; a = a->next)
        if (a->ns) return false;
    for (xmlNodePtr c = element->children; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE) return false;
    return true;
}

}  // namespace

// Collects as flat text the values that BuildImageSets would write as elements. Null means that
// the templates have a form the tables cannot carry and the documents are needed instead;
// imagesBySop is unchanged in that case.
std::shared_ptr<const std::vector<p::IMAGE_SET_TABLE>> BuildImageTables(const CTree& tree,
                                                                        const std::vector<SelectedImageSet>& records,
                                                                        ImagesBySop& imagesBySop) {
    p::ComPtr<p::XmlDocument> setTemplate;
    p::HPXMLManager::GetImageSetXMLTemplateCopy(setTemplate);
    xmlNodePtr setRoot = setTemplate ? setTemplate->Root() : nullptr;
    // The engine reads an image set's number and "Series/ImageInfo" below it: a template with
    // children of its own, or namespaces, is matched as its documents.
    if (!setRoot || !p::HasLocalName(setRoot, "ImageSet") || !PlainLeaf(setRoot)) return nullptr;
    // A null namespace makes xmlHasNsProp look for an attribute without one. If the template lacks
    // it, the table's number is not set, just as SetIfPresent would not write it.
    const bool numbered = xmlHasNsProp(setRoot, reinterpret_cast<const xmlChar*>("ImageSetNumber"), nullptr) != nullptr;
    auto names = Empty("<ImageSet/>", nullptr);  // the writer's plan holds its names in a dictionary
    // `names` is declared before the writer and so outlives it, which the writer needs: its plan
    // points into that document's dictionary.
    ImageInfoWriter writer(p::HPXMLManager::GetImageInfoXMLTemplate(), names->Raw());
    // Planned has to be asked first, as a plan that failed midway may still hold some attributes.
    // A planned root without attributes gives null too.
    const std::vector<std::string> attributes = writer.Planned() ? writer.RootAttributes() : std::vector<std::string>();
    if (attributes.empty()) return nullptr;

    auto tables = std::make_shared<std::vector<p::IMAGE_SET_TABLE>>(records.size());
    for (std::size_t r = 0; r < records.size(); ++r) {
        p::IMAGE_SET_TABLE& table = (*tables)[r];
        if (numbered) table.number = Trimmed(records[r].imageSetNumber);
        table.attributes = attributes;
        CStudyNode* study = FindStudy(tree, records[r].studyUID);
        if (!study) continue;  // a study the tree lacks: its image set, without series
        if (!study->IsSorted()) study->SortSeries(false);
        for (int s = 0; s < study->GetSeriesCount(); ++s) {
            CSeriesNode* series = study->GetSeries(s);
            if (!series || series->GetSeriesType() != CSeriesNode::SERIES_DICOM) continue;
            for (int i = 0; i < series->GetImageCount(); ++i) {
                CImage* image = series->GetImage(i);
                if (!image) continue;
                std::string sop = Trimmed(WrittenSopUID(*image));
                // Each image adds one end per attribute, so value a of image n ends at ends[n *
                // attributes.size() + a] and starts where the one before it ended. The values 1.2,
                // empty and CT would give the text 1.2CT with the ends 3, 3 and 5.
                for (std::size_t a = 0; a < attributes.size(); ++a) {
                    table.text += writer.RootValue(a, *image, sop);
                    // Ends are stored in 32 bits. Without this test the cast below would wrap and
                    // the end would point into earlier text.
                    if (table.text.size() > UINT32_MAX)
                        throw KorviaException(Text(kTextImagesSerialize, "The images could not be serialized."), 0,
                                              "HPApplicator --> the images' values are too long");
                    table.ends.push_back(static_cast<std::uint32_t>(table.text.size()));
                }
                imagesBySop.emplace(std::move(sop), StoredImage{series, image});
            }
            // Pushed for a DICOM series without images too, as FillImageSet writes a Series
            // element for it.
            table.seriesEnds.push_back(table.Images());
        }
    }
    return tables;
}

p::ComPtr<p::XmlDocument> JoinImageSets(const ImageSetDocuments& sets) {
    auto document = Empty("<ImageSetList/>", nullptr);
    for (const p::ComPtr<p::XmlDocument>& set : sets) {
        xmlNodePtr root = set ? set->Root() : nullptr;
        // The sets are copied, so they stay whole in their own documents. A null set is an error
        // here and is not passed over.
        xmlNodePtr copy = root ? xmlDocCopyNode(root, document->Raw(), 1) : nullptr;
        if (!copy)
            throw KorviaException(Text(kTextImagesSerialize, "The images could not be serialized."), 0,
                                  "HPApplicator --> xmlDocCopyNode");
        xmlAddChild(document->Root(), copy);
    }
    return document;
}

p::ComPtr<p::XmlDocument> BuildImageSetList(const CTree& tree, const std::vector<SelectedImageSet>& records,
                                            ImagesBySop& imagesBySop) {
    return JoinImageSets(BuildImageSets(tree, records, imagesBySop));
}

namespace {

xmlNodePtr NextElement(xmlNodePtr node) {
    while (node && node->type != XML_ELEMENT_NODE) node = node->next;
    return node;
}

// The attribute as FillImageSet leaves it: the value where the template has the attribute.
bool Holds(xmlNodePtr element, const char* name, const std::string& value) {
    // An absent attribute counts as held, because SetIfPresent does not add one the template
    // lacks.
    auto text = p::GetAttribute(element, name);
    return !text || *text == value;
}

// Whether the image set's Series elements, after the template's own `skip` children, are those
// FillImageSet writes for the study now; `imagesBySop` learns the images as there.
bool HoldsImagesOf(CStudyNode& study, xmlNodePtr imageSet, std::size_t skip, ImageInfoWriter& writer,
                   ImagesBySop& imagesBySop) {
    xmlNodePtr at = NextElement(imageSet->children);
    // Walks past the template's own children, behind which FillImageSet appends its Series
    // elements. If the children run out first, the set cannot have been made from this template.
    for (; at && skip > 0; --skip) at = NextElement(at->next);
    if (skip > 0) return false;
    if (!study.IsSorted()) study.SortSeries(false);
    for (int s = 0; s < study.GetSeriesCount(); ++s) {
        CSeriesNode* series = study.GetSeries(s);
        if (!series || series->GetSeriesType() != CSeriesNode::SERIES_DICOM) continue;
        // `at` moves in step with the series that FillImageSet would write. A missing element,
        // another name, a namespace or another UID at this place is a difference, so a changed
        // order of series is one as well.
        if (!at || !p::HasLocalName(at, "Series") || at->ns ||
            p::GetAttribute(at, "SeriesInstanceUID") != Trimmed(series->GetNodeUID()))
            return false;
        xmlNodePtr info = NextElement(at->children);
        for (int i = 0; i < series->GetImageCount(); ++i) {
            CImage* image = series->GetImage(i);
            if (!image) continue;
            std::string sop = Trimmed(WrittenSopUID(*image));
            // Writes is false for a null `info`, so an image without an element ends here and
            // info->next below is read from an existing node.
            if (!writer.Writes(*image, sop, info)) return false;
            imagesBySop.emplace(std::move(sop), StoredImage{series, image});
            info = NextElement(info->next);
        }
        // Elements left over belong to images the series no longer has. The return after the loop
        // does the same for Series elements.
        if (info) return false;
        at = NextElement(at->next);
    }
    return !at;
}

}  // namespace

bool IsImageSetListOf(const CTree& tree, const std::vector<SelectedImageSet>& records, const ImageSetDocuments& sets,
                      ImagesBySop& imagesBySop) {
    // The comparison walks the existing elements and builds no new ones. On false, imagesBySop may
    // already hold images from the part that agreed, so the map is complete only on true.
    p::ComPtr<p::XmlDocument> setTemplate;
    p::HPXMLManager::GetImageSetXMLTemplateCopy(setTemplate);
    if (!setTemplate || !setTemplate->Root() || sets.size() != records.size()) return false;
    std::size_t skip = 0;
    for (xmlNodePtr c = NextElement(setTemplate->Root()->children); c; c = NextElement(c->next)) ++skip;
    for (std::size_t i = 0; i < records.size(); ++i) {
        const SelectedImageSet& record = records[i];
        xmlNodePtr imageSet = sets[i] ? sets[i]->Root() : nullptr;
        if (!imageSet || imageSet->ns || !p::HasLocalName(imageSet, "ImageSet") ||
            !Holds(imageSet, "StudyInstanceUID", Trimmed(record.studyUID)) ||
            !Holds(imageSet, "ImageSetNumber", Trimmed(record.imageSetNumber)))
            return false;
        if (CStudyNode* study = FindStudy(tree, record.studyUID)) {
            // A writer per set, planned against that set's own document, because names are
            // compared by pointer into its dictionary. If the template gives no plan, a set whose
            // study has images is reported as different.
            ImageInfoWriter writer(p::HPXMLManager::GetImageInfoXMLTemplate(), sets[i]->Raw());
            if (!HoldsImagesOf(*study, imageSet, skip, writer, imagesBySop)) return false;
        } else {
            // a study the tree lacks: the template's own children only
            std::size_t children = 0;
            for (xmlNodePtr c = NextElement(imageSet->children); c; c = NextElement(c->next)) ++children;
            if (children != skip) return false;
        }
    }
    return true;
}

namespace {

// The first hp:MatchingImages below the element that holds an element: what
// ".//hp:MatchingImages/*" finds first.
bool HasMatchingImages(xmlNodePtr element) {
    for (xmlNodePtr n = p::NextElementWithin(element, element); n; n = p::NextElementWithin(n, element))
        if (p::IsElementNamed(n, p::hp::kNamespace, "MatchingImages"))
            for (xmlNodePtr c = n->children; c; c = c->next)
                if (c->type == XML_ELEMENT_NODE) return true;
    return false;
}

}  // namespace

int ReadPresentationGroups(xmlNodePtr protocol, HPSerialization& reader, view::PresentationGroupManager& groups) {
    // `shown` counts the display sets whose series received at least one image and is the result.
    // `number` reaches AddNewPG counted from 1, while groupIndex counts from 0.
    int shown = 0, number = 0;
    for (xmlNodePtr groupElement : p::SelectNodes(protocol, p::hp::kPresentationGroups)) {
        const int groupIndex = number;
        view::PresentationGroup* group =
            groups.AddNewPG(p::GetAttribute(groupElement, "Description").value_or(""), ++number);
        group->residual = p::HasLocalName(groupElement, "ResidualPresentationGroup");
        reader.SetResidual(group->residual);
        int screenIndex = 0;
        for (xmlNodePtr screenElement : p::SelectNodes(groupElement, p::hp::kScreens)) {
            // Held in 64 bits, as the product of two large int values would overflow an int. The
            // lower bound of 1 also keeps the division by `columns` below from dividing by zero.
            const long long rows = std::max(1, Number(screenElement, "Rows"));
            const long long columns = std::max(1, Number(screenElement, "Columns"));
            // The window shows a screen's top-left block of panes only: a screen of thousands of
            // rows keeps just that block rather than millions of viewports.
            view::Screen* screen = group->AddNewScreen(static_cast<int>(std::min<long long>(rows, view::window::kPaneRows)),
                                                       static_cast<int>(std::min<long long>(columns, view::window::kPaneColumns)));
            long long position = 0;
            for (xmlNodePtr entry : p::SelectNodes(screenElement, p::hp::kDisplaySetEntries)) {
                if (position >= rows * columns) break;
                // Entries are laid out row by row: with 4 columns, position 6 is row 1, column 2.
                const long long row = position / columns, column = position % columns;
                // Advanced before any test can skip the entry, so blank entries and those outside
                // the kept block use up an index too, and later entries keep their place.
                const int displaySetIndex = static_cast<int>(position++);
                // Rows never go down from here, so the first one below the kept block ends the
                // screen. A column to the right of it skips just that entry, because the next row
                // starts inside the block again.
                if (row >= screen->GetRows()) break;
                if (column >= screen->GetColumns()) continue;
                view::Viewport* viewport = screen->GetViewport(static_cast<int>(row), static_cast<int>(column));
                if (!viewport) continue;
                viewport->SetDescription(p::GetAttribute(entry, "Description").value_or(""));
                viewport->blank = false;
                if (p::HasLocalName(entry, "BlankDisplaySet")) {
                    viewport->blank = true;
                    continue;
                }
                if (!HasMatchingImages(entry)) {
                    // a residual display set left with nothing to show is blank; a plain one empty
                    viewport->blank = p::HasLocalName(entry, "ResidualDisplaySet");
                    continue;
                }
                // Each display set shows a series of its own: the images matched to it, in the
                // protocol's order, with its look.
                DisplaySetSeries* series = nullptr;
                if (!reader.AddDisplaySetSeries(entry, groupIndex, screenIndex, displaySetIndex, series)) continue;
                viewport->SetSeries(series, nullptr);
                reader.FillDisplaySetSeries(entry, *series, *viewport->GetOwnSettings());
                if (series->GetImageCount() > 0) ++shown;
            }
            ++screenIndex;
        }
    }
    return shown;
}

// Off if the setting is missing or 0; any other number turns it on.
bool XmlLoggingOn() { return sitebase::GetRegLocalMachineInt("Hanging Protocol XML Logging", 0) != 0; }

void LogXML(const p::XmlDocument* document, const std::string& fileName) {
    try {
        // A p::KorviaException is passed on as the viewer's KorviaException with its message, code
        // and detail, so that callers need to handle that type alone.
        p::LogXML(document, fileName);
    } catch (const p::KorviaException& e) {
        throw KorviaException(e.GetMessage(), static_cast<int>(e.GetCode()), e.GetDetail());
    }
}

}  // namespace korvia::viewer::studies::hp
