/*
 * Saves an XML document to the log folder when a setting turns that on. LogXML checks the document
 * and the switch first, then asks LogFolder for the directory. A missing directory only leaves a
 * message in the log, whereas a save that fails in an existing one throws KorviaException to the
 * caller.
 */
#include "korvia/protocols/XmlLog.h"

#include <filesystem>
#include <system_error>

#include "korvia/platform/DataRoot.h"
#include "korvia/protocols/KorviaException.h"
#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/Settings.h"

namespace korvia::protocols {

std::string LogFolder() {
    // A configured folder is returned as it stands and is not created; only the platform's own
    // folder is.
    std::string folder = sitebase::GetRegLocalMachineStr("Log Dir", 0);
    if (!folder.empty()) return folder;
    try {
        return platform::EnsureFolder(platform::Folder::Log).string();
    } catch (const std::system_error&) {
        return platform::FolderPath(platform::Folder::Log).string();  // reported as missing
    }
}

void LogXML(const XmlDocument* document, const std::string& fileName) {
    if (!document) return;
    if (sitebase::GetRegLocalMachineInt("Hanging Protocol XML Logging", 0) == 0) return;
    std::string folder = LogFolder();
    // With an error_code, is_directory reports a failure as false instead of throwing.
    std::error_code ec;
    if (folder.empty() || !std::filesystem::is_directory(folder, ec)) {
        // The warning a desktop program shows goes to the log here.
        sitebase::Log("HPBridge: Failed to log XML file.  Log directory does not exist.\n\nLog dir = " + folder +
                          "\nLog file = " + fileName,
                      sitebase::MISC);
        return;
    }
    std::filesystem::path file = std::filesystem::path(folder) / fileName;
    if (!document->Save(file)) {
        throw KorviaException("Failed to log XML file.", 0, "HPApplicator::LogXML --> cannot write " + file.string());
    }
}

}  // namespace korvia::protocols
