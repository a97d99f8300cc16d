// Whether the local store holds a study's files: a study's series folders walked for a file, a finding of earlier
// queries checked again, and one study's availability asked alone. Siblings: LocalStudySource.cpp (the source's
// queries), LocalNameKeys.cpp, LocalPackedRows.cpp, LocalStudySearch.cpp.
#include "LocalStoreOnline.h"

#include <fcntl.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "korvia/viewer/studies/LocalStudySource.h"

namespace korvia::viewer::studies {

// Only a UID names a folder of the store: nothing else can reach out of it.
bool StudyFolderName(const std::string& uid) {
    return !uid.empty() && uid.size() <= 64 &&
           std::all_of(uid.begin(), uid.end(), [](char c) { return (c >= '0' && c <= '9') || c == '.'; }) &&
           uid != "." && uid != "..";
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

namespace {
bool Same(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }
}  // namespace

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

std::string LocalAvailability(const std::string& storage, const std::string& studyUID) {
    return StoreFolder(storage, nullptr).Availability(studyUID);
}

}  // namespace korvia::viewer::studies
