/*
 * Keeps one user's viewer profile and decides where it comes from and goes to: files in one folder
 * per user, or the profile service when there is an address. Loading asks the service first and
 * falls back to the local file; saving sends to the service and then also writes the file.
 * currentUser_ is the user being served, while loadedUser_ and loadedFile_ record whose profile is
 * open, which the menu uses for its check marks. The service link is made on demand and dropped
 * after a failed load.
 */
#include "korvia/viewer/prefs/ProfileMgr.h"

#include <algorithm>
#include <system_error>

namespace korvia::viewer::prefs {

namespace fs = std::filesystem;

ProfileTimes& Times() {
    static ProfileTimes times;
    return times;
}

// Both forms are read as local time, and text after the seconds is ignored. A failed first sscanf
// may leave fields behind, but the second form sets all six again. For "03/05/2020 10:20:30" the
// fields become month 2 and year 120, as tm counts months from 0 and years from 1900.
std::optional<std::time_t> ParseProfileTime(const std::string& text) {
    std::tm tm{};
    int n = 0;
    // The profile's own LAST_UPDATED_TIME is month/day/year; the profile service's dates are ISO.
    if (std::sscanf(text.c_str(), "%d-%d-%d%*[ T]%d:%d:%d%n", &tm.tm_year, &tm.tm_mon, &tm.tm_mday, &tm.tm_hour, &tm.tm_min,
                    &tm.tm_sec, &n) != 6 &&
        std::sscanf(text.c_str(), "%d/%d/%d %d:%d:%d%n", &tm.tm_mon, &tm.tm_mday, &tm.tm_year, &tm.tm_hour, &tm.tm_min,
                    &tm.tm_sec, &n) != 6)
        return std::nullopt;
    tm.tm_year -= 1900;
    tm.tm_mon -= 1;
    // -1 lets mktime work out whether summer time applies; a fixed value could shift the result by
    // an hour.
    tm.tm_isdst = -1;
    std::time_t t = std::mktime(&tm);
    if (t == static_cast<std::time_t>(-1)) return std::nullopt;
    return t;
}

CProfileMgr::CProfileMgr(std::string baseDir, std::string user, std::string fileName, std::string serviceAddress,
                         bool useTcp, Notice* notice, ProfileLinkFactory links)
    : CXMLFileMgr(std::move(baseDir), user, std::move(fileName), notice),
      address_(std::move(serviceAddress)),
      useTcp_(useTcp),
      links_(std::move(links)) {
    // SetUser comes first, since LoadDefaultProfile records currentUser_ as the loaded user.
    SetUser(user);
    LoadDefaultProfile();
}

CProfileMgr::~CProfileMgr() { ReleaseClients(); }

std::string CProfileMgr::UserFolder(const std::string& user) const { return (fs::path(baseDir_) / user).string(); }

// The name is checked before any state changes. A folder that is already there is left alone; a
// new one gets a copy of the default user's file. Failing to create or fill it does not count as a
// failure, so false means only a bad name.
bool CProfileMgr::SetUser(const std::string& user) {
    // The empty user is the manager before anyone logged in: no folder of its own.
    if (!user.empty() && !IsValidFolderName(user)) return false;
    currentUser_ = user;
    NameRequester();
    SetUserFolder(user);
    if (user.empty()) return true;
    std::error_code ec;
    fs::path folder = UserFolder(user);
    if (fs::exists(folder, ec)) return true;
    if (!CreateDirectories(folder.string())) return true;
    fs::path copy = folder / fileName_;
    // The copy takes over the permissions of its source; a read-only default would otherwise give
    // the user a file he cannot save to.
    if (fs::copy_file(UserFilePath(baseDir_, kDefaultUser, fileName_), copy, fs::copy_options::none, ec))
        fs::permissions(copy, fs::perms::owner_read | fs::perms::owner_write, fs::perm_options::add, ec);
    return true;
}

// The content is the default user's, but it is recorded as the current user's. A profile without a
// readable time still counts as loaded.
bool CProfileMgr::LoadDefaultProfile() {
    if (!LoadXMLFile(UserFilePath(baseDir_, kDefaultUser, fileName_))) return false;
    loadedUser_ = currentUser_;
    loadedFile_ = fileName_;
    ReadProfileInfo();
    return true;
}

bool CProfileMgr::Reset() {
    menu_.clear();
    return LoadDefaultProfile();
}

bool CProfileMgr::ReadProfileInfo() {
    if (!document_) return false;
    ui::XmlNode time = ui::FirstChild(ui::FirstChild(ui::Root(document_), "PROFILESETTING"), "LAST_UPDATED_TIME");
    if (!time) return false;
    Times().local = ParseProfileTime(ui::Text(time));
    return Times().local.has_value();
}

// ---- the profile menu

void CProfileMgr::ScanProfiles() {
    profiles_.clear();
    std::error_code ec;
    std::vector<fs::path> folders;
    for (const fs::directory_entry& entry : fs::directory_iterator(baseDir_, ec))
        if (entry.is_directory(ec)) folders.push_back(entry.path());
    // Listed by name, as a file manager shows them.
    std::sort(folders.begin(), folders.end());
    for (const fs::path& folder : folders) {
        ProfileEntry profile{folder.filename().string(), {}};
        for (const fs::directory_entry& file : fs::directory_iterator(folder, ec))
            if (file.is_regular_file(ec) && file.path().extension() == ".xml") profile.titles.push_back(file.path().stem().string());
        std::sort(profile.titles.begin(), profile.titles.end());
        if (!profile.titles.empty()) profiles_.push_back(std::move(profile));
    }
}

void CProfileMgr::BuildProfileMenu() {
    menu_.clear();
    ScanProfiles();
    // Ids run on through items and submenus: if one user has two titles and the next has one, they
    // get first, first + 1 and first + 2. A user with a submenu keeps id 0 himself.
    int next = ids::kProfileFirst;
    // Cuts off ".xml". loadedFile_ is empty after a load from the service, so then no submenu
    // title is checked.
    std::string loadedTitle = loadedFile_.size() > 4 ? loadedFile_.substr(0, loadedFile_.size() - 4) : std::string();
    for (const ProfileEntry& entry : profiles_) {
        if (entry.user == "__auto" || entry.user == "__limited") continue;
        ProfileMenuItem item{entry.user, 0, false, false, {}};
        if (entry.titles.size() > 1) {
            for (const std::string& title : entry.titles)
                item.children.push_back({title, next++, entry.user == loadedUser_ && title == loadedTitle, false, {}});
        } else {
            item.id = next++;
            item.checked = entry.user == loadedUser_;
        }
        if (entry.user == kDefaultUser) {
            // Inserting the separator first and then the item before it puts the default user on
            // top, then the line, then the others.
            menu_.insert(menu_.begin(), ProfileMenuItem{{}, 0, false, true, {}});
            menu_.insert(menu_.begin(), std::move(item));
        } else {
            menu_.push_back(std::move(item));
        }
    }
}

// Ids refer to the menu_ of the last BuildProfileMenu. 0 is refused up front because submenu
// parents carry it.
bool CProfileMgr::GetProfileFromMenuId(int command, std::string& user, std::string& file) const {
    if (command <= 0) return false;
    for (const ProfileMenuItem& item : menu_) {
        if (item.separator) continue;
        if (item.id == command) {
            user = item.text;
            file = fileName_;
            return true;
        }
        for (const ProfileMenuItem& sub : item.children)
            if (sub.id == command) {
                user = item.text;
                file = sub.text + ".xml";
                return true;
            }
    }
    return false;
}

bool CProfileMgr::SwitchProfile(const std::string& user, const std::string& file) {
    if (!IsValidFolderName(user) || !IsValidFolderName(file)) return false;
    // The old document is kept as text, because a failed load may leave none; it is put back only
    // in that case.
    std::string kept;
    bool hasKept = GetXML(kept);
    if (!LoadXMLFile(UserFilePath(baseDir_, user, file))) {
        if (hasKept && !document_) SetXML(kept);
        return false;
    }
    loadedUser_ = user;
    loadedFile_ = file;
    // Only a profile from the user's own folder changes the file name for later saves; one
    // borrowed from another user does not.
    if (user == currentUser_) SetFileName(file);
    return true;
}

bool CProfileMgr::SaveProfileFile(const std::string& file) {
    if (!IsValidFolderName(file)) return false;
    // SaveXMLFile writes to the folder and name set here. After a failure both are put back, so
    // that the next save does not go to the failed target. After a success they stay.
    std::string keptUser = userName_, keptFile = fileName_;
    SetUserFolder(currentUser_);
    SetFileName(file);
    if (SaveXMLFile()) {
        loadedUser_ = currentUser_;
        loadedFile_ = file;
        return true;
    }
    SetUserFolder(keptUser);
    SetFileName(keptFile);
    return false;
}

bool CProfileMgr::SaveProfileAs(const SaveChooser& choose) {
    fs::path folder = fs::path(baseDir_).lexically_normal() / currentUser_;
    // Normalized and without a trailing slash, so that it compares equal to parent_path() below.
    std::string initial = folder.lexically_normal().string();
    while (!initial.empty() && initial.back() == '/' && initial.size() > 1) initial.pop_back();
    // the dialog opens in the user's folder, which a user who never saved does not have yet
    std::error_code made;
    fs::create_directories(folder, made);
    for (;;) {
        std::optional<std::string> chosen = choose(initial, fileName_);
        if (!chosen || chosen->empty()) return false;
        fs::path path = fs::path(*chosen).lexically_normal();
        // Only the user's own folder may hold his profiles.
        if (path.parent_path().string() != initial) {
            Notify().ShowMessage(PrefsText(293, initial), PrefsText(157), Icon::Stop);
            continue;
        }
        // Whatever extension was chosen becomes .xml: "ct.txt" is saved as "ct.xml".
        if (!SaveProfileFile(path.stem().string() + ".xml")) {
            Notify().ShowMessage(PrefsText(294), PrefsText(157), Icon::Stop);
            return false;
        }
        return true;
    }
}

// ---- the profile service

void CProfileMgr::SetRequester(const std::string& user) {
    requester_ = user;
    NameRequester();
}

void CProfileMgr::NameRequester() {
    if (link_) link_->SetRequester(requester_.empty() ? currentUser_ : requester_);
}

// With the flag cleared too, MakeClientOnDemand makes no new link after a failure and loads stay
// local; SaveProfile does not look at the flag and tries again.
void CProfileMgr::ReleaseClients() {
    clientsPending_ = false;
    link_.reset();
}

void CProfileMgr::MakeClientOnDemand() {
    if (!clientsPending_) return;
    clientsPending_ = false;
    if (!link_ && !address_.empty()) InitInstance();
}

// No address means work without a service, which is a success. Otherwise failures are thrown to
// the one handler, which shows the error and drops the half-made link. The requester is named
// before Initialize, whose request already carries it.
bool CProfileMgr::InitInstance() {
    if (address_.empty()) return true;
    link_.reset();
    const char* kind = useTcp_ ? "mspRuleTcpLink" : "mspRuleWebLink";
    try {
        link_ = links_ ? links_(useTcp_) : nullptr;
        if (!link_) throw PrefsError(290, std::string("CProfileMgr::InitInstance --> ") + kind + ".CoCreateInstance");
        NameRequester();
        LinkResult r = link_->Initialize(address_);
        if (r.result < 0) throw PrefsError(290, std::string("CProfileMgr::InitInstance --> ") + kind + "->Initialize");
        if (!r.ok) throw PrefsError(290, "CProfileMgr::InitInstance --> " + r.message);
        RetrieveProfileVisualizationServiceVersion();
        return true;
    } catch (const KorviaException& e) {
        Notify().ShowException(e, "CProfileMgr::InitInstance");
        link_.reset();
        return false;
    }
}

// A refused request leaves four zeros and a usable link; a negative result throws, which makes
// InitInstance drop the link.
void CProfileMgr::RetrieveProfileVisualizationServiceVersion() {
    version_ = {0, 0, 0, 0};
    const char* message = "Failed to get the Profile Visualization Services version.";
    if (!link_) throw KorviaException(message, 0, "mspRuleWebLink == NULL && mspRuleTcpLink == NULL");
    std::array<int, 4> version{};
    LinkResult r = link_->GetProfileVisualizationServiceVersion(version);
    if (r.result < 0)
        throw KorviaException(message, r.result,
                              std::string("CProfileMgr::RetrieveProfileVisualizationServiceVersion --> ") +
                                  (link_->IsTcp() ? "mspRuleTcpLink" : "mspRuleWebLink") + "->GetProfileVisualizationServiceVersion");
    if (r.ok) version_ = version;
}

bool CProfileMgr::LocalLoad() {
    if (!LoadXMLFile()) return false;
    loadedUser_ = currentUser_;
    loadedFile_ = fileName_;
    return true;
}

// No profile on the service is normal and leads to the local file without a message: the tcp link
// says so with exists false, the web link with code 1001. Other failures of the service are shown,
// release the link and then load the local file as well.
bool CProfileMgr::LoadProfile() {
    MakeClientOnDemand();
    if (!link_) return LocalLoad();
    std::string kind = link_->IsTcp() ? "mspRuleTcpLink" : "mspRuleWebLink";
    try {
        ProfileAnswer answer;
        LinkResult r = link_->GetUserProfile(currentUser_, answer);
        if (r.result < 0) throw PrefsError(291, "CProfileMgr::LoadProfile --> " + kind + "->GetUserProfile");
        if (!r.ok) {
            if (!link_->IsTcp() && answer.errorCode == "1001") return LocalLoad();
            throw PrefsError(291, "CProfileMgr::LoadProfile --> " + r.message);
        }
        if (link_->IsTcp() && !answer.exists) return LocalLoad();
        if (!answer.text) throw PrefsError(291, "CProfileMgr::LoadProfile --> bstrProfile == NULL");
        if (!SetXML(*answer.text)) throw PrefsError(291, "CProfileMgr::LoadProfile --> SetXML");
        loadedUser_ = currentUser_;
        loadedFile_.clear();
        return true;
    } catch (const KorviaException& e) {
        ReleaseClients();
        Notify().ShowException(e, "CProfileMgr::LoadProfile");
        return LocalLoad();
    }
}

// Errors of the service are shown but do not stop the local save, and the result speaks for the
// file only. With noLocalSave set it is false, though the service may have taken the profile.
bool CProfileMgr::SaveProfile() {
    clientsPending_ = false;
    if (!link_ && !address_.empty()) InitInstance();
    if (link_) {
        try {
            std::string text;
            if (!GetXML(text)) throw PrefsError(292, "CProfileMgr::SaveProfile --> GetXML");
            LinkResult r{0, true, {}};
            if (link_->IsTcp()) {
                r = link_->SaveUserProfile(currentUser_, text);
                if (r.result < 0) throw PrefsError(292, "CProfileMgr::SaveProfile --> mspRuleTcpLink->SaveUserProfile");
            } else if (ProfileUserName() != kDefaultUser) {
                r = link_->SaveUserProfile(currentUser_, text);
                if (r.result < 0) throw PrefsError(292, "CProfileMgr::SaveProfile --> mspRuleWebLink->SaveUserProfile");
            }
            // The web service keeps no Default profile of the workstations: nothing was sent, nothing failed.
            if (!r.ok) throw PrefsError(292, "CProfileMgr::SaveProfile --> " + r.message);
        } catch (const KorviaException& e) {
            Notify().ShowException(e, "CProfileMgr::SaveProfile");
        } catch (...) {
            Notify().ShowMessage(PrefsText(875), PrefsText(157));
        }
    }
    std::string kept = userName_;
    SetUserFolder(currentUser_);
    if (Times().noLocalSave) return false;
    if (!SaveXMLFile()) {
        Notify().ShowMessage(PrefsText(61450), "Error");
        SetUserFolder(kept);
        return false;
    }
    loadedUser_ = currentUser_;
    loadedFile_ = fileName_;
    return true;
}

// Fetches into serverDefault_ and Times().server without touching the open document. False without
// a message from here means that there is no link or that the service has no default profile.
bool CProfileMgr::GetDefaultProfileFromServer() {
    MakeClientOnDemand();
    if (!link_) return false;
    try {
        ProfileAnswer profile, date;
        bool tcp = link_->IsTcp();
        std::string kind = tcp ? "mspRuleTcpLink" : "mspRuleWebLink";
        LinkResult r = link_->GetUserProfile(kDefaultUser, profile);
        if (r.result < 0) throw PrefsError(291, "CProfileMgr::GetDefaultProfileFromServer --> " + kind + "->GetUserProfile");
        if (r.ok && (!tcp || profile.exists)) {
            r = link_->GetLastUpdatedDate(kDefaultUser, date);
            if (r.result < 0)
                throw PrefsError(291, "CProfileMgr::GetDefaultProfileFromServer --> " + kind + "->GetLastUpdatedDate");
        } else {
            date = profile;
        }
        if (!r.ok) {
            if (!tcp && (date.errorCode == "1001" || profile.errorCode == "1001")) return false;
            throw PrefsError(291, "CProfileMgr::GetDefaultProfileFromServer --> " + r.message);
        }
        if (tcp && (!profile.exists || !date.exists)) return false;
        if (!profile.text) throw PrefsError(291, "CProfileMgr::GetDefaultProfileFromServer --> bstrProfile == NULL");
        // Set only after both requests succeeded, so text and date belong together; a date that
        // cannot be read is stored as no date.
        serverDefault_ = *profile.text;
        Times().server = date.text ? ParseProfileTime(*date.text) : std::nullopt;
        return true;
    } catch (const KorviaException& e) {
        ReleaseClients();
        Notify().ShowException(e, "CProfileMgr::GetDefaultProfileFromServer");
        return false;
    }
}

}  // namespace korvia::viewer::prefs
