/*
 * Lets a user browse the template index, preview one template and place it on an image. FillTree
 * turns template.idx into a tree whose leaves carry resolved file paths. Select loads a leaf's
 * file into the preview and enables Apply only if it loads and its checksums agree. Apply then
 * loads the selected path again into a new template and hands that to the target's list.
 * UpdateIndex rebuilds the index file and refills the tree from it.
 */
#include "korvia/viewer/templates/TemplateSelection.h"

#include <cstdio>
#include <fstream>

#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/Image.h"
#include "korvia/viewer/templates/TemplateIndex.h"

namespace korvia::viewer::templates {

namespace fs = std::filesystem;

namespace {

constexpr int kStop = 0x10, kInformation = 0x40;

// Only the first "%s" is replaced: "Cannot load %s." with "a.kvt" gives "Cannot load a.kvt.".
// Without a "%s" the value follows after a space.
std::string Formatted(const std::string& format, const std::string& value) {
    const auto at = format.find("%s");
    return at == std::string::npos ? format + " " + value : format.substr(0, at) + value + format.substr(at + 2);
}

}  // namespace

TemplateSelection::TemplateSelection(Target target, Messages messages, fs::path folder)
    : target_(std::move(target)), messages_(std::move(messages)), folder_(std::move(folder)) {}

void TemplateSelection::ClearInfo() {
    for (std::string& s : info_) s.clear();
}

bool TemplateSelection::FillTree() {
    // Clearing destroys the old nodes, so node pointers taken before this call are no longer
    // valid. It comes first, so a failed call leaves an empty tree.
    roots_.clear();
    count_ = 0;
    if (folder_.empty()) return false;
    std::ifstream in(folder_ / "template.idx", std::ios::binary);
    if (!in) return false;
    TemplateTreeNode *manufacturer = nullptr, *location = nullptr, *name = nullptr, *view = nullptr;
    std::string size;
    // The returned pointer survives later additions, since the vector moves the unique_ptrs and
    // not the nodes.
    auto add = [](std::vector<std::unique_ptr<TemplateTreeNode>>& to, std::string text, int depth) {
        auto node = std::make_unique<TemplateTreeNode>();
        node->text = std::move(text);
        node->depth = depth;
        to.push_back(std::move(node));
        return to.back().get();
    };
    // Takes the line after a keyword as its value; at the end of the file the value is empty.
    auto next = [&] {
        std::string value;
        std::getline(in, value);
        return TrimIndexLine(value);
    };
    for (std::string line; std::getline(in, line);) {
        line = TrimIndexLine(line);
        // A new entry clears the levels below it, so that a later line cannot attach to a branch
        // of the previous manufacturer.
        if (line == "MANUFACTURER") manufacturer = add(roots_, next(), 0), location = name = view = nullptr;
        else if (line == "LOCATION" && manufacturer) location = add(manufacturer->children, next(), 1), name = view = nullptr;
        else if (line == "NAME" && location) name = add(location->children, next(), 2), view = nullptr;
        else if (line == "VIEW" && name) view = add(name->children, next(), 3);
        else if (line == "SIZE") size = next();
        else if (line == "FILE" && view) {
            // SIZE makes no node of its own; its text becomes the label of each FILE leaf that
            // follows. Two files of size 12 give two leaves "12".
            TemplateTreeNode* leaf = add(view->children, size, 4);
            // an entry that leads out of the template folder gets no file
            const fs::path file = FileInFolder(folder_, next());
            leaf->path = file.string();
            ++count_;
        }
    }
    return true;
}

// Everything is reset first, so each early return leaves Apply disabled and no path selected. Null
// and the branch nodes, of depth 0 to 3, show an empty but valid preview.
void TemplateSelection::Select(const TemplateTreeNode* node) {
    preview_.reset();
    selectedPath_.clear();
    ClearInfo();
    applyEnabled_ = false;
    previewValid_ = true;
    if (!node) return;
    if (node->depth < 4) return;
    if (node->path.empty()) {
        previewValid_ = false;
        info_[kView] = "No file has been associated this template.";
        return;
    }
    preview_ = std::make_unique<CTemplate>();
    if (!preview_->Load(node->path)) {
        preview_.reset();
        previewValid_ = false;
        info_[kView] = "Unable to open the template file.";
        info_[kFile] = node->path;
        return;
    }
    // The damaged template stays in preview_, so DrawPreview still draws it, with the red cross on
    // top.
    if (!preview_->ChecksumsAgree()) {
        previewValid_ = false;
        info_[kView] = ViewerText(kTextTemplateDamaged);
        info_[kFile] = node->path;
        return;
    }
    selectedPath_ = node->path;
    const CTemplate& t = *preview_;
    info_[kManufacturer] = t.manufacturer, info_[kLocation] = t.location, info_[kName] = t.name, info_[kView] = t.view;
    info_[kSize] = t.size, info_[kDate] = t.date, info_[kVersion] = t.version, info_[kFile] = node->path;
    applyEnabled_ = true;
}

void TemplateSelection::DrawPreview(CDC& dc, const RECT& frame) const {
    dc.FillSolidRect(frame, 0);
    const RECT old = dc.GetClipBox();
    dc.SetClip(&frame);
    if (preview_ && preview_->width > 0 && preview_->height > 0) {
        // The template is fitted by its aspect ratio and centred: 100 x 50 in a 200 x 200 frame
        // gives r = 2 and h = 100, so it starts 50 below the top.
        const double r = preview_->width / preview_->height;
        RECT to = frame;
        if (r > 1) {
            const int h = static_cast<int>(frame.Width() / r);
            to.top = frame.top + (frame.Height() - h) / 2, to.bottom = to.top + h;
        } else if (r < 1) {
            const int w = static_cast<int>(r * frame.Height());
            to.left = frame.left + (frame.Width() - w) / 2, to.right = to.left + w;
        }
        preview_->DrawPreview(dc, to);
    }
    if (!previewValid_) {
        const CDC::Pen red{RGBColour(255, 0, 0), 7, false};
        dc.Line(frame.left, frame.top, frame.right, frame.bottom, red);
        dc.Line(frame.left, frame.bottom, frame.right, frame.top, red);
    }
    // Puts back the clip box read on entry, so later drawing is not cut to the preview frame.
    dc.SetClip(&old);
}

bool TemplateSelection::Apply() {
    if (!applyEnabled_ || selectedPath_.empty() || !target_.image || !target_.templates) return false;
    CImage& image = *target_.image;
    // The file is read afresh, not taken from the preview, and may have changed since Select;
    // hence both checks are made again.
    auto t = std::make_unique<CKorviaTemplate>(&image, image.sopInstanceUID, image.seriesInstanceUID,
                                               image.studyInstanceUID, target_.settings);
    if (!t->Load(selectedPath_)) {
        if (messages_.show) messages_.show(Formatted(ViewerText(kTextTemplateNotLoaded), selectedPath_), kStop);
        return false;
    }
    if (!t->ChecksumsAgree()) {
        if (messages_.show) messages_.show(ViewerText(kTextTemplateDamaged), kStop);
        return false;
    }
    // successive templates fan out from five steps left to five steps right of the centre
    t->MoveBy(image.columns * 0.05 * ((appliedCount_ % 11) - 5), 0);
    // The target's list owns the template from here on, and the redraw below already finds it
    // there.
    target_.templates->push_back(std::make_unique<PlacedTemplate>(std::move(t)));
    if (target_.redrawNow) target_.redrawNow();
    // Counts only templates that were placed, so a failed load uses up no step. At 1000 columns, a
    // count of 0 shifts by -250, 5 by 0, 10 by 250, and 11 starts again at -250.
    ++appliedCount_;
    appliedAny_ = true;
    return true;
}

void TemplateSelection::UpdateIndex() {
    // Without an ask callback the index is built unasked; a refusal leaves the index and the tree
    // as they are.
    if (messages_.ask && !messages_.ask(ViewerText(kTextAskBuildIndex))) return;
    if (!folder_.empty() && BuildTemplateIndex(folder_ / "template.idx", folder_)) {
        FillTree();
        if (messages_.show) messages_.show("Template index created successfully.", kInformation);
    } else if (messages_.show) {
        messages_.show("Failed to create template index.  You may not have the necessary user permissions required to "
                       "perform this action.  Please contact your network administrator for assistance.",
                       kStop);
    }
}

}  // namespace korvia::viewer::templates
