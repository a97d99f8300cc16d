// Whether the local store holds a study's files, for each row of a long list: the store folder
// held open for a query's rows, and what earlier queries found in it (LocalStoreOnline.cpp walks
// a study's folders).
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <ctime>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace korvia::viewer::studies {

// The names of a folder's entries, looked up once for each study of a long list: one probe of a
// flat table, not a walk through a node-based set's scattered buckets.
class NameSet {
public:
    void Add(std::string_view name) {
        starts_.push_back(static_cast<std::uint32_t>(text_.size()));
        text_.append(name);
    }
    // Makes the table once every name is in; Has answers after it.
    void Seal() {
        starts_.push_back(static_cast<std::uint32_t>(text_.size()));
        std::size_t size = 16;
        while (size < 2 * Count()) size *= 2;
        slots_.assign(size, Slot{});
        mask_ = size - 1;
        for (std::uint32_t i = 0; i < Count(); ++i) {
            const std::uint64_t hash = Hash(Name(i));
            std::size_t at = hash & mask_;
            while (slots_[at].index) at = (at + 1) & mask_;
            slots_[at] = Slot{static_cast<std::uint32_t>(hash >> 32), i + 1};
        }
    }
    static std::uint64_t Hash(std::string_view name) { return std::hash<std::string_view>{}(name); }
    bool Has(std::string_view name) const { return Has(name, Hash(name)); }
    // `hash` is Hash(name).
    bool Has(std::string_view name, std::uint64_t hash) const {
        if (slots_.empty()) return false;
        const auto tag = static_cast<std::uint32_t>(hash >> 32);
        for (std::size_t at = hash & mask_; slots_[at].index; at = (at + 1) & mask_)
            if (slots_[at].tag == tag && Name(slots_[at].index - 1) == name) return true;
        return false;
    }
    // Brings the slot a look-up of `hash` starts at into the cache ahead of Has.
    void Prefetch(std::uint64_t hash) const {
        if (!slots_.empty()) __builtin_prefetch(&slots_[hash & mask_]);
    }

private:
    struct Slot {
        std::uint32_t tag = 0;    // the hash's high half
        std::uint32_t index = 0;  // the name's, from 1; 0 an empty slot
    };
    std::uint32_t Count() const { return starts_.empty() ? 0 : static_cast<std::uint32_t>(starts_.size() - 1); }
    std::string_view Name(std::uint32_t i) const {
        return std::string_view(text_).substr(starts_[i], starts_[i + 1] - starts_[i]);
    }
    std::string text_;                   // the names one after another
    std::vector<std::uint32_t> starts_;  // where each begins in text_, and the end
    std::vector<Slot> slots_;
    std::size_t mask_ = 0;
};

// A study found online by earlier queries: the file it was found by, and its series folder as it
// was when the file was last seen in it.
struct Finding {
    std::string file;  // "series/file"; empty when the study had no folder
    dev_t device = 0;
    ino_t inode = 0;
    timespec modified {}, changed {};
    // The file is a plain file and the folder's times are more than a second old: while the folder
    // keeps them, no name in it came or went, so the file is still there.
    bool trusted = false;
};

// What earlier queries found in the store, so that a list of thousands of studies costs one
// short look-up for each study found online before and none for one whose folder was missing
// while the store folder has not changed since. A study without a folder is trusted missing
// only while the store folder's change time is the one it was seen under, and that time is more
// than a second old: a folder made in the same clock tick as the last change cannot hide.
class StoreFindings {
public:
    enum class Known { Nothing, Absent, Found };

    // At a query's start, with the store folder's status: whether missing folders can be trusted.
    bool Begin(const struct stat& store) {
        std::lock_guard hold(lock_);
        if (store.st_dev != device_ || store.st_ino != inode_) {
            entries_.clear();
            names_.reset();
            device_ = store.st_dev, inode_ = store.st_ino;
        }
        if (store.st_ctim.tv_sec != changed_.tv_sec || store.st_ctim.tv_nsec != changed_.tv_nsec) {
            for (auto it = entries_.begin(); it != entries_.end();) it = it->second.file.empty() ? entries_.erase(it) : std::next(it);
            names_.reset();
            changed_ = store.st_ctim;
        }
        return Settled(changed_);
    }

    // The store folder's names, as a query listed them while its change time was settled; they
    // stand for as long as missing folders may be trusted.
    using Names = std::shared_ptr<const NameSet>;
    Names ListedNames() const {
        std::lock_guard hold(lock_);
        return names_;
    }
    void KeepNames(Names names) {
        std::lock_guard hold(lock_);
        names_ = std::move(names);
    }

    Known Find(const std::string& uid, Finding& found) const {
        std::lock_guard hold(lock_);
        auto it = entries_.find(uid);
        if (it == entries_.end()) return Known::Nothing;
        if (it->second.file.empty()) return Known::Absent;
        found = it->second;
        return Known::Found;
    }

    // `found.file` empty: nothing found; remembered as missing only when `absent`.
    void Remember(const std::string& uid, const Finding& found, bool absent) {
        std::lock_guard hold(lock_);
        if (found.file.empty() && !absent) {
            entries_.erase(uid);
            return;
        }
        if (entries_.size() >= kMaxEntries) entries_.clear();
        entries_[uid] = found;
    }

    // Whether a folder time is more than a second old.
    static bool Settled(const timespec& time) {
        timespec now {};
        ::clock_gettime(CLOCK_REALTIME, &now);
        return time.tv_sec + 1 < now.tv_sec;
    }

private:
    static constexpr std::size_t kMaxEntries = 200000;
    mutable std::mutex lock_;
    std::unordered_map<std::string, Finding> entries_;  // by Study Instance UID
    Names names_;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    timespec changed_ {};
};

inline bool Dots(const char* name) { return name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2])); }

// Calls `each(name, type)` for the entries of an open folder, "." and ".." left out, until it
// returns true; whether one did. One read takes many entries: a small folder costs one call.
template <class Each>
bool AnyEntry(int folder, Each&& each) {
    alignas(8) char buffer[4096];
    for (;;) {
        const ssize_t n = ::getdents64(folder, buffer, sizeof buffer);
        if (n <= 0) return false;
        for (ssize_t at = 0; at < n;) {
            const auto* entry = reinterpret_cast<const dirent64*>(buffer + at);
            at += entry->d_reclen;
            if (!Dots(entry->d_name) && each(entry->d_name, entry->d_type)) return true;
        }
    }
}

// Only a UID names a folder of the store: nothing else can reach out of it.
bool StudyFolderName(const std::string& uid);

// Whether a series folder of the study folder below the open store folder holds a file (see
// LocalStoreOnline.cpp): the file found goes to `found`; `absent` says that the study has no folder.
bool HoldsSeriesFile(int store, const std::string& uid, std::string& found, bool& absent);

enum class Held { No, AsSeen, Checked };

// Whether the file a study was last found online by is still there (see LocalStoreOnline.cpp).
Held StillHolds(int store, const std::string& uid, Finding& found, std::string& path);

// The store folder's names as one query listed them, for its parts read on threads of their own:
// the folder is listed once for all of them.
struct StoreListing {
    std::mutex lock;
    bool listed = false;
    StoreFindings::Names names;
};

// The store folder held open for the rows of one query.
class StoreFolder {
public:
    StoreFolder(const std::string& path, StoreFindings* findings, std::shared_ptr<StoreListing> listing = nullptr)
        : given_(!path.empty()), fd_(given_ ? ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC) : -1),
          findings_(fd_ >= 0 ? findings : nullptr), listing_(std::move(listing)) {
        struct stat st {};
        if (findings_ && ::fstat(fd_, &st) == 0) settled_ = findings_->Begin(st);
        else findings_ = nullptr;
        if (findings_ && settled_ && (names_ = findings_->ListedNames())) listed_ = settledNames_ = true;
    }
    ~StoreFolder() {
        if (fd_ >= 0) ::close(fd_);
    }
    StoreFolder(const StoreFolder&) = delete;
    StoreFolder& operator=(const StoreFolder&) = delete;

    // The hash Availability takes for `uid`, its look-up started: a row's other values are set
    // meanwhile, and the names' table, which the row's reading has left, comes back into the cache.
    std::uint64_t Prepare(std::string_view uid) const {
        const std::uint64_t hash = NameSet::Hash(uid);
        if (settledNames_) names_->Prefetch(hash);
        return hash;
    }

    const char* Availability(const std::string& uid) { return Availability(uid, NameSet::Hash(uid)); }
    // `hash` is Prepare's for `uid`.
    const char* Availability(const std::string& uid, std::uint64_t hash) {
        if (!given_) return "ONLINE";
        // names listed while the store folder is as it is now: a study not among them has no
        // folder (asked first: most of a long list's studies are not, and the names hold no path)
        if (settledNames_ && !names_->Has(uid, hash)) return "OFFLINE";
        if (fd_ < 0 || !StudyFolderName(uid)) return "OFFLINE";
        StoreFindings::Known known = StoreFindings::Known::Nothing;
        if (findings_) {
            known = findings_->Find(uid, found_);
            if (known == StoreFindings::Known::Absent && settled_) return "OFFLINE";
            if (known == StoreFindings::Known::Found) {
                const Held held = StillHolds(fd_, uid, found_, path_);
                if (held == Held::Checked) findings_->Remember(uid, found_, false);
                if (held != Held::No) return "ONLINE";
            }
        }
        bool absent = false;
        found_ = Finding{};
        const bool unlisted = Unlisted(uid);
        absent = unlisted;
        const bool holds = !unlisted && HoldsSeriesFile(fd_, uid, found_.file, absent);
        // a study the store folder's names leave out needs no finding of its own: the names
        // answer the next long list as quickly
        if (findings_ && !(unlisted && known == StoreFindings::Known::Nothing)) {
            if (!holds) found_.file.clear();
            findings_->Remember(uid, found_, absent && settled_);
        }
        return holds ? "ONLINE" : "OFFLINE";
    }

private:
    // Whether the store folder has no entry of the study's name. A long list of studies whose
    // folders are not known yet reads the store folder's names once, rather than looking for
    // each study's folder: at start-up, a list of 100,000 studies cost as many look-ups.
    // The names an earlier query listed serve while the store folder is as it was then.
    bool Unlisted(const std::string& uid) {
        if (!listed_ && ++lookups_ > kListAfter) {
            listed_ = true;
            std::unique_lock<std::mutex> hold;
            if (listing_) {
                hold = std::unique_lock(listing_->lock);
                if (listing_->listed) {
                    names_ = listing_->names;
                    settledNames_ = findings_ && settled_ && names_;
                    return names_ && !names_->Has(uid);
                }
                listing_->listed = true;
            }
            const int folder = ::openat(fd_, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
            if (folder >= 0) {
                auto names = std::make_shared<NameSet>();
                AnyEntry(folder, [&names](const char* name, unsigned char) {
                    names->Add(name);
                    return false;
                });
                ::close(folder);
                names->Seal();
                names_ = std::move(names);
                if (findings_ && settled_) {
                    findings_->KeepNames(names_);
                    settledNames_ = true;
                }
                if (listing_) listing_->names = names_;
            }
        }
        return names_ && !names_->Has(uid);
    }

    static constexpr int kListAfter = 64;
    bool given_;
    int fd_;
    StoreFindings* findings_;
    bool settled_ = false;
    Finding found_;
    std::string path_;  // room for each study's look-ups
    int lookups_ = 0;
    bool listed_ = false;
    bool settledNames_ = false;  // names_ were listed under the store folder's settled change time
    StoreFindings::Names names_;  // of the store folder's entries, once listed
    std::shared_ptr<StoreListing> listing_;  // shared with the query's other parts
};

}  // namespace korvia::viewer::studies
