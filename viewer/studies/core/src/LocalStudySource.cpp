#include "korvia/viewer/studies/LocalStudySource.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <bit>
#include <charconv>
#include <condition_variable>
#include <deque>
#include <exception>
#include <functional>
#include <optional>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <vector>

#include "korvia/platform/WorkPool.h"
#include "korvia/sitebase/DicomText.h"
#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/QueueManager.h"
#include "korvia/viewer/studies/SearchConditions.h"
#include "korvia/viewer/studies/StudyList.h"
#include "korvia/viewer/studies/StudyRecord.h"

namespace korvia::viewer::studies {

namespace odbc = sitebase::odbc;

namespace {
// A search the index refused lists nothing: the DB log says why (a key the search cannot take
// is the user's, not the index's).
void LogRefusedSearch(const char* search, const std::exception& e) {
    if (dynamic_cast<const sitebase::CDBException*>(&e))
        sitebase::Log(std::string(search) + " failed: " + e.what(), sitebase::DB);
}
// The studies whose last retrieve ended before all its images came, each with the network
// queue's words for how far it got: "212 of 400 images arrived".
std::unordered_map<std::string, std::string> PartlyArrived() {
    std::unordered_map<std::string, std::string> partial;
    static constexpr std::string_view kArrived = " images arrived.";
    sitebase::QUEUEITEM row{};
    for (int slot = -1; sitebase::CQueueManager::GetNextItem(&slot, &row);) {
        if (std::strcmp(row.szStatus, "Failed") != 0 || std::strcmp(row.szType, "Receive") != 0 || !row.szIdentifier[0])
            continue;  // a failed send leaves the study whole here
        const std::string_view message(row.szMessage, ::strnlen(row.szMessage, sizeof row.szMessage));
        const std::size_t words = message.rfind(": ");
        if (message.ends_with(kArrived) && words != std::string_view::npos && message.find(" of ", words) != std::string_view::npos)
            partial[row.szIdentifier] = std::string(message.substr(words + 2, message.size() - words - 3));
        else if (row.nImageCount > 0)  // a retrieve that failed part way: the images that came
            partial[row.szIdentifier] = "the retrieve failed after " + std::to_string(row.nImageCount) + " images";
    }
    return partial;
}

}  // namespace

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

namespace {
void TuneForSearches(sitebase::CDatabase& database);
}  // namespace

// Connections of the study index beside a query's own, on which it reads its parts (below); made
// the first time each is needed, on the part's thread. One query at a time holds them.
class PartConnections {
public:
    explicit PartConnections(std::string connect) : connect_(std::move(connect)) {}
    // Room for `parts` parts; false while another query holds them.
    bool Lease(std::size_t parts) {
        if (held_.exchange(true, std::memory_order_acquire)) return false;
        if (connections_.size() + 1 < parts) connections_.resize(parts - 1);
        return true;
    }
    void Release() { held_.store(false, std::memory_order_release); }
    // The connection of part `k` (from 1) of the lease, made now when it is not yet; null when it
    // cannot be. Each part's thread asks for its own only.
    sitebase::CDatabase* Connection(std::size_t k) {
        std::unique_ptr<sitebase::CDatabase>& slot = connections_[k - 1];
        if (slot && slot->IsOpen()) return slot.get();
        auto made = std::make_unique<sitebase::CDatabase>();
        try {
            if (!made->OpenEx(connect_)) return nullptr;
        } catch (const std::exception&) {
            return nullptr;
        }
        TuneForSearches(*made);
        slot = std::move(made);
        return slot.get();
    }

private:
    std::string connect_;
    std::vector<std::unique_ptr<sitebase::CDatabase>> connections_;
    std::atomic<bool> held_{false};
};

namespace {

constexpr const char* kFrom = "FROM \"Study\" s LEFT JOIN \"Patient\" p ON p.\"PatientUID\" = s.\"PatientUID\"";
constexpr const char* kColumns =
    "SELECT s.\"StudyInstanceUID\", s.\"PatientID\", p.\"PatientsName\", p.\"PatientsSex\", "
    "p.\"PatientsBirthDate\", s.\"AccessionNumber\", s.\"StudyDescription\", s.\"StudyDate\", s.\"StudyTime\", "
    "s.\"StudyID\", s.\"Modality\", s.\"NameOfPhysiciansReadingStudy\", s.\"ReferringPhysiciansName\", "
    "s.\"InstitutionalDepartmentName\", s.\"InstitutionName\", s.\"ReadStatus\", s.\"SpecificCharacterSet\" ";
const std::string kSelect = std::string(kColumns) + kFrom;

bool HasWildcard(const std::string& v) { return v.find_first_of("*?") != std::string::npos; }

// The literal start of a matching value, before its first wildcard.
std::string LiteralPrefix(const std::string& v) { return v.substr(0, v.find_first_of("*?")); }

// The first text after every text that starts with `prefix`, for a range over a NOCASE index;
// empty when there is none to give. NOCASE compares texts with their ASCII letters folded to
// lower case, so the end is made in that folding: "RAMIREZ" ends before "ramire{", not "RAMIRE[",
// which sorts below every lower-case letter.
std::string PrefixEnd(std::string prefix) {
    for (char& c : prefix)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    while (!prefix.empty() && static_cast<unsigned char>(prefix.back()) == 0xFF) prefix.pop_back();
    if (prefix.empty()) return {};
    prefix.back() = static_cast<char>(static_cast<unsigned char>(prefix.back()) + 1);
    return prefix;
}

// The matching below reads bytes (std::string) or, for texts read in their character sets and
// folded, characters (std::u32string).
template <class Text>
std::vector<Text> Split(const Text& text, typename Text::value_type separator) {
    std::vector<Text> parts;
    std::size_t start = 0;
    for (;;) {
        std::size_t end = text.find(separator, start);
        parts.push_back(text.substr(start, end == Text::npos ? Text::npos : end - start));
        if (end == Text::npos) return parts;
        start = end + 1;
    }
}

// A key part that matches every value, the empty one included.
template <class Text>
bool Trivial(const Text& part) { return part.find_first_not_of('*') == Text::npos; }

char Fold(char c) { return static_cast<char>(std::toupper(static_cast<unsigned char>(c))); }
char32_t Fold(char32_t c) { return c; }  // folded already

// The size of a typed start ("SM*": 2), which the name's start alone decides; 0 for other keys.
// Blanks are left to the part match, which ignores those that pad a part.
template <class Text>
std::size_t TypedStart(const Text& key) {
    static const Text stops = [] {
        Text made;
        for (char c : std::string_view("*?^= ")) made += static_cast<typename Text::value_type>(c);
        return made;
    }();
    const std::size_t literal = key.find_first_of(stops);
    if (literal == Text::npos || literal == 0 || key.find_first_not_of('*', literal) != Text::npos) return 0;
    return literal;
}

// A wildcard name key made ready once for the rows of one search: a typed start is kept folded.
class NameMatch {
public:
    NameMatch() = default;
    explicit NameMatch(std::string key) : key_(std::move(key)) {
        const std::size_t literal = TypedStart(key_);
        start_.reserve(literal);
        for (std::size_t i = 0; i < literal; ++i) start_ += Fold(key_[i]);
    }
    bool Any() const { return !key_.empty(); }
    bool Matches(const std::string& name) const {
        if (start_.empty()) return MatchPersonName(key_, name);
        if (name.size() < start_.size()) return false;
        for (std::size_t i = 0; i < start_.size(); ++i)
            if (start_[i] != Fold(name[i])) return false;
        return true;
    }

private:
    std::string key_;
    std::string start_;  // folded; empty: matched part by part
};

// DICOM wildcard matching of one value: "*" any run, "?" one character, letters without case.
template <class Text>
bool Glob(const Text& pattern, const Text& value) {
    std::size_t p = 0, v = 0, star = Text::npos, resume = 0;
    while (v < value.size()) {
        if (p < pattern.size() && (pattern[p] == '?' || (pattern[p] != '*' && Fold(pattern[p]) == Fold(value[v])))) {
            ++p, ++v;
        } else if (p < pattern.size() && pattern[p] == '*') {
            star = p++, resume = v;
        } else if (star != Text::npos) {
            p = star + 1, v = ++resume;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

template <class Text>
bool MatchGroup(const std::vector<Text>& key, const Text& group) {
    std::vector<Text> parts = Split(group, '^');
    for (std::size_t i = 0; i < key.size(); ++i) {
        if (Trivial(key[i])) continue;
        Text value = i < parts.size() ? parts[i] : Text();
        while (!value.empty() && value.back() == ' ') value.pop_back();  // DICOM pads with blanks
        if (!Glob(key[i], value)) return false;
    }
    return true;
}

// A whole-value pattern that every name matching the key also matches, for the index to narrow
// the rows before each is matched part by part: the first group's parts in their places, each
// trivial part a run of anything, and anything after them.
std::string NameSuperset(const std::string& key) {
    std::vector<std::string> parts = Split(key.substr(0, key.find('=')), '^');
    while (!parts.empty() && Trivial(parts.back())) parts.pop_back();
    std::string pattern;
    for (std::size_t i = 0; i < parts.size(); ++i) pattern += (i ? "^" : "") + (Trivial(parts[i]) ? "*" : parts[i]);
    if (pattern.empty() || pattern.back() != '*') pattern += '*';
    return pattern;
}

// Whether a key holds a typed letter beyond ASCII, which the index's texts hold in the bytes of
// their own character sets: the index is asked for what its ASCII start finds, and each row's
// text, read in its set, is matched again without case (MatchPersonNameText).
bool Typed(const std::string& key) {
    return std::any_of(key.begin(), key.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
}

std::string AsciiStart(const std::string& key) {
    const auto high = std::find_if(key.begin(), key.end(), [](char c) { return static_cast<unsigned char>(c) >= 0x80; });
    if (high == key.end()) return key;
    return std::string(key.begin(), high) + "*";
}

// Only a UID names a folder of the store: nothing else can reach out of it.
bool StudyFolderName(const std::string& uid) {
    return !uid.empty() && uid.size() <= 64 &&
           std::all_of(uid.begin(), uid.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }) &&
           uid != "." && uid != "..";
}

bool Dots(const char* name) { return name[0] == '.' && (!name[1] || (name[1] == '.' && !name[2])); }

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

// Whether a series folder of the study folder below the open store folder holds a file. The
// folders are opened relative to the store's, so a long list costs one short look-up for each
// study not on disk and a few calls for one that is; the first file found ends the walk. The
// file found goes to `found` ("series/file"); `absent` says that the study has no folder.
bool HoldsSeriesFile(int store, const std::string& uid, std::string& found, bool& absent) {
    const int study = ::openat(store, uid.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    absent = study < 0 && errno == ENOENT;
    if (study < 0) return false;
    const bool holds = AnyEntry(study, [study, &found](const char* name, unsigned char type) {
        struct stat st {};
        // series folders only; a link to a folder is not walked into
        if (type != DT_DIR && !(type == DT_UNKNOWN && ::fstatat(study, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(st.st_mode)))
            return false;
        const int series = ::openat(study, name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (series < 0) return false;
        // a link counts by what it leads to
        const bool file = AnyEntry(series, [series, name, &found](const char* inner, unsigned char kind) {
            struct stat target {};
            if (kind == DT_REG || ((kind == DT_LNK || kind == DT_UNKNOWN) && ::fstatat(series, inner, &target, 0) == 0 &&
                                   S_ISREG(target.st_mode))) {
                found = std::string(name) + "/" + inner;
                return true;
            }
            return false;
        });
        ::close(series);
        return file;
    });
    ::close(study);
    return holds;
}

bool Same(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

enum class Held { No, AsSeen, Checked };

// Whether the file a study was last found online by is still there, as the walk would find it:
// its series folder a folder (not a link to one), the file a file or a link to one. A trusted
// finding whose folder is as it was seen needs no look-up of the file; one that was checked is
// brought up to date. `path` is room for the paths looked up.
Held StillHolds(int store, const std::string& uid, Finding& found, std::string& path) {
    struct stat folder {};
    path.assign(uid).append(1, '/').append(found.file, 0, found.file.find('/'));
    if (::fstatat(store, path.c_str(), &folder, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISDIR(folder.st_mode)) return Held::No;
    if (found.trusted && folder.st_dev == found.device && folder.st_ino == found.inode &&
        Same(folder.st_mtim, found.modified) && Same(folder.st_ctim, found.changed))
        return Held::AsSeen;
    struct stat file {};
    path.assign(uid).append(1, '/').append(found.file);
    if (::fstatat(store, path.c_str(), &file, AT_SYMLINK_NOFOLLOW) != 0) return Held::No;
    const bool plain = S_ISREG(file.st_mode);
    if (!plain && !(S_ISLNK(file.st_mode) && ::fstatat(store, path.c_str(), &file, 0) == 0 && S_ISREG(file.st_mode)))
        return Held::No;
    // the folder's status was read before the file was looked for: a change since shows as a new time
    found.device = folder.st_dev, found.inode = folder.st_ino;
    found.modified = folder.st_mtim, found.changed = folder.st_ctim;
    found.trusted = plain && StoreFindings::Settled(folder.st_ctim) && StoreFindings::Settled(folder.st_mtim);
    return Held::Checked;
}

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

class Conditions {
public:
    explicit Conditions(odbc::Kind kind) : kind_(kind) {}

    // `rangeEnough`: a value that is a literal start and a run of anything takes the range alone,
    // which holds exactly its matches; its rows are matched again as they are read. A LIKE of a
    // bound pattern makes SQLite prepare the statement again each time the pattern is bound.
    void Match(const std::string& column, const std::string& value, bool caseless, bool rangeEnough = false) {
        if (value.empty()) return;
        if (!HasWildcard(value)) {
            Add(caseless && kind_ == odbc::Kind::PostgreSQL ? "UPPER(" + column + ") = UPPER(?)" : column + " = ?",
                {value});
            return;
        }
        std::string prefix = LiteralPrefix(value);
        std::string end = PrefixEnd(prefix);
        // A range on the literal start lets SQLite walk its case-free index instead of the table.
        if (kind_ == odbc::Kind::SQLite && !end.empty()) {
            const bool exact = rangeEnough && TypedStart(value) == prefix.size() &&
                               static_cast<unsigned char>(prefix.back()) != 0xFF;
            Add(column + " >= ? COLLATE NOCASE AND " + column + " < ? COLLATE NOCASE", {prefix, end});
            if (exact) return;
        }
        Add(column + (kind_ == odbc::Kind::PostgreSQL ? " ILIKE ? ESCAPE '!'" : " LIKE ? ESCAPE '!'"),
            {LikePattern(value)});
    }

    void Add(const std::string& condition, std::vector<odbc::Value> values) {
        sql_ += (sql_.empty() ? " WHERE " : " AND ") + ("(" + condition + ")");
        for (auto& v : values) parameters_.push_back(std::move(v));
    }

    StudyIndexQuery Done() { return {kSelect + sql_, std::move(parameters_)}; }

private:
    odbc::Kind kind_;
    std::string sql_;
    std::vector<odbc::Value> parameters_;
};

// The columns of kSelect, each bound at the size its attribute's values have (the driver fills
// a bound buffer to its end): a longer value, such as a name in characters of several bytes, is
// read again whole.
const std::vector<std::size_t> kColumnWidths = {
    64,  // StudyInstanceUID
    64,  // PatientID
    128, // PatientsName
    16,  // PatientsSex
    16,  // PatientsBirthDate
    32,  // AccessionNumber
    64,  // StudyDescription
    16,  // StudyDate
    16,  // StudyTime
    16,  // StudyID
    64,  // Modality
    128, // NameOfPhysiciansReadingStudy
    128, // ReferringPhysiciansName
    64,  // InstitutionalDepartmentName
    64,  // InstitutionName
    16,  // ReadStatus
    64,  // SpecificCharacterSet
};

// On SQLite a search reads each row as one text, its values as a JSON array: the driver copies,
// converts and frees every value it hands over, which cost a long list more than the query's own
// work; one value a row costs it once. An SQLite without JSON is asked for the columns as they are.
// The driver's StepAPI (rows stepped at fetch, not gathered at execute) steps only a statement
// without parameters, and a search read that way took longer on one CPU.
constexpr std::size_t kPackedWidth = 512;  // most rows; a longer one is read again whole
std::atomic<bool> unpacked{false};  // the index refused the packed text, and took the plain one
const std::string kPackedColumns = [] {
    std::string_view columns(kColumns);
    columns.remove_prefix(std::string_view("SELECT ").size());
    while (columns.ends_with(' ')) columns.remove_suffix(1);
    return "SELECT json_array(" + std::string(columns) + ") ";
}();

// The query's text with its columns read as one packed text: each select's of a compound.
std::string Packed(std::string sql) {
    const std::string_view columns(kColumns);
    for (std::size_t at = sql.find(columns); at != std::string::npos;
         at = sql.find(columns, at + kPackedColumns.size()))
        sql.replace(at, columns.size(), kPackedColumns);
    return sql;
}

// Where the first '"' or '\\' is at or after `at` (the row's size when none is): eight bytes at a
// time, a row's texts being mostly plain. A byte equal to one of them makes a zero byte of the
// word XORed with it, and the lowest byte the zero test flags is always a true zero.
std::size_t QuoteOrEscape(std::string_view row, std::size_t at) {
    static_assert(std::endian::native == std::endian::little, "the lowest byte is the first");
    constexpr std::uint64_t kOnes = 0x0101010101010101ULL, kHighs = 0x8080808080808080ULL;
    for (; row.size() - at >= 8; at += 8) {
        std::uint64_t word = 0;
        std::memcpy(&word, row.data() + at, 8);
        const std::uint64_t quote = word ^ (kOnes * '"'), escape = word ^ (kOnes * '\\');
        const std::uint64_t hits = (((quote - kOnes) & ~quote) | ((escape - kOnes) & ~escape)) & kHighs;
        if (hits) return at + static_cast<std::size_t>(std::countr_zero(hits) / 8);
    }
    while (at < row.size() && row[at] != '"' && row[at] != '\\') ++at;
    return at;
}

// The values of a packed row, from 1 (0 unused): each a view of the row, or of `decoded` where
// the value had escapes; null an empty value. False when the row is not an array of
// `values.size() - 1` texts and nulls (numbers are taken as their text).
template <std::size_t N>
bool Unpack(std::string_view row, std::array<std::string_view, N>& values, std::vector<std::string>& decoded) {
    std::size_t at = 0;
    auto next = [&](char c) { return at < row.size() && row[at] == c ? (++at, true) : false; };
    if (!next('[')) return false;
    for (std::size_t i = 1; i < N; ++i) {
        if (i > 1 && !next(',')) return false;
        if (at < row.size() && row[at] == 'n' && row.size() - at >= 4 && std::memcmp(row.data() + at, "null", 4) == 0) {
            values[i] = {};
            at += 4;
            continue;
        }
        if (!next('"')) {  // a number
            const std::size_t end = row.find_first_of(",]", at);
            if (end == std::string_view::npos || end == at) return false;
            values[i] = row.substr(at, end - at);
            at = end;
            continue;
        }
        const std::size_t start = at;
        at = QuoteOrEscape(row, at);
        if (at == row.size()) return false;
        if (row[at] == '"') {
            values[i] = row.substr(start, at++ - start);
            continue;
        }
        if (decoded.capacity() < N) decoded.reserve(N);  // the views of earlier ones stay
        std::string& text = decoded.emplace_back(row.substr(start, at - start));
        for (;;) {
            if (at == row.size()) return false;
            const char c = row[at++];
            if (c == '"') break;
            if (c != '\\') {
                text += c;
                continue;
            }
            if (at == row.size()) return false;
            const char e = row[at++];
            switch (e) {
                case '"': case '\\': case '/': text += e; break;
                case 'b': text += '\b'; break;
                case 'f': text += '\f'; break;
                case 'n': text += '\n'; break;
                case 'r': text += '\r'; break;
                case 't': text += '\t'; break;
                case 'u': {  // SQLite writes this way only the control characters
                    unsigned code = 0;
                    const std::string_view hex = row.substr(at, 4);
                    if (hex.size() != 4 || std::from_chars(hex.data(), hex.data() + 4, code, 16).ptr != hex.data() + 4 ||
                        code > 0x7F)
                        return false;
                    text += static_cast<char>(code);
                    at += 4;
                    break;
                }
                default: return false;
            }
        }
        values[i] = text;
    }
    return next(']') && at == row.size();
}

// The fewest studies a search is cut into parts for: a search of a few thousand rows read in
// parts came no sooner, and took more CPU.
constexpr std::int64_t kPartRowsAtLeast = 8192;

// Whether SQLite walks the query's rows first as `walk` says (its plan's first step): the order of
// its rows then is that walk's.
bool Walks(sitebase::CDatabase& database, const StudyIndexQuery& q, const std::string& walk) {
    odbc::Statement plan(database);
    plan.Execute("EXPLAIN QUERY PLAN " + q.sql, q.parameters);
    if (!plan.Fetch()) return false;
    const std::string detail = plan.Text(4).value_or(std::string());
    return detail == walk || detail.starts_with(walk + " (");
}

}  // namespace

std::vector<StudyIndexQuery> BuildStudyIndexParts(const StudyRootTags& key, sitebase::CDatabase& database,
                                                  std::size_t parts) {
    std::vector<StudyIndexQuery> plan;
    // a condition another index may serve makes the walk the planner's choice
    const bool dated = !key.StudyDate.empty() && key.StudyDate != "-";
    if (parts < 2 || !key.StudyInstanceUID.empty() || !key.PatientID.empty() || !key.PatientsName.empty() || dated)
        return plan;
    if (odbc::KindOf(database) != odbc::Kind::SQLite) return plan;
    const StudyIndexQuery whole = BuildStudyIndexQuery(key, odbc::Kind::SQLite);
    // every study row walked in its order: ranges of rows
    const std::int64_t last = odbc::QueryInteger(database, "SELECT max(rowid) FROM \"Study\"");
    if (last < kPartRowsAtLeast) return plan;
    if (!Walks(database, whole, "SCAN s")) return plan;
    const bool where = whole.sql.size() > kSelect.size();
    const auto bound = [&](std::size_t k) { return last / static_cast<std::int64_t>(parts) * static_cast<std::int64_t>(k); };
    for (std::size_t k = 0; k < parts; ++k) {
        StudyIndexQuery q = whole;
        q.sql += where ? " AND " : " WHERE ";
        if (k == 0) {
            q.sql += "(s.rowid <= ?)";
            q.parameters.emplace_back(bound(1));
        } else if (k + 1 < parts) {
            q.sql += "(s.rowid > ? AND s.rowid <= ?)";
            q.parameters.emplace_back(bound(k));
            q.parameters.emplace_back(bound(k + 1));
        } else {
            q.sql += "(s.rowid > ?)";  // and the rows made since
            q.parameters.emplace_back(bound(k));
        }
        plan.push_back(std::move(q));
    }
    return plan;
}

namespace {

// Whether the index keeps the studies' character sets: an index an earlier build made gets the
// column when it is opened, unless its user may not add it. Once seen it stays.
bool KeepsCharacterSets(sitebase::CDatabase& database) {
    static std::atomic<bool> seen{false};
    if (seen.load(std::memory_order_relaxed)) return true;
    try {
        const std::vector<std::string> columns = odbc::Statement(database).Columns("Study");
        if (std::find(columns.begin(), columns.end(), "SpecificCharacterSet") == columns.end()) return false;
    } catch (const std::exception&) {
        return false;
    }
    seen.store(true, std::memory_order_relaxed);
    return true;
}

// `sql` for an index without the set column: its texts read as before.
std::string WithoutSets(std::string sql) {
    for (const std::string_view column : {"s.\"SpecificCharacterSet\"", "st.\"SpecificCharacterSet\""})
        for (std::size_t at = sql.find(column); at != std::string::npos; at = sql.find(column, at))
            sql.replace(at, column.size(), "NULL");
    return sql;
}

class StudyRootQuery : public DSXStudyRootQuery {
public:
    StudyRootQuery(sitebase::CDatabase& database, std::string storage, std::shared_ptr<StoreFindings> findings)
        : database_(database), statement_(Kept(database)), kind_(odbc::KindOf(database)),
          storage_(std::move(storage)), findings_(std::move(findings)) {}
    // On a connection of its own, closed after the statement.
    StudyRootQuery(std::unique_ptr<sitebase::CDatabase> own, std::string storage, std::shared_ptr<StoreFindings> findings)
        : own_(std::move(own)), database_(*own_), statement_(Kept(*own_)),
          kind_(odbc::KindOf(*own_)), storage_(std::move(storage)),
          findings_(std::move(findings)) {}

    int Open(StudyRootTags key, int* status) override {
        open_ = false;
        reason_.clear();
        sets_ = KeepsCharacterSets(database_);  // here: the parts' threads only read it
        nameKey_ = HasWildcard(key.PatientsName) && !Typed(key.PatientsName) ? NameMatch(key.PatientsName) : NameMatch();
        // keys with letters beyond ASCII: the index finds their ASCII start, the rows are matched here
        typedName_ = Typed(key.PatientsName) ? key.PatientsName : std::string();
        typedReferring_ = Typed(key.ReferringPhysiciansName) ? key.ReferringPhysiciansName : std::string();
        typedTexts_.clear();
        if (Typed(key.AccessionNumber)) typedTexts_.emplace_back(6, sitebase::FoldedCase(key.AccessionNumber));
        if (Typed(key.StudyDescription)) typedTexts_.emplace_back(7, sitebase::FoldedCase(key.StudyDescription));
        partial_ = PartlyArrived();  // before the parts' threads, which read it
        for (bool again = true;; again = false) {
            try {
                StudyIndexQuery q = topOrder_.empty() ? BuildStudyIndexQuery(key, kind_)
                                                      : BuildTopStudiesQuery(key, topOrder_, topRows_);
                CloseParts();
                listing_ = std::make_shared<StoreListing>();
                Search().Close();
                reader_ = &Search();
                if (!topOrder_.empty() || !OpenParts(key)) {
                    packed_ = Run(Search(), q);
                }
                open_ = true;
                break;
            } catch (const std::exception& e) {
                // A connection the index's server dropped (it was restarted) is made again, once
                // for this search; an index that still does not answer is told.
                if (again && !Answers() && Reconnect()) continue;
                LogRefusedSearch("The study search", e);
                reason_ = std::string("the study index does not answer (") + e.what() + ")";
                if (status) *status = 3;
                return 0;
            }
        }
        store_ = std::make_unique<StoreFolder>(storage_, findings_.get(), listing_);
        if (status) *status = 0;
        return 1;
    }

    int GetNext(StudyRootTags& r) override {
        if (!open_) return 0;
        for (;;) {
            if (!reader_) {
                if (Take(*rows_[reading_ - 1], r)) return 1;
            } else {
                while (reader_->Fetch())
                    if (Record(*reader_, packed_, *store_, r)) return 1;
            }
            if (reading_ < parts_.size()) {
                reader_ = Part(++reading_);
                continue;
            }
            // The answers the driver still holds (a long list's many values) are let go by the
            // next Open or with the query, where its owner chooses, not here after the last row.
            store_.reset();
            open_ = false;
            return 0;
        }
    }

    void SetShowErrors(int) override {}
    int ConfirmQuery(const StudyRootTags&, int) override { return 1; }
    std::string FailureReason() const override { return reason_; }

    // Asks for the first `rows` studies in `order` only.
    void Top(std::string order, int rows) {
        topOrder_ = std::move(order);
        topRows_ = rows;
    }

    sitebase::CDatabase& Database() { return database_; }

    // May read a long search in parts on these connections (BuildStudyIndexParts).
    void PartsOn(std::shared_ptr<PartConnections> connections) { partConnections_ = std::move(connections); }

    ~StudyRootQuery() override { CloseParts(); }

private:
    static std::unique_ptr<odbc::KeptStatement> Kept(sitebase::CDatabase& database) {
        return std::make_unique<odbc::KeptStatement>(database, "study search");
    }
    odbc::Statement& Search() const { return **statement_; }

    // The records a part's thread has made of its rows, in their order, taken as they come.
    struct PartRows {
        std::mutex lock;
        std::condition_variable more;
        std::deque<std::vector<StudyRootTags>> batches;
        std::vector<StudyRootTags> taking;  // the batch rows are taken from now
        std::size_t next = 0;
        bool opened = false;  // or failed to: failedOpen
        bool failedOpen = false;
        bool done = false;
        std::exception_ptr failure;  // told after the rows before it
    };

    // Runs `q` on `statement` with its columns bound; whether packed into one (SQLite).
    bool Run(odbc::Statement& statement, const StudyIndexQuery& given) const {
        auto ran = [this](std::string sql) { return sets_ ? sql : WithoutSets(std::move(sql)); };
        StudyIndexQuery q = given;
        q.sql = ran(given.sql);
        if (kind_ == odbc::Kind::SQLite && !unpacked.load(std::memory_order_relaxed)) {
            try {
                statement.Execute(ran(Packed(given.sql)), q.parameters);
                statement.BindTexts({kPackedWidth});
                return true;
            } catch (const std::exception&) {
                statement.Execute(q.sql, q.parameters);  // one that fails too is the index's failure
                unpacked.store(true, std::memory_order_relaxed);
            }
        } else {
            statement.Execute(q.sql, q.parameters);
        }
        statement.BindTexts(kColumnWidths);  // one driver call a row, not one a column
        return false;
    }

    using Values = std::array<std::string_view, 18>;  // of kSelect's columns, from 1

    // The values of the row `reader` is on, as Run opened it.
    static void Read(odbc::Statement& reader, bool packed, Values& v, std::vector<std::string>& decoded) {
        if (!packed) {
            for (std::size_t c = 1; c < v.size(); ++c) v[c] = reader.WholeText(static_cast<int>(c)).value_or(std::string_view());
            return;
        }
        if (!Unpack(reader.WholeText(1).value_or(std::string_view()), v, decoded))
            throw std::runtime_error("the study index gave a row that cannot be read");
    }

    // Makes the record of the row `reader` is on; false when the name key leaves it out.
    bool Record(odbc::Statement& reader, bool packed, StoreFolder& store, StudyRootTags& r) const {
        Values v;
        std::vector<std::string> decoded;
        Read(reader, packed, v, decoded);
        // every text set here, the others emptied: as Clear, without making a record to do it
        // a null (most of a row's) only empties; the others copy without assign's overlap checks;
        // inlined, as a call for each of a row's values cost it some 90 instructions
        auto set = [&](std::string& text, int c) __attribute__((always_inline)) {
            const std::string_view value = v[static_cast<std::size_t>(c)];
            text.clear();
            if (!value.empty()) text.append(value.data(), value.size());
        };
        // the texts in the character set their study's images were written in, read as the
        // program's text; ASCII (most rows) is taken as it stands
        const std::string_view characterSet = v[17];
        auto text = [&](std::string& field, int c) __attribute__((always_inline)) {
            const std::string_view value = v[static_cast<std::size_t>(c)];
            if (!sitebase::NeedsDecoding(value)) set(field, c);
            else field = sitebase::DicomTextToUtf8(value, characterSet);
        };
        set(r.PatientsName, 3);
        // a key in the index's bytes (an ASCII or a Japanese one) matches the stored name
        if (nameKey_.Any() && !nameKey_.Matches(r.PatientsName)) return false;
        if (sitebase::NeedsDecoding(v[3])) r.PatientsName = sitebase::DicomTextToUtf8(v[3], characterSet);
        if (!typedName_.empty() && !MatchPersonNameText(typedName_, r.PatientsName)) return false;
        r.DeviceID = 0;
        r.Reserved = 0;
        r.Factory = nullptr;
        r.SourceText.clear();
        const std::uint64_t uidHash = store.Prepare(v[1]);
        set(r.StudyInstanceUID, 1);
        set(r.PatientID, 2);
        set(r.PatientsSex, 4);
        set(r.PatientsBirthDate, 5);
        text(r.AccessionNumber, 6);
        text(r.StudyDescription, 7);
        for (const auto& [field, key] : typedTexts_)
            if (!Glob(key, sitebase::FoldedCase(field == 6 ? r.AccessionNumber : r.StudyDescription))) return false;
        set(r.StudyDate, 8);
        set(r.StudyTime, 9);
        text(r.StudyID, 10);
        set(r.Modality, 11);
        text(r.NameOfPhysicianReadingStudy, 12);
        text(r.ReferringPhysiciansName, 13);
        if (!typedReferring_.empty() && !MatchPersonNameText(typedReferring_, r.ReferringPhysiciansName)) return false;
        text(InstitutionalDepartmentName(r), 14);
        text(InstitutionName(r), 15);
        if (auto at = partial_.empty() ? partial_.end() : partial_.find(r.StudyInstanceUID); at != partial_.end())
            ReservedText(r) = at->second;
        else
            ReservedText(r).clear();
        Status(r).clear();
        set(ReadStatus(r), 16);
        User(r).clear();
        r.InstanceAvailability.assign(store.Availability(r.StudyInstanceUID, uidHash));
        return true;
    }

    // Part `k`'s rows made into records on its thread, a batch at a time, until they end or the
    // query closes.
    void MakeRecords(std::size_t k) {
        PartRows& rows = *rows_[k - 1];
        constexpr std::size_t kBatch = 256;
        try {
            StoreFolder store(storage_, findings_.get(), listing_);
            odbc::Statement& reader = *parts_[k - 1];
            const bool packed = partPacked_[k - 1];
            std::vector<StudyRootTags> batch;
            batch.reserve(kBatch);
            StudyRootTags r;
            while (!closing_.load(std::memory_order_relaxed) && reader.Fetch()) {
                if (!Record(reader, packed, store, r)) continue;
                batch.push_back(std::move(r));
                r = StudyRootTags();
                if (batch.size() < kBatch) continue;
                {
                    std::lock_guard hold(rows.lock);
                    rows.batches.push_back(std::move(batch));
                }
                rows.more.notify_one();
                batch = std::vector<StudyRootTags>();
                batch.reserve(kBatch);
            }
            std::lock_guard hold(rows.lock);
            if (!batch.empty()) rows.batches.push_back(std::move(batch));
            rows.done = true;
        } catch (...) {
            std::lock_guard hold(rows.lock);
            rows.failure = std::current_exception();
            rows.done = true;
        }
        rows.more.notify_one();
    }

    // The next record of a part read on its thread; false once its rows have all been taken.
    static bool Take(PartRows& rows, StudyRootTags& r) {
        if (rows.next == rows.taking.size()) {
            std::unique_lock hold(rows.lock);
            rows.more.wait(hold, [&] { return rows.done || !rows.batches.empty(); });
            if (rows.batches.empty()) {
                if (rows.failure) std::rethrow_exception(std::exchange(rows.failure, nullptr));
                return false;
            }
            rows.taking = std::move(rows.batches.front());
            rows.batches.pop_front();
            rows.next = 0;
        }
        r = std::move(rows.taking[rows.next++]);
        return true;
    }

    // The parts at most: a few connections make the most of the CPUs a list is read on.
    static constexpr std::size_t kMostParts = 4;

    // Opens the search's parts, the first here on this query's statement, the others each on its
    // own connection and thread, which the rows wait for only when they come to that part; false
    // (nothing open) where the search is read whole.
    bool OpenParts(const StudyRootTags& key) {
        if (!partConnections_ || kind_ != odbc::Kind::SQLite) return false;
        const std::size_t count = std::min<std::size_t>(platform::AllowedCpus(), kMostParts);
        if (count < 2) return false;
        std::vector<StudyIndexQuery> plan;
        try {
            plan = BuildStudyIndexParts(key, database_, count);
        } catch (const std::exception&) {
        }
        if (plan.size() != count || !partConnections_->Lease(count)) return false;
        leased_ = true;
        partQueries_ = std::move(plan);
        parts_.resize(count - 1);
        partPacked_.assign(count - 1, 0);
        rows_.clear();
        for (std::size_t k = 1; k < count; ++k) rows_.push_back(std::make_unique<PartRows>());
        closing_.store(false, std::memory_order_relaxed);
        try {
            for (std::size_t k = 1; k < count; ++k)
                partThreads_.emplace_back([this, k] {
                    PartRows& rows = *rows_[k - 1];
                    try {
                        sitebase::CDatabase* connection = partConnections_->Connection(k);
                        if (!connection) throw std::runtime_error("no connection");
                        parts_[k - 1] = std::make_unique<odbc::Statement>(*connection);
                        partPacked_[k - 1] = Run(*parts_[k - 1], partQueries_[k]);
                    } catch (const std::exception&) {
                        {
                            std::lock_guard hold(rows.lock);
                            rows.opened = rows.failedOpen = true;  // read after the others on this query's connection
                        }
                        rows.more.notify_one();
                        return;
                    }
                    {
                        std::lock_guard hold(rows.lock);
                        rows.opened = true;
                    }
                    // the rows are made into records here while the parts before are read
                    MakeRecords(k);
                });
        } catch (const std::exception&) {
            CloseParts();  // no thread for a part: read whole
            return false;
        }
        try {
            packed_ = Run(Search(), partQueries_[0]);
        } catch (const std::exception&) {
            CloseParts();
            throw;
        }
        reading_ = 0;
        return true;
    }

    // The statement part `k` (from 1) is read on where its thread could not open it; its
    // records are taken from its thread otherwise (null here).
    odbc::Statement* Part(std::size_t k) {
        PartRows& rows = *rows_[k - 1];
        {
            std::unique_lock hold(rows.lock);
            rows.more.wait(hold, [&] { return rows.opened; });
            if (!rows.failedOpen) return nullptr;
        }
        if (partThreads_[k - 1].joinable()) partThreads_[k - 1].join();
        // the first part has been read: this one is asked on its statement
        parts_[k - 1].reset();
        Search().Close();
        packed_ = Run(Search(), partQueries_[k]);
        return &Search();
    }

    // Lets go of the parts' answers, each on a thread of its own (a long list's take a while),
    // and of their connections.
    void CloseParts() {
        closing_.store(true, std::memory_order_relaxed);
        for (auto& thread : partThreads_)
            if (thread.joinable()) thread.join();
        partThreads_.clear();
        std::vector<std::thread> frees;
        for (auto& part : parts_) {
            if (!part) continue;
            try {
                frees.emplace_back([owned = std::move(part)]() mutable { owned.reset(); });
            } catch (const std::exception&) {
                part.reset();
            }
        }
        if (statement_) Search().Close();  // the first part's, meanwhile
        for (auto& thread : frees) thread.join();
        parts_.clear();
        rows_.clear();
        reading_ = 0;
        if (leased_) partConnections_->Release();
        leased_ = false;
    }

    bool Answers() {
        try {
            odbc::Statement probe(database_);
            probe.Execute("SELECT 1");
            return true;
        } catch (const std::exception&) {
            return false;
        }
    }
    bool Reconnect() {
        const std::string connect = database_.ConnectText();
        if (connect.empty()) return false;
        statement_.reset();  // its handle belongs to the connection that goes
        bool opened = false;
        try {
            opened = database_.OpenEx(connect);
        } catch (const std::exception&) {
        }
        statement_ = Kept(database_);
        if (opened) sitebase::Log("The study index connection was made again.", sitebase::PROCESS);
        return opened;
    }

    std::unique_ptr<sitebase::CDatabase> own_;  // before the statement: it outlives it
    sitebase::CDatabase& database_;
    // The search's statement, kept by the connection: a search asked again (the same kind of
    // key) runs the text prepared by the last one, not prepared again.
    std::unique_ptr<odbc::KeptStatement> statement_;
    std::string reason_;
    odbc::Kind kind_;
    std::string storage_;
    std::shared_ptr<StoreFindings> findings_;
    std::unique_ptr<StoreFolder> store_;
    std::shared_ptr<StoreListing> listing_;  // of this Open's parts
    std::unordered_map<std::string, std::string> partial_;  // PartlyArrived, at Open
    bool open_ = false;
    NameMatch nameKey_;  // matched on each row the index gives
    bool sets_ = true;   // the index keeps the studies' character sets
    std::string typedName_, typedReferring_;  // keys beyond ASCII, matched on each row read
    std::vector<std::pair<int, std::u32string>> typedTexts_;  // column, folded key
    std::string topOrder_;  // set: the first topRows_ studies in this order
    int topRows_ = 0;
    std::shared_ptr<PartConnections> partConnections_;  // before the parts' statements: they close first
    bool leased_ = false;  // the connections are this query's until CloseParts
    std::vector<StudyIndexQuery> partQueries_;
    std::vector<std::unique_ptr<odbc::Statement>> parts_;  // the second part's on, on those connections
    std::vector<char> partPacked_;  // of each of parts_, as Run opened it
    bool packed_ = false;  // statement_'s rows, as Run opened it
    std::vector<std::unique_ptr<PartRows>> rows_;  // of the second part's on, made on their threads
    std::atomic<bool> closing_{false};  // the parts' threads stop making records
    std::vector<std::thread> partThreads_;  // opening and reading the second part's on
    std::size_t reading_ = 0;  // the part read now: 0 the first, on statement_
    odbc::Statement* reader_ = nullptr;  // the statement of the part read now
};

class SeriesQuery : public DSXSeriesQuery {
public:
    explicit SeriesQuery(sitebase::CDatabase& database) : statement_(database), database_(&database) {}

    int Open(const std::string& studyUID, const std::string& seriesUID, int, int* status) override {
        open_ = false;
        std::string sql =
            "SELECT \"SeriesInstanceUID\", \"Modality\", \"SeriesNumber\", \"SeriesDate\", \"SeriesTime\", "
            "\"SeriesDescription\", \"ReferencedStudyComponent\", (SELECT st.\"SpecificCharacterSet\" FROM \"Study\" st "
            "WHERE st.\"StudyInstanceUID\" = \"Series\".\"ReferencedStudyComponent\") FROM \"Series\" "
            "WHERE \"ReferencedStudyComponent\" = ?";
        std::vector<odbc::Value> p{studyUID};
        if (!seriesUID.empty()) {
            sql += " AND \"SeriesInstanceUID\" = ?";
            p.emplace_back(seriesUID);
        }
        try {
            statement_.Close();
            statement_.Execute(KeepsCharacterSets(*database_) ? sql : WithoutSets(sql), p);
            open_ = true;
        } catch (const std::exception& e) {
            LogRefusedSearch("The series search", e);
            if (status) *status = 3;
            return 0;
        }
        if (status) *status = 0;
        return 1;
    }

    int GetNext(DSXSeriesRecord& r) override {
        if (!open_) return 0;
        if (!statement_.Fetch()) {
            statement_.Close();
            open_ = false;
            return 0;
        }
        auto t = [&](int c) { return statement_.Text(c).value_or(std::string()); };
        bool countWanted = r.Tags[DSX_SERIES_IMAGE_COUNT] == "QUERY";
        r.Tags[DSX_SERIES_INSTANCE_UID] = t(1);
        r.Tags[DSX_SERIES_MODALITY] = t(2);
        r.Tags[DSX_SERIES_NUMBER] = t(3);
        r.Tags[DSX_SERIES_DATE] = t(4);
        r.Tags[DSX_SERIES_TIME] = t(5);
        r.Tags[DSX_SERIES_DESCRIPTION] = sitebase::DicomTextToUtf8(t(6), t(8));  // in its study's set
        r.Tags[DSX_SERIES_STUDY_UID] = t(7);
        if (countWanted)
            r.Tags[DSX_SERIES_IMAGE_COUNT] = std::to_string(odbc::QueryInteger(
                *database_, "SELECT COUNT(*) FROM \"Image\" WHERE \"SeriesInstanceUID\" = ?",
                {r.Tags[DSX_SERIES_INSTANCE_UID]}));
        return 1;
    }

private:
    odbc::Statement statement_;
    sitebase::CDatabase* database_;
    bool open_ = false;
};

// Stored studies need no retrieval and open at once. The image store keeps the headers of a
// study while a window uses it, so it hears which windows do.
class EventHandler : public DSXEventHandler {
public:
    explicit EventHandler(DSXEventHandler* store) : store_(store) {}
    int RegisterStudy(const std::string& studyUID, const std::string& modality, int deviceID, int headersReady,
                      DSXWindow window, int context, NotifyCallback callback) override {
        return store_ ? store_->RegisterStudy(studyUID, modality, deviceID, headersReady, window, context, callback)
                      : 0;
    }
    int UnregisterStudies(const std::string* studyUIDs, int count, int value, DSXWindow window) override {
        return store_ ? store_->UnregisterStudies(studyUIDs, count, value, window) : 1;
    }
    int RetrieveItems(void* const*, int, int) override { return 1; }
    int NotifyItems(int, void* const*, int, int, CEncryptInfo*, int) override { return 0; }

private:
    std::unique_ptr<DSXEventHandler> store_;
};

class ConfigManager : public DSXConfigManager {
public:
    explicit ConfigManager(std::string name) : name_(std::move(name)) {}
    std::string GetName() override { return name_; }
    int GetTabOrder() override { return 0; }
    void GetBitmap(DSXBitmap*) override {}
    DSXDeviceCtrl* CreateDeviceCtrl() override { return nullptr; }
    void GetSourceInfo(DSXSOURCEINFO& out) override {
        out = DSXSOURCEINFO{};
        for (int f : {0, 1, 2, 3, 4, 5, 6, 7, 8}) out.Fields[static_cast<std::size_t>(f)] = 1;
        out.Fields[10] = 1;     // its images may be burned to disc: the files are here
        out.Fields[16] = 4097;  // the tab's group in the user profile
    }
    // The stored patients may be shown to collaboration partners: the study manager opens its
    // share dialog for command 5.
    void GetCommands(DSXCommandEntry* entries, int count) override {
        if (!entries || count < 1) return;
        entries[0].caption = "Share...";
        entries[0].commandId = 5;
        entries[0].statusText = "Choose the collaboration partners who may see the selected patient";
        entries[0].switches = {0, 1, 0, 0};  // study rows only
        entries[0].reserved2 = 1;
        for (int i = 1; i < count; ++i) entries[i].commandId = -1;
    }

private:
    std::string name_;
};

}  // namespace

std::string LikePattern(const std::string& value) {
    std::string out;
    for (char c : value) {
        if (c == '*') out += '%';
        else if (c == '?') out += '_';
        else {
            if (c == '%' || c == '_' || c == '!') out += '!';
            out += c;
        }
    }
    return out;
}

namespace {
template <class Text>
bool MatchName(const Text& key, const Text& name) {
    // A typed start ("SM*"): the name's first part starts with it, which is the name's start.
    if (const std::size_t literal = TypedStart(key)) {
        if (name.size() < literal) return false;
        for (std::size_t i = 0; i < literal; ++i)
            if (Fold(key[i]) != Fold(name[i])) return false;
        return true;
    }
    std::vector<Text> keyGroups = Split(key, '='), groups = Split(name, '=');
    if (keyGroups.size() > 1) {
        for (std::size_t i = 0; i < keyGroups.size(); ++i)
            if (!MatchGroup(Split(keyGroups[i], '^'), i < groups.size() ? groups[i] : Text())) return false;
        return true;
    }
    std::vector<Text> parts = Split(key, '^');
    if (MatchGroup(parts, groups[0])) return true;
    // A family part with a literal start is looked for where the index looks: at the start.
    if (!Trivial(parts[0]) && parts[0][0] != '*') return false;
    for (std::size_t i = 1; i < groups.size(); ++i)
        if (MatchGroup(parts, groups[i])) return true;
    return false;
}
}  // namespace

bool MatchPersonName(const std::string& key, const std::string& name) { return MatchName(key, name); }

bool MatchPersonNameText(const std::string& key, const std::string& name) {
    return MatchName(sitebase::FoldedCase(key), sitebase::FoldedCase(name));
}

namespace {
// `startRange`: a typed start of the name is asked by its range alone (Conditions::Match).
StudyIndexQuery IndexQuery(const StudyRootTags& key, odbc::Kind kind, bool startRange) {
    Conditions c(kind);
    c.Match("s.\"StudyInstanceUID\"", key.StudyInstanceUID, false);
    c.Match("s.\"PatientID\"", key.PatientID, false);
    // A wildcard name is matched part by part on the rows this finds.
    const std::string name = AsciiStart(HasWildcard(key.PatientsName) ? NameSuperset(key.PatientsName) : key.PatientsName);
    c.Match("p.\"PatientsName\"", name, true, startRange && HasWildcard(name) && !Typed(key.PatientsName));
    c.Match("s.\"AccessionNumber\"", AsciiStart(key.AccessionNumber), true);
    c.Match("s.\"StudyDescription\"", AsciiStart(key.StudyDescription), true);
    c.Match("s.\"ReferringPhysiciansName\"", AsciiStart(key.ReferringPhysiciansName), true);
    c.Match("s.\"StudyID\"", key.StudyID, false);

    auto modalities = ParseModalityKey(key.Modality);
    if (!modalities) throw std::invalid_argument("modality key is not a list of quoted codes");
    if (!modalities->empty()) {
        std::string any;
        std::vector<odbc::Value> values;
        for (const auto& m : *modalities) {
            // Modalities in study are backslash-separated values; match one whole value.
            any += std::string(any.empty() ? "" : " OR ") + "('\\' || s.\"Modality\" || '\\') LIKE ? ESCAPE '!'";
            values.emplace_back("%\\" + LikePattern(m) + "\\%");
        }
        c.Add(any, std::move(values));
    }

    const std::string& date = key.StudyDate;
    auto dash = date.find('-');
    if (dash == std::string::npos) {
        c.Match("s.\"StudyDate\"", date, false);
    } else {
        std::string from = date.substr(0, dash), to = date.substr(dash + 1);
        if (!from.empty()) c.Add("s.\"StudyDate\" >= ?", {from});
        if (!to.empty()) c.Add("s.\"StudyDate\" <= ?", {to});
    }

    const std::string& read = ReadStatus(key);
    if (!read.empty()) {
        bool unread = read.size() == 6 && (read == "Unread" || read == "UNREAD" || read == "unread");
        if (unread) c.Add("s.\"ReadStatus\" IS NULL OR s.\"ReadStatus\" = ''", {});
        else c.Add("s.\"ReadStatus\" = ?", {read});
    }
    return c.Done();
}
}  // namespace

StudyIndexQuery BuildStudyIndexQuery(const StudyRootTags& key, odbc::Kind kind) { return IndexQuery(key, kind, false); }

std::string StudyListOrder(int column) {
    switch (column) {
        // the name as the list shows it: without the carets around it, the others as blanks
        case kColName: return "replace(trim(p.\"PatientsName\", ' ^'), '^', ' ')";
        case kColAccession: return "s.\"AccessionNumber\"";
        case kColModality: return "s.\"Modality\"";
        case kColDescription: return "s.\"StudyDescription\"";
        default: return {};
    }
}

namespace {
// The patients walked first, in the order of their index "PatientListName", each with its studies:
// SQLite keeps a CROSS JOIN's order, where a small index's plan would otherwise scan the studies.
constexpr const char* kFromPatients =
    "FROM \"Patient\" p CROSS JOIN \"Study\" s ON s.\"PatientUID\" = p.\"PatientUID\"";

// The start every name a wildcard name key matches has as the list shows it, for a range over
// the name order's index; empty when there is none. The index's LIKE holds the name to the
// literal start of the key's first part: up to a caret or blank, neither trimmed nor replaced.
std::string ShownNameStart(const std::string& key) {
    if (!HasWildcard(key)) return {};
    const std::string start = LiteralPrefix(AsciiStart(NameSuperset(key)));
    return start.substr(0, start.find_first_of(" ^"));
}

// Which top by name the index walks to its rows and no further: 0 the whole list's, 1 a typed
// start's, which every patient of the walked range answers; -1 another search's, where another
// condition may leave the walk going past most patients for each row it keeps.
int TopWalk(const StudyRootTags& key) {
    StudyRootTags others = key;
    others.PatientsName.clear();
    try {
        if (BuildStudyIndexQuery(others, odbc::Kind::SQLite).sql.size() != kSelect.size()) return -1;
    } catch (const std::invalid_argument&) {
        return -1;
    }
    if (key.PatientsName.empty()) return 0;
    return TypedStart(key.PatientsName) ? 1 : -1;
}
}  // namespace

StudyIndexQuery BuildTopStudiesQuery(const StudyRootTags& key, const std::string& order, int rows) {
    // asked again as the user types: the same statement then runs without being prepared again
    StudyIndexQuery q = IndexQuery(key, odbc::Kind::SQLite, true);
    const std::string where = q.sql.substr(kSelect.size());
    // NOCASE folds ASCII letters as the list does; equal that way, the texts compare as bytes
    const std::string by = " ORDER BY " + order + " COLLATE NOCASE, " + order;
    const std::string limit = " LIMIT " + std::to_string(rows);
    // By name the patients' index gives the studies in order and the walk ends at the top's rows,
    // soon only where every patient walked answers the search (TopWalk): past another condition
    // few studies meet, it goes through most of the index, slower than sorting what the other
    // indexes find. The studies without a patient (their names empty, first) are looked up apart.
    // A patient row goes only with its last study, so those are the ones without a PatientUID.
    if (order != StudyListOrder(kColName) || TopWalk(key) < 0) {
        q.sql = kSelect + " WHERE s.rowid IN (SELECT s.rowid " + kFrom + where + by + limit + ")" + by;
        return q;
    }
    std::string walk = where;
    std::vector<odbc::Value> walkValues = q.parameters;
    const std::string start = ShownNameStart(key.PatientsName);
    const std::string end = PrefixEnd(start);
    if (!start.empty() && !end.empty()) {
        walk += (walk.empty() ? " WHERE (" : " AND (") + order + " >= ? COLLATE NOCASE AND " + order +
                " < ? COLLATE NOCASE)";
        walkValues.emplace_back(start);
        walkValues.emplace_back(end);
    }
    // The rows as they come, not sorted again (the list sorts its top): the studies without a
    // patient, whose empty names go first, then the walk's. Sorting the top's rows by their name
    // took as long again as the walk.
    q.sql = kSelect + where + (where.empty() ? " WHERE " : " AND ") +
            "(s.\"PatientUID\" IS NULL) UNION ALL SELECT * FROM (" + kColumns + kFromPatients + walk + by + limit +
            ")" + limit;
    for (auto& v : walkValues) q.parameters.push_back(std::move(v));
    return q;
}

namespace {
// Whether SQLite's plan of the top walks the name order's index, sorting only the top's rows.
bool PlanWalks(sitebase::CDatabase& database, const StudyRootTags& key, int rows) {
    try {
        const StudyIndexQuery q = BuildTopStudiesQuery(key, StudyListOrder(kColName), rows);
        odbc::Statement plan(database);
        plan.Execute("EXPLAIN QUERY PLAN " + q.sql, q.parameters);
        bool walks = false;
        while (plan.Fetch()) {
            const std::string detail = plan.Text(4).value_or(std::string());
            if (detail.starts_with("SCAN p USING INDEX PatientListName") ||
                detail.starts_with("SEARCH p USING INDEX PatientListName ("))
                walks = true;
            // the outer sort has the top's rows only
            else if (detail.starts_with("USE TEMP B-TREE") && plan.Integer(2).value_or(0) != 0)
                return false;
        }
        return walks;
    } catch (const std::exception&) {
        return false;
    }
}
}  // namespace

std::string LocalAvailability(const std::string& storage, const std::string& studyUID) {
    return StoreFolder(storage, nullptr).Availability(studyUID);
}

namespace {
// Typed searches walk the index and the study rows at random: keep their pages in the
// connection's cache too (every connection reads the file mapped).
void TuneForSearches(sitebase::CDatabase& database) {
    if (odbc::KindOf(database) != odbc::Kind::SQLite) return;
    try {
        odbc::ExecuteScript(database, "PRAGMA cache_size = -65536;\n");
    } catch (const std::exception&) {
    }
}
}  // namespace

DSXStudyRootQuery* LocalStudySource::CreateDSXStudyRootQuery() {
    if (!tuned_) {
        TuneForSearches(*database_);
        tuned_ = true;
    }
    if (!findings_) findings_ = std::make_shared<StoreFindings>();
    auto* query = new StudyRootQuery(*database_, storage_, findings_);
    if (odbc::KindOf(*database_) == odbc::Kind::SQLite && database_->IsOpen() && !database_->ConnectText().empty()) {
        if (!parts_ || partsConnect_ != database_->ConnectText()) {
            partsConnect_ = database_->ConnectText();
            parts_ = std::make_shared<PartConnections>(partsConnect_);
        }
        query->PartsOn(parts_);
    }
    return query;
}

std::function<DSXStudyRootQuery*()> LocalStudySource::ApartStudyRootQueryMaker() {
    if (!database_->IsOpen() || database_->ConnectText().empty()) return {};
    if (!findings_) findings_ = std::make_shared<StoreFindings>();
    return [connect = database_->ConnectText(), storage = storage_, findings = findings_]() -> DSXStudyRootQuery* {
        auto own = std::make_unique<sitebase::CDatabase>();
        try {
            if (!own->OpenEx(connect)) return nullptr;
        } catch (const std::exception&) {
            return nullptr;  // the list's own query then asks on the program's connection
        }
        TuneForSearches(*own);
        auto* query = new StudyRootQuery(std::move(own), storage, findings);
        query->PartsOn(std::make_shared<PartConnections>(connect));  // its parts' own, closed with it
        return query;
    };
}
std::string LocalStudySource::TopOrder(int column, int rows) const {
    if (rows <= 0 || odbc::KindOf(*database_) != odbc::Kind::SQLite) return {};
    // on one CPU the top's query only takes turns with the search, and the whole list comes later:
    // only the name order's index gives a top cheaply (SQLite sorts all the rows before the first
    // otherwise), and only for some searches (TopWalk)
    if (platform::AllowedCpus() < 2 && column != kColName) return {};
    return StudyListOrder(column);
}

std::function<DSXStudyRootQuery*()> LocalStudySource::ApartTopStudiesQueryMaker(int column, int rows,
                                                                                const StudyRootTags& key) {
    std::string order = TopOrder(column, rows);
    const bool walked = platform::AllowedCpus() < 2;
    if (order.empty() || (walked && TopWalk(key) < 0)) return {};
    std::function<DSXStudyRootQuery*()> apart = ApartStudyRootQueryMaker();
    if (!apart) return {};
    return [apart = std::move(apart), order = std::move(order), rows, key, walked]() -> DSXStudyRootQuery* {
        std::unique_ptr<DSXStudyRootQuery> query(apart());
        auto* own = dynamic_cast<StudyRootQuery*>(query.get());
        if (!own || (walked && !PlanWalks(own->Database(), key, rows))) return nullptr;
        own->Top(order, rows);
        return query.release();
    };
}

LocalStudySource::~LocalStudySource() {
    if (topMaker_.joinable()) topMaker_.join();
}

DSXStudyRootQuery* LocalStudySource::CreateTopStudiesQuery(int column, int rows, const StudyRootTags& key) {
    std::string order = TopOrder(column, rows);
    if (order.empty()) return nullptr;
    if (!topMade_.load(std::memory_order_acquire)) {
        // made once, beside the program: a connection takes longer to make than a search
        if (!topMaker_.joinable() && database_->IsOpen() && !database_->ConnectText().empty())
            topMaker_ = std::thread([this, connect = database_->ConnectText()] {
                auto own = std::make_unique<sitebase::CDatabase>();
                try {
                    if (own->OpenEx(connect)) {
                        TuneForSearches(*own);
                        top_ = std::move(own);
                    }
                } catch (const std::exception&) {
                }
                topMade_.store(true, std::memory_order_release);
            });
        return nullptr;
    }
    if (topMaker_.joinable()) topMaker_.join();
    if (!top_) return nullptr;
    if (platform::AllowedCpus() < 2) {
        // the plan stays as long as the connection's schema: asked once for each walk
        const int walk = TopWalk(key);
        if (walk < 0) return nullptr;
        std::optional<bool>& walks = topWalks_[static_cast<std::size_t>(walk)];
        if (!walks) walks = PlanWalks(*top_, key, rows);
        if (!*walks) return nullptr;
    }
    if (!findings_) findings_ = std::make_shared<StoreFindings>();
    auto* query = new StudyRootQuery(*top_, storage_, findings_);
    query->Top(std::move(order), rows);
    return query;
}

DSXSeriesQuery* LocalStudySource::CreateDSXSeriesQuery(int) { return new SeriesQuery(*database_); }
DSXEventHandler* LocalStudySource::CreateDSXEventHandler() {
    return new EventHandler(store_ ? store_->CreateDSXEventHandler() : nullptr);
}
DSXStudyQuery* LocalStudySource::CreateDSXStudyQuery() { return store_ ? store_->CreateDSXStudyQuery() : nullptr; }
DSXImageQuery* LocalStudySource::CreateDSXImageQuery(int) { return store_ ? store_->CreateDSXImageQuery(0) : nullptr; }
DSXImageManager* LocalStudySource::CreateDSXImageManager() {
    return store_ ? store_->CreateDSXImageManager() : nullptr;
}
DSXConfigManager* LocalStudySource::CreateDSXConfigManager() { return new ConfigManager(name_); }

}  // namespace korvia::viewer::studies
