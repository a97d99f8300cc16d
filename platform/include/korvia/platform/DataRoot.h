// The data root: one folder holding a workstation's state, and the install folder of the programs.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace korvia::platform {

// Folders under the data root. Each is created on first use: temp/ with mode 0700,
// the others 0770 (owner and the korvia group).
enum class Folder {
    Root,      // the data root itself
    Registry,  // the key store
    Run,       // sockets, pid files
    Log,       // "Log Dir"
    Images,    // "Storage Dir"
    Db,        // the SQLite study index
    Profiles,  // user profiles
    Temp,      // temporary files
};

// $KORVIA_ROOT when set, else $XDG_DATA_HOME/korvia, else ~/.local/share/korvia.
// Read anew on each call so a test that changes KORVIA_ROOT sees its own root.
std::filesystem::path DataRoot();

// The folder's path, created (with its parents) if missing. Throws std::system_error on failure.
std::filesystem::path EnsureFolder(Folder folder);

// The folder's path without touching the disk.
std::filesystem::path FolderPath(Folder folder);

// Where the programs and their data files are: $KORVIA_INSTALL_DIR when set, else the folder
// above the running program's bin/ (a build tree or an install prefix).
std::filesystem::path InstallDir();

// The shared data files: <InstallDir>/share/korvia.
std::filesystem::path ShareDir();

// A short, stable hash of the data root, used to keep named objects of two roots apart.
std::string RootNamespace();

// Creates a folder and its parents with the given mode (umask aside). Throws std::system_error.
void CreateFolders(const std::filesystem::path& path, unsigned mode);

}  // namespace korvia::platform
