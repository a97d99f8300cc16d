// The documents' key images: each series window's document gets a key-image manager over the
// store kept in the study index's database, connected when the settings name a key-image
// server and do not disable it. Commands 6451 (mark the selected views' images), 6452 (save
// the marked images), 6472 and 6471 (remove the marked key images now) and the views' 10004
// and 10005 reach it; 6473 opens the delete manager.
#pragma once

#include <cstdint>
#include <optional>

#include "FrameCommands.h"

namespace korvia::viewer::studies {
class KeyImages;
}
namespace korvia::viewer::keyimages {
class KeyImageHost;
class KeyImageManager;
}
namespace korvia::viewer::view::window::qt {
class SeriesWindowFrame;
}

namespace korvia::viewer::app {

class FrameServices;

// Makes the window's manager (its messages on the window) and hooks the window and its panes to it.
void WireKeyImages(view::window::qt::SeriesWindowFrame& window, FrameServices& frame);
// The study manager's side of the window's manager; null without one.
studies::KeyImages* StudyKeyImages(view::window::qt::SeriesWindowFrame& window);

// The active series window's document with its key-image manager; false without one.
bool ActiveKeyImageDocument(FrameServices& frame, view::window::qt::SeriesWindowFrame*& window, keyimages::KeyImageHost*& host,
                            keyimages::KeyImageManager*& manager);
// WireKeyImageDelete.cpp: command 6473, the delete manager of the active document.
void RunKeyImageDeleteManager(FrameServices& frame);

// The key images family's commands in the frame's registry.
void RegisterKeyImagesCommands(CommandRegistry& registry, FrameServices& frame);

}  // namespace korvia::viewer::app
