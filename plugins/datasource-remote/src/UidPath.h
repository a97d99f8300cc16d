// Paths of the image store built from index values: every component must be a UID (digits and
// dots, as storage names the folders), so no row can name a file outside the Storage Dir.
#pragma once

#include <optional>
#include <string>

namespace korvia::dsxnet {

bool IsUidComponent(const std::string& text);

// <storage>/<study>/<series>/<sop>.dcm, or nothing when a component is not a UID.
std::optional<std::string> ImagePath(const std::string& storage, const std::string& study, const std::string& series,
                                     const std::string& sop);

}  // namespace korvia::dsxnet
