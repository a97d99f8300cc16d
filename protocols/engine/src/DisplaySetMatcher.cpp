#include "DisplaySetMatcher.h"

#include "EngineText.h"
#include "Filters.h"
#include "korvia/protocols/HpDocument.h"

namespace korvia::protocols::engine {

namespace {

std::vector<xmlNodePtr> ImageSetsOf(XmlDocument* images) {
    return SelectNodes(reinterpret_cast<xmlNodePtr>(images->Raw()), "ImageSetList/ImageSet");
}

}  // namespace

xmlNodePtr FindImageSet(XmlDocument* images, const std::string& number) {
    unsigned long long wanted = 0;
    if (!ReadNumber(number, wanted)) return nullptr;
    for (xmlNodePtr imageSet : ImageSetsOf(images)) {
        unsigned long long n = 0;
        auto text = GetAttribute(imageSet, "ImageSetNumber");
        if (text && ReadNumber(*text, n) && n == wanted) return imageSet;
    }
    return nullptr;
}

void DisplaySetMatcher::Match(xmlNodePtr protocol, XmlDocument* images, XmlDocument* protocols, XmlDocument* aliases) {
    if (!protocol) Raise(109, E_INVALIDARG);
    if (!images) Raise(110, E_INVALIDARG);
    if (!protocols) Raise(108, E_INVALIDARG);
    assigned_.clear();
    for (xmlNodePtr displaySet : SelectNodes(protocol, ".//hp:ChoiceDisplaySet/hp:DisplaySet")) {
        auto number = GetAttribute(displaySet, "ImageSetNumber");
        if (!number) Raise(125, E_INVALIDARG);
        xmlNodePtr imageSet = FindImageSet(images, *number);
        if (!imageSet) {
            ClearMatchingImages(displaySet);
            continue;
        }
        std::vector<std::string> uids = CollectMatchingImages(displaySet, imageSet, protocols, aliases);
        assigned_.insert(uids.begin(), uids.end());
        WriteMatchingImages(displaySet, protocols, uids);
    }
    ResidualAllocator().FillResidualDisplaySets(protocol, images, protocols, assigned_);
}

std::vector<std::string> DisplaySetMatcher::CollectMatchingImages(xmlNodePtr displaySet, xmlNodePtr imageSet,
                                                                  XmlDocument* protocols, XmlDocument* aliases) {
    if (!displaySet) Raise(106, E_INVALIDARG);
    if (!imageSet) Raise(107, E_INVALIDARG);
    if (!protocols) Raise(108, E_INVALIDARG);
    std::vector<std::string> uids;
    std::vector<xmlNodePtr> images = SelectNodes(imageSet, "Series/ImageInfo");
    if (images.empty()) return uids;
    std::vector<xmlNodePtr> operations = SelectNodes(displaySet, hp::kFilterOperations);
    for (xmlNodePtr image : images) {
        bool passes = true;
        for (xmlNodePtr op : operations) {
            if (!FilterOperationEvaluator(op, aliases).Test(image)) {
                passes = false;
                break;
            }
        }
        if (!passes) continue;
        auto uid = GetAttribute(image, "SOPInstanceUID");
        if (uid && !uid->empty()) uids.push_back(*uid);
    }
    return uids;
}

void DisplaySetMatcher::WriteMatchingImages(xmlNodePtr displaySet, XmlDocument*, const std::vector<std::string>& uids) {
    xmlNodePtr matching = SelectSingleNode(displaySet, "hp:MatchingImages");
    if (!matching) Raise(111, E_INVALIDARG);
    RemoveChildren(matching);
    // In the protocol namespace, as every other element of the document.
    for (const std::string& uid : uids) {
        if (!AppendElement(matching, "SOPInstanceUID", uid)) Raise(112, E_FAIL);
    }
}

void DisplaySetMatcher::ClearMatchingImages(xmlNodePtr displaySet) {
    try {
        RemoveChildren(SelectSingleNode(displaySet, "hp:MatchingImages"));
    } catch (...) {
    }
}

void ResidualAllocator::FillResidualDisplaySets(xmlNodePtr protocol, XmlDocument* images, XmlDocument* protocols,
                                                const std::set<std::string>& assigned) {
    if (!protocol) Raise(109, E_INVALIDARG);
    if (!images) Raise(110, E_INVALIDARG);
    if (!protocols) Raise(108, E_INVALIDARG);
    protocol_ = protocol;
    template_ = SelectSingleNode(protocol, "hp:PresentationGroupSequence/hp:ResidualPresentationGroup[position()=1]");
    if (!template_) Raise(123, E_INVALIDARG);
    if (xmlNodePtr sequence = SelectSingleNode(protocol, "hp:PresentationGroupSequence")) {
        for (xmlNodePtr clone : SelectNodes(sequence, "hp:ResidualPresentationGroup[position()>1]")) RemoveNode(clone);
    }
    current_ = nullptr;
    displaySets_.clear();
    position_ = 0;

    for (xmlNodePtr imageSet : ImageSetsOf(images)) {
        auto number = GetAttribute(imageSet, "ImageSetNumber");
        if (!number) Raise(125, E_INVALIDARG);
        bool newImageSet = true;
        for (xmlNodePtr series : SelectNodes(imageSet, "Series")) {
            std::vector<std::string> uids;
            std::string description;
            bool first = true;
            for (xmlNodePtr image : SelectNodes(series, "ImageInfo")) {
                std::string uid = GetAttribute(image, "SOPInstanceUID").value_or("");
                // An image without a UID cannot be shown by UID: it takes no place.
                if (uid.empty() || assigned.count(uid)) continue;
                if (first) description = GetAttribute(image, "SeriesDescription").value_or("");
                first = false;
                uids.push_back(std::move(uid));
            }
            if (uids.empty()) continue;
            xmlNodePtr displaySet = NextResidualDisplaySet(newImageSet);
            if (!IsElement(displaySet)) Raise(129, E_FAIL);
            SetAttribute(displaySet, "ImageSetNumber", *number);
            SetAttribute(displaySet, "Description", description);
            DisplaySetMatcher::WriteMatchingImages(displaySet, protocols, uids);
            newImageSet = false;
        }
    }
}

xmlNodePtr ResidualAllocator::NextResidualDisplaySet(bool newImageSet) {
    if (!current_) {
        current_ = template_;
    } else if (!newImageSet && position_ < displaySets_.size()) {
        return displaySets_[position_++];
    } else {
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
    position_ = 1;
    return displaySets_.front();
}

void ResidualAllocator::ResetClone(xmlNodePtr group) {
    try {
        for (xmlNodePtr displaySet : SelectNodes(group, ".//hp:ResidualDisplaySet")) {
            DisplaySetMatcher::ClearMatchingImages(displaySet);
            SetAttribute(displaySet, "ImageSetNumber", "1");
            SetAttribute(displaySet, "Description", "Residual");
        }
    } catch (...) {
    }
}

}  // namespace korvia::protocols::engine
