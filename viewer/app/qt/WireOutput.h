// Images out of the viewer from the frame: Save As (57603, 57604; Ctrl+S) copies the stored
// files of the marked images of the active window's tree, Export Images (6362) draws them into
// JPEG, bitmap or TIFF files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "FrameCommands.h"

namespace korvia::viewer {
class CImage;
}

namespace korvia::viewer::app {

class MainFrame;
class FrameServices;

// The stored file of an image: its local header's, else below the storage folder by its UIDs
// when they are plain ones; empty otherwise.
std::string StoredFileOf(CImage& image);

// The output family's commands in the frame's registry.
void RegisterOutputCommands(CommandRegistry& registry, FrameServices& frame);

}  // namespace korvia::viewer::app
