// Study-root records: per patient, the records of the patient's studies known to the data
// sources; the menu numbering of related-study records; unique and date-ordered lists.
#pragma once

#include <list>
#include <map>
#include <string>
#include <vector>

#include "korvia/dsx/DSXRecords.h"

namespace korvia::viewer {

class CStudyRootTagsCollection {
public:
    ~CStudyRootTagsCollection() { Clear(); }

    int GetNumberStudies() const { return static_cast<int>(uids_.size()); }
    std::string GetStudyInstanceUID(int i) const;
    int GetNumberSRTs(int i) const;
    StudyRootTags GetSRT(const std::string& studyUID, int j) const;
    StudyRootTags GetSRT(int i, int j) const;

    void Add(const StudyRootTags& record);
    void Remove(const std::string& studyUID);
    void Set(const std::vector<StudyRootTags>& records);
    void Clear();

private:
    std::map<std::string, std::vector<StudyRootTags>> records_;
    std::vector<std::string> uids_;  // in the order first added
};

class SRTResourceManager {
public:
    static constexpr int kFirstID = 261;
    static constexpr int kLastID = 311;

    int GetNextID() const { return kFirstID + static_cast<int>(records_.size()); }
    bool IsOverLimit() const { return GetNextID() > kLastID; }
    void Add(const StudyRootTags& record);
    StudyRootTags GetSRT(int id) const;

private:
    std::vector<StudyRootTags> records_;
};

// Appends a copy unless a record with the same device, source and study UID is there.
void AddUniqueSRT(std::vector<StudyRootTags>& list, const StudyRootTags& record);
// True when a is later than b; records with unusable dates or times go last.
bool CompareStudyRootTagsByDate(const StudyRootTags& a, const StudyRootTags& b);
void SortStudyRootTagsByDate(std::vector<StudyRootTags>& list);
void SortStudyRootTagsByModality(std::vector<StudyRootTags>& list);

}  // namespace korvia::viewer
