// The applicator's writer of protocol documents from what a series window shows (the builder's
// capture) and its reader of a display set's look. The writers work by example: the template copy
// holds one example of each repeated element, which is cloned once per item and removed at the
// end. Every failure is a KorviaException (code 0). User-interface thread only.
#pragma once

#include <libxml/tree.h>

#include <cstdint>
#include <functional>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "korvia/protocols/Com.h"
#include "korvia/protocols/Xml.h"
#include "korvia/protocols/builder/ImageSetModel.h"
#include "korvia/viewer/SeriesNode.h"
#include "korvia/viewer/studies/hp/HPEngineBridge.h"
#include "korvia/viewer/view/PresentationGroups.h"

namespace korvia::viewer {
class CTree;
class CStudyNode;
class CImage;
class DisplaySetSeries;
}  // namespace korvia::viewer

namespace korvia::viewer::studies::hp {

namespace IS = korvia::protocols::NsHPWizardIS;

// A stored image of the window's studies and its series.
struct StoredImage {
    CSeriesNode* series = nullptr;
    CImage* image = nullptr;
};

// The stored images by the SOP instance UID the images document writes: an open-addressing
// table, for the lookups of one protocol application (the images must outlive them).
class ImagesBySop {
public:
    void clear();
    // False, nothing changed, when that UID is in already (the first stays).
    bool emplace(std::string uid, StoredImage image);
    // Those of `other` whose UID is not in yet; `other` is left empty.
    void merge(ImagesBySop&& other);
    const StoredImage* find(std::string_view uid) const;
    std::size_t size() const { return count_; }

private:
    struct Slot {
        std::size_t hash = 0;
        bool used = false;
        std::string key;
        StoredImage value;
    };
    void Grow();
    bool Insert(std::size_t hash, std::string uid, StoredImage image);
    std::vector<Slot> slots_;
    std::size_t count_ = 0;
};

class HPSerialization {
public:
    // The tree read by a capture and its lock (either may be null; without a tree there is
    // nothing to prepare).
    void SetDocument(const CTree* tree, std::recursive_mutex* lock) {
        tree_ = tree;
        lock_ = lock;
    }
    void SetPrimaryStudy(CStudyNode* study) { primary_ = study; }
    CStudyNode* GetPrimaryStudy() const { return primary_; }

    // ---- reading a matched protocol's display sets
    // The tree the display sets' studies are found in, the image sets the engine chose (study and
    // number as the protocol writes it) and, when known, where the studies' images are.
    void SetMatchedImageSets(const CTree* tree, std::vector<SelectedImageSet> table, const ImagesBySop* images = nullptr) {
        matchedTree_ = tree;
        imageSetTable_ = std::move(table);
        matchedImages_ = images;
    }
    // Display-set series made from now on belong to a residual group.
    void SetResidual(bool residual) { residual_ = residual; }
    // A new display-set series of the display set's study, numbered, described and with the
    // display set's filters, added to the study; false, nothing made, when the display set's
    // image set is not among the chosen ones.
    bool AddDisplaySetSeries(xmlNodePtr displaySet, int groupIndex, int screenIndex, int displaySetIndex,
                             DisplaySetSeries*& series);
    // The matched images into the series, the display set's look into the viewport's settings,
    // and the series' current settings made a copy of those.
    void FillDisplaySetSeries(xmlNodePtr displaySet, DisplaySetSeries& series, CSeriesSettings& viewportSettings);
    void DeserializeMatchingImages(xmlNodePtr matchingImages, DisplaySetSeries& series);
    // A new random UID text: the GUID's fields in lowercase hexadecimal without leading zeros.
    static std::string CreateGUID();
    static std::string FormatGUID(const protocols::Guid& guid);

    // ---- the layout
    void SerializePG(xmlNodePtr groupElement, view::PresentationGroup& group, CStudyNode* primary);
    void SerializeScreen(xmlNodePtr screenElement, view::Screen& screen);
    // `settings` null: the viewport was never shown and is written blank.
    void SerializeViewport(xmlNodePtr choice, CSeriesSettings* settings);
    // The number of a listed image set equal in abstract prior value, modality and study
    // description (case-blind); else a new number, the set appended to the list.
    unsigned FindOrAddImageSet(IS::ImageSet& set);

    // ---- a display set's filters and look
    void SerializeFilters(xmlNodePtr sequence, CSeriesSettings& settings);
    // False, nothing written, when the attribute, value or operator is empty.
    static bool AppendFilter(xmlNodePtr example, const std::string& attribute, const std::string& value, bool selected,
                             const std::string& op);
    static void SerializePresentationIntent(xmlNodePtr intent, const CSeriesSettings& settings);
    // The reading side: what a protocol's display set asks of the settings of its view.
    static void DeserializePresentationIntent(xmlNodePtr intent, CSeriesSettings& settings);
    // "Y" or "N"; absent: the default; any other text throws.
    static bool GetBooleanXMLAttribute(xmlNodePtr element, const char* name, bool byDefault);

    // ---- image sets and definitions
    void FillImageSets(xmlNodePtr definitions, xmlNodePtr imageSets);
    void FillImageSet(xmlNodePtr definitions, xmlNodePtr child);
    static void FillTimeBasedImageSet(IS::TimeBasedImageSet& timeBased, xmlNodePtr element);
    static void FillImageSetSelector(std::list<IS::ImageSetSelector>& selectors, const std::vector<xmlNodePtr>& nodes);
    static void FillDefinition(std::list<IS::ImageSetSelector>& selectors, xmlNodePtr definition);
    void SerializeImageSets(protocols::XmlDocument* templateCopy, xmlNodePtr definitions, xmlNodePtr imageSets);
    // One image set per study of the primary patient, newest first.
    void PrepareImageSets();

    std::list<IS::ImageSet>& ImageSets() { return imageSets_; }
    const std::vector<IS::ImageSet>& PreparedImageSets() const { return prepared_; }

private:
    const CTree* matchedTree_ = nullptr;
    std::vector<SelectedImageSet> imageSetTable_;
    const ImagesBySop* matchedImages_ = nullptr;
    bool residual_ = false;
    const CTree* tree_ = nullptr;
    std::recursive_mutex* lock_ = nullptr;
    CStudyNode* primary_ = nullptr;
    std::list<IS::ImageSet> imageSets_;
    std::vector<IS::ImageSet> prepared_;
    std::map<const CStudyNode*, int> studyIndex_;
};

}  // namespace korvia::viewer::studies::hp
