/*
 * Keeps the state of a selectable device list and of an editable server table, both read from the
 * [Server] rows of the module's database. The device list has to be refreshed before its rows can
 * be selected or walked. On the servers page each add, update or delete goes to the table first,
 * and the list is then read again from it. Verification is split into choosing targets, building a
 * C-ECHO closure and reporting its result, so that a page can run the middle part on another
 * thread.
 */
#include "ServerModels.h"

#include <algorithm>
#include <cctype>
#include <cstdlib>

#include "DSXModule.h"
#include "DSXObjects.h"
#include "DeviceSync.h"
#include "StoredLogin.h"
#include "korvia/studyservices/EchoCommand.h"
#include "korvia/studyservices/StudyIndexSets.h"

namespace korvia::dsxnet {

namespace {
bool SameText(const std::string& a, const std::string& b) {
    // The sizes are compared first because std::equal reads as many characters of b as a has.
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) == std::tolower(static_cast<unsigned char>(y));
           });
}

// Whether any [Server] row matching the condition is a default device.
bool AnyDefault(const std::string& condition, const sitebase::odbc::Value& value) {
    studyservices::CServersSet set(Module().database);
    set.m_strFilter = condition;
    set.m_filterParameters.push_back(value);
    if (!set.Open(0, nullptr, 0)) return false;
    bool found = false;
    while (!set.IsEOF()) {
        if (set.m_Default) found = true;
        set.MoveNext();
    }
    set.Close();
    return found;
}
}  // namespace

const std::vector<std::string>& DeviceTypes() {
    // The positions matter to the filter box, which starts at index 0 for "All" or index 1 for
    // "Server"; a new type belongs after these two.
    static const std::vector<std::string> types = {"All",
                                                   "Server",
                                                   "Workstation",
                                                   "Clinic",
                                                   "OR",
                                                   "Office",
                                                   "Seminar",
                                                   "Teaching File Server",
                                                   "Research Server",
                                                   "Offsite Server",
                                                   "Offsite Workstation",
                                                   "Laptop",
                                                   "Printer"};
    return types;
}

// ---- the device list --------------------------------------------------------------------------

void DeviceListModel::Refresh(bool selectDefaults, const std::string& type) {
    // Row indexes lose their meaning once the rows are read again, so the selection is remembered
    // by server ID before both containers are cleared.
    std::set<int> before;
    for (int row : selected_) before.insert(rows_[static_cast<std::size_t>(row)].serverId);
    rows_.clear();
    selected_.clear();
    cursor_ = -1;
    studyservices::CServersSet set(Module().database);
    int choice = Module().deviceListChoice;
    // Choice 1 with type "Server" gives [Source] = 'Remote' AND [Type] = ?, with the type bound as
    // a parameter; choice 0 with "All" leaves the filter empty.
    std::string filter = choice == 1 ? "[Source] = 'Remote'" : choice == 2 ? "[Source] = 'Local'" : "";
    if (!type.empty() && type != "All") {
        filter += (filter.empty() ? "" : " AND ") + std::string("[Type] = ?");
        set.m_filterParameters.emplace_back(type);
    }
    set.m_strFilter = filter;
    set.m_strSort = "[Description]";
    try {
        if (set.Open(0, nullptr, 0)) {
            while (!set.IsEOF()) {
                rows_.push_back({set.m_Description, set.m_AETitle, set.m_ServerID});
                set.MoveNext();
            }
            set.Close();
        }
    } catch (const std::exception&) {
        if (set.IsOpen()) set.Close();
    }
    for (std::size_t i = 0; i < rows_.size(); ++i) {
        const Row& row = rows_[i];
        bool select = false;
        // The first fill has no earlier selection to keep: a row is selected when any server with
        // its AE title is a default, even one the filter left out. Later fills keep rows by ID and
        // add defaults only on request.
        if (firstFill_) {
            select = AnyDefault("[AE Title] = ?", row.aeTitle);
        } else {
            select = before.count(row.serverId) != 0 ||
                     (selectDefaults && AnyDefault("[Server ID] = ?", static_cast<std::int64_t>(row.serverId)));
        }
        if (select) selected_.insert(static_cast<int>(i));
    }
    firstFill_ = false;
}

// Replaces the selection instead of adding to it. A null array or null title matches nothing. The
// result counts rows: one title shared by two rows gives 2, and a title passed twice counts its
// row once.
int DeviceListModel::SelectByAETitles(const char** titles, int count) {
    selected_.clear();
    for (std::size_t i = 0; i < rows_.size(); ++i)
        for (int t = 0; titles && t < count; ++t)
            if (titles[t] && SameText(rows_[i].aeTitle, titles[t])) selected_.insert(static_cast<int>(i));
    return GetSelectedCount();
}

// Starts a walk over the selected rows in row order, with 0 as the end mark. With rows 1 and 4
// selected, this gives row 1's server ID, then GetNextSelected gives row 4's, then 0, then row 1's
// again.
int DeviceListModel::GetFirstSelected() {
    if (selected_.empty()) {
        cursor_ = -1;
        return 0;
    }
    cursor_ = *selected_.begin();
    return rows_[static_cast<std::size_t>(cursor_)].serverId;
}

int DeviceListModel::GetNextSelected() {
    if (cursor_ < 0) return GetFirstSelected();
    // upper_bound finds the next selected row even if the row at the cursor was deselected since
    // the last call.
    auto next = selected_.upper_bound(cursor_);
    if (next == selected_.end()) {
        cursor_ = -1;
        return 0;
    }
    cursor_ = *next;
    return rows_[static_cast<std::size_t>(cursor_)].serverId;
}

void DeviceListModel::SetSelected(int row, bool selected) {
    // Ignoring an index out of range keeps a row behind each entry of selected_, which the walk
    // and Refresh rely on when they index rows_ unchecked.
    if (row < 0 || row >= static_cast<int>(rows_.size())) return;
    if (selected)
        selected_.insert(row);
    else
        selected_.erase(row);
}

// ---- the servers page -------------------------------------------------------------------------

void RemotePageModel::InitDialog() {
    autoUpdate = Module().autoUpdateDeviceList != 0;
    // The reverse of the mapping in OnOK: 0 is both, 1 remote only, 2 local only. Another value
    // leaves both flags as they were.
    switch (Module().deviceListChoice) {
    case 0: useLocal = useRemote = true; break;
    case 1:
        useRemote = true;
        useLocal = false;
        break;
    case 2:
        useLocal = true;
        useRemote = false;
        break;
    default: break;
    }
    ResetFields();
    LoadServerList();
}

void RemotePageModel::LoadServerList() {
    list_.clear();
    studyservices::CServersSet set(Module().database);
    // The page passes positions in list_ back for picking and verifying, so it has to show the
    // rows in this order.
    set.m_strSort = "[AE Title]";
    try {
        if (!set.Open(0, nullptr, 0)) return;
        while (!set.IsEOF()) {
            list_.push_back({set.m_Description, set.m_AETitle, set.m_Hostname, set.m_Port, set.m_Type, set.m_Default});
            set.MoveNext();
        }
        set.Close();
    } catch (const std::exception&) {
        if (set.IsOpen()) set.Close();
    }
}

void RemotePageModel::ResetFields() {
    // The default flag survives a reset, while picked is emptied so that OnUpdate no longer refers
    // to the former row.
    int keptDefault = fields.isDefault;
    fields = Server{};
    fields.isDefault = keptDefault;
    picked = Server{};
}

void RemotePageModel::ClickServerList(int index) {
    if (index < 0 || index >= static_cast<int>(list_.size())) {
        ResetFields();
        return;
    }
    fields = list_[static_cast<std::size_t>(index)];
    // Any non-zero flag becomes 1. The copy in picked keeps the row as it was before editing, and
    // OnUpdate finds the row again by it after the fields have changed.
    fields.isDefault = fields.isDefault ? 1 : 0;
    picked = fields;
}

bool RemotePageModel::FieldsComplete() const {
    return !fields.description.empty() && !fields.aeTitle.empty() && !fields.host.empty() && !fields.port.empty() &&
           !fields.type.empty();
}

bool RemotePageModel::IsServerUnique() const {
    // Compares with the loaded list, ignoring case and leaving the port out: with PACS at srv1
    // listed, pacs at SRV1 is refused even on another port.
    return std::none_of(list_.begin(), list_.end(), [&](const Server& s) {
        return SameText(s.aeTitle, fields.aeTitle) && SameText(s.host, fields.host);
    });
}

void RemotePageModel::OnAdd() {
    CDSXApp& app = CDSXApp::Instance();
    if (!FieldsComplete()) {
        app.Prompt().Tell("All fields must be completed.", DSXPrompt::Warning);
        return;
    }
    if (!IsServerUnique()) {
        app.Prompt().Tell("The AE_TITLE and Hostname field combination must be unique.", DSXPrompt::Warning);
        return;
    }
    studyservices::CServersSet set(Module().database);
    try {
        if (set.Open(0, nullptr, 0)) {
            set.AddNew();
            set.m_Description = fields.description;
            set.m_AETitle = fields.aeTitle;
            set.m_Hostname = fields.host;
            set.m_Port = fields.port;
            // A server added here counts as local, so the device list shows it for choices 0 and 2
            // but not for 1.
            set.m_Source = "Local";
            set.m_Default = fields.isDefault;
            set.m_Type = fields.type;
            if (set.Update()) modified = 1;
            set.Close();
        }
    } catch (const std::exception&) {
        if (set.IsOpen()) set.Close();
    }
    ResetFields();
    LoadServerList();
}

namespace {
// Recognises a row by its contents, as Server carries no ID. Unlike IsServerUnique this heeds
// case, and the default flag is compared as zero or non-zero because the page stores just 0 or 1.
bool Matches(const studyservices::CServersSet& set, const RemotePageModel::Server& s) {
    return set.m_AETitle == s.aeTitle && set.m_Description == s.description && set.m_Hostname == s.host &&
           set.m_Port == s.port && set.m_Type == s.type && (set.m_Default != 0) == (s.isDefault != 0);
}
}  // namespace

void RemotePageModel::OnUpdate() {
    if (!FieldsComplete()) {
        CDSXApp::Instance().Prompt().Tell("All fields must be completed.", DSXPrompt::Warning);
        return;
    }
    studyservices::CServersSet set(Module().database);
    try {
        if (set.Open(0, nullptr, 0)) {
            while (!set.IsEOF() && !Matches(set, picked)) set.MoveNext();
            if (!set.IsEOF()) {
                // The source is left alone, so a remote server stays remote after an edit.
                set.Edit();
                set.m_AETitle = fields.aeTitle;
                set.m_Description = fields.description;
                set.m_Hostname = fields.host;
                set.m_Port = fields.port;
                set.m_Type = fields.type;
                set.m_Default = fields.isDefault;
                if (set.Update()) modified = 1;
            }
            set.Close();
        }
    } catch (const std::exception&) {
        if (set.IsOpen()) set.Close();
    }
    ResetFields();
    LoadServerList();
}

void RemotePageModel::OnDelete() {
    if (!FieldsComplete()) return;
    if (!CDSXApp::Instance().Prompt().AskYesNo("Are you sure you wish to delete the selected server?",
                                               DSXPrompt::Question, false))
        return;
    studyservices::CServersSet set(Module().database);
    try {
        // The row is looked up by the fields as they stand, not by picked; when they match no row,
        // nothing is deleted and modified keeps its value.
        if (set.Open(0, nullptr, 0)) {
            while (!set.IsEOF() && !Matches(set, fields)) set.MoveNext();
            if (!set.IsEOF()) {
                set.Delete();
                modified = 1;
            }
            set.Close();
        }
    } catch (const std::exception&) {
        if (set.IsOpen()) set.Close();
    }
    ResetFields();
    LoadServerList();
}

std::vector<RemotePageModel::Server> RemotePageModel::VerifyTargets(const std::vector<int>& selected) {
    // The targets are copies, so loading the list again during a verification does not disturb
    // them. Indexes outside the list are skipped.
    std::vector<Server> targets;
    for (int index : selected)
        if (index >= 0 && index < static_cast<int>(list_.size())) targets.push_back(list_[static_cast<std::size_t>(index)]);
    if (selected.empty()) {
        CDSXApp::Instance().Prompt().Tell("No server has been selected for verification.", DSXPrompt::Warning);
        return targets;
    }
    ShowStatus("Verifying...");
    return targets;
}

void RemotePageModel::ShowStatus(std::string text) {
    status = std::move(text);
    if (statusChanged) statusChanged();
}

std::function<int()> RemotePageModel::Echo(const Server& s) {
    // all by value: the C-ECHO may outlive the page that asked for it
    return [application = CDSXApp::Instance().ApplicationId(), s] {
        // The command is created on the thread that runs the closure, while the application ID was
        // fetched by the caller of Echo. For a port that does not start with a number, atoi gives
        // 0.
        studyservices::CEchoCommand command(application);
        return static_cast<int>(command.ProcessCEchoTarget(s.aeTitle, s.host, std::atoi(s.port.c_str())));
    };
}

void RemotePageModel::VerifyEnded(const Server& s, int result) {
    if (result == DK_NORMAL_COMPLETION) {
        ShowStatus(s.description + " - connection verified.");
        return;
    }
    std::string reason = EchoFailureReason(static_cast<DK_STATUS>(result), {s.aeTitle, s.host, s.port, s.description},
                                           CDSXApp::ReadAETitle());
    if (!reason.empty()) reason[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(reason[0])));
    ShowStatus(s.description + " verification failed. " + reason);
    CDSXApp::Instance().Prompt().Tell(status, DSXPrompt::Warning);
}

void RemotePageModel::OnVerify(const std::vector<int>& selected) {
    for (const Server& s : VerifyTargets(selected)) {
        ShowStatus("Verifying... " + s.description);
        int result = DK_NORMAL_COMPLETION;
        const std::function<int()> echo = Echo(s);
        // runEcho must return only after the closure has run, because the closure refers to locals
        // and the result is read right after. Without the hook the echo blocks here.
        if (runEcho) runEcho([&] { result = echo(); });
        else result = echo();
        VerifyEnded(s, result);
    }
}

void RemotePageModel::LocalDeviceListClicked(bool checked) {
    useLocal = checked;
    // Clearing the last box is refused by setting it again, so the page has to redraw its boxes
    // after this call.
    if (!useLocal && !useRemote) {
        CDSXApp::Instance().Prompt().Tell("At least one mode of device display must be selected.", DSXPrompt::Warning);
        useLocal = true;
    }
}

void RemotePageModel::RemoteDeviceListClicked(bool checked) {
    useRemote = checked;
    if (!useLocal && !useRemote) {
        CDSXApp::Instance().Prompt().Tell("At least one mode of device display must be selected.", DSXPrompt::Warning);
        useRemote = true;
    }
}

void RemotePageModel::OnOK() {
    CDSXApp& app = CDSXApp::Instance();
    app.settings.autoUpdateDeviceList = autoUpdate ? 1 : 0;
    // Local only gives 2, remote only 1 and both 0, the numbers DeviceListModel::Refresh turns
    // into its source filter.
    app.settings.deviceListChoice = useLocal && !useRemote ? 2 : useRemote && !useLocal ? 1 : 0;
    app.WriteAutoUpdateDeviceList();
    app.WriteUseLocalOrRemoteDeviceList();
}

void RemotePageModel::OnHelp() {
    if (!CallHtmlHelp("Korvia.chm", 0))
        CDSXApp::Instance().Prompt().Tell(
            "Cannot find the Korvia.chm file. Check to see if the file exists in your Korvia installation directory.  "
            "If it doesn't, you need to install it.",
            DSXPrompt::Warning);
}

void RemotePageModel::OnGetDeviceList() {
    // The qualifier picks the free function; without it the name would find this member, which
    // would call itself without end.
    dsxnet::OnGetDeviceList();
    modified = 1;
    LoadServerList();
}

}  // namespace korvia::dsxnet
