/*
 * Loads the toolbar properties file and turns a failure into a false result, so that no exception
 * leaves LoadProperties.
 */
#include "korvia/viewer/customize/qt/ToolBarPropMgr.h"

#include "korvia/viewer/KorviaException.h"
#include "korvia/viewer/kit/qt/ExceptionDialog.h"

namespace korvia::viewer::customize::qt {

CToolBarPropMgr::CToolBarPropMgr(std::string baseDir, std::string userFolder, std::string fileName)
    : CXMLFileMgr(std::move(baseDir), std::move(userFolder), std::move(fileName)) {
    LoadProperties({});
}

bool CToolBarPropMgr::LoadProperties(const std::string& name) {
    try {
        const std::string path = name.empty() ? GetFilePath() : name;
        // Tested before loading, so that a missing file is reported with its full path.
        if (!FileExists(path))
            throw KorviaException(kit::qt::KitText(155) + path, 0,
                                  "CToolBarPropMgr::LoadProperties --> DoesFileExist(sstrFilename)");
        return LoadXMLFile(path);
    } catch (const KorviaException& e) {
        kit::qt::ShowExceptionDialog(e, "CToolBarPropMgr::LoadProperties", kit::qt::kIconWarning);
        return false;
    } catch (...) {
        // Other exceptions give false without a dialog; a KorviaException is shown first.
        return false;
    }
}

}  // namespace korvia::viewer::customize::qt
