// Where a key of the key store lives on disk. A key is a folder; its values sit in one file in it.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace korvia::platform {

enum class Hive { LocalMachine, CurrentUser };  // HKLM, HKCU

// The folder of a key such as "SOFTWARE\\Korvia\\Settings": <root>/registry/HKLM/SOFTWARE/Korvia/Settings,
// or <root>/registry/HKCU/<user>/... for the current user. Key names are split on '\\' (and '/');
// bytes other than letters, digits, ' ', '.', '_' and '-' are written as %XX so any name maps to one
// folder. Empty, "." and ".." components are refused with std::invalid_argument: a key never leaves
// its hive.
std::filesystem::path KeyFolder(Hive hive, std::string_view key);

// The name of the current user as HKCU folders use it.
std::string CurrentUserName();

}  // namespace korvia::platform
