/*
 * Goes through the image store twice, first to count the files the index would take, then to hand
 * each one to the caller's add function, while the wait object shows progress and can stop the
 * walk. Both passes use the same Walk, so they look at the same folder levels and names.
 * CountFiles has to run before Rebuild, because the total it keeps in count_ gives Rebuild its
 * range and the second number of its title.
 */
#include "korvia/viewer/app/RebuildDatabase.h"

#include <filesystem>
#include <system_error>

#include "korvia/viewer/KorviaException.h"

namespace korvia::viewer::app {

namespace fs = std::filesystem;

namespace {

// The first number overwrites the first %d, so the second search finds the next one: "%d of %d"
// with 3 and 10 becomes "3 of 10".
std::string WithNumbers(std::string text, unsigned first, const unsigned* second = nullptr) {
    if (std::size_t at = text.find("%d"); at != std::string::npos) text.replace(at, 2, std::to_string(first));
    if (second)
        if (std::size_t at = text.find("%d"); at != std::string::npos) text.replace(at, 2, std::to_string(*second));
    return text;
}

// The entries of a folder; none when it cannot be searched.
template <class F>
void ForEachEntry(const fs::path& folder, RebuildWait& wait, bool& going, F&& f) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
        // The flag is shared by the nested levels: a refusal inside a series folder also ends the
        // study loop, and the wait object is not asked again.
        if (!going || !(going = wait.KeepGoing())) return;
        f(*it);
    }
}

}  // namespace

CRebuildDatabase::CRebuildDatabase(std::string storageDir, std::function<bool(const std::string&)> addFileToIndex)
    : storageDir_(std::move(storageDir)), add_(std::move(addFileToIndex)) {}

bool CRebuildDatabase::IsIndexedName(const std::string& path) {
    return path.size() >= 3 && path.compare(path.size() - 3, 3, "dcm") == 0;
}

void CRebuildDatabase::Walk(RebuildWait& wait, const std::function<void(const std::string&)>& file) {
    bool going = true;
    std::error_code ec;
    ForEachEntry(storageDir_, wait, going, [&](const fs::directory_entry& study) {
        if (!study.is_directory(ec)) return;
        ForEachEntry(study.path(), wait, going, [&](const fs::directory_entry& series) {
            if (!series.is_directory(ec)) return;
            ForEachEntry(series.path(), wait, going, [&](const fs::directory_entry& entry) {
                const std::string path = entry.path().string();
                // Reached only for entries exactly two folders below the root; files lying higher
                // or deeper are not visited.
                if (!entry.is_directory(ec) && IsIndexedName(path)) file(path);
            });
        });
    });
}

bool CRebuildDatabase::CountFiles(RebuildWait& wait) {
    wait.SetRange(0);
    wait.SetTitle(ViewerText(kTextSearchingTree));
    unsigned n = 0;
    Walk(wait, [&](const std::string&) {
        ++n;
        wait.SetRange(n);
        wait.SetTitle(WithNumbers(ViewerText(kTextFoundImages), n));
    });
    count_ = n;
    return true;
}

void CRebuildDatabase::Rebuild(RebuildWait& wait) {
    wait.SetRange(count_);
    wait.SetTitle(ViewerText(kTextRebuilding));
    unsigned n = 0;
    Walk(wait, [&](const std::string& path) {
        ++n;
        if (add_) add_(path);
        wait.SetPosition(n);
        wait.SetTitle(WithNumbers(ViewerText(kTextAddingImage), n, &count_));
    });
}

}  // namespace korvia::viewer::app
