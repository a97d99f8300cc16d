/*
 * Keeps image sets as a time-based part plus a list of selectors looked up by attribute. The
 * constructors here number the items from one shared counter. The Copy methods transfer content
 * alone, so the target keeps its own identifier, and comparing selectors ignores identifiers too.
 */
#include "korvia/protocols/builder/ImageSetModel.h"

namespace korvia::protocols::NsHPWizardIS {

namespace {
// The item counter; the model lives on the user-interface thread only.
unsigned itemCounter = 0;
}  // namespace

// The counter is raised before it is read, so the first item gets 1.
ISBasicItem::ISBasicItem() : identifier(++itemCounter), type(kPlainItem) {}
ISBasicItem::ISBasicItem(LevelType kind) : identifier(++itemCounter), type(kind) {}

TimeBasedImageSet::TimeBasedImageSet() : ISBasicItem(kTimeBasedImageSet) {}

void TimeBasedImageSet::Copy(const TimeBasedImageSet& from) {
    number = from.number;
    category = from.category;
    abstractPriorValue = from.abstractPriorValue;
    label = from.label;
}

ImageSetSelector::ImageSetSelector() : ISBasicItem(kImageSetSelector) {}

bool ImageSetSelector::operator==(const ImageSetSelector& o) const {
    return usageFlag == o.usageFlag && attribute == o.attribute && value == o.value && valueNumber == o.valueNumber &&
           op == o.op && separator == o.separator;
}

void ImageSetSelector::Copy(const ImageSetSelector& from) {
    usageFlag = from.usageFlag;
    attribute = from.attribute;
    value = from.value;
    valueNumber = from.valueNumber;
    op = from.op;
    separator = from.separator;
}

ImageSet::ImageSet() : ISBasicItem(kImageSet) {}

ImageSetSelector* ImageSet::GetImageSetSelector(const std::string& attribute) {
    for (ImageSetSelector& s : selectors)
        if (s.attribute == attribute) return &s;
    return nullptr;
}

const ImageSetSelector* ImageSet::GetImageSetSelector(const std::string& attribute) const {
    for (const ImageSetSelector& s : selectors)
        if (s.attribute == attribute) return &s;
    return nullptr;
}

std::string ImageSet::GetAttibuteValue(const std::string& attribute) const {
    const ImageSetSelector* s = GetImageSetSelector(attribute);
    return s ? s->value : std::string();
}

// Updates the attribute's selector or appends one, so repeated calls add no duplicates. An empty
// `op` keeps the present operator: setting A to 1 with "=" and then A to 2 with "" leaves one
// selector, A = 2.
ImageSetSelector* ImageSet::SetImageSetSelector(const std::string& attribute, const std::string& value,
                                                const std::string& op) {
    if (attribute.empty()) return nullptr;
    ImageSetSelector* s = GetImageSetSelector(attribute);
    if (!s) s = &selectors.emplace_back();
    s->attribute = attribute;
    s->value = value;
    if (!op.empty()) s->op = op;
    return s;
}

// The test runs one way: a set with A matches another with an equal A plus B, but not the reverse.
// A null `other` matches only a set without selectors.
bool ImageSet::HasSameImageSetSelector(const ImageSet* other) const {
    if (!other) return selectors.empty();
    for (const ImageSetSelector& s : selectors) {
        const ImageSetSelector* theirs = other->GetImageSetSelector(s.attribute);
        if (!theirs || !(*theirs == s)) return false;
    }
    return true;
}

void ImageSet::Copy(const ImageSet& from, bool withSelectors) {
    timeBased.Copy(from.timeBased);
    // The self-check matters because clear() would empty the source as well. Copied selectors are
    // newly built and so get new identifiers.
    if (!withSelectors || &from == this) return;
    selectors.clear();
    for (const ImageSetSelector& s : from.selectors) selectors.emplace_back().Copy(s);
}

}  // namespace korvia::protocols::NsHPWizardIS
