#include "korvia/viewer/ui/ToolBarHost.h"

#include "korvia/platform/KeyStore.h"
#include "korvia/viewer/KorviaException.h"

namespace korvia::viewer::ui {

std::string ToolBarHost::Text(unsigned id) const { return ViewerText(id); }

std::optional<std::string> ToolBarHost::ReadInstallDir() const {
    auto key = platform::RegistryKey::Open(platform::Hive::LocalMachine, "SOFTWARE\\Korvia Medical\\Korvia\\Settings");
    if (!key) return std::nullopt;
    return key->GetString("Install Dir");
}

std::string ProfilesFolder(const std::string& installDir) {
    // The profiles ship with the other data files of the installation.
    std::string folder = installDir + "/share/korvia/Profiles/";
    std::string out;
    for (char c : folder)
        if (!(c == '/' && !out.empty() && out.back() == '/')) out += c;
    return out;
}

XmlDocument ToolBarHost::LoadProfile(const std::string& folder, const std::string& userFolder,
                                     const std::string& fileName) const {
    std::string path = folder + "/" + userFolder + "/" + fileName;
    std::string clean;
    for (char c : path)
        if (!(c == '/' && !clean.empty() && clean.back() == '/')) clean += c;
    return LoadXmlFile(clean);
}

}  // namespace korvia::viewer::ui
