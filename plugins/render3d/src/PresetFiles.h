// The two preset list files kept beside the host program (ColorOpacityPresetList.xml and
// GrayscaleOpacityPresetList.xml), read with libxml2 and written as the editors always wrote them.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "Bands.h"

namespace korvia::render3d {

// Shows a message to the user (text, caption); the editors pass their message box.
using MessageFunction = std::function<void(const std::string& text, const std::string& caption)>;

// The folder of the running program followed by the file name; empty when it cannot be found.
std::string PresetPathBesideProgram(const std::string& fileName);

using ColorPresetList = std::vector<std::unique_ptr<CColorOpacityPreset>>;

std::string FormatColorPresetList(const ColorPresetList& presets);
bool SaveColorPresetList(const std::string& path, const ColorPresetList& presets);
// False when the file is unreadable (list unchanged) or not well-formed (list empty).
bool LoadColorPresetList(const std::string& path, ColorPresetList& presets, const MessageFunction& message);
void SortColorPresets(ColorPresetList& presets);

struct GrayscaleOpacityPreset {
    std::string Modality;
    std::string PresetName;
    int Window = 0;
    int Level = 0;
    int Slope = 0;
    int Position = 0;
};

std::string FormatGrayPresetList(const std::vector<GrayscaleOpacityPreset>& presets);
bool SaveGrayPresetList(const std::string& path, const std::vector<GrayscaleOpacityPreset>& presets);
bool LoadGrayPresetList(const std::string& path, std::vector<GrayscaleOpacityPreset>& presets,
                        const MessageFunction& message);
void SortGrayPresets(std::vector<GrayscaleOpacityPreset>& presets);

std::string Trim(const std::string& text);

}  // namespace korvia::render3d
