/*
 * Builds the text index of a template folder and resolves the paths read back from such an index.
 * BuildTemplateIndex collects the files under the folder, reads the heading lines of each and
 * hangs its relative path in a CListTree below manufacturer, location, name, view and size. The
 * finished tree is written as pairs of key and value lines. FileInFolder goes the other way, from
 * a relative path to a canonical one inside the folder, and answers an empty path when it refuses.
 */
#include "korvia/viewer/templates/TemplateIndex.h"

#include <algorithm>
#include <cctype>
#include <fstream>

namespace korvia::viewer::templates {

namespace fs = std::filesystem;

namespace {

// The cast to unsigned char is needed because tolower is undefined for negative char values other
// than EOF.
std::string Lower(std::string s) {
    std::transform(s.begin(), s.end(), s.begin(), [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
    return s;
}

}  // namespace

std::string TrimIndexLine(const std::string& s) {
    const auto first = s.find_first_not_of(" \t\r\n\v\f");
    if (first == std::string::npos) return {};
    const auto last = s.find_last_not_of(" \t\r\n\v\f");
    return s.substr(first, last - first + 1);
}

fs::path FileInFolder(const fs::path& folder, const std::string& relative) {
    if (folder.empty()) return {};
    std::string name = TrimIndexLine(relative);
    std::replace(name.begin(), name.end(), '\\', '/');
    if (name.empty() || fs::path(name).is_absolute()) return {};
    // Normalizing folds "Hip/../../outside.kvt" into "../outside.kvt", so looking at the first
    // component is enough to catch a climb out of the folder.
    const fs::path rel = fs::path(name).lexically_normal();
    if (rel.empty() || *rel.begin() == "..") return {};
    std::error_code ec;
    const fs::path root = fs::weakly_canonical(folder, ec);
    if (ec) return {};
    // weakly_canonical accepts a tail that does not exist, so a non-empty result does not prove
    // that the file is there.
    const fs::path file = fs::weakly_canonical(root / rel, ec);
    if (ec) return {};
    // a link inside the folder must not lead out of it either
    const auto [r, f] = std::mismatch(root.begin(), root.end(), file.begin(), file.end());
    // The comparison goes by whole components: a root ending in "templates" is not matched by a
    // sibling "templates2".
    if (r != root.end()) return {};
    return file;
}

CListTree* CListTree::FindChild(const std::string& k, const std::string& v) const {
    for (const auto& c : children)
        if (c->key == k && c->value == v) return c.get();
    return nullptr;
}

CListTree* CListTree::AddChild(const std::string& k, const std::string& v) {
    const std::string lower = Lower(v);
    // Inserts before the first greater child, so equal values keep their order of arrival. The
    // order is that of text: 10, 12, 8.
    auto at = std::find_if(children.begin(), children.end(), [&](const auto& c) { return Lower(c->value) > lower; });
    return children.insert(at, std::make_unique<CListTree>(k, v))->get();
}

void CListTree::Write(std::ostream& out, const std::string& indent) const {
    out << indent << key << "\r\n" << indent << value << "\r\n";
    for (const auto& c : children) c->Write(out, indent + " ");
}

void CollectTemplateFiles(const fs::path& folder, std::vector<fs::path>& files, bool recursive) {
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        const fs::path& entry = it->path();
        std::error_code kind;
        if (it->is_directory(kind)) {
            if (recursive) CollectTemplateFiles(entry, files, recursive);
            continue;
        }
        const std::string name = Lower(entry.filename().string());
        // Tests the last three characters, not the extension, so "s8.txtkvt" is taken as well.
        if (name.size() >= 3 && name.compare(name.size() - 3, 3, "kvt") == 0) files.push_back(entry);
    }
}

bool BuildTemplateIndex(const fs::path& indexPath, const fs::path& folder, const IndexProgress& progress) {
    // Without a folder the walk would start at the root of the file system.
    if (folder.empty() || indexPath.empty()) return false;
    std::ofstream out(indexPath, std::ios::binary | std::ios::trunc);
    if (!out) return false;
    std::vector<fs::path> files;
    CollectTemplateFiles(folder, files, true);
    const int n = static_cast<int>(files.size());
    if (progress.begin) progress.begin(n);
    CListTree root("ROOT", "Root");
    const std::size_t folderLength = folder.string().size();
    for (int i = 0; i < n; ++i) {
        if (progress.step) progress.step(i + 1, n);
        std::ifstream in(files[static_cast<std::size_t>(i)], std::ios::binary);
        if (!in) continue;
        CListTree *manufacturer = nullptr, *location = nullptr, *name = nullptr, *view = nullptr;
        // Reads the line after a keyword as its value and returns the matching child, made if
        // needed. At the end of the file it returns null.
        auto level = [&](CListTree* parent, const char* key) -> CListTree* {
            std::string value;
            if (!std::getline(in, value)) return nullptr;
            value = TrimIndexLine(value);
            CListTree* found = parent->FindChild(key, value);
            return found ? found : parent->AddChild(key, value);
        };
        for (std::string line; std::getline(in, line);) {
            line = TrimIndexLine(line);
            // A keyword counts only once its parent level is set; a NAME ahead of any LOCATION is
            // passed over.
            if (line == "MANUFACTURER") manufacturer = level(&root, "MANUFACTURER");
            else if (line == "LOCATION" && manufacturer) location = level(manufacturer, "LOCATION");
            else if (line == "NAME" && location) name = level(location, "NAME");
            else if (line == "VIEW" && name) view = level(name, "VIEW");
            else if (line == "SIZE" && view) {
                CListTree* size = level(view, "SIZE");
                if (!size) break;
                const std::string full = files[static_cast<std::size_t>(i)].string();
                // The extra 1 skips the separator: folder "/t" and file "/t/Hip/a.kvt" give
                // "Hip/a.kvt".
                const std::string relative = full.size() > folderLength + 1 ? full.substr(folderLength + 1) : full;
                if (!size->FindChild("FILE", relative)) size->AddChild("FILE", relative);
                // The first usable SIZE ends the reading, so a file gets at most one entry.
                break;
            }
        }
    }
    root.Write(out, "");
    return static_cast<bool>(out.flush());
}

}  // namespace korvia::viewer::templates
