// The headless state behind the device list of the remote tab and the servers page: what they
// list, select and write. The widgets only show it and forward input. User-interface thread only.
#pragma once

#include <set>
#include <functional>
#include <string>
#include <vector>

namespace korvia::dsxnet {

// The device types of the device list's filter, "All" first.
const std::vector<std::string>& DeviceTypes();

class DeviceListModel {
public:
    struct Row {
        std::string description, aeTitle;
        int serverId = 0;
    };
    // Reloads the rows for the device-list setting and the type ("All": any); see the tab's rules
    // for what stays selected.
    void Refresh(bool selectDefaults, const std::string& type);
    int SelectByAETitles(const char** titles, int count);
    int GetFirstSelected();
    int GetNextSelected();
    int GetSelectedCount() const { return static_cast<int>(selected_.size()); }
    void SetSelected(int row, bool selected);
    bool IsSelected(int row) const { return selected_.count(row) != 0; }
    const std::vector<Row>& Rows() const { return rows_; }

private:
    std::vector<Row> rows_;
    std::set<int> selected_;  // row indexes
    int cursor_ = -1;
    bool firstFill_ = true;
};

class RemotePageModel {
public:
    struct Server {
        std::string description, aeTitle, host, port, type;
        int isDefault = 0;
    };
    // The edit fields.
    Server fields;
    std::string status;
    // The row last picked in the list.
    Server picked;
    int modified = 0;
    bool autoUpdate = true;
    bool useLocal = true;
    bool useRemote = true;

    void InitDialog();
    void LoadServerList();
    void ResetFields();
    // The row at `index` picked in the list (-1: none).
    void ClickServerList(int index);
    bool IsServerUnique() const;
    void OnAdd();
    void OnUpdate();
    void OnDelete();
    // Verifies the rows of `selected` one after the other; the status shows the last result, and
    // a failure says why as a failed search of the device does.
    void OnVerify(const std::vector<int>& selected);
    // OnVerify's steps, for a page that waits for each answer without holding its input: the
    // servers to verify (none, told, when no row is selected), a server's C-ECHO to run on any
    // thread (its toolkit status), and its outcome shown and, when it failed, told.
    std::vector<Server> VerifyTargets(const std::vector<int>& selected);
    std::function<int()> Echo(const Server& s);
    void VerifyEnded(const Server& s, int result);
    void ShowStatus(std::string text);
    // How the page shows each status at once, and runs each device's C-ECHO away from the
    // interface thread (the page keeps painting while a silent device is waited for).
    std::function<void()> statusChanged;
    std::function<void(const std::function<void()>&)> runEcho;
    // The display-mode boxes after a click; at least one stays on.
    void LocalDeviceListClicked(bool checked);
    void RemoteDeviceListClicked(bool checked);
    void OnOK();
    void OnHelp();
    void OnGetDeviceList();

    const std::vector<Server>& List() const { return list_; }

private:
    bool FieldsComplete() const;
    std::vector<Server> list_;
};

}  // namespace korvia::dsxnet
