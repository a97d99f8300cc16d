// The index of the installed templates, "template.idx" in the template folder: a tree of
// manufacturer, location, name, view and size with the relative file path of each size, built
// on request by reading the head of every template file below the folder.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <ostream>
#include <string>
#include <vector>

namespace korvia::viewer::templates {

class CListTree {
public:
    CListTree(std::string key, std::string value) : key(std::move(key)), value(std::move(value)) {}

    // The first child with exactly this key and value.
    CListTree* FindChild(const std::string& key, const std::string& value) const;
    // Inserted before the first child whose value is greater ignoring case.
    CListTree* AddChild(const std::string& key, const std::string& value);
    // Depth first, each node's key and value on lines indented by its depth (CR LF).
    void Write(std::ostream& out, const std::string& indent) const;

    std::string key, value;
    std::vector<std::unique_ptr<CListTree>> children;
};

// Every file below `folder` whose name ends in "kvt" (any case), in listing order.
void CollectTemplateFiles(const std::filesystem::path& folder, std::vector<std::filesystem::path>& files, bool recursive);

// What the build shows while it runs: the file count, then each file before it is read.
struct IndexProgress {
    std::function<void(int total)> begin;
    std::function<void(int current, int total)> step;
};

// Writes the index of the templates below `folder` to `indexPath`. False when the index cannot be
// created, or when no template folder is set (nothing is walked then).
bool BuildTemplateIndex(const std::filesystem::path& indexPath, const std::filesystem::path& folder,
                        const IndexProgress& progress = {});

// An index line trimmed at both ends.
std::string TrimIndexLine(const std::string& line);
// The file a relative index or database path names inside `folder`; empty when it is absolute,
// climbs out of the folder, or no folder is set. Backslashes count as separators.
std::filesystem::path FileInFolder(const std::filesystem::path& folder, const std::string& relative);

}  // namespace korvia::viewer::templates
