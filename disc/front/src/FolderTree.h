// The folder tree of the other-files page: one folder with everything below it, kept current
// through a recursive inotify watch, with totals and observers. Qt-free: the page hands the
// watch descriptor to a socket notifier and calls ProcessChanges on its own thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

namespace korvia::disc {

template <typename S>
class Observer {
public:
    virtual ~Observer() = default;
    virtual void OnSubjectEvent(S* subject, std::string event, std::string argument) = 0;
};

template <typename S>
class Subject {
public:
    virtual ~Subject() = default;
    void AddObserver(Observer<S>* observer) { observers_.push_back(observer); }
    void NotifyObservers(const std::string& event, const std::string& argument) {
        for (Observer<S>* o : observers_) o->OnSubjectEvent(static_cast<S*>(this), event, argument);
    }

private:
    std::vector<Observer<S>*> observers_;
};

// Recursive inotify over one folder: notifications as entry added, removed, renamed, modified,
// with full paths, in the order the kernel reported them.
class CDirectoryWatcher {
public:
    struct Handler {
        std::function<void(const std::string&)> added, removed, modified;
        std::function<void(const std::string&, const std::string&)> renamed;
    };
    CDirectoryWatcher() = default;
    ~CDirectoryWatcher() { UnwatchAll(); }
    CDirectoryWatcher(const CDirectoryWatcher&) = delete;
    CDirectoryWatcher& operator=(const CDirectoryWatcher&) = delete;

    // 0, or the errno that stopped it.
    int WatchDirectory(const std::string& folder, Handler handler);
    void UnwatchAll();
    int NumWatchedDirectories() const { return fd_ < 0 ? 0 : 1; }
    // The descriptor to wait on (readable when changes are waiting), -1 when nothing is watched.
    int Descriptor() const { return fd_; }
    // Reads what is waiting and delivers it; returns the number of notifications.
    int ProcessChanges();

private:
    void AddTree(const std::string& folder);
    int fd_ = -1;
    std::string root_;
    Handler handler_;
    std::unordered_map<int, std::string> folders_;  // watch descriptor -> folder path, no final '/'
};

class CDirTreeCtrl : public Subject<CDirTreeCtrl> {
public:
    struct Item {
        std::string text;
        std::string path;  // full path, no final '/'
        bool isFolder = false;
        std::int64_t size = -1;  // bytes; -1 for a folder
        Item* parent = nullptr;
        std::vector<std::unique_ptr<Item>> children;
    };

    CDirTreeCtrl() = default;
    ~CDirTreeCtrl() override = default;

    // Shows `path` ("<None>" for nothing) with its files when `showFiles`; true when shown.
    bool ShowFolder(const std::string& path, bool showFiles);
    void StopFolderWatch() { watcher_.UnwatchAll(); }
    Item* GetRootItem() const { return root_.get(); }
    Item* GetSelectedEntry() const { return selected_; }
    void SelectItem(Item* item) { selected_ = item; }
    bool IsFolderItem(const Item* item) const { return item && item->isFolder; }
    std::string GetItemPath(const Item* item) const { return item ? item->path : std::string(); }
    Item* NextItemInOrder(Item* item) const;
    Item* FindPathItem(const std::string& path, bool allowMissing) const;
    bool SelectPathItem(const std::string& path);
    float GetTotalMegabytes() const { return totalMegabytes_; }
    int GetFolderItemCount() const { return folders_; }
    int GetFileItemCount() const { return files_; }
    const std::string& RootLabel() const { return rootLabel_; }
    const std::string& RootPath() const { return rootPath_; }

    CDirectoryWatcher& Watcher() { return watcher_; }
    int ProcessChanges() { return watcher_.ProcessChanges(); }
    // Called after every change of the items (the view rebuilds).
    std::function<void()> onChanged;
    // The message of a watch that could not start.
    std::function<void(const std::string&)> onWatchError;

    void OnFileAdded(const std::string& path);
    void OnFileRemoved(const std::string& path);
    void OnFileNameChanged(const std::string& oldPath, const std::string& newPath);
    void OnFileModified(const std::string& path);

private:
    Item* AddEntryItem(Item* parent, const std::string& path);
    void FillFolder(Item* parent, const std::string& folder, bool all);
    void RecomputeTotals();
    static void SortItemChildren(Item* parent);
    void Changed() {
        if (onChanged) onChanged();
    }

    CDirectoryWatcher watcher_;
    std::unique_ptr<Item> root_;
    Item* selected_ = nullptr;
    bool showFiles_ = false;
    std::string rootPath_;
    std::string rootLabel_;
    float totalMegabytes_ = 0;
    int folders_ = 0;
    int files_ = 0;
};

}  // namespace korvia::disc
