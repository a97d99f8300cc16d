/*
 * Shares out images among a protocol's display sets by writing their SOPInstanceUID values under
 * MatchingImages. Match first runs the filters of each display set in a ChoiceDisplaySet and
 * records the UIDs found; ResidualAllocator then gives each series that still has unrecorded
 * images a residual display set. XML nodes and tables are both read through ImageSetReader, and
 * the other overloads only convert their input for it. UIDs travel as views into the source or
 * into owned strings, so both must stay unchanged until the UIDs are written.
 */
#include "DisplaySetMatcher.h"

#include <algorithm>
#include <map>
#include <utility>

#include "EngineText.h"
#include "Filters.h"
#include "korvia/protocols/HpDocument.h"

namespace korvia::protocols::engine {

namespace {

// The element children of `parent` without namespace named `name`, in document order: what the
// unprefixed path step `name` selects, walked rather than gathered by the XPath engine (the
// image sets hold thousands of images).
std::vector<xmlNodePtr> PlainChildren(xmlNodePtr parent, const char* name, std::size_t expected = 0) {
    std::vector<xmlNodePtr> out;
    out.reserve(expected);
    for (xmlNodePtr c = parent ? parent->children : nullptr; c; c = c->next)
        if (c->type == XML_ELEMENT_NODE && !c->ns && xmlStrEqual(c->name, reinterpret_cast<const xmlChar*>(name)))
            out.push_back(c);
    return out;
}

// "ImageSetList/ImageSet" from the document.
std::vector<xmlNodePtr> ImageSetsOf(XmlDocument* images) {
    std::vector<xmlNodePtr> out;
    // In libxml2 a document begins with the same fields as a node, children among them, so it can
    // serve as the parent of its root element.
    for (xmlNodePtr list : PlainChildren(reinterpret_cast<xmlNodePtr>(images->Raw()), "ImageSetList")) {
        std::vector<xmlNodePtr> sets = PlainChildren(list, "ImageSet");
        out.insert(out.end(), sets.begin(), sets.end());
    }
    return out;
}

// What ".//hp:ChoiceDisplaySet/hp:DisplaySet" selects, in document order, walked: the path
// would first gather every node of the protocol, the last match's thousands of matched images
// included.
std::vector<xmlNodePtr> ChoiceDisplaySetsOf(xmlNodePtr protocol) {
    std::vector<xmlNodePtr> out;
    for (xmlNodePtr n = NextElementWithin(protocol, protocol); n; n = NextElementWithin(n, protocol))
        if (IsElementNamed(n, hp::kNamespace, "DisplaySet") && n->parent != protocol &&
            IsElementNamed(n->parent, hp::kNamespace, "ChoiceDisplaySet"))
            out.push_back(n);
    return out;
}

}  // namespace

// Returns a view into the tree when the value is a single text node, which spares a copy per
// image. Other values are put together by GetAttribute and kept in `owned`, which must then live
// as long as the view. An absent attribute gives nullopt, an empty one an empty view.
std::optional<std::string_view> AttributeValue(xmlNodePtr element, const char* name, std::deque<std::string>& owned) {
    if (!element || element->type != XML_ELEMENT_NODE) return std::nullopt;
    xmlAttrPtr attribute = xmlHasNsProp(element, reinterpret_cast<const xmlChar*>(name), nullptr);
    if (!attribute) return std::nullopt;
    // xmlHasNsProp may also return a default declared in the DTD, which is a different structure
    // whose children are not the value.
    if (attribute->type == XML_ATTRIBUTE_NODE) {
        xmlNodePtr text = attribute->children;
        if (!text) return std::string_view();
        if (text->type == XML_TEXT_NODE && !text->next)
            return text->content ? std::string_view(reinterpret_cast<const char*>(text->content)) : std::string_view();
    }
    std::optional<std::string> value = GetAttribute(element, name);
    if (!value) return std::nullopt;
    // A deque does not move its elements when it grows at the end, so views handed out earlier
    // stay valid.
    return owned.emplace_back(std::move(*value));
}

void UidSet::clear() {
    slots_.clear();
    count_ = 0;
}

// Open addressing with linear probing. The views are stored without copying their text, so that
// text must outlive the set. A null data pointer marks a free slot, so a UID must not have one.
void UidSet::insert(std::string_view uid) {
    // Keeps the table at most half full, so a probe always meets a free slot and ends. The first
    // insertion makes 1024 slots; with 512 UIDs held, the next call finds 513 * 2 > 1024 and
    // doubles them. The size stays a power of two, as the mask requires.
    if ((count_ + 1) * 2 > slots_.size()) {
        std::vector<std::string_view> old = std::move(slots_);
        slots_.assign(std::max<std::size_t>(1024, old.size() * 2), std::string_view());
        count_ = 0;
        for (std::string_view kept : old)
            if (kept.data()) insert(kept);
    }
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = std::hash<std::string_view>{}(uid) & mask;; i = (i + 1) & mask) {
        if (!slots_[i].data()) {
            slots_[i] = uid;
            ++count_;
            return;
        }
        if (slots_[i] == uid) return;
    }
}

bool UidSet::contains(std::string_view uid) const {
    // Without slots the mask would wrap around to the largest value and the probe would read
    // outside the vector.
    if (slots_.empty()) return false;
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = std::hash<std::string_view>{}(uid) & mask; slots_[i].data(); i = (i + 1) & mask)
        if (slots_[i] == uid) return true;
    return false;
}

xmlNodePtr FindImageSet(XmlDocument* images, const std::string& number) {
    return FindImageSet(ImageSetsOf(images), number);
}

xmlNodePtr ImageSetOf(XmlDocument* document) {
    xmlNodePtr root = document ? document->Root() : nullptr;
    return root && !root->ns && xmlStrEqual(root->name, reinterpret_cast<const xmlChar*>("ImageSet")) ? root : nullptr;
}

xmlNodePtr FindImageSet(const std::vector<xmlNodePtr>& imageSets, const std::string& number) {
    unsigned long long wanted = 0;
    // Numbers are compared by value and not as text. A wanted number that cannot be read finds
    // nothing, and among duplicates the first image set wins.
    if (!ReadNumber(number, wanted)) return nullptr;
    for (xmlNodePtr imageSet : imageSets) {
        unsigned long long n = 0;
        auto text = GetAttribute(imageSet, "ImageSetNumber");
        if (text && ReadNumber(*text, n) && n == wanted) return imageSet;
    }
    return nullptr;
}

void DisplaySetMatcher::Match(xmlNodePtr protocol, XmlDocument* images, XmlDocument* protocols, XmlDocument* aliases) {
    if (!protocol) Raise(109, E_INVALIDARG);
    if (!images) Raise(110, E_INVALIDARG);
    Match(protocol, ImageSetsOf(images), protocols, aliases);
}

namespace {

std::vector<XmlImageSet> ReadersOf(const std::vector<xmlNodePtr>& sets) {
    std::vector<XmlImageSet> readers;
    readers.reserve(sets.size());
    for (xmlNodePtr set : sets) readers.emplace_back(set);
    return readers;
}

std::vector<const ImageSetReader*> Pointers(const std::vector<XmlImageSet>& readers) {
    std::vector<const ImageSetReader*> out;
    // The pointers refer to the elements of `readers`, which must outlive them and must not grow
    // meanwhile.
    for (const XmlImageSet& reader : readers) out.push_back(&reader);
    return out;
}

// The first image set whose number reads as the same number as `number`, or null.
const ImageSetReader* FindImageSet(const std::vector<const ImageSetReader*>& sets, const std::string& number) {
    unsigned long long wanted = 0;
    if (!ReadNumber(number, wanted)) return nullptr;
    for (const ImageSetReader* set : sets) {
        unsigned long long n = 0;
        auto text = set->Number();
        if (text && ReadNumber(*text, n) && n == wanted) return set;
    }
    return nullptr;
}

}  // namespace

XmlImageSet::XmlImageSet(xmlNodePtr imageSet) : imageSet_(imageSet) {
    for (xmlNodePtr series : PlainChildren(imageSet, "Series")) {
        for (xmlNodePtr c = series->children; c; c = c->next)
            if (c->type == XML_ELEMENT_NODE && !c->ns &&
                xmlStrEqual(c->name, reinterpret_cast<const xmlChar*>("ImageInfo")))
                images_.push_back(c);
        // Each entry is the running total of images, so series of 2, 0 and 3 images give 2, 2 and
        // 5; an empty series repeats the previous end.
        seriesEnds_.push_back(images_.size());
    }
}

std::optional<std::string> XmlImageSet::Number() const { return GetAttribute(imageSet_, "ImageSetNumber"); }

// One entry per image in image order, with nullopt where the attribute is absent, so the same
// index picks the same image in every column.
ImageSetReader::Column XmlImageSet::Values(const std::string& attribute, std::deque<std::string>& owned) const {
    Column values;
    values.reserve(images_.size());
    for (xmlNodePtr image : images_) values.push_back(AttributeValue(image, attribute.c_str(), owned));
    return values;
}

ImageSetReader::Column TableImageSet::Values(const std::string& attribute, std::deque<std::string>&) const {
    const std::size_t images = table_->Images();
    const auto found = std::find(table_->attributes.begin(), table_->attributes.end(), attribute);
    // An unknown attribute still yields one nullopt per image, so callers can index the column as
    // they would one read from XML.
    if (found == table_->attributes.end()) return Column(images);
    const auto a = static_cast<std::size_t>(found - table_->attributes.begin());
    Column values;
    values.reserve(images);
    for (std::size_t i = 0; i < images; ++i) values.emplace_back(table_->Value(i, a));
    return values;
}

std::optional<std::string_view> TableImageSet::Value(std::size_t image, const std::string& attribute,
                                                     std::deque<std::string>&) const {
    const auto found = std::find(table_->attributes.begin(), table_->attributes.end(), attribute);
    if (found == table_->attributes.end()) return std::nullopt;
    return table_->Value(image, static_cast<std::size_t>(found - table_->attributes.begin()));
}

void DisplaySetMatcher::Match(xmlNodePtr protocol, const std::vector<xmlNodePtr>& sets, XmlDocument* protocols,
                              XmlDocument* aliases) {
    // The readers live here until the inner Match returns, as the pointers and the cache keys
    // refer to them.
    const std::vector<XmlImageSet> readers = ReadersOf(sets);
    Match(protocol, Pointers(readers), protocols, aliases);
}

void DisplaySetMatcher::Match(xmlNodePtr protocol, const std::vector<const ImageSetReader*>& sets,
                              XmlDocument* protocols, XmlDocument* aliases) {
    if (!protocol) Raise(109, E_INVALIDARG);
    if (!protocols) Raise(108, E_INVALIDARG);
    // An exception skips the clearing at the end, so leftovers of an earlier call are dropped here
    // too. The cache is keyed by reader address, and a later reader could occupy the same address
    // and be given old values.
    assigned_.clear();
    values_.clear();
    owned_.clear();
    // Each image set is found once, not once per display set.
    std::map<std::string, const ImageSetReader*> imageSets;
    for (xmlNodePtr displaySet : ChoiceDisplaySetsOf(protocol)) {
        auto number = GetAttribute(displaySet, "ImageSetNumber");
        if (!number) Raise(125, E_INVALIDARG);
        auto found = imageSets.find(*number);
        // A failed search is stored as null, so a missing image set is looked for only once as
        // well.
        if (found == imageSets.end()) found = imageSets.emplace(*number, FindImageSet(sets, *number)).first;
        if (!found->second) {
            // A display set whose image set is missing is emptied, so it does not keep the images
            // of an earlier match, and matching goes on.
            ClearMatchingImages(displaySet);
            continue;
        }
        std::vector<std::string_view> uids = Collect(displaySet, *found->second, aliases);
        // Used only for the residual step: Collect does not look at it, so one image may appear in
        // several display sets.
        for (std::string_view uid : uids) assigned_.insert(uid);
        WriteMatchingImages(displaySet, protocols, uids);
    }
    // Has to come after the loop, since an image is residual only if no display set has taken it.
    ResidualAllocator().FillResidualDisplaySets(protocol, sets, protocols, assigned_);
    assigned_.clear();
    values_.clear();
    owned_.clear();
}

std::vector<std::string> DisplaySetMatcher::CollectMatchingImages(xmlNodePtr displaySet, xmlNodePtr imageSet,
                                                                  XmlDocument* protocols, XmlDocument* aliases) {
    if (!displaySet) Raise(106, E_INVALIDARG);
    if (!imageSet) Raise(107, E_INVALIDARG);
    if (!protocols) Raise(108, E_INVALIDARG);
    values_.clear();
    std::vector<std::string> uids;
    const XmlImageSet images(imageSet);
    // The UIDs are copied to strings because the views may point into owned_, which is cleared
    // before returning.
    for (std::string_view uid : Collect(displaySet, images, aliases)) uids.emplace_back(uid);
    values_.clear();
    owned_.clear();
    return uids;
}

std::vector<std::string_view> DisplaySetMatcher::Collect(xmlNodePtr displaySet, const ImageSetReader& images,
                                                         XmlDocument* aliases) {
    std::vector<std::string_view> uids;
    const std::size_t count = images.Images();
    if (count == 0) return uids;
    std::vector<FilterOperationEvaluator> operations;
    // An image must pass all operations; a display set without any takes every image that has a
    // UID.
    for (xmlNodePtr op : SelectNodes(displaySet, hp::kFilterOperations)) operations.emplace_back(op, aliases);
    // The images' values of an attribute, read once for every display set of the image set.
    auto& cache = values_[&images];
    using Column = ImageSetReader::Column;
    auto valuesOf = [&](const std::string& attribute) -> const Column& {
        auto it = cache.find(attribute);
        if (it == cache.end()) it = cache.emplace(attribute, images.Values(attribute, owned_)).first;
        return it->second;
    };
    static const std::optional<std::string_view> kNone;
    // Each operation's column of values found once, at its first test as before, not once per
    // image (the map keeps the columns in place as it grows).
    std::vector<const Column*> columns(operations.size(), nullptr);
    std::vector<char> resolved(operations.size(), 0);
    const Column* sopUids = nullptr;
    for (std::size_t i = 0; i < count; ++i) {
        bool passes = true;
        for (std::size_t o = 0; o < operations.size(); ++o) {
            // Resolved on first use, so an operation that no image reaches, because earlier ones
            // reject them all, causes no column to be read.
            if (!resolved[o]) {
                const std::optional<std::string>& attribute = operations[o].TestedAttribute();
                columns[o] = attribute ? &valuesOf(*attribute) : nullptr;
                resolved[o] = 1;
            }
            // An operation without a tested attribute gets the same empty value as an image that
            // lacks the attribute.
            if (!operations[o].TestValue(columns[o] ? (*columns[o])[i] : kNone)) {
                passes = false;
                break;
            }
        }
        if (!passes) continue;
        // The UID column is read only once an image has passed.
        if (!sopUids) sopUids = &valuesOf("SOPInstanceUID");
        const std::optional<std::string_view>& uid = (*sopUids)[i];
        if (uid && !uid->empty()) uids.emplace_back(*uid);
    }
    return uids;
}

void DisplaySetMatcher::WriteMatchingImages(xmlNodePtr displaySet, XmlDocument*, const std::vector<std::string_view>& uids) {
    xmlNodePtr matching = nullptr;
    for (xmlNodePtr c = displaySet ? displaySet->children : nullptr; c && !matching; c = c->next)
        if (IsElementNamed(c, hp::kNamespace, "MatchingImages")) matching = c;
    if (!matching) Raise(111, E_INVALIDARG);
    // Replaces the earlier result. The UIDs must not be views into these children, as their text
    // is released here.
    RemoveChildren(matching);
    // In the protocol namespace, as every other element of the document; the name is the
    // document's own interned text, each UID one text node of its exact bytes.
    xmlDocPtr doc = matching->doc;
    const auto* name = reinterpret_cast<const xmlChar*>("SOPInstanceUID");
    const xmlChar* interned = doc && doc->dict ? xmlDictLookup(doc->dict, name, -1) : nullptr;
    for (std::string_view uid : uids) {
        // The EatName variant takes over the name pointer without copying it, and libxml2 does not
        // free names held by the document's dictionary, so all the elements can share one string.
        // Without a dictionary the name is copied for each element.
        xmlNodePtr element = interned ? xmlNewDocNodeEatName(doc, matching->ns, const_cast<xmlChar*>(interned), nullptr)
                                      : xmlNewDocNode(doc, matching->ns, name, nullptr);
        if (!element) Raise(112, E_FAIL);
        if (!uid.empty()) {
            // The length is passed because a view need not end in a zero byte: table values lie
            // end to end in one string.
            xmlNodePtr text = xmlNewDocTextLen(doc, reinterpret_cast<const xmlChar*>(uid.data()), static_cast<int>(uid.size()));
            if (!text) {
                // The element is not in the tree yet, so nothing else would free it.
                xmlFreeNode(element);
                Raise(112, E_FAIL);
            }
            xmlAddChild(element, text);
        }
        xmlAddChild(matching, element);
    }
}

void DisplaySetMatcher::WriteMatchingImages(xmlNodePtr displaySet, XmlDocument* protocols, const std::vector<std::string>& uids) {
    WriteMatchingImages(displaySet, protocols, std::vector<std::string_view>(uids.begin(), uids.end()));
}

void DisplaySetMatcher::ClearMatchingImages(xmlNodePtr displaySet) {
    // Emptying is best effort: a failure is swallowed so that the caller's loop goes on, whereas
    // WriteMatchingImages raises when the element is missing.
    try {
        RemoveChildren(SelectSingleNode(displaySet, "hp:MatchingImages"));
    } catch (...) {
    }
}

void ResidualAllocator::FillResidualDisplaySets(xmlNodePtr protocol, XmlDocument* images, XmlDocument* protocols,
                                                const UidSet& assigned) {
    if (!protocol) Raise(109, E_INVALIDARG);
    if (!images) Raise(110, E_INVALIDARG);
    FillResidualDisplaySets(protocol, ImageSetsOf(images), protocols, assigned);
}

void ResidualAllocator::FillResidualDisplaySets(xmlNodePtr protocol, const std::vector<xmlNodePtr>& imageSets,
                                                XmlDocument* protocols, const UidSet& assigned) {
    const std::vector<XmlImageSet> readers = ReadersOf(imageSets);
    FillResidualDisplaySets(protocol, Pointers(readers), protocols, assigned);
}

void ResidualAllocator::FillResidualDisplaySets(xmlNodePtr protocol,
                                                const std::vector<const ImageSetReader*>& imageSets,
                                                XmlDocument* protocols, const UidSet& assigned) {
    if (!protocol) Raise(109, E_INVALIDARG);
    if (!protocols) Raise(108, E_INVALIDARG);
    protocol_ = protocol;
    template_ = SelectSingleNode(protocol, "hp:PresentationGroupSequence/hp:ResidualPresentationGroup[position()=1]");
    if (!template_) Raise(123, E_INVALIDARG);
    if (xmlNodePtr sequence = SelectSingleNode(protocol, "hp:PresentationGroupSequence")) {
        // Removes the groups added by an earlier run, so that repeated matching does not pile them
        // up. The first group stays as the template.
        for (xmlNodePtr clone : SelectNodes(sequence, "hp:ResidualPresentationGroup[position()>1]")) RemoveNode(clone);
    }
    current_ = nullptr;
    displaySets_.clear();
    position_ = 0;

    std::deque<std::string> owned;  // the values that are not one text node, while they are written
    for (const ImageSetReader* imageSet : imageSets) {
        auto number = imageSet->Number();
        if (!number) Raise(125, E_INVALIDARG);
        bool newImageSet = true;
        const ImageSetReader::Column sops = imageSet->Values("SOPInstanceUID", owned);
        std::size_t begin = 0;
        // The ends 2, 2 and 5 give the image ranges 0 to 1, none, and 2 to 4.
        for (std::size_t end : imageSet->SeriesEnds()) {
            std::vector<std::string_view> uids;
            std::string description;
            for (std::size_t i = begin; i < end; ++i) {
                const std::string_view uid = sops[i].value_or(std::string_view());
                // An image without a UID cannot be shown by UID: it takes no place.
                if (uid.empty() || assigned.contains(uid)) continue;
                if (uids.empty())
                    description =
                        std::string(imageSet->Value(i, "SeriesDescription", owned).value_or(std::string_view()));
                uids.push_back(uid);
            }
            // Advanced before the check below; otherwise the series after a fully assigned one
            // would take in that one's images as well.
            begin = end;
            if (uids.empty()) continue;
            xmlNodePtr displaySet = NextResidualDisplaySet(newImageSet);
            if (!IsElement(displaySet)) Raise(129, E_FAIL);
            SetAttribute(displaySet, "ImageSetNumber", *number);
            SetAttribute(displaySet, "Description", description);
            DisplaySetMatcher::WriteMatchingImages(displaySet, protocols, uids);
            // Cleared only once a display set has been filled, so an image set whose first series
            // are all assigned still begins a new group.
            newImageSet = false;
        }
    }
}

// Hands out display sets in order and starts another group when the current one is used up or a
// new image set begins. With two display sets per group, an image set with three leftover series
// fills both of the template's and the first of a clone; the next image set then starts a second
// clone.
xmlNodePtr ResidualAllocator::NextResidualDisplaySet(bool newImageSet) {
    if (!current_) {
        current_ = template_;
    } else if (!newImageSet && position_ < displaySets_.size()) {
        return displaySets_[position_++];
    } else {
        // A deep copy of the template, which by now holds the images written to it, hence the
        // reset after it is attached.
        xmlNodePtr clone = xmlDocCopyNode(template_, template_->doc, 1);
        if (!clone) Raise(126, E_FAIL);
        xmlNodePtr sequence = SelectSingleNode(protocol_, "hp:PresentationGroupSequence");
        if (!sequence) {
            xmlFreeNode(clone);
            Raise(127, E_FAIL);
        }
        xmlAddChild(sequence, clone);
        ResetClone(clone);
        current_ = clone;
    }
    displaySets_ = SelectNodes(current_, ".//hp:ResidualDisplaySet");
    if (displaySets_.empty()) Raise(124, E_INVALIDARG);
    // The next index to hand out, as the first display set is returned right away.
    position_ = 1;
    return displaySets_.front();
}

void ResidualAllocator::ResetClone(xmlNodePtr group) {
    try {
        for (xmlNodePtr displaySet : SelectNodes(group, ".//hp:ResidualDisplaySet")) {
            DisplaySetMatcher::ClearMatchingImages(displaySet);
            // Display sets that are filled later get their own values; those left over in the
            // clone keep these defaults.
            SetAttribute(displaySet, "ImageSetNumber", "1");
            SetAttribute(displaySet, "Description", "Residual");
        }
    } catch (...) {
    }
}

}  // namespace korvia::protocols::engine
