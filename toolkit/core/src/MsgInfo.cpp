// The message-information file reader: locates one definition through the tables at the head of
// the file and turns its records into attribute nodes with their requirements.
#include "Config.h"
#include "Dictionary.h"
#include "Library.h"
#include "Log.h"
#include "Message.h"
#include "Portability.h"
#include "Services.h"
#include "Values.h"
#include "VrSyntax.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <mutex>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <vector>

namespace dicora {
namespace {

// Reads the file through stdio, or its bytes held in memory (the cached copy).
struct Reader {
    // Owned by the reader while set: the destructor closes it. It is null when the reader works
    // from memory.
    FILE* file;
    const char* path;
    // Non-null switches every operation to memory. The reader only borrows the buffer, so whoever
    // sets it must keep it alive for as long as the reader is used.
    const unsigned char* bytes = nullptr;
    size_t size = 0;
    size_t pos = 0;
    // Mirrors stdio's end flag for the memory case: a read that comes up short sets it, while
    // stopping exactly on the last byte does not.
    bool atEnd = false;
    ~Reader() {
        if (file) std::fclose(file);
    }
    // In memory, a short read behaves like fread: with 3 bytes left and 4 requested, it copies 3,
    // moves to the end, sets atEnd and returns false.
    bool read(void* into, size_t n) {
        if (!bytes) return std::fread(into, 1, n, file) == n;
        size_t have = pos < size ? size - pos : 0;
        size_t take = have < n ? have : n;
        if (take) std::memcpy(into, bytes + pos, take);
        pos += take;
        if (take < n) atEnd = true;
        return take == n;
    }
    // Numbers are stored high byte first, whatever the host's order: bytes 0x01 0x2C give 300. On
    // a failed read the target is left unchanged.
    bool u16(uint16_t* v) {
        unsigned char b[2];
        if (!read(b, 2)) return false;
        *v = static_cast<uint16_t>((b[0] << 8) | b[1]);
        return true;
    }
    bool u32(uint32_t* v) {
        unsigned char b[4];
        if (!read(b, 4)) return false;
        *v = (uint32_t{b[0]} << 24) | (uint32_t{b[1]} << 16) | (uint32_t{b[2]} << 8) | b[3];
        return true;
    }
    // A memory seek beyond the end succeeds, as it does with stdio; the following read then finds
    // nothing left and fails.
    bool seek(long at) {
        if (!bytes) return std::fseek(file, at, SEEK_SET) == 0;
        if (at < 0) return false;
        pos = static_cast<size_t>(at);
        atEnd = false;
        return true;
    }
    long tell() { return bytes ? static_cast<long>(pos) : std::ftell(file); }
    bool eof() { return bytes ? atEnd : std::feof(file) != 0; }
};

// The file's bytes, kept between messages: every message read or sent otherwise opens and
// re-reads it. A copy serves only while the file's identity, size and time stay the same, and
// a file changed in the last seconds is read afresh (its time may not yet tell two writes apart).
struct CachedFile {
    std::string path;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    timespec modified{};
    timespec changed{};
    std::shared_ptr<const std::vector<unsigned char>> bytes;
};

// Guards g_cache, and is held only to compare or replace the entry, not during file access. Two
// threads may therefore both load the file, and the later one's copy stays.
std::mutex g_cacheLock;
CachedFile g_cache;

bool sameTime(const timespec& a, const timespec& b) { return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec; }

// Null means "no usable copy", not an error: the caller then opens the file itself. The shared
// pointer keeps a returned buffer valid even if another thread replaces the cache entry meanwhile.
std::shared_ptr<const std::vector<unsigned char>> cachedBytes(const char* path) {
    struct stat st {};
    if (::stat(path, &st) != 0 || !S_ISREG(st.st_mode)) return nullptr;
    {
        std::lock_guard<std::mutex> hold(g_cacheLock);
        if (g_cache.bytes && g_cache.path == path && g_cache.device == st.st_dev && g_cache.inode == st.st_ino &&
            g_cache.size == st.st_size && sameTime(g_cache.modified, st.st_mtim) && sameTime(g_cache.changed, st.st_ctim))
            return g_cache.bytes;
    }
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Compared in whole seconds: modified at 100 and read at 102 gives 2, so no copy is made; at
    // 103 it is. A modification time in the future gives a negative difference and also skips the
    // cache.
    if (now.tv_sec - st.st_mtim.tv_sec < 3) return nullptr;
    FILE* f = std::fopen(path, "rb");
    if (!f) return nullptr;
    auto bytes = std::make_shared<std::vector<unsigned char>>(static_cast<size_t>(st.st_size));
    // The extra fgetc must hit the end: a file that grew since the stat would otherwise be cached
    // cut off. One that shrank fails the byte count.
    bool ok = std::fread(bytes->data(), 1, bytes->size(), f) == bytes->size() && std::fgetc(f) == EOF;
    struct stat after {};
    // Looks again through the open handle, so that a write during the read, which could leave a
    // mixture of old and new bytes, discards the copy.
    ok = ok && ::fstat(fileno(f), &after) == 0 && after.st_size == st.st_size && sameTime(after.st_mtim, st.st_mtim);
    std::fclose(f);
    if (!ok) return nullptr;
    std::lock_guard<std::mutex> hold(g_cacheLock);
    g_cache = CachedFile{path, st.st_dev, st.st_ino, st.st_size, st.st_mtim, st.st_ctim, bytes};
    return bytes;
}

DK_STATUS fail(const char* format, const char* a = nullptr, const char* b = nullptr) {
    DKlog(DKLOG_ERROR, format, a, b);
    return DK_MSGFILE_ERROR;
}

const char* sysText() { return DKT_strerror(errno); }

// Consulted only when the file cannot be opened: for these commands the read then succeeds without
// a definition instead of failing.
bool noDefinitionNeeded(unsigned command) {
    return command == 0x0030 || command == 0x0150 || command == 0x8001 || command == 0x8030 || command == 0x8150;
}

// Reads from the current position, which must be the start of the file: signature, then table
// offsets and counts. Items take one table lookup; services take two, first the service, then its
// command list. On success the reader stands just after the marker, where readRecords expects the
// first attribute record.
DK_STATUS locate(Reader& r, DKI_MsgObj* msg) {
    uint32_t tag;
    uint16_t parm, length;
    if (!r.u32(&tag)) return fail("Error reading file signature tag: %s.", sysText());
    if (!r.u16(&parm)) return fail("Error reading file signature parm ID: %s.", sysText());
    if (!r.u16(&length)) return fail("Error reading file signature length: %s.", sysText());
    if (tag != kMsgInfoSignatureTag || parm != 0 || length != 0)
        return fail("%s is not a valid Dicora-3 Message Info file.", r.path);
    uint32_t serviceTable, commandBase, itemTable, definitionBase;
    uint16_t serviceCount, itemCount;
    if (!r.u32(&serviceTable)) return fail("Error reading preamble msg offset: %s.", sysText());
    if (!r.u16(&serviceCount)) return fail("Error reading preamble msg length: %s.", sysText());
    if (!r.u32(&commandBase)) return fail("Error reading preamble cmd offset: %s.", sysText());
    if (!r.u32(&itemTable)) return fail("Error reading preamble item offset: %s.", sysText());
    if (!r.u16(&itemCount)) return fail("Error reading preamble item length: %s.", sysText());
    if (!r.u32(&definitionBase)) return fail("Error reading preamble info offset: %s.", sysText());
    const char* name = msg->serviceName ? msg->serviceName : "";
    if (msg->kind == DKI_KIND_ITEM) {
        int number = DKI_GetItemNumber(name);
        if (number < 1) return fail("Unknown Item requested: %s.", name);
        if (number > itemCount) return fail("This item is not in the info file: %s.", name);
        // Entries take 6 bytes, a 2-byte number and a 4-byte offset, and numbering starts at 1:
        // item 3 lies 12 bytes into the table. The offset found there counts from definitionBase.
        if (!r.seek(static_cast<long>(itemTable) + (number - 1) * 6L)) return fail("Unable to seek in %s: %s", r.path, sysText());
        uint16_t stored;
        uint32_t offset;
        if (!r.u16(&stored)) return fail("Unable to read item from %s: %s", r.path, sysText());
        if (!r.u32(&offset)) return fail("Unable to read item offset from %s: %s", r.path, sysText());
        if (!r.seek(static_cast<long>(definitionBase) + static_cast<long>(offset))) {
            DKlog(DKLOG_ERROR, "Error seeking ITEM %ud in %s: %s", static_cast<unsigned>(number), r.path, sysText());
            return DK_MSGFILE_ERROR;
        }
    } else {
        DKI_SOPEntry* entry = DKI_GetSOPEntryByName(name);
        if (!entry) return fail("Cannot find requested service %s.", name);
        int number = entry->number;
        if (number < 1 || number > serviceCount) return fail("This service is not in the info file: %s.", name);
        if (!r.seek(static_cast<long>(serviceTable) + (number - 1) * 6L)) return fail("Unable to seek in %s: %s", r.path, sysText());
        uint16_t stored;
        uint32_t offset;
        if (!r.u16(&stored)) return fail("Unable to read msg from %s: %s", r.path, sysText());
        // The position was computed from the service number, so the entry must carry that same
        // number. A mismatch means the table is not laid out by number and its offset would lead
        // to another service's commands.
        if (stored != number) return fail("Invalid format to %s: private services numbered incorrectly", r.path);
        if (!r.u32(&offset)) return fail("Unable to read msg offset from %s: %s", r.path, sysText());
        if (!r.seek(static_cast<long>(commandBase) + static_cast<long>(offset))) return fail("Unable to seek in %s: %s", r.path, sysText());
        // The command list has no stored count; a zero command closes it. Zero is tested before
        // the match, so a message whose command is 0 is reported as not found.
        for (;;) {
            uint16_t command;
            uint32_t definition;
            if (!r.u16(&command)) return fail("Unable to read cmd from %s: %s", r.path, sysText());
            if (!r.u32(&definition)) return fail("Unable to read offset from %s: %s", r.path, sysText());
            if (command == 0)
                return fail("Unable to find %s in Info file.  Incompatable dicora.srv and dicora3.msg files.", name);
            if (command == msg->command) {
                if (!r.seek(static_cast<long>(definitionBase) + static_cast<long>(definition)))
                    return fail("Unable to seek in %s: %s", r.path, sysText());
                break;
            }
        }
    }
    long at = r.tell();
    if (!r.u32(&tag) || !r.u16(&parm) || !r.u16(&length) || tag != kMsgInfoMarkerTag || parm != 0 || length != 0) {
        r.seek(at);
        return fail("Cannot find beginning of message.");
    }
    return DK_NORMAL_COMPLETION;
}

// The attribute being read.
struct Working {
    // False until the first record arrives, so that there is no earlier attribute to finish or to
    // compare tags with.
    bool active;
    uint32_t tag;
    int vr;
    uint16_t vmLow, vmHigh;
    char creator[66];
    // Owned here until finish hands it to a node and clears the pointer. Whatever is still set
    // gets freed by dropWorking.
    DK_Attr_Requirement* requirement;
};

// Also runs with a null requirement, before the first attribute and after each handover, so
// DKI_FreeRequirement has to accept null.
void dropWorking(Working& w) {
    DKI_FreeRequirement(w.requirement);
    w = Working{};
}

// The parameter number carries both kind and position: 3 becomes enumerated value 3, while 1003
// becomes value 3 with enumerated cleared. 1000 itself still counts as enumerated. On failure, the
// partly built entry is released before returning.
DK_STATUS addValidValue(DK_Attr_Requirement* req, int parm, const char* text, size_t length) {
    if (!req->values && !(req->values = CObList_New())) return DK_SYSTEM_ERROR;
    auto* v = DKI_newPooled<DK_Valid_Value>(S.ValidValueObjBlock);
    if (!v) return DK_SYSTEM_ERROR;
    v->text = static_cast<char*>(DKI_newBuffer(static_cast<uint32_t>(length + 1)));
    if (!v->text) {
        DKI_releasePooled(S.ValidValueObjBlock, v);
        return DK_SYSTEM_ERROR;
    }
    std::memcpy(v->text, text, length);
    v->text[length] = '\0';
    // Counts the terminator: "YES" is stored with length 4.
    v->length = static_cast<int32_t>(length + 1);
    v->enumerated = parm <= 1000 ? 1 : 0;
    v->valueNumber = parm <= 1000 ? parm : parm - 1000;
    // Holds the largest value number seen, not the number of values; both kinds share it.
    if (v->valueNumber > req->highest) req->highest = static_cast<uint16_t>(v->valueNumber);
    if (!CObList_AddTail(req->values, v)) {
        DKI_releaseBuffer(v->text);
        DKI_releasePooled(S.ValidValueObjBlock, v);
        return DK_SYSTEM_ERROR;
    }
    return DK_NORMAL_COMPLETION;
}

// Completes one attribute: settles VR and multiplicity, maps a private tag to the object's own
// block, then attaches the requirement. On any return that leaves w.requirement set, the caller
// still has to free it.
DK_STATUS finish(DKI_MsgObj* msg, Working& w, bool update) {
    // 7 is the placeholder set by readRecords; a type record replaces it with 0 to 4. Still
    // finding it here means the attribute had no type record.
    if (w.requirement->type == 7) {
        DKlog(DKLOG_ERROR, "No type code for tag 0x%8.8X in Message File.", w.tag);
        return DK_MSGFILE_ERROR;
    }
    int vr;
    uint16_t low, high;
    bool isPrivate = DKI_IsPrivateTag(w.tag);
    // Private entries are looked up with the block byte forced to 0x10, plus the creator:
    // 0x00091234 is searched as 0x00091034. When an entry is found, its VR replaces the one read
    // from the file.
    if (DKI_Get_Dictionary_Info(isPrivate ? (w.tag & 0xFFFF00FFu) | 0x1000u : w.tag, w.creator, &vr, &low, &high,
                                nullptr, 0) == DK_NORMAL_COMPLETION) {
        w.vr = vr;
        w.vmLow = low;
        w.vmHigh = high;
    } else if (w.vr == DK_VR_UN) {
        if (isPrivate)
            DKlog(DKLOG_ERROR, "No dictionary entry for private tag 0x%4.4X, \"%s\", 0x%2.2X in Message File.",
                  groupOf(w.tag), w.creator, static_cast<unsigned>(w.tag & 0xFF));
        else
            DKlog(DKLOG_ERROR, "No dictionary entry for tag 0x%8.8X in Message File.", w.tag);
        return DK_MSGFILE_ERROR;
    } else {
        // The dictionary has no entry but the file gave a VR: that VR is kept, with any
        // multiplicity from 1 upwards.
        w.vmLow = 1;
        w.vmHigh = kNoUpperBound;
    }
    // Only sequences keep their value list on the node. For other VRs the requirement is exchanged
    // for a copy whose list has been released. If no copy can be made, the original stays in place
    // with its values.
    if (w.vr != DK_VR_SQ && w.requirement->values) {
        DK_Attr_Requirement* bare = DKI_CopyRequirement(w.requirement);
        if (bare) {
            if (bare->values) {
                for (CNode* n = bare->values->head; n; n = n->next) {
                    auto* v = static_cast<DK_Valid_Value*>(n->element);
                    DKI_releaseBuffer(v->text);
                    DKI_releasePooled(S.ValidValueObjBlock, v);
                }
                CObList_Delete(bare->values);
                bare->values = nullptr;
            }
            DKI_FreeRequirement(w.requirement);
            w.requirement = bare;
        }
    }
    uint32_t tag = w.tag;
    if (isPrivate) {
        uint32_t creatorTag = 0;
        DK_STATUS status = DKI_FindPrivateBlock(msg, w.creator, groupOf(tag), &creatorTag);
        if (status != DK_PRIVATE_BLOCK_FOUND && !update) {
            status = DKI_AddPrivateBlock(msg, w.creator, groupOf(tag), &creatorTag, "DKI_ReadMessageInfoFile");
            if (status != DK_NORMAL_COMPLETION) {
                DKlog(DKLOG_ERROR, "Unable to create Private Creator Code attribute: %s", DK_Error_Message(status));
                DKlog(DKLOG_ERROR, "ERROR setting private creator code value: %s", DK_Error_Message(status));
                return DK_SYSTEM_ERROR;
            }
        } else if (status != DK_PRIVATE_BLOCK_FOUND) {
            return DK_NORMAL_COMPLETION; // an update never adds a private block to the object
        }
        // The file's block byte gives way to the one reserved in this object: with the creator at
        // 0x00090011, tag 0x00091034 becomes 0x00091134. The node lookup below depends on this
        // final tag.
        tag = (tag & 0xFFFF0000u) | ((creatorTag & 0xFF) << 8) | (tag & 0xFF);
    }
    DKI_TagObj* node = DKI_GetTagInfo(msg, tag);
    if (node) {
        // the object already holds it (update, or the command group): it takes the definition
        node->vmLow = w.vmLow;
        node->vmHigh = w.vmHigh;
        // The old requirement is freed before the pointer is overwritten. The node's VR is left as
        // it was; clearing w.requirement afterwards prevents a second free by dropWorking.
        DKI_FreeRequirement(node->requirement);
        node->requirement = w.requirement;
        w.requirement = nullptr;
        return DK_NORMAL_COMPLETION;
    }
    // not held yet: added without a value, in update mode too
    DK_STATUS status = DKI_newTag(msg, tag, w.vr, w.vmLow, w.vmHigh, &node);
    if (status != DK_NORMAL_COMPLETION) {
        DKlog(DKLOG_ERROR, "Problem with Message Info File.");
        return status;
    }
    node->requirement = w.requirement;
    w.requirement = nullptr;
    return DK_NORMAL_COMPLETION;
}

// An attribute spans consecutive records with the same tag, so it is complete only when a higher
// tag, the next marker or the end of the file appears. With a filter, other attributes are still
// read through but never finished, so a missing type there raises no error.
DK_STATUS readRecords(Reader& r, DKI_MsgObj* msg, const uint32_t* filter, bool update) {
    Working w{};
    DK_STATUS status = DK_NORMAL_COMPLETION;
    for (;;) {
        // Taken before the header is read, so that recordOffset points to the start of the
        // attribute's first record.
        long at = r.tell();
        if (at < 0) {
            status = fail("Error getting offset in info file.");
            break;
        }
        uint32_t tag;
        uint16_t parm, length;
        if (!r.u32(&tag)) {
            // Running out of data at a tag is the normal end of the last definition, which has no
            // marker after it. Running out later in a record is an error.
            if (r.eof()) break;
            status = fail("Error reading a tag from the message info file: %s", sysText());
            break;
        }
        if (!r.u16(&parm)) {
            status = fail("Error reading a param ID from the message info file: %s", sysText());
            break;
        }
        if (!r.u16(&length)) {
            status = fail("Error reading a length from the message info file: %s", sysText());
            break;
        }
        if (tag == kMsgInfoMarkerTag && parm == 0 && length == 0) break;
        if (w.active && tag < w.tag) {
            status = fail("Message is not in tag/parm sequence");
            break;
        }
        bool wanted = !filter || *filter == tag;
        if (!w.active || tag > w.tag) {
            if (w.active && (!filter || *filter == w.tag)) {
                if ((status = finish(msg, w, update)) != DK_NORMAL_COMPLETION) break;
            }
            dropWorking(w);
            w.active = true;
            w.tag = tag;
            w.vr = DK_VR_UN;
            w.vmLow = 1;
            w.vmHigh = kNoUpperBound;
            w.requirement = static_cast<DK_Attr_Requirement*>(DKI_newBuffer(sizeof(DK_Attr_Requirement)));
            if (!w.requirement) {
                status = DK_SYSTEM_ERROR;
                break;
            }
            w.requirement->type = 7;
            w.requirement->recordOffset = static_cast<uint32_t>(at);
        }
        char local[201];
        char* data = local;
        // 200 bytes plus the terminator just fit the local array; a length of 201 is the first to
        // need a buffer.
        if (length > 200) data = static_cast<char*>(DKI_newBuffer(length + 1u));
        if (!data) {
            status = DK_SYSTEM_ERROR;
            break;
        }
        // Read even for unwanted records, because this is what moves the reader on to the next
        // one.
        bool ok = r.read(data, length);
        data[ok ? length : 0] = '\0';
        // Releases a borrowed buffer on every way out of this pass, including the breaks and the
        // continue below.
        struct Release {
            char* p;
            char* local;
            ~Release() {
                if (p != local) DKI_releaseBuffer(p);
            }
        } release{data, local};
        if ((parm == 9500 || parm == 9999) && (length < 1 || length > 2)) {
            status = fail("Invalid length code in message.");
            break;
        }
        if (!ok) {
            status = fail("%s: Unexpected EOF", r.path);
            break;
        }
        if (!wanted) continue;
        if (parm >= 1 && parm <= 1999) {
            if ((status = addValidValue(w.requirement, parm, data, length)) != DK_NORMAL_COMPLETION) break;
        } else if (parm == 9999) {
            static const char* const kTypes[] = {"1", "1C", "2", "2C", "3"};
            int type = -1;
            // The index in the table becomes the type code, so "2C" gives 3;
            // DKI_RequirementTypeText uses the same order to turn it back into text.
            for (int t = 0; t < 5; ++t)
                if (std::strcmp(data, kTypes[t]) == 0) type = t;
            if (type < 0) {
                status = fail("Invalid Cond.Type in message.");
                break;
            }
            w.requirement->type = type;
        } else if (parm == 9500) {
            // A one-byte code passes the length check above but is turned into DK_VR_UN here, and
            // so is rejected.
            int vr = length == 2 ? DKI_VRcodeFromASCII(data) : DK_VR_UN;
            if (vr == DK_VR_UN) {
                status = fail("Invalid VR Code in message.");
                break;
            }
            w.vr = vr;
        } else if (parm == 9700) {
            DKT_strncpy(w.creator, data, sizeof w.creator);
        }
    }
    // The last attribute has no higher tag after it to trigger its completion, so it is finished
    // here.
    if (status == DK_NORMAL_COMPLETION && w.active && (!filter || *filter == w.tag)) status = finish(msg, w, update);
    dropWorking(w);
    return status;
}

} // namespace

const char* DKI_RequirementTypeText(int type) {
    static const char* const kTexts[] = {"1 ", "1C", "2 ", "2C", "3 "};
    return type >= 0 && type < 5 ? kTexts[type] : "??";
}

// The file must be positioned at its start, since nothing here rewinds it. On success it is left
// at the definition's first record.
DK_STATUS DKI_LocateDefinition(FILE* file, const char* path, DKI_MsgObj* msg) {
    Reader r{file, path};
    DK_STATUS status = locate(r, msg);
    // Without this, the reader's destructor would close a file that the caller still uses.
    r.file = nullptr; // the caller's
    return status;
}

// A null filter loads the whole definition; otherwise only the attribute with that tag is
// attached.
DK_STATUS DKI_ReadMessageInfoFile(DKI_MsgObj* msg, const uint32_t* tagFilter, bool update) {
    if (!Cfg->MSG_INFO_FILE || !*Cfg->MSG_INFO_FILE) {
        DKlog(DKLOG_ERROR, "Could not open message info file, configuration value not set.");
        return DK_MSGFILE_ERROR;
    }
    auto cached = cachedBytes(Cfg->MSG_INFO_FILE);
    // The reader only points into the cached bytes. Because cached is declared first, it is
    // destroyed after the reader and holds them throughout, even if the cache moves on.
    Reader r{cached ? nullptr : std::fopen(Cfg->MSG_INFO_FILE, "rb"), Cfg->MSG_INFO_FILE};
    if (cached) {
        r.bytes = cached->data();
        r.size = cached->size();
    }
    if (!r.file && !cached) {
        if (msg->kind != DKI_KIND_ITEM && noDefinitionNeeded(msg->command)) return DK_NORMAL_COMPLETION;
        int error = errno;
        DKlog(DKLOG_ERROR, "Could not open message info file %s: (%d):%s", r.path, error, DKT_strerror(error));
        return DK_MSGFILE_ERROR;
    }
    if (cached ? cached->empty() : std::fgetc(r.file) == EOF) {
        DKlog(DKLOG_ERROR, "End of Info file reached.");
        return DK_MSGFILE_ERROR;
    }
    // The emptiness test on a stdio file consumed one byte, and locate has to start at the
    // signature.
    r.seek(0);
    DK_STATUS status = locate(r, msg);
    if (status == DK_NORMAL_COMPLETION) status = readRecords(r, msg, tagFilter, update);
    // A successful filtered read sets the flag to false, even if it was true before. A failed read
    // leaves it unchanged.
    if (status == DK_NORMAL_COMPLETION) msg->fullyDefined = tagFilter == nullptr;
    return status;
}

} // namespace dicora
