// The measurement templates placed on one image, kept in the study index's Template and
// TemplateAttachment tables: read when the image is first drawn, written back whenever the
// attribute set stores them. SQL uses bound parameters only; template files are only opened
// inside the template folder. One store belongs to the user-interface thread.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace korvia::sitebase {
class CDatabase;
}

namespace korvia::viewer {

// What the store keeps of a measurement template (the tools' template object stands behind it).
struct TemplatePlacement {
    struct Attachment {
        std::string point;                   // this template's point
        TemplatePlacement* other = nullptr;  // not owned
        std::string otherPoint;
    };
    int index = -1;  // database row, -1 = never stored
    std::string sopInstanceUID, seriesInstanceUID, studyInstanceUID;
    std::string filePath;
    double offsetX = 0, offsetY = 0, angle = 0, rotateAxisX = 0, rotateAxisY = 0;
    bool flippedHorz = false, flippedVert = false, locked = false, labelled = false;
    double labelX = 0, labelY = 0;
    double pixelSpacingColumn = 0, pixelSpacingRow = 0;
    int checkSum = 0;
    std::vector<Attachment> attachments;  // in the template's point order
    // How the image draws it (not stored).
    bool selected = false;
    int drawMode = 13;  // 7 exclusive-or, 13 copy
    int lineWidth = 1;

    void Attach(TemplatePlacement& other, const std::string& ownPoint, const std::string& otherPoint);

    TemplatePlacement() = default;
    TemplatePlacement(const TemplatePlacement&) = default;
    TemplatePlacement& operator=(const TemplatePlacement&) = default;
    virtual ~TemplatePlacement() = default;
    // A copy for another attribute set (the tools' template object comes along).
    virtual std::unique_ptr<TemplatePlacement> Clone() const { return std::make_unique<TemplatePlacement>(*this); }
};

struct DeletedTemplateInfo {
    std::string sopInstanceUID, seriesInstanceUID, studyInstanceUID;
    int index = -1;
};

// The main frame's list of template rows shown somewhere, so one row is never loaded twice.
using TemplateIndexesInUse = std::set<int>;

class CTemplateStore {
public:
    // Reads a template file for the placement (which holds its stored values); false when it
    // cannot. `computedCheckSum` equals the stored checkSum when the file is as it was placed.
    using FileLoader = std::function<bool(const std::filesystem::path& file, TemplatePlacement& into, int& computedCheckSum)>;
    // A message for the user: its text-table number, the text, the icon (0, 0x10 error, 0x30 warning).
    using Messenger = std::function<void(int id, const std::string& text, int icon)>;

    CTemplateStore(sitebase::CDatabase& database, std::filesystem::path templateDir, TemplateIndexesInUse& inUse,
                   FileLoader loader, Messenger messenger);
    // The folder asked of `templateDir` only once a template file is looked for: most images
    // have no template, and the settings' folder is read from disc.
    CTemplateStore(sitebase::CDatabase& database, std::function<std::filesystem::path()> templateDir,
                   TemplateIndexesInUse& inUse, FileLoader loader, Messenger messenger);

    // The templates of the image, appended to `templates`. The image's spacing may be set to the
    // templates' calibration.
    void LoadTemplates(const std::string& sop, const std::string& series, const std::string& study,
                       double* columnSpacing, double* rowSpacing,
                       std::vector<std::unique_ptr<TemplatePlacement>>& templates);
    // Writes the placements and their attachments, and removes the rows of deleted templates.
    // Safe to call again: stored templates are updated, not added twice.
    void SaveTemplates(std::vector<std::unique_ptr<TemplatePlacement>>& templates,
                       std::vector<DeletedTemplateInfo>& deleted);

    // The file of a stored name, or empty when it would lie outside the template folder.
    std::filesystem::path ResolveTemplatePath(const std::string& storedName) const;
    // The name stored for a file: relative to the template folder when it lies below it.
    std::string StoredName(const std::string& filePath) const;

    // "Template Dir" of the settings, without trailing separators.
    static std::filesystem::path SettingsTemplateDir();

private:
    const std::filesystem::path& Dir() const;
    sitebase::CDatabase& db_;
    mutable std::filesystem::path dir_;
    mutable std::function<std::filesystem::path()> dirSource_;  // null once asked
    TemplateIndexesInUse& inUse_;
    FileLoader loader_;
    Messenger message_;
};

// The annotation an image comment carries: "(x,y)text" anchors the text at image pixel (x, y).
// False (nothing set) when the comment has another shape.
bool ParseCommentAnnotation(const std::string& comment, int& x, int& y, std::string& text);

}  // namespace korvia::viewer
