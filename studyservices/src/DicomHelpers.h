// Helpers the library's classes share: an attribute to and from one backslash-separated text,
// and the guards of the storage tree's folder and file names. Internal to the library.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "dicora/dicora.h"

namespace korvia::studyservices {

// All values of the attribute joined by "\" (at most 255 characters); the out text is left
// alone on failure. 4011 for the object ID -1.
DK_STATUS GetTagToString(int objectID, std::uint32_t tag, std::string& text);
// Sets the values of a backslash-separated text, adding the attribute when it is missing.
DK_STATUS SetTagFromString(int objectID, std::uint32_t tag, const char* text, int length);
// True when the folder exists or was made (one level); false, making nothing, for a missing
// folder whose name is not made of UID characters.
bool MakeDICOMPath(const std::string& folder);
// The folder of a file's path, as its parent_path() (the trailing slashes dropped), without
// taking the whole path apart element by element: asked several times for each stored image.
std::string FolderOf(const std::string& file);
// Whether a name holds only "0123456789.-" and is neither "." nor ".."; an empty name passes.
bool IsSUIDValid(std::string_view name);
// Whether a Server-table host names the peer: empty, its address or name, or resolving to its
// address.
bool SameHost(const std::string& rowHost, const DK_Assoc_Info& info);

}  // namespace korvia::studyservices
