/*
 * Reads the text array an analysis program sends into an import request, and filters paths down to
 * those that lie in given folders. ParseImportRequest takes the command and the paths out of the
 * message; PathsInsideFolders resolves such paths and keeps the ones below a root. The two share
 * no state and do not call each other.
 */
#include "korvia/viewer/analysis/ProgramMessages.h"

#include <cstdio>
#include <system_error>

#include "korvia/viewer/KorviaException.h"

namespace korvia::viewer::analysis {

namespace fs = std::filesystem;

namespace {

bool StrictlyBelow(const fs::path& path, const fs::path& folder) {
    auto p = path.begin(), f = folder.begin();
    // The walk goes component by component, so "/a/bc" does not count as below "/a/b", which a
    // comparison of the plain text would allow.
    for (; f != folder.end(); ++f, ++p)
        if (p == path.end() || *p != *f) return false;
    // A folder is not below itself: with equal paths both iterators run out together.
    return p != path.end();
}

}  // namespace

std::vector<std::string> PathsInsideFolders(const std::vector<std::string>& paths, const std::vector<fs::path>& folders,
                                            std::vector<std::string>* refused) {
    std::vector<fs::path> roots;
    for (const fs::path& folder : folders) {
        std::error_code ec;
        // Links and ".." are resolved on both sides before the comparison; a folder that cannot be
        // resolved is no root at all.
        fs::path real = fs::canonical(folder, ec);
        if (!ec && fs::is_directory(real, ec)) roots.push_back(std::move(real));
    }
    std::vector<std::string> kept;
    for (const std::string& path : paths) {
        std::error_code ec;
        const fs::path real = path.empty() ? fs::path() : fs::canonical(path, ec);
        bool inside = false;
        if (!path.empty() && !ec)
            for (const fs::path& root : roots) inside = inside || StrictlyBelow(real, root);
        // The resolved path is kept, while a refused one is reported as it was sent.
        if (inside) kept.push_back(real.string());
        else if (refused) refused->push_back(path);
    }
    return kept;
}

ImportRequest ParseImportRequest(const ProgramCopyData& message) {
    const auto* texts = static_cast<const char* const*>(message.data);
    int version = 0, command = 0, argument = 0, count = 0;
    if (!texts || !texts[0] || std::sscanf(texts[0], "%d,%d,%d,%d", &version, &command, &argument, &count) != 4)
        throw KorviaException(kTextImportCommand,
                              "DediZidedPluginManager::ImportImages --> sscanf(data[0], \"%d,%d,%d,%d\", &ver, &cmd, &arg,&size) != 4 ");
    // the size bounds the array the sender holds: no pointer past it is read
    const std::uint64_t slots = message.size / sizeof(const char*);
    // The extra one is the header text: with 3 slots a count of 2 passes and 3 is refused. The
    // cast comes before the addition, so the largest int cannot overflow.
    if (count < 0 || static_cast<std::uint64_t>(count) + 1 > slots)
        throw KorviaException(kTextImportCommand, "DediZidedPluginManager::ImportImages --> size out of the array");
    ImportRequest request;
    request.command = command;
    // Null entries are skipped, so there may be fewer paths than the count says.
    for (int i = 1; i <= count; ++i)
        if (texts[i]) request.paths.emplace_back(texts[i]);
    return request;
}

}  // namespace korvia::viewer::analysis
