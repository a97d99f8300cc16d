// Machine-wide settings: values of HKLM "Software\Korvia Medical\Korvia\Settings", read anew at
// every call, with built-in defaults by value name. These readers never write.
#pragma once

#include <string>

#include "korvia/platform/KeyStore.h"

namespace korvia::sitebase {

inline constexpr const char* kSettingsKey = "Software\\Korvia Medical\\Korvia\\Settings";

// Opens the settings key as the readers do: created when missing where it may be written, else
// opened for reading. Nullopt when neither works.
std::optional<platform::RegistryKey> OpenSettingsKey();

// A text value (REG_SZ or REG_EXPAND_SZ, unexpanded). Other types count as missing; a missing
// value gives the built-in default when `useDefault` is non-zero, else the empty text. "Log Dir"
// and "AE Title" have no default.
std::string GetRegLocalMachineStr(const platform::RegistryKey* key, const std::string& name, int useDefault);
std::string GetRegLocalMachineStr(const std::string& name, int useDefault);

// The name this station goes by among the stations that share one study index: its "AE Title",
// else its host name.
std::string StationName();

// A REG_DWORD value as a signed number, with the number defaults by name.
int GetRegLocalMachineInt(const platform::RegistryKey* key, const std::string& name, int useDefault);
int GetRegLocalMachineInt(const std::string& name, int useDefault);

// The built-in defaults themselves (names compared exactly). `openedByCaller` picks the table of
// the form that takes an open key.
std::string DefaultSettingText(const std::string& name);
int DefaultSettingNumber(const std::string& name, bool openedByCaller);

// Where the suite's programs lie: <Install Dir>/bin/<program file without ".exe">.
std::string ProgramPath(const std::string& programFile);

}  // namespace korvia::sitebase
