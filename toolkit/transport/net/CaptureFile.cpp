#include "CaptureFile.h"

#include "Sync.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <netinet/in.h>
#include <new>
#include <sys/stat.h>
#include <unistd.h>

namespace dicora {
namespace {

constexpr size_t kFileHeaderSize = 128;
constexpr size_t kRecordHeaderSize = 28;
constexpr size_t kPacketHeaderSize = kRecordHeaderSize + 14 + 20 + 20; // 82
constexpr long kMaxPiece = 32000;
constexpr uint8_t kFin = 0x01, kSyn = 0x02, kPsh = 0x08, kAck = 0x10;

struct Endpoint {
    unsigned char address[4]; // as in the socket address
    unsigned char port[2];
    uint32_t sequence;
    uint32_t acknowledgement;
};

struct CapContext {
    unsigned char header[kPacketHeaderSize];
    Endpoint ends[2];
    uint32_t records;
    uint32_t bytes; // record headers and data, not the file header
    FILE* file;     // own file only
    std::string fileName;
    bool shared;
    bool disabled;
    bool ipv6;
};

struct Writer {
    DKI_SyncObject* lock = nullptr;
    time_t start = 0;
    long maxSize = 0;
    std::string fileName;
    int files = 1;
    bool rewrite = true;
    int counter = 0;
    FILE* shared = nullptr;
    std::string sharedName;
    std::string sharedPath;
    uint32_t sharedRecords = 0;
    uint32_t sharedBytes = 0;
    unsigned char headerTemplate[kFileHeaderSize] = {};
};
Writer g_writer;

// Time stamps and sequence numbers are process-wide, also for connections with their own file.
std::mutex g_clockMutex;
time_t g_lastSecond = 0;
uint32_t g_sameSecond = 0;
uint32_t g_sequence = 1000;

void putLe16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v);
    p[1] = static_cast<unsigned char>(v >> 8);
}
void putLe32(unsigned char* p, uint32_t v) {
    putLe16(p, v);
    putLe16(p + 2, v >> 16);
}
void putBe16(unsigned char* p, uint32_t v) {
    p[0] = static_cast<unsigned char>(v >> 8);
    p[1] = static_cast<unsigned char>(v);
}
void putBe32(unsigned char* p, uint32_t v) {
    putBe16(p, v >> 16);
    putBe16(p + 2, v);
}

// One's-complement sum of big-endian 16-bit words; an odd last byte is padded with zero.
uint32_t sumWords(const unsigned char* p, size_t n, uint32_t sum) {
    for (; n > 1; p += 2, n -= 2) sum += static_cast<uint32_t>(p[0]) << 8 | p[1];
    if (n) sum += static_cast<uint32_t>(p[0]) << 8;
    return sum;
}
uint16_t foldSum(uint32_t sum) {
    while (sum >> 16) sum = (sum & 0xFFFF) + (sum >> 16);
    return static_cast<uint16_t>(~sum);
}

void closeOwnFile(CapContext* c) {
    if (!c->shared && c->file) {
        std::fclose(c->file);
        c->file = nullptr;
    }
}

void disable(CapContext* c) {
    closeOwnFile(c);
    c->disabled = true;
}

bool isIpv4(const sockaddr* a) { return a && a->sa_family == AF_INET; }

// "%s%.3d" on the base name, keeping folder and extension.
std::string numberedName(const std::string& path, int number) {
    size_t slash = path.find_last_of('/');
    size_t dot = path.find_last_of('.');
    size_t at = (dot == std::string::npos || (slash != std::string::npos && dot < slash)) ? path.size() : dot;
    char digits[16];
    std::snprintf(digits, sizeof digits, "%.3d", number);
    return path.substr(0, at) + digits + path.substr(at);
}

// Creates the file anew; nullptr (after the error line) when it cannot be written. The old file
// is unlinked first so that the new one never follows a link or reuses another's inode.
FILE* DKI_StartNewCapFile(const std::string& path) {
    const char* fn = "DKI_StartNewCapFile";
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) {
        DKlog_Function(fn, DKLOG_ERROR, "Unable to open %s", path.c_str());
        return nullptr;
    }
    int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    FILE* file = fd >= 0 ? ::fdopen(fd, "r+b") : nullptr;
    if (!file) {
        if (fd >= 0) ::close(fd);
        DKlog_Function(fn, DKLOG_ERROR, "Unable to open %s", path.c_str());
        return nullptr;
    }
    if (std::fwrite(g_writer.headerTemplate, 1, kFileHeaderSize, file) != kFileHeaderSize || std::fflush(file) != 0) {
        DKlog_Function(fn, DKLOG_ERROR, "Unable to write to %s", path.c_str());
        std::fclose(file);
        return nullptr;
    }
    return file;
}

// Under the writer's lock.
void chooseFile(CapContext* c) {
    Writer& w = g_writer;
    if (w.files <= 1 || w.maxSize == 0) {
        c->shared = true;
        if (w.shared && w.sharedName == w.fileName) return;
        if (w.shared) std::fclose(w.shared);
        w.shared = nullptr;
        w.sharedName.clear();
        std::string path = DKI_CAP_resolvePath(w.fileName.c_str());
        w.shared = DKI_StartNewCapFile(path);
        w.sharedRecords = w.sharedBytes = 0;
        if (!w.shared) {
            c->disabled = true;
            return;
        }
        w.sharedName = w.fileName;
        w.sharedPath = path;
        c->fileName = path;
        return;
    }
    if (++w.counter > w.files) {
        if (!w.rewrite) {
            w.counter = w.files;
            c->disabled = true; // every file is taken: this connection is not captured
            return;
        }
        w.counter = 1;
    }
    c->fileName = numberedName(DKI_CAP_resolvePath(w.fileName.c_str()), w.counter);
    c->file = DKI_StartNewCapFile(c->fileName);
    c->records = c->bytes = 0;
    if (!c->file) c->disabled = true;
}

// The record header's time stamp: microseconds since initialisation, records of one second in order.
void timeStamp(uint32_t* low, uint32_t* high) {
    std::lock_guard<std::mutex> hold(g_clockMutex);
    time_t now = std::time(nullptr);
    if (now == g_lastSecond) {
        ++g_sameSecond;
    } else {
        g_lastSecond = now;
        g_sameSecond = 0;
    }
    uint64_t elapsed = now > g_writer.start ? static_cast<uint64_t>(now - g_writer.start) : 0;
    uint64_t micro = elapsed * 1000000u;
    *high = static_cast<uint32_t>(micro >> 32);
    *low = static_cast<uint32_t>(micro) + g_sameSecond;
}

uint32_t nextSequence() {
    std::lock_guard<std::mutex> hold(g_clockMutex);
    if (++g_sequence > 32000) g_sequence = 1000;
    return g_sequence;
}

void fillHeaders(CapContext* c, const Endpoint& from, const Endpoint& to, uint8_t flags,
                 const unsigned char* data, uint32_t length) {
    unsigned char* h = c->header;
    std::memset(h, 0, kPacketHeaderSize);
    uint32_t low = 0, high = 0;
    timeStamp(&low, &high);
    putLe32(h, low);
    putLe32(h + 4, high);
    // the frame's length on the wire: nothing is cut, so it equals the captured length
    putLe16(h + 8, length + 54);
    putLe16(h + 10, length + 54);
    unsigned char* eth = h + kRecordHeaderSize;
    putBe16(eth + 12, 0x0800);
    unsigned char* ip = eth + 14;
    ip[0] = 0x45;
    putBe16(ip + 2, length + 40);
    putBe16(ip + 4, 1443);
    ip[8] = 100;
    ip[9] = 6;
    std::memcpy(ip + 12, from.address, 4);
    std::memcpy(ip + 16, to.address, 4);
    putBe16(ip + 10, foldSum(sumWords(ip, 20, 0)));
    unsigned char* tcp = ip + 20;
    std::memcpy(tcp, from.port, 2);
    std::memcpy(tcp + 2, to.port, 2);
    putBe32(tcp + 4, from.sequence);
    putBe32(tcp + 8, from.acknowledgement);
    putBe16(tcp + 12, 0x5000u | flags);
    putBe16(tcp + 14, 30000);
    unsigned char pseudo[12] = {};
    std::memcpy(pseudo, from.address, 4);
    std::memcpy(pseudo + 4, to.address, 4);
    pseudo[9] = 6;
    putBe16(pseudo + 10, length + 20);
    uint32_t sum = sumWords(pseudo, sizeof pseudo, 0);
    sum = sumWords(tcp, 20, sum);
    if (length) sum = sumWords(data, length, sum);
    putBe16(tcp + 16, foldSum(sum));
}

// One record from ends[from] to the other end; data null for a record without data.
int DKI_CAP_writePacket(CapContext* c, int from, uint8_t flags, const unsigned char* data, long length) {
    const char* fn = "DKI_CAP_writePacket";
    ScopedLock hold(c->shared ? g_writer.lock : nullptr);
    FILE* file = c->shared ? g_writer.shared : c->file;
    uint32_t& records = c->shared ? g_writer.sharedRecords : c->records;
    uint32_t& bytes = c->shared ? g_writer.sharedBytes : c->bytes;
    const std::string& name = c->shared ? g_writer.sharedPath : c->fileName;
    if (!file) {
        DKlog_Function(fn, DKLOG_ERROR, "NULL pointer error");
        disable(c);
        return 1;
    }
    if (data && length < 1) {
        DKlog_Function(fn, DKLOG_ERROR, "Invalid data length: %ld", length);
        disable(c);
        return 1;
    }
    if (g_writer.maxSize > 0 && static_cast<long>(bytes) > g_writer.maxSize) return 0;
    uint32_t n = data ? static_cast<uint32_t>(length) : 0;
    Endpoint& sender = c->ends[from];
    Endpoint& receiver = c->ends[1 - from];
    if (flags & kSyn) sender.sequence = nextSequence();
    fillHeaders(c, sender, receiver, flags, data, n);

    auto fail = [&](const char* text) {
        DKlog_Function(fn, DKLOG_ERROR, text, name.c_str());
        disable(c);
        return 1;
    };
    if (std::fseek(file, 0, SEEK_END) != 0) return fail("Unable to seek to end of %s");
    if (std::fwrite(c->header, 1, kPacketHeaderSize, file) != kPacketHeaderSize || std::fflush(file) != 0)
        return fail("Unable to write ptk header in %s");
    bytes += kPacketHeaderSize;
    if (n && (std::fwrite(data, 1, n, file) != n || std::fflush(file) != 0)) return fail("Unable to write pkt data in %s");
    bytes += n;
    if (std::fseek(file, 16, SEEK_SET) != 0) return fail("Unable to seek to hdr of %s");
    // the record count, and where the records start and end so that readers find them
    unsigned char counts[16] = {};
    putLe32(counts, ++records);
    putLe32(counts + 8, kFileHeaderSize);
    putLe32(counts + 12, static_cast<uint32_t>(kFileHeaderSize + bytes));
    if (std::fwrite(counts, 1, sizeof counts, file) != sizeof counts || std::fflush(file) != 0)
        return fail("Unable to update file header in %s");

    sender.sequence += n;
    if (flags & (kSyn | kFin)) sender.sequence += 1;
    receiver.acknowledgement = sender.sequence;
    return 0;
}

// The index of the sender's endpoint: the one matching the address, else the second.
int senderIndex(const CapContext* c, const sockaddr* sender) {
    if (isIpv4(sender)) {
        auto* in = reinterpret_cast<const sockaddr_in*>(sender);
        for (int i = 0; i < 2; ++i)
            if (std::memcmp(c->ends[i].address, &in->sin_addr, 4) == 0 && std::memcmp(c->ends[i].port, &in->sin_port, 2) == 0)
                return i;
    }
    return 1;
}

// The common start of every hook: -1 when it goes on, else its result.
int hookEntry(CapContext* c) {
    if (!c) return 1;
    if (c->ipv6) return 0;
    if (c->disabled) {
        closeOwnFile(c);
        return 0;
    }
    return -1;
}

DK_CaptureCallbacks g_builtin = {nullptr,
                                 &DKI_CAP_initialization,
                                 &DKI_CAP_shutdown,
                                 &DKI_CAP_openConnection,
                                 &DKI_CAP_freeConnection,
                                 &DKI_CAP_connectionOpened,
                                 &DKI_CAP_connectionClosed,
                                 &DKI_CAP_dataSent};

} // namespace

DK_CaptureCallbacks* DKI_BuiltinCapture() { return &g_builtin; }

int DKI_CAP_initialization(void*, long fileSize, const char* fileName, int numberOfFiles, int rewrite) {
    Writer& w = g_writer;
    if (!w.lock) w.lock = DKI_newSyncObject();
    if (!fileName) {
        DKlog_Function("DKI_CAP_initialization", DKLOG_ERROR, "NULL pointer error");
        return 1;
    }
    w.start = std::time(nullptr);
    std::memset(w.headerTemplate, 0, sizeof w.headerTemplate);
    std::memcpy(w.headerTemplate, "XCP", 4);
    std::memcpy(w.headerTemplate + 4, "001.100", 8);
    putLe32(w.headerTemplate + 24, kFileHeaderSize);
    putLe32(w.headerTemplate + 28, kFileHeaderSize);
    putLe32(w.headerTemplate + 60, 10000000);
    ScopedLock hold(w.lock);
    w.maxSize = fileSize >= 1 && fileSize <= 31 ? 32768 : fileSize > 0 ? fileSize * 1024 : 0;
    w.fileName = fileName;
    w.files = numberOfFiles < 1 ? 1 : numberOfFiles;
    w.rewrite = rewrite != 0;
    return 0;
}

void DKI_CAP_shutdown(void*) {
    Writer& w = g_writer;
    {
        ScopedLock hold(w.lock);
        if (w.shared) std::fclose(w.shared);
        w.shared = nullptr;
        w.sharedName.clear();
    }
    if (w.lock) DKI_releaseSyncObject(w.lock);
    w.lock = nullptr;
}

void DKI_CAP_forget() {
    g_writer.lock = nullptr;
    g_writer.counter = 0;
    if (g_writer.shared) std::fclose(g_writer.shared);
    g_writer.shared = nullptr;
    g_writer.sharedName.clear();
}

void* DKI_CAP_openConnection(void*, const sockaddr* openingSide, const sockaddr* otherSide) {
    auto* c = new (std::nothrow) CapContext{};
    if (!c) return nullptr;
    if (!isIpv4(openingSide) || !isIpv4(otherSide)) {
        c->ipv6 = true;
        return c;
    }
    const sockaddr* sides[2] = {openingSide, otherSide};
    for (int i = 0; i < 2; ++i) {
        auto* in = reinterpret_cast<const sockaddr_in*>(sides[i]);
        std::memcpy(c->ends[i].address, &in->sin_addr, 4);
        std::memcpy(c->ends[i].port, &in->sin_port, 2);
    }
    ScopedLock hold(g_writer.lock);
    chooseFile(c);
    return c;
}

void DKI_CAP_freeConnection(void*, void* context) {
    auto* c = static_cast<CapContext*>(context);
    if (!c) return;
    closeOwnFile(c);
    delete c;
}

int DKI_CAP_connectionOpened(void*, void* context, const sockaddr*, const sockaddr*) {
    auto* c = static_cast<CapContext*>(context);
    if (int rc = hookEntry(c); rc >= 0) return rc;
    if (DKI_CAP_writePacket(c, 0, kSyn, nullptr, 0) || DKI_CAP_writePacket(c, 1, kSyn | kAck, nullptr, 0) ||
        DKI_CAP_writePacket(c, 0, kAck, nullptr, 0))
        return 1;
    return 0;
}

int DKI_CAP_connectionClosed(void*, void* context, const sockaddr*, const sockaddr*) {
    auto* c = static_cast<CapContext*>(context);
    if (int rc = hookEntry(c); rc >= 0) return rc;
    int rc = 0;
    if (DKI_CAP_writePacket(c, 0, kFin | kAck, nullptr, 0) || DKI_CAP_writePacket(c, 1, kAck, nullptr, 0) ||
        DKI_CAP_writePacket(c, 1, kFin | kAck, nullptr, 0) || DKI_CAP_writePacket(c, 0, kAck, nullptr, 0))
        rc = 1;
    closeOwnFile(c);
    return rc;
}

int DKI_CAP_dataSent(void*, void* context, const sockaddr* sender, const sockaddr*, const unsigned char* bytes,
                     long length) {
    auto* c = static_cast<CapContext*>(context);
    if (int rc = hookEntry(c); rc >= 0) return rc;
    if (length < 0) {
        DKlog_Function("DKI_CAP_dataSent", DKLOG_ERROR, "Invalid data length parm: %ld", length);
        disable(c);
        return 1;
    }
    int from = senderIndex(c, sender);
    for (long done = 0; done < length; done += kMaxPiece) {
        long piece = length - done < kMaxPiece ? length - done : kMaxPiece;
        if (DKI_CAP_writePacket(c, from, kPsh | kAck, bytes + done, piece)) return 1;
    }
    return 0;
}

long DKI_CAP_fileSizeLimit() {
    ScopedLock hold(g_writer.lock);
    return g_writer.maxSize;
}

std::string DKI_CAP_resolvePath(const char* configured) {
    std::string name = configured ? configured : "";
    const char* root = std::getenv("KORVIA_ROOT");
    if (!root || !*root || name.empty() || name[0] == '/') return name;
    while (name.size() > 2 && name[0] == '.' && (name[1] == '/' || name[1] == '\\')) name.erase(0, 2);
    std::string folder = std::string(root) + "/log";
    for (const std::string& dir : {std::string(root), folder})
        if (::mkdir(dir.c_str(), 0770) == 0) ::chmod(dir.c_str(), 0770);
    return folder + "/" + name;
}

} // namespace dicora
