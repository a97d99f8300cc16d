// The toolbar properties file, one for all users of the installation: the texts and fixed
// properties of the toolbar items. A file that is missing is told in the exception dialog.
#pragma once

#include <string>

#include "korvia/viewer/prefs/XMLFileMgr.h"

namespace korvia::viewer::customize::qt {

class CToolBarPropMgr : public prefs::CXMLFileMgr {
public:
    // Loads the file at once; after a failed load the manager has no document.
    CToolBarPropMgr(std::string baseDir, std::string userFolder, std::string fileName);
    // An empty name is the manager's own path.
    bool LoadProperties(const std::string& fileName);
    bool Reload() { return LoadProperties({}); }
    bool Reset() override { return Reload(); }
};

}  // namespace korvia::viewer::customize::qt
