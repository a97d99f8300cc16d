// Large values kept in temporary files: three files per attribute, each a run of pieces (a
// 32-bit little-endian length and the bytes). Files live in a folder only this user can enter
// and are created exclusively, never through a symbolic link.
#include "Config.h"
#include "Library.h"
#include "Log.h"
#include "Portability.h"
#include "Values.h"
#include "VrSyntax.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

// One record per attribute tag that has gone to disk. File 0 takes a single value, file 1 takes
// appended pieces, and file 2 takes over once file 1 nears kFileLimit; file2InUse remembers that
// switch for later calls. filesExist says that at least one open for writing succeeded, while
// created is kept per file and decides between plain and exclusive opening.
struct DKI_TempFileRec {
    uint32_t tag;
    bool filesExist;
    CObList* pieces; // DKI_FilePiece*
    // The names are built once, when the record is made, and stored. They contain the id of the
    // thread that made them, so building them again on another thread would give different files.
    char paths[3][256];
    bool file2InUse;
    bool created[3];
};

// Locates one stored run. position is the offset of the 4-byte length word, not of the bytes
// behind it, and length is what was written and counts towards the attribute's valueLength.
// DKI_GetFromFile refuses a piece whose marked flag is not set.
struct DKI_FilePiece {
    uint32_t length;
    int64_t position;
    uint8_t file; // 0, 1 or 2
    bool marked;
};

namespace dicora {
namespace {

// The largest offset a signed 32-bit integer can hold, 2^31 - 1. Only file 1 is measured against
// it.
constexpr int64_t kFileLimit = 2147483647;

std::mutex g_folderLock;
std::string g_privateFolder; // made on first use, removed at release

// A missing, empty or over-long directory and the spellings of the current directory all count as
// "not configured", which sends the files to the private folder.
bool isDefaultDirectory(const char* dir) {
    return !dir || !*dir || std::strlen(dir) > 255 || std::strcmp(dir, "./") == 0 || std::strcmp(dir, ".\\") == 0 ||
           std::strcmp(dir, ".") == 0;
}

// KORVIA_ROOT is used as it stands, whereas XDG_DATA_HOME gets "/korvia" appended. An empty
// variable counts as unset, and without HOME the path starts at /tmp.
std::string dataRoot() {
    if (const char* root = std::getenv("KORVIA_ROOT"); root && *root) return root;
    if (const char* xdg = std::getenv("XDG_DATA_HOME"); xdg && *xdg) return std::string(xdg) + "/korvia";
    const char* home = std::getenv("HOME");
    return std::string(home && *home ? home : "/tmp") + "/.local/share/korvia";
}

// Makes each leading part of the path in turn: "/a/b" gives "/a", then "/a/b". Starting at 1 skips
// the empty name before a leading slash. Results are ignored because a folder that exists already
// is fine; a real failure shows up in the mkdtemp call that follows.
void makeFolders(const std::string& path) {
    for (size_t at = 1; at <= path.size(); ++at) {
        if (at != path.size() && path[at] != '/') continue;
        ::mkdir(path.substr(0, at).c_str(), 0700);
    }
}

DKI_TempFileRec* findRecord(DKI_MsgObj* msg, uint32_t tag) {
    if (!msg->tempFiles) return nullptr;
    for (CNode* n = msg->tempFiles->head; n; n = n->next) {
        auto* r = static_cast<DKI_TempFileRec*>(n->element);
        if (r->tag == tag) return r;
    }
    return nullptr;
}

// Releases the piece records and empties the list but keeps the list itself, so the record can be
// filled again. The files are not touched: bytes already written stay there, and new pieces are
// appended behind them.
void freePieces(DKI_TempFileRec* record) {
    if (!record->pieces) return;
    for (CNode* n = record->pieces->head; n; n = n->next)
        DKI_releasePooled(S.FileValueObjBlock, static_cast<DKI_FilePiece*>(n->element));
    CObList_RemoveAll(record->pieces);
}

// Without all, only file 0 goes, which leaves appended pieces in files 1 and 2 readable. Clearing
// created makes the next openForAppend create the file exclusively again.
void deleteFiles(DKI_TempFileRec* record, bool all) {
    for (int f = all ? 0 : 0; f < (all ? 3 : 1); ++f) {
        ::unlink(record->paths[f]);
        record->created[f] = false;
    }
}

// Opens a file of the record for appending; the first open creates it exclusively.
int openForAppend(DKI_TempFileRec* record, int file) {
    const char* path = record->paths[file];
    int flags = O_WRONLY | O_APPEND | O_NOFOLLOW | O_CLOEXEC;
    // Once this record has created the file, O_EXCL would make the open fail, so later opens go
    // without it.
    if (record->created[file]) return ::open(path, flags);
    int fd = ::open(path, flags | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno == EEXIST) {
        ::unlink(path); // a leftover of an earlier run with the same name
        // The second attempt is exclusive too, so a file that appears between the unlink and this
        // open is refused instead of being appended to.
        fd = ::open(path, flags | O_CREAT | O_EXCL, 0600);
    }
    if (fd >= 0) record->created[file] = true;
    return fd;
}

// write may take fewer bytes than asked or be interrupted by a signal, so it loops until nothing
// is left. Zero bytes requested succeeds without a call.
bool writeAll(int fd, const void* bytes, size_t n) {
    auto* p = static_cast<const unsigned char*>(bytes);
    while (n > 0) {
        ssize_t w = ::write(fd, p, n);
        if (w < 0 && errno == EINTR) continue;
        if (w <= 0) return false;
        p += w;
        n -= static_cast<size_t>(w);
    }
    return true;
}

// Returns the number of bytes read, which is below n at the end of the file and also after a read
// error. Callers detect both by comparing with the length they asked for.
ssize_t readAll(int fd, void* bytes, size_t n) {
    auto* p = static_cast<unsigned char*>(bytes);
    size_t got = 0;
    while (got < n) {
        ssize_t r = ::read(fd, p + got, n - got);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) break;
        got += static_cast<size_t>(r);
    }
    return static_cast<ssize_t>(got);
}

void openError(const char* path) {
    DKlog(DKLOG_ERROR, "Could not open temporary file (%s): %s", DKT_strerror(errno), path);
}

// Pieces of an appended value are counted as values by DKI_PutToFile, so cutting a text value in
// two would turn one value into two. Other VRs may be cut into chunks.
bool pieceLimitWhole(int vr) { return DKI_IsTextVR(vr); }

// Value numbers start at 1 and list indexes at 0. A number outside the list gives nullptr.
DKI_FilePiece* pieceAt(DKI_TempFileRec* record, int number) {
    if (number < 1) return nullptr;
    POSITION at = CObList_FindIndex(record->pieces, number - 1);
    return at ? static_cast<DKI_FilePiece*>(at->element) : nullptr;
}

// Opens the file anew for each piece and hands back a value object the caller must release. *value
// is written on success only; each failure path closes the descriptor and releases what was
// allocated.
DK_STATUS readPiece(DKI_MsgObj* msg, DKI_TempFileRec* record, DKI_TagObj* node, DKI_FilePiece* piece,
                    DKI_ValueObj** value) {
    const char* path = record->paths[piece->file];
    int fd = ::open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) {
        // Saved before the first log call, since logging may itself change errno.
        int error = errno;
        DKlog(DKLOG_ERROR, "Could not open file for reading: %s", path);
        DKlog(DKLOG_ERROR, "Errno: (%d)%s", error, DKT_strerror(error));
        DKlog(DKLOG_ERROR, "messageID = %d, Msg service = %s", msg->id, msg->serviceName ? msg->serviceName : "");
        switch (msg->kind) {
        case DKI_KIND_ITEM: DKlog(DKLOG_ERROR, "Object is an item"); break;
        case DKI_KIND_MESSAGE: DKlog(DKLOG_ERROR, "Object is a message, command = %d", static_cast<int>(msg->command)); break;
        case DKI_KIND_FILE: DKlog(DKLOG_ERROR, "Object is a file, command= %d", static_cast<int>(msg->command)); break;
        default: DKlog(DKLOG_ERROR, "Object is a dicomdir"); break;
        }
        DKlog(DKLOG_ERROR, "Tag = %lx, length = %ld, valcount = %d", static_cast<unsigned long>(node->tag),
              static_cast<long>(node->valueLength), node->valueCount);
        return DK_TEMP_FILE_ERROR;
    }
    if (::lseek(fd, piece->position, SEEK_SET) < 0) {
        DKlog(DKLOG_ERROR, "Could not seek temporary file: %s", path);
        ::close(fd);
        return DK_TEMP_FILE_ERROR;
    }
    DKI_ValueObj* v = DKI_newValueObj(piece->length);
    if (!v) {
        ::close(fd);
        return DK_SYSTEM_ERROR;
    }
    unsigned char word[4];
    ssize_t got = readAll(fd, word, 4);
    if (got != 4) {
        DKI_releaseValueObj(v);
        ::close(fd);
        // Nothing at all at the piece's position means an empty value; one to three bytes of the
        // length word mean a damaged file.
        return got == 0 ? DK_EMPTY_VALUE : DK_TEMP_FILE_ERROR;
    }
    // Assembled byte by byte so that the result does not depend on the machine's byte order: 00 70
    // 00 00 gives 0x7000, or 28672.
    uint32_t length = uint32_t{word[0]} | (uint32_t{word[1]} << 8) | (uint32_t{word[2]} << 16) | (uint32_t{word[3]} << 24);
    // The value object was allocated for piece->length bytes, so a larger length word in the file
    // must not steer the read below.
    if (length > piece->length) length = piece->length; // never more than the value holds
    if (readAll(fd, v->value, length) != static_cast<ssize_t>(length)) {
        DKI_releaseValueObj(v);
        ::close(fd);
        return DK_TEMP_FILE_ERROR;
    }
    v->length = length;
    ::close(fd);
    *value = v;
    return DK_NORMAL_COMPLETION;
}

} // namespace

// The returned pointer is either the configured string or the text of g_privateFolder; the latter
// is good only until DKI_RemoveTempDirectory clears it. The lock keeps two threads from each
// making a folder on first use.
const char* DKI_TempFileDirectory() {
    std::lock_guard<std::mutex> hold(g_folderLock);
    const char* configured = Cfg ? Cfg->TEMP_FILE_DIRECTORY : nullptr;
    if (!isDefaultDirectory(configured)) return configured;
    if (g_privateFolder.empty()) {
        std::string base = dataRoot() + "/temp";
        makeFolders(base);
        std::string pattern = base + "/dicoraXXXXXX";
        std::string buffer = pattern;
        if (::mkdtemp(buffer.data())) g_privateFolder = buffer; // mkdtemp makes it 0700
        else g_privateFolder = pattern;                         // opens fail and report this path
    }
    return g_privateFolder.c_str();
}

// rmdir removes an empty folder only, so the temporary files have to be deleted first. Clearing
// the name lets a later call make a new folder.
void DKI_RemoveTempDirectory() {
    std::lock_guard<std::mutex> hold(g_folderLock);
    if (!g_privateFolder.empty()) ::rmdir(g_privateFolder.c_str());
    g_privateFolder.clear();
}

// Writes the name into buffer and returns it, or nullptr if it does not fit. With thread 4242, tag
// 7FE00010, file 1 and message 7 the last part is "TID4242_7fe000101.007": the file digit follows
// the eight hex digits directly.
const char* DKI_MakeTempFileName(int size, int msgId, uint32_t tag, char* buffer, int file) {
    const char* dir = DKI_TempFileDirectory();
    size_t n = std::strlen(dir);
    const char* separator = (n > 0 && dir[n - 1] == '/') ? "" : "/";
    unsigned long thread = static_cast<unsigned long>(::syscall(SYS_gettid));
    char name[600];
    int length = std::snprintf(name, sizeof name, "%s%sTID%lu_%8.8lx%1.1d.%3.3d", dir, separator, thread,
                               static_cast<unsigned long>(tag), file, msgId);
    // The limit of 255 leaves room for the terminator in the 256-byte path arrays of the record,
    // whatever size the caller passes.
    if (length < 0 || length > 255 || length >= size) {
        DKlog(DKLOG_ERROR, "Internal memory overwrite error in creating temporary file name.");
        return nullptr;
    }
    std::memcpy(buffer, name, static_cast<size_t>(length) + 1);
    return buffer;
}

namespace {

// Finds the attribute's record or makes one, and switches the attribute to state 'F' in both
// cases. On failure the state is unchanged and the half-made record goes back to the pool.
DKI_TempFileRec* getRecord(DKI_TagObj* node, DKI_MsgObj* msg) {
    if (DKI_TempFileRec* r = findRecord(msg, node->tag)) {
        node->state = 'F';
        return r;
    }
    if (!msg->tempFiles && !(msg->tempFiles = CObList_New())) return nullptr;
    auto* r = DKI_newPooled<DKI_TempFileRec>(S.FileObjBlock);
    if (!r) return nullptr;
    r->tag = node->tag;
    r->pieces = CObList_New();
    bool named = r->pieces;
    for (int f = 0; f < 3 && named; ++f)
        named = DKI_MakeTempFileName(256, msg->id, node->tag, r->paths[f], f) != nullptr;
    if (!named || !CObList_AddTail(msg->tempFiles, r)) {
        if (r->pieces) CObList_Delete(r->pieces);
        DKI_releasePooled(S.FileObjBlock, r);
        return nullptr;
    }
    node->state = 'F';
    return r;
}

} // namespace

// Stores one value. With singleValue it goes to file 0, either replacing the first piece
// (restartOrReplace) or replacing everything; otherwise it is appended to file 1 or 2, after
// dropping the old pieces when restartOrReplace is set without keep.
DK_STATUS DKI_PutToFile(DKI_MsgObj* msg, DKI_TagObj* node, const void* bytes, uint32_t length, bool singleValue,
                        bool restartOrReplace, bool keep) {
    DKI_TempFileRec* record = getRecord(node, msg);
    if (!record) return DK_SYSTEM_ERROR;
    if (!singleValue) {
        if (restartOrReplace && !keep) {
            node->valueCount = 0;
            node->valueLength = 0;
            freePieces(record);
        }
    } else if (restartOrReplace) {
        if (record->filesExist) deleteFiles(record, false);
        // Appended pieces stay behind the new head, so just the old head's length is taken off.
        // valueCount stays as it is, because the loop below does not count a single value.
        if (record->pieces->head) {
            auto* head = static_cast<DKI_FilePiece*>(CObList_RemoveHead(record->pieces));
            node->valueLength -= head->length;
            DKI_releasePooled(S.FileValueObjBlock, head);
        }
    } else {
        if (record->filesExist) deleteFiles(record, true);
        record->file2InUse = false;
        node->valueCount = 1;
        node->valueLength = 0;
        freePieces(record);
    }
    int file = singleValue ? 0 : record->file2InUse ? 2 : 1;
    int fd = openForAppend(record, file);
    if (fd < 0) {
        openError(record->paths[file]);
        return DK_TEMP_FILE_ERROR;
    }
    record->filesExist = true;
    // Piece positions are taken from the end of the file, as O_APPEND puts the bytes there.
    int64_t end = ::lseek(fd, 0, SEEK_END);
    auto* from = static_cast<const unsigned char*>(bytes);
    uint32_t left = length;
    uint32_t chunk = Cfg->OBOW_BUFFER_SIZE > 0 ? static_cast<uint32_t>(Cfg->OBOW_BUFFER_SIZE) : 28672u;
    bool whole = singleValue || pieceLimitWhole(node->vr);
    // Runs at least once, so an empty value still gets a piece of length 0. With the default chunk
    // of 28672, 70000 appended bytes of a non-text VR become pieces of 28672, 28672 and 12656, and
    // valueCount grows by three.
    do {
        auto* piece = DKI_newPooled<DKI_FilePiece>(S.FileValueObjBlock);
        if (!piece) {
            ::close(fd);
            return DK_SYSTEM_ERROR;
        }
        uint32_t n = whole ? left : (left < chunk ? left : chunk);
        // Counts the length word as well. At offset 2147480000 a chunk of 28672 would end at
        // 2147508676, beyond the limit, so this piece and later ones go to file 2.
        if (file == 1 && end + 4 + static_cast<int64_t>(n) >= kFileLimit) {
            ::close(fd);
            record->file2InUse = true;
            file = 2;
            fd = openForAppend(record, 2);
            if (fd < 0) {
                DKI_releasePooled(S.FileValueObjBlock, piece);
                openError(record->paths[2]);
                return DK_TEMP_FILE_ERROR;
            }
            end = ::lseek(fd, 0, SEEK_END);
        }
        piece->file = static_cast<uint8_t>(file);
        piece->marked = true;
        if (end < 0) {
            DKlog_Function("DKI_PutToFile", DKLOG_ERROR, "Could not determine position in logfile. File probably too big");
            DKlog_Function("DKI_PutToFile", DKLOG_ERROR, "ftell returned error: %d", errno);
            DKI_releasePooled(S.FileValueObjBlock, piece);
            ::close(fd);
            return DK_TEMP_FILE_ERROR;
        }
        piece->position = end;
        unsigned char word[4] = {static_cast<unsigned char>(n), static_cast<unsigned char>(n >> 8),
                                 static_cast<unsigned char>(n >> 16), static_cast<unsigned char>(n >> 24)};
        if (!writeAll(fd, word, 4) || !writeAll(fd, from, n)) {
            DKI_releasePooled(S.FileValueObjBlock, piece);
            ::close(fd);
            DKlog(DKLOG_ERROR, "Error writing to temporary file: %s", record->paths[file]);
            DKI_FreeAttributeValues(msg, node, false, false);
            return DK_TEMP_FILE_ERROR;
        }
        piece->length = n;
        end += 4 + n;
        // A single value must be piece 1, in front of any appended pieces, because pieces are
        // looked up by their place in the list.
        CNode* added = singleValue ? CObList_AddHead(record->pieces, piece) : CObList_AddTail(record->pieces, piece);
        if (!added) {
            DKI_releasePooled(S.FileValueObjBlock, piece);
            ::close(fd);
            DKI_FreeAttributeValues(msg, node, false, false);
            return DK_SYSTEM_ERROR;
        }
        if (!singleValue) ++node->valueCount;
        from += n;
        left -= n;
    } while (left > 0);
    ::close(fd);
    node->valueLength += length;
    return DK_NORMAL_COMPLETION;
}

DK_STATUS DKI_GetFromFile(DKI_MsgObj* msg, DKI_TagObj* node, DKI_ValueObj** value, int number) {
    *value = nullptr;
    DKI_TempFileRec* record = findRecord(msg, node->tag);
    if (!record) return DK_SYSTEM_ERROR;
    DKI_FilePiece* piece = pieceAt(record, number);
    if (!piece) return DK_NO_MORE_VALUES;
    if (!piece->marked) {
        DKlog(DKLOG_ERROR, "Internal error, temporary file to read not set properly!");
        return DK_SYSTEM_ERROR;
    }
    return readPiece(msg, record, node, piece, value);
}

// Drops the piece record and adjusts the attribute's totals. The bytes stay in the file, so the
// positions of other pieces remain right, while later values move down by one number.
DK_STATUS DKI_RemoveFileValue(DKI_MsgObj* msg, DKI_TagObj* node, int number) {
    DKI_TempFileRec* record = findRecord(msg, node->tag);
    if (!record) return DK_SYSTEM_ERROR;
    POSITION at = number >= 1 ? CObList_FindIndex(record->pieces, number - 1) : nullptr;
    if (!at) return DK_NO_MORE_VALUES;
    auto* piece = static_cast<DKI_FilePiece*>(at->element);
    CObList_RemoveAt(record->pieces, at);
    node->valueLength -= piece->length;
    --node->valueCount;
    DKI_releasePooled(S.FileValueObjBlock, piece);
    return DK_NORMAL_COMPLETION;
}

// Moves the values held in memory to files. The list is detached from the node first, and put back
// only if no record can be had; after that point the values in memory are released whether or not
// writing succeeded.
DK_STATUS DKI_WriteValuesToFile(DKI_MsgObj* msg, DKI_TagObj* node) {
    DKI_ValueObj* values = node->values;
    node->values = node->lastValue = nullptr;
    DKI_TempFileRec* record = getRecord(node, msg);
    if (!record) {
        node->values = values;
        return DK_SYSTEM_ERROR;
    }
    if (record->filesExist) deleteFiles(record, true);
    record->file2InUse = false;
    freePieces(record);
    node->valueCount = 0;
    node->valueLength = 0;
    DK_STATUS status = DK_NORMAL_COMPLETION;
    for (DKI_ValueObj* v = values; v && status == DK_NORMAL_COMPLETION; v = v->next)
        status = DKI_PutToFile(msg, node, v->value, v->length, false, false, false);
    while (values) {
        DKI_ValueObj* next = values->next;
        DKI_releaseValueObj(values);
        values = next;
    }
    return status;
}

// The reverse move. The whole list is built aside first, so a failed read releases the partial
// list and leaves the files and the node as they were.
DK_STATUS DKI_ReadValuesFromFile(DKI_MsgObj* msg, DKI_TagObj* node) {
    DKI_TempFileRec* record = findRecord(msg, node->tag);
    if (!record) return DK_SYSTEM_ERROR;
    DKI_ValueObj* head = nullptr;
    DKI_ValueObj* tail = nullptr;
    uint32_t total = 0;
    int count = node->valueCount;
    for (int n = 1; n <= count; ++n) {
        DKI_FilePiece* piece = pieceAt(record, n);
        DKI_ValueObj* v = nullptr;
        DK_STATUS status = piece ? readPiece(msg, record, node, piece, &v) : DK_NO_MORE_VALUES;
        if (status != DK_NORMAL_COMPLETION) {
            while (head) {
                DKI_ValueObj* next = head->next;
                DKI_releaseValueObj(head);
                head = next;
            }
            return status;
        }
        if (tail) tail->next = v;
        else head = v;
        tail = v;
        total += v->length;
    }
    // Comes after the last read, as it deletes the files the values were read from.
    DKI_FreeTempFileRecord(msg, node->tag);
    node->state = 'M';
    node->values = head;
    node->lastValue = tail;
    node->valueCount = count;
    node->valueLength = total;
    node->cursor = {};
    return DK_NORMAL_COMPLETION;
}

void DKI_FreeTempFileRecord(DKI_MsgObj* msg, uint32_t tag) {
    if (!msg->tempFiles) return;
    for (CNode* n = msg->tempFiles->head; n; n = n->next) {
        auto* r = static_cast<DKI_TempFileRec*>(n->element);
        if (r->tag != tag) continue;
        if (r->filesExist) deleteFiles(r, true);
        freePieces(r);
        CObList_Delete(r->pieces);
        DKI_releasePooled(S.FileObjBlock, r);
        CObList_RemoveAt(msg->tempFiles, n);
        // The node n has just been removed from the list, so the loop must not go on to n->next.
        return;
    }
}

// Each call takes the first record with the head's tag off the list, which is what ends the loop.
void DKI_FreeTempFiles(DKI_MsgObj* msg) {
    if (!msg->tempFiles) return;
    while (msg->tempFiles->head) DKI_FreeTempFileRecord(msg, static_cast<DKI_TempFileRec*>(msg->tempFiles->head->element)->tag);
    CObList_Delete(msg->tempFiles);
    msg->tempFiles = nullptr;
}

} // namespace dicora
