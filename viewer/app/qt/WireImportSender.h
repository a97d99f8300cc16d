// Files an analysis program hands to the viewer: imported on a worker of idle priority under a
// small progress dialog in the main window's bottom-right corner, which deletes itself at the end.
#pragma once

#include <string>
#include <vector>

class QWidget;

namespace korvia::viewer::app {

// Shows what stops the import before it starts (a path that is missing, an empty folder).
void StartProgramImport(const std::vector<std::string>& paths, bool removeAfterImport, QWidget* mainWindow);

}  // namespace korvia::viewer::app
