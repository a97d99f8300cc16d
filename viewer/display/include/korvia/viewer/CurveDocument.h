// The process's curve document, for pipelines made outside an image (the thumbnails').
#pragma once

#include <string>

namespace korvia::viewer {

// The document read from the greyscale configuration file, or the built-in one until then.
std::u16string CurveDocumentForPipelines();

}  // namespace korvia::viewer
