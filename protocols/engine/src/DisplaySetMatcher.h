// Filling a selected protocol: every display set gets the SOP Instance UIDs of its image set's
// images that pass its filter operations; the images no display set took are spread over clones of
// the residual presentation group, series by series.
#pragma once

#include <deque>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "korvia/protocols/HpEngine.h"
#include "korvia/protocols/Xml.h"

namespace korvia::protocols::engine {

// The UIDs display sets took: an open-addressing set of views (the match's thousands of images
// each inserted and looked up once, without a node each).
class UidSet {
public:
    void clear();
    void insert(std::string_view uid);  // not empty
    bool contains(std::string_view uid) const;

private:
    std::vector<std::string_view> slots_;  // a null view: free
    std::size_t count_ = 0;
};

// The attribute's value in place where it is one text node (valid while the document is
// unchanged), else put together in `owned`; none when the element lacks it.
std::optional<std::string_view> AttributeValue(xmlNodePtr element, const char* name, std::deque<std::string>& owned);

// One image set as matching reads it: its number, its images in series order and their values.
class ImageSetReader {
public:
    using Column = std::vector<std::optional<std::string_view>>;
    virtual ~ImageSetReader() = default;
    virtual std::optional<std::string> Number() const = 0;
    virtual std::size_t Images() const = 0;
    // Each series' end among the images, in order.
    virtual const std::vector<std::size_t>& SeriesEnds() const = 0;
    // The attribute's value of each image, none where the image lacks it; `owned` keeps those
    // that had to be put together.
    virtual Column Values(const std::string& attribute, std::deque<std::string>& owned) const = 0;
    // One image's value of the attribute, as Values gives it.
    virtual std::optional<std::string_view> Value(std::size_t image, const std::string& attribute,
                                                  std::deque<std::string>& owned) const = 0;
};

// An ImageSet element: "Series/ImageInfo" below it.
class XmlImageSet final : public ImageSetReader {
public:
    explicit XmlImageSet(xmlNodePtr imageSet);
    std::optional<std::string> Number() const override;
    std::size_t Images() const override { return images_.size(); }
    const std::vector<std::size_t>& SeriesEnds() const override { return seriesEnds_; }
    Column Values(const std::string& attribute, std::deque<std::string>& owned) const override;
    std::optional<std::string_view> Value(std::size_t image, const std::string& attribute,
                                          std::deque<std::string>& owned) const override {
        return AttributeValue(images_[image], attribute.c_str(), owned);
    }

private:
    xmlNodePtr imageSet_;
    std::vector<xmlNodePtr> images_;
    std::vector<std::size_t> seriesEnds_;
};

class TableImageSet final : public ImageSetReader {
public:
    TableImageSet(const IMAGE_SET_TABLE& table) : table_(&table) {}  // NOLINT: one per table
    std::optional<std::string> Number() const override { return table_->number; }
    std::size_t Images() const override { return table_->Images(); }
    const std::vector<std::size_t>& SeriesEnds() const override { return table_->seriesEnds; }
    Column Values(const std::string& attribute, std::deque<std::string>& owned) const override;
    std::optional<std::string_view> Value(std::size_t image, const std::string& attribute,
                                          std::deque<std::string>& owned) const override;

private:
    const IMAGE_SET_TABLE* table_;
};

class DisplaySetMatcher {
public:
    void Match(xmlNodePtr protocol, XmlDocument* images, XmlDocument* protocols, XmlDocument* aliases);
    // The same with the image sets (ImageSet elements, in order) given apart.
    void Match(xmlNodePtr protocol, const std::vector<xmlNodePtr>& imageSets, XmlDocument* protocols,
               XmlDocument* aliases);
    void Match(xmlNodePtr protocol, const std::vector<const ImageSetReader*>& imageSets, XmlDocument* protocols,
               XmlDocument* aliases);

    std::vector<std::string> CollectMatchingImages(xmlNodePtr displaySet, xmlNodePtr imageSet, XmlDocument* protocols,
                                                   XmlDocument* aliases);
    static void WriteMatchingImages(xmlNodePtr displaySet, XmlDocument* protocols, const std::vector<std::string>& uids);
    static void WriteMatchingImages(xmlNodePtr displaySet, XmlDocument* protocols, const std::vector<std::string_view>& uids);
    static void ClearMatchingImages(xmlNodePtr displaySet);

private:
    // The UIDs view the cached values below: valid until they are cleared.
    std::vector<std::string_view> Collect(xmlNodePtr displaySet, const ImageSetReader& images, XmlDocument* aliases);

    UidSet assigned_;  // looked up once per image of the image sets
    // Per image set (by its first image) and attribute: the images' values as the images document
    // holds them, during one Match; `owned_` keeps those that had to be put together.
    std::map<const ImageSetReader*, std::map<std::string, ImageSetReader::Column>> values_;
    std::deque<std::string> owned_;
};

class ResidualAllocator {
public:
    void FillResidualDisplaySets(xmlNodePtr protocol, XmlDocument* images, XmlDocument* protocols,
                                 const UidSet& assigned);
    void FillResidualDisplaySets(xmlNodePtr protocol, const std::vector<xmlNodePtr>& imageSets, XmlDocument* protocols,
                                 const UidSet& assigned);
    void FillResidualDisplaySets(xmlNodePtr protocol, const std::vector<const ImageSetReader*>& imageSets,
                                 XmlDocument* protocols, const UidSet& assigned);

private:
    xmlNodePtr NextResidualDisplaySet(bool newImageSet);
    static void ResetClone(xmlNodePtr group);

    xmlNodePtr protocol_ = nullptr;
    xmlNodePtr template_ = nullptr;
    xmlNodePtr current_ = nullptr;
    std::vector<xmlNodePtr> displaySets_;
    size_t position_ = 0;
};

// The first ImageSet of the images-information document whose ImageSetNumber reads as the same
// number as `number`, or null.
xmlNodePtr FindImageSet(XmlDocument* images, const std::string& number);
xmlNodePtr FindImageSet(const std::vector<xmlNodePtr>& imageSets, const std::string& number);

// The root of a document of one image set: an ImageSet element of no namespace, else null.
xmlNodePtr ImageSetOf(XmlDocument* document);

}  // namespace korvia::protocols::engine
