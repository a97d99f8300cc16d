/*
 * Copies marked images out as numbered files and works out names for exported pictures.
 * SaveMarkedFiles walks the items in order and reports to the host as it goes; it stops at the
 * first copy that fails or at a refused overwrite, and its result still lists what was written
 * before. ExportNamer hands out one path per call and remembers between calls whether the user
 * accepted automatic naming. The message helpers fill the viewer's text table through FillText.
 */
#include "korvia/viewer/app/ImageOutput.h"

#include <filesystem>
#include <set>
#include <system_error>
#include <utility>

#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/app/AutomationSearch.h"

namespace korvia::viewer::app {

namespace fs = std::filesystem;

namespace {

// Each "%s" of a table text in turn takes the next value (a value's own '%' stays as it is).
std::string FillText(const std::string& text, const std::vector<std::string>& values) {
    std::string out;
    std::size_t next = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 1 < text.size() && text[i + 1] == 's') {
            // A "%s" left without a value vanishes from the text, and values beyond the last "%s"
            // are ignored.
            if (next < values.size()) out += values[next++];
            ++i;
        } else {
            out += text[i];
        }
    }
    return out;
}

// One file per multi-frame object of these modalities.
bool OneFilePerObject(const std::string& modality) {
    return modality == "US" || modality == "NM" || modality == "XA" || modality == "FL";
}

// Adds the owner's write permission and leaves the others alone. A failure lands in ec and is
// dropped, so a file that stays read-only shows up at the next write to it.
void DropReadOnly(const fs::path& file) {
    std::error_code ec;
    fs::permissions(file, fs::perms::owner_write, fs::perm_options::add, ec);
}

}  // namespace

std::string StoredFileLocation(const std::string& storageDir, const std::string& studyUID,
                               const std::string& seriesUID, const std::string& sopUID) {
    if (storageDir.empty() || !IsPlainUid(studyUID) || !IsPlainUid(seriesUID) || !IsPlainUid(sopUID)) return {};
    const fs::path file = fs::path(storageDir) / studyUID / seriesUID / (sopUID + ".dcm");
    // With an error code the check does not throw: an unreadable or absent path counts as no file.
    std::error_code ec;
    return fs::is_regular_file(file, ec) ? file.string() : std::string();
}

// Counts marks alone. SaveMarkedFiles can write fewer files, since it passes over items without a
// header or source and further frames of an object already taken.
int CountMarked(const std::vector<SaveItem>& items) {
    int n = 0;
    for (const SaveItem& item : items) n += item.marked ? 1 : 0;
    return n;
}

SaveResult SaveMarkedFiles(const std::vector<SaveItem>& items, const std::string& base, SaveHost& host) {
    SaveResult result;
    // Both flags last for the whole run: an image without a source file is reported once, and one
    // yes to overwriting covers all later files.
    bool toldUnavailable = false, overwrite = false;
    int counter = 0;
    std::set<std::pair<int, std::string>> objectsSaved;  // (display state, file)
    for (std::size_t i = 0; i < items.size(); ++i) {
        const SaveItem& item = items[i];
        // only a marked image is told about: the message names it as chosen
        if (!item.hasHeader || !item.marked) continue;
        if (item.source.empty()) {
            if (!toldUnavailable) host.Inform(FillText(ViewerText(kTextCannotSaveImage), {item.label}));
            toldUnavailable = true;
            continue;
        }
        // A marked frame stands for its whole object: the object's first marked frame copies it.
        if (OneFilePerObject(item.modality) && !objectsSaved.insert({item.visit, item.source}).second) continue;
        host.Saving(i);
        // The number comes from counter, not from i, so skipped items leave no gaps: base
        // "/out/img" gives "/out/img_0.dcm", then "/out/img_1.dcm".
        const std::string destination = base + "_" + std::to_string(counter) + ".dcm";
        host.Progress(WritingFileText(destination), counter);
        std::error_code ec;
        // Until the user has agreed, the copy refuses an existing destination. That refusal,
        // together with the file being there, is what leads to the question below.
        bool copied = fs::copy_file(item.source, destination, overwrite ? fs::copy_options::overwrite_existing
                                                                        : fs::copy_options::none, ec);
        if (!copied && !overwrite && fs::exists(destination)) {
            if (!host.AskYesNo(kAskOverwriteAll)) {
                result.stopped = true;
                return result;
            }
            overwrite = true;
            // The file in the way may be read-only, which could make the second copy fail too.
            DropReadOnly(destination);
            copied = fs::copy_file(item.source, destination, fs::copy_options::overwrite_existing, ec);
        }
        if (!copied) {
            // A copy that failed for another reason than a file in the way is no question of overwriting.
            host.Error(kSaveFileError);
            result.stopped = true;
            return result;
        }
        // A copy can take over the source's read-only state; without this a later run could not
        // overwrite it.
        DropReadOnly(destination);
        result.written.push_back(destination);
        // Advances after a successful copy, so it also equals the number of files written.
        ++counter;
    }
    return result;
}

// Filter indexes count from 1. An index outside the table gives "", which ExportNamer::Next takes
// as leave the typed ending alone.
std::string ExportExtension(int filterIndex) {
    switch (filterIndex) {
    case 1: return ".jpg";
    case 2: return ".bmp";
    case 3: return ".tif";
    default: return "";
    }
}

// Matches the exact lower-case endings that ExportExtension returns; 0 means no known format.
int ExportFormat(const std::string& extension) {
    if (extension == ".jpg") return 1;
    if (extension == ".bmp") return 2;
    if (extension == ".tif") return 3;
    return 0;
}

// The first call asks for a path and, with more than one marked image, whether to name the rest
// automatically. After a yes, this and later calls take their names from names_; after a no, each
// call asks for a path again. An empty result means the user cancelled.
std::optional<std::string> ExportNamer::Next() {
    if (first_ || !automatic_) {
        std::optional<ExportChoice> choice = host_.AskPath();
        // Leaves first_ untouched, so a call after a cancelled first dialog starts over, including
        // the question about automatic naming.
        if (!choice) return std::nullopt;
        extension_ = ExportExtension(choice->filterIndex);
        // The chosen type decides the file's ending, whatever ending was typed.
        fs::path path(choice->path);
        // With filter 1, "scan.png" becomes "scan.jpg". The comparison is case-sensitive, so
        // "scan.JPG" is also rewritten to "scan.jpg".
        if (!extension_.empty() && path.extension() != extension_) path.replace_extension(extension_);
        names_.Init(path.string(), extension_);
        if (first_ && marked_ > 1) {
            fs::path stem = path;
            stem.replace_extension();
            automatic_ = host_.AskAutoNaming(stem.string(), extension_);
        }
        const bool wasFirst = first_;
        first_ = false;
        // A path typed by hand is returned as it is. When automatic naming has just been accepted,
        // control falls through so that the first file is named by names_ as well.
        if (!automatic_ || !wasFirst) return path.string();
    }
    return names_.Next(true, [this](const std::string& taken) { host_.NameTaken(taken); });
}

std::string AutoNamingQuestion(const std::string& prefix, const std::string& extension) {
    // The values alternate, so the table text can show up to three sample names, each made of a
    // prefix and an extension.
    return FillText(ViewerText(kTextAskAutoNaming), {prefix, extension, prefix, extension, prefix, extension});
}

std::string NameTakenText(const std::string& name) { return FillText(ViewerText(kTextNameTaken), {name}); }
std::string WritingFileText(const std::string& name) { return FillText(ViewerText(kTextWritingFile), {name}); }

}  // namespace korvia::viewer::app
