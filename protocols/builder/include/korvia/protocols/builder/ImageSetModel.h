// The builder's model of a protocol's image sets: the selectors that choose a study's images and
// the time-based image set that names which study in time. Plain value classes, shared by the
// builder's pages and by the viewer when it captures its layout. User-interface thread only.
#pragma once

#include <list>
#include <string>

namespace korvia::protocols::NsHPWizardIS {

enum LevelType : int { kPlainItem = 0, kTimeBasedImageSet = 1, kImageSetSelector = 2, kImageSet = 3 };

// Every constructed item takes the next identifier of one counter (the first item gets 1).
class ISBasicItem {
public:
    ISBasicItem();
    LevelType GetType() const { return type; }
    unsigned GetId() const { return identifier; }

    unsigned identifier;
    LevelType type;

protected:
    explicit ISBasicItem(LevelType kind);
};

class TimeBasedImageSet : public ISBasicItem {
public:
    TimeBasedImageSet();
    bool operator==(const TimeBasedImageSet& other) const { return number == other.number; }
    // The content only; this item keeps its identifier and type.
    void Copy(const TimeBasedImageSet& from);

    unsigned number = 0;  // 0: a blank image set
    std::string category = "ABSTRACT_PRIOR";
    std::string abstractPriorValue;
    std::string label;
};

class ImageSetSelector : public ISBasicItem {
public:
    ImageSetSelector();
    // The six content fields (identifier and type are not compared).
    bool operator==(const ImageSetSelector& other) const;
    void Copy(const ImageSetSelector& from);

    std::string usageFlag = "NO_MATCH";
    std::string attribute;
    std::string value;
    int valueNumber = 0;
    std::string op;
    std::string separator;
};

class ImageSet : public ISBasicItem {
public:
    ImageSet();

    // Both compare the image-set numbers only.
    bool operator==(const ImageSet& other) const { return GetImageSetNumber() == other.GetImageSetNumber(); }
    bool operator<(const ImageSet& other) const { return GetImageSetNumber() < other.GetImageSetNumber(); }

    unsigned GetImageSetNumber() const { return timeBased.number; }
    void SetImageSetNumber(unsigned number) { timeBased.number = number; }
    bool IsPrimaryImageSet() const { return kind == 1; }
    bool IsBlankImageSet() const { return timeBased.number == 0; }

    // The first selector of that attribute (case-sensitive), or null. Stays valid while the set is
    // neither destroyed nor reassigned.
    ImageSetSelector* GetImageSetSelector(const std::string& attribute);
    const ImageSetSelector* GetImageSetSelector(const std::string& attribute) const;
    std::string GetAttibuteValue(const std::string& attribute) const;
    std::string GetModality() const { return GetAttibuteValue("Modality"); }
    std::string GetStudyDescription() const { return GetAttibuteValue("StudyDescription"); }

    // Sets (or appends) the selector of the attribute; an empty `op` keeps the selector's
    // operator. Null, and nothing changed, for an empty attribute.
    ImageSetSelector* SetImageSetSelector(const std::string& attribute, const std::string& value, const std::string& op);
    // Every selector of this set is found, equal, in `other` (one-sided: a set without selectors
    // matches every set).
    bool HasSameImageSetSelector(const ImageSet* other) const;
    // The time-based content, and with `withSelectors` copies of the selectors (new identifiers).
    // Kind and identifiers stay.
    void Copy(const ImageSet& from, bool withSelectors);

    int kind = 0;  // 1: the primary image set
    TimeBasedImageSet timeBased;
    std::list<ImageSetSelector> selectors;
};

}  // namespace korvia::protocols::NsHPWizardIS
