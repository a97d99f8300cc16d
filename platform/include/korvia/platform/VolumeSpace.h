// The space of a folder's file system as a writer of the suite has it: what the file system lets
// an ordinary writer still fill (statvfs's f_bavail), and as the size the space used and that
// space together, so that a percentage of it is the one `df` shows. The blocks kept for the
// superuser count in neither: the suite never gets them. Header only.
#pragma once

#include <sys/statvfs.h>

#include <cstdint>
#include <optional>
#include <string>

namespace korvia::platform {

struct WriterSpace {
    std::uint64_t total = 0;  // used + free
    std::uint64_t free = 0;   // still writable by an ordinary user
};

inline std::optional<WriterSpace> MeasureWriterSpace(const std::string& folder) {
    struct statvfs figures {};
    if (::statvfs(folder.c_str(), &figures) != 0) return std::nullopt;
    const std::uint64_t block = figures.f_frsize;
    const std::uint64_t used = figures.f_blocks >= figures.f_bfree ? figures.f_blocks - figures.f_bfree : 0;
    return WriterSpace{(used + figures.f_bavail) * block, static_cast<std::uint64_t>(figures.f_bavail) * block};
}

}  // namespace korvia::platform
