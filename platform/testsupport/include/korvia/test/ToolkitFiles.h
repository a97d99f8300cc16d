// The toolkit's message and syntax-list files, which a DICOM library started in a folder reads
// from that folder.
#pragma once

#include <filesystem>

#include "korvia/platform/DataRoot.h"

namespace korvia::test {

// Makes the folder when missing and copies the two files into it from the build's share folder.
inline void CopyToolkitFiles(const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    for (const char* file : {"dicora3.msg", "SyntaxLists.ini"})
        std::filesystem::copy_file(korvia::platform::ShareDir() / "dicora" / file, folder / file,
                                   std::filesystem::copy_options::overwrite_existing);
}

}  // namespace korvia::test
