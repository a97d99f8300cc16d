// What the template selection dialog shows and does, without its window: the tree of the index,
// the texts and preview of the chosen template, applying it to the image of the view's current
// tile (successive ones fanned out across the image) and rebuilding the index.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "korvia/viewer/templates/KorviaTemplate.h"

namespace korvia::viewer::templates {

struct TemplateTreeNode {
    std::string text;
    std::string path;  // leaves only: the full path of the file; empty for a leaf without one
    int depth = 0;     // 0 manufacturer .. 4 size
    std::vector<std::unique_ptr<TemplateTreeNode>> children;
};

// Text ids of the selection dialog.
inline constexpr unsigned kTextTemplateDamaged = 5032, kTextTemplateNotLoaded = 5033, kTextAskBuildIndex = 915,
                          kTextAskTemplateDefaults = 914, kTextTemplateSize = 5160;

class TemplateSelection {
public:
    // The information texts, in the dialog's order.
    enum Info { kManufacturer, kLocation, kName, kView, kSize, kDate, kVersion, kFile, kInfoCount };
    struct Target {
        CImage* image = nullptr;  // the image of the view's current tile
        std::vector<std::unique_ptr<TemplatePlacement>>* templates = nullptr;  // its attribute set's
        const TemplateDisplaySettings* settings = nullptr;
        std::function<void()> redrawNow;
    };
    struct Messages {
        std::function<void(const std::string& text, int icon)> show;  // icon 0x10 stop, 0x40 information
        std::function<bool(const std::string& text)> ask;               // yes / no
    };
    TemplateSelection(Target target, Messages messages, std::filesystem::path folder);

    // False (and an empty tree) when the index cannot be read.
    bool FillTree();
    const std::vector<std::unique_ptr<TemplateTreeNode>>& Roots() const { return roots_; }
    int TemplateCount() const { return count_; }

    void Select(const TemplateTreeNode* node);
    const std::string& InfoText(Info i) const { return info_[i]; }
    bool ApplyEnabled() const { return applyEnabled_; }
    bool PreviewValid() const { return previewValid_; }
    CTemplate* Preview() const { return preview_.get(); }
    // The preview frame's drawing: black, the outline fitted and centred, a red cross when invalid.
    void DrawPreview(CDC& dc, const RECT& frame) const;

    // Applies the selected template; false (after telling the user) when it cannot be loaded.
    bool Apply();
    bool AppliedAny() const { return appliedAny_; }
    // Asks, then builds the index and fills the tree again.
    void UpdateIndex();

private:
    void ClearInfo();
    Target target_;
    Messages messages_;
    std::filesystem::path folder_;
    std::vector<std::unique_ptr<TemplateTreeNode>> roots_;
    int count_ = 0;
    std::unique_ptr<CTemplate> preview_;
    std::string selectedPath_;
    bool previewValid_ = true, applyEnabled_ = false, appliedAny_ = false;
    int appliedCount_ = 0;
    std::string info_[kInfoCount];
};

}  // namespace korvia::viewer::templates
