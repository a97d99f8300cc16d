/*
 * Builds the table of texts and serves lookups from it by id. The built-in texts go in first, then
 * the language id from the key store selects a file under the share folder, and that file's
 * entries overwrite the built-in ones with the same id. A language without a file therefore still
 * gets a full table. Get keeps one shared result, while Choose builds a fresh one on each call.
 */
#include "ModuleResources.h"

#include <filesystem>
#include <fstream>
#include <sstream>

#include "korvia/platform/DataRoot.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/platform/TextResources.h"

namespace korvia::render3d {

namespace {

// The base build's own texts.
const std::map<unsigned, std::string>& BuiltIn() {
    static const std::map<unsigned, std::string> texts = {
        {kTextModality, "CT"},
        {kTextEmptyName, "预置的名称不能是空的."},
        {kTextDeletePreset, "删除当前的预置?"},
        {kTextOverwritePreset, "覆盖旧的预置?"},
        {kTextLoadingVolume, "Loading volume data..."},
        {kTextRebuildingVolume, "Rebuilding volume..."},
        {kTextNameCaption, "编辑对话框"},
        {kTextNameLabel, "不透明名称"},
        {kTextOk, "确定"},
        {kTextCancel, "取消"},
        {kTextColorCaption, "色彩/不透明设置"},
        {kTextGrayCaption, "Grayscale/Opacity Settings"},
        {kTextProgressCaption, "3D"},
        {kTextOpacity, "不透明"},
        {kTextSharpness, "锐利"},
        {kTextLeftEdge, "左边缘"},
        {kTextRightEdge, "右边缘"},
        {kTextBandCount, "边缘"},
        {kTextLoadPresets, "加载预置"},
        {kTextSavePresets, "保存预置"},
        {kTextAddPreset, "添加预置"},
        {kTextDeletePresetButton, "删除预置"},
        {kTextToGrayscale, "白/黑 设置"},
        {kTextToColor, "Color/Opacity"},
        {kTextAutoOpacity, "Auto Opacity"},
        {kTextDicomWindow, "DICOM Window"},
        {kTextInvert, "Invert"},
        {kTextWindowWidth, "Width"},
        {kTextWindowLevel, "Level"},
        {kTextRampWidth, "Opacity Width"},
        {kTextRampCentre, "Opacity Centre"},
        {kTextSensitivity, "Sensitivity"},
        {kTextImport, "Import..."},
    };
    return texts;
}

// A missing key, a missing value and a stored 0 all end in the fallback language, so Choose needs
// no error path for them.
unsigned LanguageFromRegistry() {
    auto key = platform::RegistryKey::Open(platform::Hive::LocalMachine, "Software\\Korvia Medical\\Korvia\\Settings");
    if (!key) return platform::kFallbackLanguage;
    auto id = key->GetDword("Language");
    return id && *id != 0 ? *id : platform::kFallbackLanguage;
}

}  // namespace

ModuleResources ModuleResources::Choose() {
    ModuleResources m;
    m.texts_ = BuiltIn();
    m.language_ = LanguageFromRegistry();
    std::filesystem::path file =
        platform::ShareDir() / "resources" / std::to_string(m.language_) / "DeepView.txt";
    std::ifstream in(file, std::ios::binary);
    if (!in) return m;  // no satellite: the built-in texts stay
    std::stringstream content;
    content << in.rdbuf();
    // Merged id by id: a table that holds only 3102 changes kTextOk and leaves the other built-in
    // texts in place.
    for (auto& [id, text] : platform::ParseTextTable(content.str())) m.texts_[id] = text;
    // Set as soon as the file could be opened, even when its table yielded no entries.
    m.satellite_ = true;
    return m;
}

// The static is filled on the first call, so a later change to the language setting or the file
// doesn't reach it.
const ModuleResources& ModuleResources::Get() {
    static const ModuleResources chosen = Choose();
    return chosen;
}

// An unknown id gives an empty string, not an error.
std::string ModuleResources::Text(unsigned id) const {
    auto it = texts_.find(id);
    return it == texts_.end() ? std::string() : it->second;
}

}  // namespace korvia::render3d
