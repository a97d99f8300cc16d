// DeepView's user-visible texts: the built-in ones, replaced by the satellite table of the
// language configured for the suite when one exists (<share>/resources/<langid>/DeepView.txt).
#pragma once

#include <map>
#include <string>

namespace korvia::render3d {

enum TextId : unsigned {
    kTextModality = 3003,       // default modality of the grayscale editor
    kTextEmptyName = 3008,
    kTextDeletePreset = 3009,
    kTextOverwritePreset = 3010,
    kTextLoadingVolume = 3011,
    kTextRebuildingVolume = 3012,
    // dialog texts (captions and labels) of the plug-in's windows
    kTextNameCaption = 3100,
    kTextNameLabel,
    kTextOk,
    kTextCancel,
    kTextColorCaption,
    kTextGrayCaption,
    kTextProgressCaption,
    kTextOpacity,
    kTextSharpness,
    kTextLeftEdge,
    kTextRightEdge,
    kTextBandCount,
    kTextLoadPresets,
    kTextSavePresets,
    kTextAddPreset,
    kTextDeletePresetButton,
    kTextToGrayscale,
    kTextToColor,
    kTextAutoOpacity,
    kTextDicomWindow,
    kTextInvert,
    kTextWindowWidth,
    kTextWindowLevel,
    kTextRampWidth,
    kTextRampCentre,
    kTextSensitivity,
    kTextImport,
};

class ModuleResources {
public:
    // Chooses once per module load: language from the key store, satellite when it exists.
    static const ModuleResources& Get();
    // For tests: the choice made again from the key store and share folder in force now.
    static ModuleResources Choose();

    std::string Text(unsigned id) const;
    bool SatelliteLoaded() const { return satellite_; }
    unsigned LanguageId() const { return language_; }

private:
    std::map<unsigned, std::string> texts_;
    bool satellite_ = false;
    unsigned language_ = 1033;
};

}  // namespace korvia::render3d
