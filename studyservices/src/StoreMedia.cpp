// The file writer of the store root: the gathered writes of a data set as it arrives, the spare
// file made before the next image, the unnamed file linked when whole, and the place an answered
// file goes to (siblings: StoreRoot.cpp serves the C-STORE, ElementWalk.h checks the streamed rest).
#include "korvia/studyservices/StoreRoot.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <condition_variable>
#include <deque>
#include <exception>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "DicomHelpers.h"
#include "ElementWalk.h"
#include "HeldStream.h"
#include "StoreParts.h"
#include "PlainResponse.h"
#include "KeyChangeWatch.h"
#include "NetLog.h"
#include "ReceiverParts.h"
#include "korvia/audit/AuditLog.h"
#include "korvia/studyservices/DimseStatus.h"
#include "korvia/studyservices/EchoCommand.h"
#include "korvia/studyservices/FindRoot.h"
#include "korvia/studyservices/MoveRoot.h"
#include "korvia/studyservices/StoreJournal.h"
#include "korvia/objects/DICOMLibrary.h"
#include "korvia/platform/DataRoot.h"
#include "korvia/platform/KeyStore.h"
#include "korvia/platform/KeptThreads.h"
#include "korvia/platform/ThreadHeap.h"
#include "korvia/sitebase/Database.h"
#include "korvia/sitebase/SOPQueue.h"
#include "korvia/sitebase/StringsConvHelper.h"
#include "korvia/studyindex/DICOMFileImporter.h"
#include "korvia/studyindex/DatabaseUpdater.h"

namespace korvia::studyservices {

namespace {

using store::BigEndianSyntax, store::JournalRefusal, store::kGatherBytes, store::kSCPStore, store::NativeSyntax,
    store::WriteAll;

// The file being written: a temporary name of its own in the storage folder, so that two writers
// of one instance never mix their bytes and a failed write leaves no half file behind. Once
// answered it goes to its series folder, which a new study's first image makes only then.
struct MediaTarget {
    explicit MediaTarget(std::string& buffer) : pending(buffer) { pending.clear(); }
    int fd = -1;
    std::string temporary;
    std::string named;  // the temporary file named after the instance, when no spare serves
    bool spare = false; // fd is the spare, opened before this image came
    bool unnamed = false;   // fd has no name: it is kept open when whole, to be linked
    std::string spareName;  // the unnamed spare's name beside its folder's files
    bool failed = false;
    bool folderGone = false;  // the open found no storage folder: it was removed since it was made
    bool streaming = false;   // the rest of the data set follows the written head
    std::string& pending;     // blocks waiting for one write: the association's buffer
    // then blocks of the streamed rest still lying where the toolkit received them (copying
    // them into `pending` cost more than the rest of the write)
    static constexpr std::size_t kHeldSpans = 32;
    iovec held[kHeldSpans] = {};
    std::size_t heldCount = 0, heldBytes = 0;
    // fragments moved from the socket into the association's pipe, ahead of `pending` and `held`
    int pipeRead = -1, pipeWrite = -1;
    std::size_t pipeSize = 0, inPipe = 0;
    int error = 0;            // errno of the failed open, write or close
    // The streamed rest's first element is looked at: pixel data of undefined length is
    // encapsulated, which a native transfer syntax cannot carry.
    bool sniffing = false;
    bool bigEndian = false, explicitVR = false;
    std::string head;
    bool encapsulated = false;
    std::optional<ElementWalk> walk;  // of the streamed rest
    bool cutShort = false;            // the rest did not add up to whole elements
};

// Moves what the pipe holds into the file; false with errno on a write error.
bool EmptyPipe(MediaTarget& target) {
    while (target.inPipe > 0) {
        ssize_t n = ::splice(target.pipeRead, nullptr, target.fd, nullptr, target.inPipe, SPLICE_F_MOVE);
        if (n > 0) {
            target.inPipe -= static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        if (n == 0 || errno != EINVAL) {
            if (n == 0) errno = EIO;
            return false;
        }
        // a file system that takes no splice: through memory
        char bytes[16384];
        n = ::read(target.pipeRead, bytes, std::min(target.inPipe, sizeof bytes));
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        target.inPipe -= static_cast<std::size_t>(n);
        if (!WriteAll(target.fd, bytes, static_cast<std::size_t>(n))) return false;
    }
    return true;
}

// Writes what waits (the pipe, `pending`, then the held blocks) and `size` bytes of `block` whole;
// false on a write error.
bool WriteOut(MediaTarget& target, const char* block, std::size_t size) {
    if (target.inPipe > 0 && !EmptyPipe(target)) return false;
    iovec parts[MediaTarget::kHeldSpans + 2];
    int count = 0;
    if (!target.pending.empty()) parts[count++] = {target.pending.data(), target.pending.size()};
    for (std::size_t i = 0; i < target.heldCount; ++i) parts[count++] = target.held[i];
    if (size) parts[count++] = {const_cast<char*>(block), size};
    target.heldCount = target.heldBytes = 0;
    for (int first = 0; first < count;) {
        ssize_t n = ::writev(target.fd, parts + first, count - first);
        if (n < 0 && errno == EINTR) continue;
        if (n == 0) errno = EIO;
        if (n <= 0) return false;
        for (auto left = static_cast<std::size_t>(n); left > 0;) {
            std::size_t part = std::min(left, parts[first].iov_len);
            parts[first].iov_base = static_cast<char*>(parts[first].iov_base) + part;
            parts[first].iov_len -= part;
            left -= part;
            if (parts[first].iov_len == 0) ++first;
        }
    }
    target.pending.clear();
    return true;
}

std::size_t Waiting(const MediaTarget& target) { return target.inPipe + target.pending.size() + target.heldBytes; }

// Keeps a block for one later write while more follow and they fit (a copy in `pending`, or
// with `held` where it lies); else writes what waits and the block; false on a write error.
bool TakeBlock(MediaTarget& target, const void* block, int blockSize, bool more, bool held = false) {
    const char* bytes = static_cast<const char*>(block);
    std::size_t size = blockSize > 0 ? static_cast<std::size_t>(blockSize) : 0;
    if (!more || Waiting(target) + size > kGatherBytes) return WriteOut(target, bytes, size);
    if (held && target.heldCount < MediaTarget::kHeldSpans) {
        target.held[target.heldCount++] = {const_cast<char*>(bytes), size};
        target.heldBytes += size;
        return true;
    }
    if (target.heldCount && !WriteOut(target, nullptr, 0)) return false;  // what is held goes first
    target.pending.append(bytes, size);
    return true;
}

// Writes what waits and closes the file (an unnamed one stays open); false on a write error.
bool CloseTarget(MediaTarget& target) {
    bool written = Waiting(target) == 0 || WriteOut(target, nullptr, 0);
    if (target.unnamed) return written;
    int fd = target.fd;
    target.fd = -1;
    return ::close(fd) == 0 && written;
}

// Gives the unnamed file `fd` the name `path`; false with errno (EEXIST when it is taken).
// `throughProc`: linking by descriptor needs a capability the receiver may lack; its /proc entry
// serves then.
bool LinkUnnamed(int fd, const std::string& path, std::atomic<bool>& throughProc) {
    if (!throughProc.load(std::memory_order_relaxed)) {
        if (::linkat(fd, "", AT_FDCWD, path.c_str(), AT_EMPTY_PATH) == 0) return true;
        if (errno != ENOENT && errno != EPERM) return false;
    }
    char proc[32];
    std::snprintf(proc, sizeof proc, "/proc/self/fd/%d", fd);
    if (::linkat(AT_FDCWD, proc, AT_FDCWD, path.c_str(), AT_SYMLINK_FOLLOW) != 0) return false;
    throughProc.store(true, std::memory_order_relaxed);
    return true;
}

// Looks at the streamed rest's first element header; true once it has decided.
bool SniffHead(MediaTarget& target, const char* block, std::size_t size, bool last) {
    const std::size_t want = target.explicitVR ? 12 : 8;
    target.head.append(block, std::min(size, want - std::min(want, target.head.size())));
    if (target.head.size() < want && !last) return false;
    target.sniffing = false;
    if (target.head.size() < want) return true;
    auto byte = [&](std::size_t i) { return static_cast<unsigned char>(target.head[i]); };
    std::uint32_t tag = target.bigEndian ? (std::uint32_t{byte(0)} << 24 | std::uint32_t{byte(1)} << 16 |
                                            std::uint32_t{byte(2)} << 8 | byte(3))
                                         : (std::uint32_t{byte(1)} << 24 | std::uint32_t{byte(0)} << 16 |
                                            std::uint32_t{byte(3)} << 8 | byte(2));
    std::size_t at = target.explicitVR ? 8 : 4;
    bool undefined = byte(at) == 0xFF && byte(at + 1) == 0xFF && byte(at + 2) == 0xFF && byte(at + 3) == 0xFF;
    target.encapsulated = tag == 0x7FE00010 && undefined;
    return true;
}

// A fragment the toolkit left in the socket: the bytes inside an element's value go from the
// socket through the association's pipe to the file, without a copy through memory, and wait
// there while the pipe has room; element heads are read, for the walk to check.
DK_STATUS MediaFromSocket(void* userData, dicora::DKI_SocketBytes* bytes, std::uint32_t length, int last) {
    auto* target = static_cast<MediaTarget*>(userData);
    // a failed write refuses nothing: the rest is dropped, and the peer is answered
    if (!target || target->failed || target->fd < 0) return DK_NORMAL_COMPLETION;
    auto writeFailed = [target](int error) {
        target->error = error;
        KV_LOG("CStoreRoot::FileObjToMedia: Unable to write data to file.");
        target->failed = true;
        return DK_NORMAL_COMPLETION;
    };
    if (target->pending.size() + target->heldBytes > 0 && !WriteOut(*target, nullptr, 0)) return writeFailed(errno);
    while (length > 0) {
        const std::uint64_t unseen = target->sniffing ? 0 : target->walk ? target->walk->Unseen() : length;
        if (unseen > 0 && target->pipeWrite >= 0) {
            const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(unseen, length));
            if (target->inPipe + n > target->pipeSize && !EmptyPipe(*target)) return writeFailed(errno);
            std::uint32_t moved = 0;
            const DK_STATUS s = dicora::DKI_Socket_To_Pipe(bytes, target->pipeWrite, n, &moved);
            target->inPipe += moved;
            if (target->walk) target->walk->Pass(moved);
            length -= moved;
            if (s != DK_NORMAL_COMPLETION) {
                target->pipeWrite = -1;  // the rest through memory, or the connection failed
                continue;
            }
            // full, or the peer's next bytes are not there yet: written meanwhile
            if (moved < n && !EmptyPipe(*target)) return writeFailed(errno);
            continue;
        }
        // element heads, or every byte where there is no pipe
        char part[4096];
        const auto n = static_cast<std::uint32_t>(std::min<std::uint64_t>(
            length, unseen > 0 ? std::min<std::uint64_t>(unseen, sizeof part) : target->walk->HeadWanted()));
        if (dicora::DKI_Socket_Read(bytes, part, n) != DK_NORMAL_COMPLETION) return DK_CANNOT_COMPLY;
        length -= n;
        if (unseen > 0) {
            if (target->walk) target->walk->Pass(n);
        } else {
            target->walk->Take(reinterpret_cast<const unsigned char*>(part), n);
            if (target->sniffing && SniffHead(*target, part, n, last && length == 0) && target->encapsulated) {
                target->failed = true;  // nothing more of it is written
                return DK_NORMAL_COMPLETION;
            }
        }
        if (!WriteOut(*target, part, n)) return writeFailed(errno);
    }
    return DK_NORMAL_COMPLETION;
}

// Drops what the pipe still holds (the file failed); false when it cannot be emptied.
bool DropPiped(MediaTarget& target) {
    char bytes[16384];
    while (target.inPipe > 0) {
        ssize_t n = ::read(target.pipeRead, bytes, std::min(target.inPipe, sizeof bytes));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        target.inPipe -= static_cast<std::size_t>(n);
    }
    return true;
}

}  // namespace

DK_STATUS CStoreRoot::FileObjToMedia(const char*, void* userData, int blockSize, void* block, int first, int last) {
    auto* target = static_cast<MediaTarget*>(userData);
    if (!target) return DK_CANNOT_COMPLY;
    try {
        if (first) {
            target->pending.clear();  // of an attempt that failed
            if (target->spare) {
                target->spare = false;
                // removed since it was made (a disk clean-up): its bytes would have no name
                struct stat status {};
                if (!target->unnamed && (::fstat(target->fd, &status) != 0 || status.st_nlink == 0)) {
                    ::close(target->fd);
                    target->fd = -1;
                    target->temporary = target->named;
                }
            }
            if (target->fd < 0)
                target->fd = ::open(target->temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
            if (target->fd < 0 && errno == ENOENT && !target->folderGone) {
                target->folderGone = true;
                return DK_CANNOT_COMPLY;
            }
            if (target->fd < 0) {
                target->error = errno;
                KV_LOG("CStoreRoot::FileObjToMedia: Unable to open file(%s).", target->temporary.c_str());
                target->failed = true;
                return DK_CANNOT_COMPLY;
            }
        }
        bool more = !last || target->streaming;
        bool written = TakeBlock(*target, block, blockSize, more);
        if (written && !more) written = CloseTarget(*target);
        if (!written) {
            target->error = errno;
            KV_LOG("CStoreRoot::FileObjToMedia: Unable to write data to file.");
            target->failed = true;
            return DK_CANNOT_COMPLY;
        }
    } catch (...) {
        KV_LOG("CStoreRoot::FileObjToMedia: Exception! Error Code = %d.", errno);
        target->failed = true;
        return DK_CANNOT_COMPLY;
    }
    return DK_NORMAL_COMPLETION;
}

DK_STATUS CStoreRoot::StreamToMedia(int, void* userData, int blockSize, void* block, int, int last) {
    auto* target = static_cast<MediaTarget*>(userData);
    // a failed write refuses nothing: the rest is read and dropped, and the peer is answered
    if (!target || target->failed || target->fd < 0) return DK_NORMAL_COMPLETION;
    std::size_t size = blockSize > 0 ? static_cast<std::size_t>(blockSize) : 0;
    if (target->walk) target->walk->Take(static_cast<const unsigned char*>(block), size);
    if (target->sniffing && SniffHead(*target, static_cast<const char*>(block), size, last != 0) &&
        target->encapsulated) {
        target->failed = true;  // nothing more of it is written
        return DK_NORMAL_COMPLETION;
    }
    // every block stays where the toolkit has it until ReleaseHeld, the first one too
    if (!TakeBlock(*target, block, blockSize, !last, true)) {
        target->error = errno;
        KV_LOG("CStoreRoot::FileObjToMedia: Unable to write data to file.");
        target->failed = true;
    }
    return DK_NORMAL_COMPLETION;
}

void CStoreRoot::ReleaseHeld(void* userData) {
    auto* target = static_cast<MediaTarget*>(userData);
    // the pipe too: the toolkit also lets go before it waits for the peer, a time to write in
    if (!target || (target->heldCount == 0 && target->inPipe == 0)) return;
    if (target->failed || target->fd < 0) {
        target->heldCount = target->heldBytes = 0;
        return;
    }
    if (!WriteOut(*target, nullptr, 0)) {
        target->error = errno;
        KV_LOG("CStoreRoot::FileObjToMedia: Unable to write data to file.");
        target->failed = true;
    }
}

CStoreRoot::MediaOutcome CStoreRoot::WriteToMedia(StoreAssociation& a, const std::string& fileName, int& messageID,
                                                  TRANSFER_SYNTAX syntax, const StudySavingInfo& saving, bool partial) {
    static const char* const kName = "CStoreRoot::WriteToMedia";
    MediaOutcome outcome;
    outcome.partial = partial;
    MediaTarget target(a.m_gather);
    target.streaming = partial;
    target.sniffing = partial && NativeSyntax(syntax);
    target.bigEndian = BigEndianSyntax(syntax);
    target.explicitVR = syntax != IMPLICIT_LITTLE_ENDIAN && syntax != IMPLICIT_BIG_ENDIAN;
    if (partial) target.walk.emplace(target.bigEndian, target.explicitVR);
    if (a.m_partSuffix.empty())
        a.m_partSuffix = "." + std::to_string(::getpid()) + "." + std::to_string(a.m_associationID) + ".part";
    // built in place: a chain of + makes a string for each step
    const std::size_t base = fileName.rfind('/') + 1;
    target.named.reserve(m_storageFolder.size() + 1 + (fileName.size() - base) + a.m_partSuffix.size());
    target.named.append(m_storageFolder).append(1, '/').append(fileName, base).append(a.m_partSuffix);
    target.temporary = target.named;
    DK_STATUS s = DK_NORMAL_COMPLETION;
    try {
        bool made = false;
        s = ToStoredFile(a, syntax, messageID, fileName, saving, partial, made);
        if (!made) {
            outcome.status = s;
            return outcome;
        }
        if (s == DK_NORMAL_COMPLETION) {
            if (a.m_spareFd >= 0) {
                target.fd = std::exchange(a.m_spareFd, -1);
                if (a.m_spareUnnamed) {
                    target.unnamed = true;
                    target.spareName = std::exchange(a.m_spare, {});
                    target.temporary.clear();
                } else {
                    target.temporary = std::exchange(a.m_spare, {});
                }
                target.spare = true;
            }
            s = DK_Write_File(messageID, 0, &target, FileObjToMedia);
            if (s != DK_NORMAL_COMPLETION && target.folderGone) {
                // removed since an earlier image of the association made it (a disk clean-up)
                a.m_lastSeriesFolder.clear();
                a.m_storageFolderMade = false;
                if (MakeStorageFolder(a)) s = DK_Write_File(messageID, 0, &target, FileObjToMedia);
            }
            if (s != DK_NORMAL_COMPLETION)
                KV_LOG("%s: Unable to DK_Write_File(MessageID = %d, file name = %s). Error message = %s.", kName,
                       messageID, fileName.c_str(), DK_Error_Message(s));
        }
        if (s == DK_NORMAL_COMPLETION && partial) {
            outcome.partial = false;
            if (a.m_pipe[0] < 0) {
                int ends[2];
                if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) == 0) {
                    // room for a 512 x 512 image of 16 bits whole, where the system allows that much
                    ::fcntl(ends[1], F_SETPIPE_SZ, 1 << 20);
                    const int size = ::fcntl(ends[1], F_GETPIPE_SZ);
                    a.m_pipe[0] = ends[0];
                    a.m_pipe[1] = ends[1];
                    a.m_pipeSize = size > 0 ? static_cast<std::size_t>(size) : 65536;
                }
            }
            target.pipeRead = a.m_pipe[0];
            target.pipeWrite = a.m_pipe[1];
            target.pipeSize = a.m_pipeSize;
            s = dicora::DKI_Continue_Read_Message_To_Held_Stream(a.m_associationID, &messageID, &target, StreamToMedia,
                                                                 ReleaseHeld, MediaFromSocket);
            if (s != DK_NORMAL_COMPLETION) {
                KV_LOG(
                    "%s: Unable to DK_Continue_Read_Message_To_Stream(AssociationID = %d, file name = %s). Error "
                    "message = %s.",
                    kName, a.m_associationID, fileName.c_str(), DK_Read_Failure_Message(s));
                messageID = -1;  // freed with the association
            } else if (!target.failed && !target.walk->Whole()) {
                target.cutShort = true;
                target.failed = true;
            } else if (!target.failed && !CloseTarget(target)) {
                target.error = errno;
                KV_LOG("CStoreRoot::FileObjToMedia: Unable to write data to file.");
                target.failed = true;
            }
        }
    } catch (...) {
        KV_LOG("%s: Exception! Error Code = %d.", kName, errno);
        s = DK_CANNOT_COMPLY;
    }
    if (s == DK_NORMAL_COMPLETION && !target.failed && target.unnamed) {
        // whole: named by LinkWhole once the journal has noted it
        outcome.wholeFd = std::exchange(target.fd, -1);
        outcome.wholeSpare = std::move(target.spareName);
    }
    if (target.inPipe > 0 && !DropPiped(target)) {
        // what it still holds would go to the next image's file: a new one serves then
        for (int& end : a.m_pipe) ::close(std::exchange(end, -1));
    }
    if (target.fd >= 0) ::close(target.fd);
    if (s == DK_NORMAL_COMPLETION && !target.failed)
        outcome.temporary = target.temporary;
    else if (s == DK_NORMAL_COMPLETION) s = DK_CANNOT_COMPLY;
    if (s != DK_NORMAL_COMPLETION) {
        if (!target.temporary.empty()) ::unlink(target.temporary.c_str());
        outcome.writeError = target.error;
        outcome.encapsulated = target.encapsulated;
        outcome.cutShort = target.cutShort;
    }
    outcome.status = s;
    return outcome;
}

std::uint16_t CStoreRoot::LinkWhole(StoreAssociation& a, StoreJournal& journal, const std::string& fileName,
                                    MediaOutcome& written) {
    const int fd = std::exchange(written.wholeFd, -1);
    const std::string spare = std::exchange(written.wholeSpare, {});
    std::string& temporary = written.temporary;
    temporary.clear();
    // In the series' folder, where it was made, or in that of a series the association placed
    // files in already (images of several series come mixed), it takes its final name at once;
    // the journal notes the file first, so a kill in between leaves a line of a file that is not
    // there, which the recovery passes over.
    const std::size_t slash = fileName.rfind('/');
    const bool here = (spare.compare(0, slash + 1, fileName, 0, slash + 1) == 0 &&
                       spare.find('/', slash + 1) == std::string::npos) ||
                      a.m_placedSeries.contains(FolderOf(fileName));
    if (here) {
        if (!journal.Answering({}, fileName)) {
            ::close(fd);
            return JournalRefusal(fileName);
        }
        if (LinkUnnamed(fd, fileName, m_parts.linkThroughProc)) {
            if (::close(fd) == 0) return 0;
            const int error = errno;
            ::unlink(fileName.c_str());
            KV_LOG("%s: Unable to write %s (error %d).", kSCPStore, fileName.c_str(), error);
            return kStatusProcessingFailure;
        }
    }
    // Elsewhere, or the name is taken (an older copy, which it replaces) or its folder gone: a
    // temporary name, moved after the answer as a named spare is.
    const std::string named = m_storageFolder + "/" + fileName.substr(slash + 1) + a.m_partSuffix;
    bool linked = false;
    for (const std::string* name : {&spare, &named}) {
        if ((linked = LinkUnnamed(fd, *name, m_parts.linkThroughProc))) {
            temporary = *name;
            break;
        }
    }
    if (!linked && errno == ENOENT) {
        // both folders removed since (a disk clean-up)
        a.m_lastSeriesFolder.clear();
        a.m_storageFolderMade = false;
        if (MakeStorageFolder(a) && (linked = LinkUnnamed(fd, named, m_parts.linkThroughProc))) temporary = named;
    }
    if (!linked) {
        const int error = errno;
        KV_LOG("%s: Unable to link the file of %s (error %d).", kSCPStore, fileName.c_str(), error);
        ::close(fd);
        return error == ENOSPC || error == EDQUOT ? kStatusOutOfResources : kStatusProcessingFailure;
    }
    if (::close(fd) != 0) {
        const int error = errno;
        ::unlink(temporary.c_str());
        temporary.clear();
        KV_LOG("%s: Unable to write %s (error %d).", kSCPStore, fileName.c_str(), error);
        return kStatusProcessingFailure;
    }
    if (journal.Answering(temporary, fileName)) return 0;
    ::unlink(temporary.c_str());
    return JournalRefusal(fileName);
}

bool CStoreRoot::CreateSavingFolder(StoreAssociation& a, const char* studyUID, const char* seriesUID,
                                    const char* sopUID, std::string& fileName) {
    static const char* const kName = "CStoreRoot::CreateSavingFolder";
    // every component must be a UID before anything is made on disk
    for (const char* part : {studyUID, seriesUID}) {
        if (!*part || !IsSUIDValid(part)) {
            KV_LOG("%s: Unable to MakeDICOMPath(%s).", kName, (m_storageFolder + "/" + part).c_str());
            return false;
        }
    }
    if (!*sopUID || !IsSUIDValid(sopUID)) {
        KV_LOG("%s: Unable to IsSUIDValid(%s).", kName, sopUID);
        return false;
    }
    // the series folders are made when the answered file goes to them
    if (!MakeStorageFolder(a)) return false;
    // built in place: a chain of + makes a string for each step
    const std::size_t study = std::strlen(studyUID), series = std::strlen(seriesUID), sop = std::strlen(sopUID);
    fileName.clear();
    fileName.reserve(m_storageFolder.size() + study + series + sop + 7);
    fileName.append(m_storageFolder).append(1, '/').append(studyUID, study).append(1, '/').append(seriesUID, series);
    fileName.append(1, '/').append(sopUID, sop).append(".dcm", 4);
    return true;
}

bool CStoreRoot::MakeStorageFolder(StoreAssociation& a) {
    if (a.m_storageFolderMade) return true;
    std::error_code ec;
    std::filesystem::create_directories(m_storageFolder, ec);
    a.m_storageFolderMade = !ec;
    if (ec) KV_LOG("CStoreRoot::CreateSavingFolder: Unable to make %s (%s).", m_storageFolder.c_str(), ec.message().c_str());
    return a.m_storageFolderMade;
}

// `series` is <Storage Dir>/<study>/<series>, both already checked to be UIDs.
bool CStoreRoot::MakeSavingFolders(const std::string& series) {
    std::string study = std::filesystem::path(series).parent_path().string();
    for (const std::string& folder : {study, series}) {
        if (!MakeDICOMPath(folder)) {
            KV_LOG("CStoreRoot::CreateSavingFolder: Unable to MakeDICOMPath(%s).", folder.c_str());
            return false;
        }
    }
    return true;
}

bool CStoreRoot::PlaceFile(StoreAssociation& a, const std::string& fileName, const std::string& temporary) {
    std::string series = FolderOf(fileName);
    // A series this association has not placed a file in yet is mostly a new one (a new
    // study's first image): its folders are made before the move, not after a failed one. Its
    // later files move at once: images of several series come mixed on an association, and
    // making a folder that is already there still waits for every other writer in its parent.
    // One removed since by a disk clean-up is made again when the move finds it missing.
    if (temporary.empty()) {  // linked in its place already
        a.m_lastSeriesNew = false;
        a.m_lastSeriesFolder = std::move(series);
        return true;
    }
    bool made = false;
    const bool fresh = !a.m_placedSeries.contains(series);
    if (fresh) {
        if (a.m_placedSeries.size() >= 256) a.m_placedSeries.clear();
        made = MakeSavingFolders(series);
    }
    for (int attempt = 0; attempt < 2; ++attempt) {
        // the finished file replaces an older one of the same name in one step
        if (::rename(temporary.c_str(), fileName.c_str()) == 0) {
            a.m_lastSeriesNew = fresh;
            a.m_placedSeries.insert(series);
            a.m_lastSeriesFolder = std::move(series);
            return true;
        }
        if (errno != ENOENT || attempt > 0 || made || !MakeSavingFolders(series)) break;
    }
    a.m_lastSeriesFolder.clear();
    KV_LOG("%s: Unable to move %s to %s (error %d); the journal puts it there at the next start.", kSCPStore,
           temporary.c_str(), fileName.c_str(), errno);
    return false;
}

void CStoreRoot::MakeSpare(StoreAssociation& a, StoreJournal& journal) {
    if (a.m_spareFd >= 0 || !a.m_storageFolderMade || a.m_partSuffix.empty()) return;
    // named apart from every instance's temporary file ('-' is in no UID), and never an old one
    std::atomic<unsigned>& serial = m_parts.spareSerial;
    // beside the last image: the next one mostly goes to the same series, and a rename within
    // one folder does not wait for the renames of the other associations between folders
    const std::string& folder = a.m_lastSeriesFolder.empty() ? m_storageFolder : a.m_lastSeriesFolder;
    std::string name = folder + "/spare-" + std::to_string(++serial) + ".dcm" + a.m_partSuffix;
    if (!journal.Writing(folder)) return;
    // Once a series has its second image its next ones mostly follow: the spare is made
    // unnamed, which holds no lock on the folder while a free inode is looked for, and is
    // linked at its place when whole, with no rename. After a series' first image (a study of
    // one image) a named one costs less: the next image mostly goes elsewhere.
    int fd = -1;
    bool unnamed = false;
    if (!a.m_lastSeriesNew && !a.m_lastSeriesFolder.empty() && !m_parts.noUnnamed.load(std::memory_order_relaxed)) {
        fd = ::open(folder.c_str(), O_WRONLY | O_TMPFILE | O_CLOEXEC, 0644);
        unnamed = fd >= 0;
        if (fd < 0 && (errno == EOPNOTSUPP || errno == EISDIR))
            m_parts.noUnnamed.store(true, std::memory_order_relaxed);
    }
    if (fd < 0) fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) {
        journal.Filed();
        return;
    }
    a.m_spareFd = fd;
    a.m_spare = std::move(name);
    a.m_spareUnnamed = unnamed;
}

void CStoreRoot::DropSpare(StoreAssociation& a, StoreJournal* journal) {
    if (a.m_spareFd < 0) return;
    ::close(std::exchange(a.m_spareFd, -1));
    if (!a.m_spareUnnamed) ::unlink(a.m_spare.c_str());
    a.m_spare.clear();
    if (journal) journal->Filed();
}

}  // namespace korvia::studyservices
