// The headers of the studies the viewer has open: per study, one header per image made from its
// [Image] row, kept while the study has an owner. Thread-safe: one lock guards the maps, so a load
// on one thread and look-ups or owner changes on another never meet half-done; a header stays
// valid until its study's last owner goes, which the viewer does only after its loads returned.
#pragma once

#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "DSXLocalHeaderImpl.h"
#include "korvia/sitebase/Odbc.h"

namespace korvia::studyservices {
class CImageSet;
}

namespace korvia::dsxnet {

class StudyHeaderCache {
public:
    StudyHeaderCache() = default;
    ~StudyHeaderCache() = default;
    StudyHeaderCache(const StudyHeaderCache&) = delete;
    StudyHeaderCache& operator=(const StudyHeaderCache&) = delete;

    void AddStudyOwner(const std::string& studyUid, int owner);
    bool RemoveStudyOwner(const std::string& studyUid, int owner);
    // Adds the headers of the image, else the series, else the whole study that are not cached
    // yet; false when the study has no entry (no owner added it).
    bool LoadStudyHeaders(const std::string& studyUid, const std::string& seriesUid, const std::string& sopUid);
    DSXLocalHeaderImpl* FindHeader(const std::string& studyUid, const std::string& sopUid);
    // The study's headers in SOP Instance UID order: each caller walks its own copy.
    std::vector<DSXLocalHeaderImpl*> Headers(const std::string& studyUid);
    bool HasStudy(const std::string& studyUid);
    std::vector<int> Owners(const std::string& studyUid);
    void SetOwnerValues(int a, int b);

    static void Fill(DSXLocalHeaderImpl& header, const studyservices::CImageSet& row);

private:
    struct Entry {
        std::string studyUid;
        std::map<std::string, std::unique_ptr<DSXLocalHeaderImpl>> headers;
        std::vector<int> owners;
    };
    std::recursive_mutex lock_;
    std::map<std::string, Entry> studies_;
    int ownerValueA_ = 0;
    int ownerValueB_ = 0;
};

// The images of a series in the study index; -1 for an empty series UID, 0 when unreadable.
int CountIndexImages(const std::string& seriesUid);

// A condition "<column> = ?" with its value, joined to `filter` with AND.
void AddCondition(std::string& filter, std::vector<sitebase::odbc::Value>& parameters, const std::string& column,
                  const std::string& value);

}  // namespace korvia::dsxnet
