// The OPTIONSFILTERSETTINGS element of the user profile: the filter options of the local,
// remote and streaming sources (records 0 to 2). Both operations work on the loaded profile
// document and throw KorviaException when a part of the element tree is missing; what was
// written or read before that point stays.
#pragma once

#include <array>
#include <span>

#include "korvia/viewer/studies/SearchConditions.h"

struct _xmlDoc;

namespace korvia::viewer::studies {

inline constexpr int kStoredFilterOptions = 3;

void WriteFilterSettingsToXML(_xmlDoc* profile, const std::array<FilterOptionRecord, kStoredFilterOptions>& options);

// Also sets the modality and use-date flags, and with a non-zero date index the dates, of the
// first three tab filters.
void ReadFilterSettingsFromXML(_xmlDoc* profile, std::array<FilterOptionRecord, kStoredFilterOptions>& options,
                               std::span<TabFilterRecord> tabs);

}  // namespace korvia::viewer::studies

namespace korvia::viewer::studies {

// The HangingProtocolSetting element (NumberPriors, Enabled) under the profile's document
// element; reading gives false and changes nothing when it is missing.
bool ReadHangingProtocolSetting(_xmlDoc* profile, int& numberOfPriors, bool& enabled);
void WriteHangingProtocolSetting(_xmlDoc* profile, int numberOfPriors, bool enabled);
// AutomaticallyPopupThumbnail (Enabled): on without a profile or when the element cannot be read.
bool ReadAutoPopupThumbnail(_xmlDoc* profile);
void WriteAutoPopupThumbnail(_xmlDoc* profile, bool enabled);

}  // namespace korvia::viewer::studies
