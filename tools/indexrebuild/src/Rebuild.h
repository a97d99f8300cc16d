// IndexRebuild's rebuild of the study index from the image store:
// <Storage Dir>/<study>/<series>/<image>.dcm, three fixed levels.
#pragma once

#include <functional>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "korvia/studyindex/DatabaseUpdater.h"
#include "korvia/tools/ProgressBar.h"

namespace korvia::tools {

// A rebuild refused before it changed anything, with the text that tells the user why.
struct RebuildRefused : std::runtime_error {
    using std::runtime_error::runtime_error;
};

class CRebuild {
public:
    // `ask` puts the interactive question; null for a run without "-p". Writes with `index`, which
    // outlives the rebuild.
    CRebuild(studyindex::IndexContext& index, int applicationID, const std::string& connectionString,
             std::function<bool(const std::string&)> ask,
             std::function<std::unique_ptr<ProgressWindow>(CProgressBar&)> window = {});
    ~CRebuild();

    // The whole run. The new rows are written in one transaction that replaces the old rows only
    // once every image was walked, so a failure or a cancel leaves the old index as it was. An
    // embedded index is this station's alone and is emptied; a server's may be shared by other
    // stations, so only the rows of the studies in this station's store are replaced there.
    void Run();

    CProgressBar& Progress() { return *progress_; }
    int Total() const { return total_; }

private:
    enum class Walk { Counting, Adding };
    bool WalkStore(Walk kind);
    void AddImage(const std::string& path);

    int applicationID_;
    std::string storageDir_;
    std::function<bool(const std::string&)> ask_;
    std::unique_ptr<CProgressBar> progress_;
    std::unique_ptr<studyindex::DatabaseUpdater> updater_;
    std::vector<std::string> studies_;  // the study folders of the store
    int total_ = 0, running_ = 0;
};

// Whether a series folder entry is an image: its name ends in ".dcm" in any case.
bool IsImageName(const std::string& name);

}  // namespace korvia::tools
