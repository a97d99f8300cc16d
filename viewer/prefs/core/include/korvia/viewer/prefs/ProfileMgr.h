// The profile files of the users: one folder per user below the Profiles folder, filled from
// "Default" for a new user; the profile menu, switching to another profile file, Save As, and the
// profile service with the local file behind every failure of it.
#pragma once

#include <array>
#include <ctime>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "korvia/viewer/contracts/Ids.h"
#include "korvia/viewer/prefs/ProfileLink.h"
#include "korvia/viewer/prefs/XMLFileMgr.h"

namespace korvia::viewer::prefs {

inline constexpr const char* kDefaultUser = "Default";

struct ProfileMenuItem {
    std::string text;
    int id = 0;  // 0 for a separator and a sub-menu
    bool checked = false;
    bool separator = false;
    std::vector<ProfileMenuItem> children;
};

struct ProfileEntry {
    std::string user;
    std::vector<std::string> titles;  // the *.xml files without ".xml"
};

// Process-wide values used with the manager.
struct ProfileTimes {
    std::optional<std::time_t> local;   // PROFILESETTING/LAST_UPDATED_TIME of the loaded document
    std::optional<std::time_t> server;  // the Default profile's date on the profile service
    bool noLocalSave = false;           // the user declined to save changes to the Default profile
};
ProfileTimes& Times();
// "YYYY-MM-DD HH:MM:SS" (or with "T") or "MM/DD/YYYY HH:MM:SS", read as local time; nothing
// for another text.
std::optional<std::time_t> ParseProfileTime(const std::string& text);

class CProfileMgr : public CXMLFileMgr {
public:
    CProfileMgr(std::string baseDir, std::string user, std::string fileName, std::string serviceAddress = {},
                bool useTcp = false, Notice* notice = nullptr, ProfileLinkFactory links = CreateHttpProfileLink);
    ~CProfileMgr() override;

    // False (and nothing changes) for a name that cannot be a folder of its own.
    bool SetUser(const std::string& user);
    bool LoadDefaultProfile();
    bool Reset() override;
    bool ReadProfileInfo();

    const std::string& GetCurrentUser() const { return currentUser_; }
    const std::string& GetLoadedUser() const { return loadedUser_; }
    const std::string& GetLoadedFile() const { return loadedFile_; }
    std::string GetServerDefaultProfile() const { return serverDefault_; }
    // the loaded profile's text, written out when asked for
    std::string GetProfileText() const {
        std::string text;
        GetXML(text);
        return text;
    }

    void ScanProfiles();
    const std::vector<ProfileEntry>& Profiles() const { return profiles_; }
    void BuildProfileMenu();
    const std::vector<ProfileMenuItem>& ProfileMenu() const { return menu_; }
    bool GetProfileFromMenuId(int command, std::string& user, std::string& file) const;
    bool SwitchProfile(const std::string& user, const std::string& file);
    bool SaveProfileFile(const std::string& file);
    // `choose` shows the save dialog in the folder with the file name; the chosen path, or nothing.
    using SaveChooser = std::function<std::optional<std::string>(const std::string& folder, const std::string& file)>;
    bool SaveProfileAs(const SaveChooser& choose);

    // ---- the profile service
    bool InitInstance();
    void RetrieveProfileVisualizationServiceVersion();
    bool LoadProfile();
    bool SaveProfile();
    bool GetDefaultProfileFromServer();
    void ReleaseClients();
    void SetClientsPending() { clientsPending_ = true; }
    bool HasClient() const { return link_ != nullptr; }
    // The Korvia user logged in, whom the service hears every request from; none set (before a
    // login): the current user.
    void SetRequester(const std::string& user);
    const std::array<int, 4>& ServiceVersion() const { return version_; }
    const std::string& ServiceAddress() const { return address_; }

private:
    void MakeClientOnDemand();
    void NameRequester();
    bool LocalLoad();
    std::string UserFolder(const std::string& user) const;

    std::string serverDefault_, currentUser_, loadedUser_, loadedFile_;
    std::vector<ProfileMenuItem> menu_;
    std::vector<ProfileEntry> profiles_;
    std::string address_, requester_;
    bool useTcp_;
    ProfileLinkFactory links_;
    std::unique_ptr<ProfileLink> link_;
    bool clientsPending_ = true;
    std::array<int, 4> version_{0, 0, 0, 0};
};

}  // namespace korvia::viewer::prefs
