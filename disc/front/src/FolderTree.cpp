/*
 * Keeps an in-memory tree of one folder in step with the disk. ShowFolder fills the tree and
 * starts the watcher; each ProcessChanges call then reads the waiting inotify events, joins the
 * two halves of a move and calls the tree's OnFile methods on the caller's thread. Those find
 * items by path from the root, change the tree, refresh the totals where sizes or counts may
 * differ and end in Changed. Items are held by unique_ptr, so Item pointers survive sorting and
 * growth of the child lists but not removal or a new ShowFolder.
 */
#include "FolderTree.h"

#include <strings.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <filesystem>

namespace korvia::disc {
namespace fs = std::filesystem;

namespace {

constexpr std::uint32_t kWatchMask =
    IN_CREATE | IN_DELETE | IN_MOVED_FROM | IN_MOVED_TO | IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB | IN_DELETE_SELF;

// A lone "/" is kept, so the root folder does not become an empty path.
std::string StripSlash(std::string path) {
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

std::string LastComponent(const std::string& path) {
    std::string p = StripSlash(path);
    auto at = p.rfind('/');
    return at == std::string::npos ? p : p.substr(at + 1);
}

bool LessNoCase(const std::string& a, const std::string& b) { return ::strcasecmp(a.c_str(), b.c_str()) < 0; }

// rfind with position 0 looks only at the first character, so this is true for names that start
// with a dot.
bool Hidden(const fs::path& p) { return p.filename().string().rfind('.', 0) == 0; }

std::string Upper(std::string s) {
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
}

}  // namespace

// ---- watcher -------------------------------------------------------------------------------

int CDirectoryWatcher::WatchDirectory(const std::string& folder, Handler handler) {
    UnwatchAll();
    // Non-blocking, because ProcessChanges reads until nothing is left and would otherwise hang on
    // its last read.
    fd_ = ::inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
    if (fd_ < 0) return errno;
    root_ = StripSlash(folder);
    handler_ = std::move(handler);
    int wd = ::inotify_add_watch(fd_, root_.c_str(), kWatchMask);
    if (wd < 0) {
        // Saved before UnwatchAll, whose close may overwrite errno.
        int error = errno;
        UnwatchAll();
        return error;
    }
    folders_[wd] = root_;
    AddTree(root_);
    return 0;
}

void CDirectoryWatcher::AddTree(const std::string& folder) {
    std::error_code ec;
    for (fs::recursive_directory_iterator it(folder, fs::directory_options::skip_permission_denied, ec), end;
         !ec && it != end; it.increment(ec)) {
        // is_directory follows links, so links are excluded separately; otherwise folders outside
        // the tree would be watched. A subfolder whose watch fails is passed over and the others
        // still report.
        if (!it->is_directory(ec) || it->is_symlink(ec)) continue;
        int wd = ::inotify_add_watch(fd_, it->path().c_str(), kWatchMask);
        if (wd >= 0) folders_[wd] = it->path().string();
    }
}

void CDirectoryWatcher::UnwatchAll() {
    // Closing the descriptor makes the kernel drop all its watches, so they need no removal one by
    // one.
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
    folders_.clear();
}

// Works in two passes: first everything waiting is read into a list, then it is delivered. That
// way a move whose halves arrive in separate reads can still be paired, and no handler runs while
// the buffer is being walked.
int CDirectoryWatcher::ProcessChanges() {
    if (fd_ < 0) return 0;
    alignas(struct inotify_event) char buffer[16384];
    struct Event {
        std::uint32_t mask, cookie;
        std::string path;
    };
    std::vector<Event> events;
    for (;;) {
        ssize_t got = ::read(fd_, buffer, sizeof buffer);
        if (got <= 0) break;
        for (char* at = buffer; at < buffer + got;) {
            auto* e = reinterpret_cast<struct inotify_event*>(at);
            // Events vary in length: the header is followed by len bytes of padded name, so the
            // step has to include both.
            at += sizeof(struct inotify_event) + e->len;
            if (e->mask & IN_IGNORED) {
                // The kernel sends IN_IGNORED once a watch is gone, for example after its folder
                // was deleted; the descriptor no longer stands for a path.
                folders_.erase(e->wd);
                continue;
            }
            auto folder = folders_.find(e->wd);
            // Events without a name concern the watched folder itself; a deleted subfolder is
            // reported by its parent's watch instead.
            if (folder == folders_.end() || e->len == 0) continue;
            std::string path = folder->second + "/" + e->name;
            // A new folder is watched at once, with what was made in it before the watch.
            if ((e->mask & (IN_CREATE | IN_MOVED_TO)) && (e->mask & IN_ISDIR)) {
                int wd = ::inotify_add_watch(fd_, path.c_str(), kWatchMask);
                // For a folder already watched, inotify returns the same descriptor, so a moved
                // folder gets its new path here rather than a second entry.
                if (wd >= 0) folders_[wd] = path;
                AddTree(path);
            }
            events.push_back(Event{e->mask, e->cookie, std::move(path)});
        }
    }
    int delivered = 0;
    for (std::size_t i = 0; i < events.size(); ++i) {
        const Event& e = events[i];
        if (e.mask & IN_MOVED_FROM) {
            // Both halves of a move share a cookie. A departure without an arrival left the
            // watched tree and counts as removed; an arrival without a departure came from outside
            // and counts as added.
            auto to = std::find_if(events.begin() + static_cast<std::ptrdiff_t>(i) + 1, events.end(),
                                   [&](const Event& x) { return (x.mask & IN_MOVED_TO) && x.cookie == e.cookie; });
            if (to != events.end()) {
                // The compared prefix ends in a slash, so after renaming /d/b to /d/c the entry
                // /d/b/x becomes /d/c/x while /d/bc is left alone.
                if (e.mask & IN_ISDIR) {
                    // The folders below keep their watches: their paths follow the new name.
                    for (auto& [wd, folder] : folders_)
                        if (folder == e.path || folder.compare(0, e.path.size() + 1, e.path + "/") == 0)
                            folder = to->path + folder.substr(e.path.size());
                }
                if (handler_.renamed) handler_.renamed(e.path, to->path);
                // Clears the arrival so that the loop later skips it through the last branch. A
                // create followed by a complete move therefore returns 2, not 3.
                to->mask = 0;
            } else if (handler_.removed) {
                handler_.removed(e.path);
            }
        } else if (e.mask & (IN_CREATE | IN_MOVED_TO)) {
            if (handler_.added) handler_.added(e.path);
        } else if (e.mask & IN_DELETE) {
            if (handler_.removed) handler_.removed(e.path);
        } else if (e.mask & (IN_MODIFY | IN_CLOSE_WRITE | IN_ATTRIB)) {
            if (handler_.modified) handler_.modified(e.path);
        } else {
            continue;
        }
        ++delivered;
    }
    return delivered;
}

// ---- tree ----------------------------------------------------------------------------------

bool CDirTreeCtrl::ShowFolder(const std::string& path, bool showFiles) {
    root_.reset();
    // The selection points into the tree just destroyed, so it has to go with it.
    selected_ = nullptr;
    watcher_.UnwatchAll();
    showFiles_ = showFiles;
    if (path.empty()) {
        Changed();
        return false;
    }
    rootPath_ = path;
    if (path == "<None>") {
        RecomputeTotals();
        Changed();
        return true;
    }
    // FindPathItem compares against rootPath_ as a prefix and needs the final slash.
    if (rootPath_.back() != '/') rootPath_ += '/';
    root_ = std::make_unique<Item>();
    root_->path = StripSlash(rootPath_);
    root_->isFolder = true;
    rootLabel_ = "[ " + LastComponent(rootPath_) + " ]";
    root_->text = rootLabel_;
    // root_ and rootPath_ must be set by now, because adding an entry first looks it up from the
    // root.
    FillFolder(root_.get(), root_->path, false);
    int error = watcher_.WatchDirectory(path, CDirectoryWatcher::Handler{
                                                  [this](const std::string& p) { OnFileAdded(p); },
                                                  [this](const std::string& p) { OnFileRemoved(p); },
                                                  [this](const std::string& p) { OnFileModified(p); },
                                                  [this](const std::string& a, const std::string& b) {
                                                      OnFileNameChanged(a, b);
                                                  }});
    // A failed watch does not fail the call: the tree is shown but no longer follows the disk.
    if (error != 0 && onWatchError) onWatchError(std::string("Failed to start watch:\n") + std::strerror(error));
    RecomputeTotals();
    Changed();
    return true;
}

CDirTreeCtrl::Item* CDirTreeCtrl::AddEntryItem(Item* parent, const std::string& path) {
    std::string stripped = StripSlash(path);
    // The entry may already be there: a new folder is filled from disk, and the events for its
    // contents can arrive afterwards.
    if (Item* found = FindPathItem(stripped, true)) return found;
    auto item = std::make_unique<Item>();
    item->text = LastComponent(stripped);
    item->path = stripped;
    item->parent = parent;
    std::error_code ec;
    // The entry's own status is used, so a link to a folder becomes a file item and is not
    // descended into. file_size does follow links, and counts as 0 when it fails.
    auto status = fs::symlink_status(stripped, ec);
    if (fs::is_directory(status)) {
        item->isFolder = true;
        item->size = -1;
    } else {
        item->isFolder = false;
        auto size = fs::file_size(stripped, ec);
        item->size = ec ? 0 : static_cast<std::int64_t>(size);
    }
    parent->children.push_back(std::move(item));
    return parent->children.back().get();
}

// `all`: entries added by a notification are shown whatever their names.
void CDirTreeCtrl::FillFolder(Item* parent, const std::string& folder, bool all) {
    std::vector<std::string> folders, files;
    std::error_code ec;
    for (fs::directory_iterator it(folder, ec), end; !ec && it != end; it.increment(ec)) {
        if (!all && Hidden(it->path())) continue;
        auto status = it->symlink_status(ec);
        if (fs::is_directory(status)) folders.push_back(it->path().string());
        else if (showFiles_) files.push_back(it->path().string());
    }
    std::stable_sort(folders.begin(), folders.end(), LessNoCase);
    std::stable_sort(files.begin(), files.end(), LessNoCase);
    // Each folder is attached before it is filled, since lookups of its contents walk down through
    // it. Folders come before files, the same order SortItemChildren restores later.
    for (const std::string& f : folders) FillFolder(AddEntryItem(parent, f), f, all);
    for (const std::string& f : files) AddEntryItem(parent, f);
}

// Depth-first order: first child, else the next sibling of the item or of its nearest ancestor
// that has one. For a root holding A (with a1) and b, the walk is root, A, a1, b, null.
CDirTreeCtrl::Item* CDirTreeCtrl::NextItemInOrder(Item* item) const {
    if (!item) return nullptr;
    if (!item->children.empty()) return item->children.front().get();
    for (Item* at = item; at && at->parent; at = at->parent) {
        auto& siblings = at->parent->children;
        for (std::size_t i = 0; i + 1 < siblings.size(); ++i)
            if (siblings[i].get() == at) return siblings[i + 1].get();
    }
    return nullptr;
}

// Walks down one level at a time, comparing upper-case paths that all end in a slash, so x cannot
// match xy. With root /data/ and path /data/x/y.txt, /DATA/X/ is a prefix and is entered, then
// /DATA/X/Y.TXT/ is equal and returned. allowMissing is for entries already gone from disk, such
// as removed or renamed ones.
CDirTreeCtrl::Item* CDirTreeCtrl::FindPathItem(const std::string& path, bool allowMissing) const {
    if (!root_) return nullptr;
    std::string stripped = StripSlash(path);
    std::error_code ec;
    if (!allowMissing && !fs::exists(stripped, ec)) return nullptr;
    std::string p = Upper(stripped) + "/", r = Upper(rootPath_);
    if (p.compare(0, r.size(), r) != 0) return nullptr;
    if (p == r) return root_.get();
    std::string a = r;
    Item* parent = root_.get();
    for (;;) {
        Item* next = nullptr;
        for (auto& child : parent->children) {
            std::string c = a + Upper(child->text) + "/";
            if (p.compare(0, c.size(), c) != 0) continue;
            if (p == c) return child.get();
            a = c;
            next = child.get();
            break;
        }
        if (!next) return nullptr;
        parent = next;
    }
}

bool CDirTreeCtrl::SelectPathItem(const std::string& path) {
    Item* item = FindPathItem(path, false);
    if (item) selected_ = item;
    return item != nullptr;
}

void CDirTreeCtrl::RecomputeTotals() {
    folders_ = files_ = 0;
    double total = 0;
    if (root_)
        for (Item* at = NextItemInOrder(root_.get()); at; at = NextItemInOrder(at)) {
            if (at->isFolder) {
                ++folders_;
            } else {
                ++files_;
                // Sizes in 64 bits: files of 2 GiB and more count in full.
                total += static_cast<double>(at->size) / 1024.0;
            }
        }
    // The sum is in KiB, so a file of 1,572,864 bytes adds 1,536 and gives 1.5 MB.
    totalMegabytes_ = static_cast<float>(total / 1024.0);
    NotifyObservers("TOTAL_SIZE_CHANGED", "");
}

void CDirTreeCtrl::SortItemChildren(Item* parent) {
    std::stable_sort(parent->children.begin(), parent->children.end(), [](const auto& a, const auto& b) {
        // The prefixes put folders first whatever their names: folder zeta sorts before file
        // alpha.
        std::string ka = (a->isFolder ? "A (Folder) " : "B (File) ") + a->text;
        std::string kb = (b->isFolder ? "A (Folder) " : "B (File) ") + b->text;
        return LessNoCase(ka, kb);
    });
}

void CDirTreeCtrl::OnFileAdded(const std::string& path) {
    std::string stripped = StripSlash(path);
    // Keeps the final slash: /data/x/y.txt gives /data/x/.
    std::string parentPath = stripped.substr(0, stripped.rfind('/') + 1);
    Item* parent = FindPathItem(parentPath, false);
    // No parent item means the folder is not shown, as with changes inside a hidden folder, which
    // is watched all the same.
    if (!parent) return;
    std::error_code ec;
    // Events are handled late, so the entry may have been deleted or renamed again in the
    // meantime.
    if (!fs::exists(stripped, ec)) return;
    Item* item = AddEntryItem(parent, stripped);
    if (item->isFolder) FillFolder(item, stripped, true);
    RecomputeTotals();
    SortItemChildren(parent);
    SelectPathItem(stripped);
    Changed();
}

void CDirTreeCtrl::OnFileRemoved(const std::string& path) {
    Item* item = FindPathItem(path, true);
    if (!item || item == root_.get()) return;
    // Copied now, because the erase below destroys the item and everything under it.
    bool folder = item->isFolder;
    // The selection goes when it lay in the removed subtree.
    for (Item* s = selected_; s; s = s->parent)
        if (s == item) {
            selected_ = nullptr;
            break;
        }
    auto& siblings = item->parent->children;
    siblings.erase(std::find_if(siblings.begin(), siblings.end(), [&](const auto& c) { return c.get() == item; }));
    RecomputeTotals();
    if (folder) NotifyObservers("FOLDER_REMOVED", StripSlash(path));
    Changed();
}

namespace {
// Rebuilds the paths of a whole subtree from the item names, so the item's own text must already
// be the new one.
void Repath(CDirTreeCtrl::Item* item, const std::string& path) {
    item->path = path;
    for (auto& child : item->children) Repath(child.get(), path + "/" + child->text);
}
}  // namespace

void CDirTreeCtrl::OnFileNameChanged(const std::string& oldPath, const std::string& newPath) {
    Item* item = FindPathItem(oldPath, true);
    if (!item || item == root_.get()) {
        // An entry not shown under its old name, such as a hidden one, enters the tree as new.
        OnFileAdded(newPath);
        return;
    }
    std::string stripped = StripSlash(newPath);
    Item* newParent = FindPathItem(stripped.substr(0, stripped.rfind('/') + 1), true);
    // A null newParent also differs, so a move out of the tree removes the item and the add that
    // follows finds no parent and does nothing.
    if (newParent != item->parent) {
        // Moved to another shown folder, or out of the tree.
        OnFileRemoved(oldPath);
        OnFileAdded(newPath);
        return;
    }
    // Renaming in place keeps the item with its children. The text changes before the selection,
    // because lookups match on it.
    item->text = LastComponent(stripped);
    Repath(item, stripped);
    SortItemChildren(item->parent);
    SelectPathItem(stripped);
    Changed();
}

void CDirTreeCtrl::OnFileModified(const std::string& path) {
    Item* item = FindPathItem(path, true);
    // Folders carry size -1 and are passed over; attribute changes are reported for them too.
    if (!item || item->size < 0) return;
    std::error_code ec;
    auto size = fs::file_size(StripSlash(path), ec);
    // A file that can no longer be read keeps its last size; if it was deleted, its removal event
    // takes the item out.
    if (ec) return;
    item->size = static_cast<std::int64_t>(size);
    RecomputeTotals();
    Changed();
}

}  // namespace korvia::disc
