// The start-up rebuild: every "dcm" file of the image store's study and series folders entered
// in the study index again, one by one, after a pass that counts them. Nothing is removed from
// the index. Both passes show their progress and stop when the user cancels.
#pragma once

#include <functional>
#include <string>

namespace korvia::viewer::app {

// The wait dialog as the walk sees it.
class RebuildWait {
public:
    virtual ~RebuildWait() = default;
    virtual void SetRange(unsigned upper) = 0;
    virtual void SetPosition(unsigned position) = 0;
    virtual void SetTitle(const std::string& title) = 0;
    // Lets the user interface run; false once the user cancelled.
    virtual bool KeepGoing() = 0;
};

// Texts of the viewer's table.
enum RebuildTexts : unsigned {
    kTextSearchingTree = 5093,
    kTextRebuilding = 5095,
    kTextAddingImage = 5096,
    kTextFoundImages = 5097,
    kTextWorking = 5099,
};

class CRebuildDatabase {
public:
    // `addFileToIndex` enters one file; its outcome is not looked at.
    CRebuildDatabase(std::string storageDir, std::function<bool(const std::string& path)> addFileToIndex);

    // The counting pass; true.
    bool CountFiles(RebuildWait& wait);
    // The indexing pass over the same tree.
    void Rebuild(RebuildWait& wait);
    unsigned FileCount() const { return count_; }

    // Whether the walk takes the file: its path ends in "dcm", that case only.
    static bool IsIndexedName(const std::string& path);

private:
    // Storage folder, study folders, series folders, their files; false once cancelled.
    void Walk(RebuildWait& wait, const std::function<void(const std::string&)>& file);

    std::string storageDir_;
    std::function<bool(const std::string&)> add_;
    unsigned count_ = 0;
};

}  // namespace korvia::viewer::app
