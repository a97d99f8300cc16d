// store_floor PORT FOLDER [splice | index CONNECTION]
//
// The receive rig's floor: a C-STORE receiver that does only what every receiver that stores
// must do, and nothing more. It accepts every association and presentation context, reads each
// data set off the socket into a buffer and writes it from there into a file of its own (named
// after the instance, as storescp -od does), closes it and answers Success. No data set is
// parsed, nothing is indexed, journalled, renamed or audited, no meta header is written: one
// copy out of the socket, one into the page cache, and the few calls around them. A thread for
// each association, blocking reads of up to 256 KiB, the data of one read written with one call.
// With "splice" the data go from the socket to the file through a pipe, never through the
// process (the page-cache copy alone), and only the PDU and item headers are read.
// Its rate beside storescp's bounds what any receiver can reach on this machine, ours included.
// With "index" it also does what a receiver that indexes must add (FloorIndex.h): the data set's
// header parsed and the file indexed into the study index of CONNECTION.
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "FloorIndex.h"

namespace {

constexpr std::size_t kBuffer = std::size_t{256} << 10;
constexpr std::uint32_t kMaxPdu = 64234;  // what the other servers of the rig offer
std::string g_folder;
bool g_splice = false;
bool g_index = false;
constexpr std::size_t kHeader = std::size_t{16} << 10;  // holds a data set's header up to its pixels

std::uint32_t Big32(const unsigned char* p) {
    return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}
std::uint16_t Big16(const unsigned char* p) { return static_cast<std::uint16_t>(p[0] << 8 | p[1]); }
std::uint32_t Little32(const unsigned char* p) {
    return std::uint32_t{p[3]} << 24 | std::uint32_t{p[2]} << 16 | std::uint32_t{p[1]} << 8 | p[0];
}
void PutBig32(std::string& s, std::uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) s.push_back(static_cast<char>(v >> shift));
}
void PutBig16(std::string& s, std::uint16_t v) {
    s.push_back(static_cast<char>(v >> 8));
    s.push_back(static_cast<char>(v));
}
void PutLittle(std::string& s, std::uint32_t v, int bytes) {
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

bool SendAll(int fd, const std::string& bytes) {
    std::size_t done = 0;
    while (done < bytes.size()) {
        ssize_t n = ::send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) return false;
        done += static_cast<std::size_t>(n);
    }
    return true;
}

// One association: its socket, the read buffer and the data spans waiting for one write.
class Association {
public:
    explicit Association(int fd) : fd_(fd), buffer_(kBuffer) {
        if (g_splice && ::pipe2(pipe_, O_CLOEXEC) == 0) ::fcntl(pipe_[1], F_SETPIPE_SZ, 1 << 20);
        if (g_index) filer_ = std::make_unique<floor_index::Filer>();
    }
    ~Association() {
        if (file_ >= 0) ::close(file_);
        for (int end : pipe_)
            if (end >= 0) ::close(end);
        ::close(fd_);
    }

    void Run() {
        for (;;) {
            if (!Need(6)) return;
            const unsigned char* head = At();
            unsigned type = head[0];
            std::uint32_t length = Big32(head + 2);
            at_ += 6;
            if (type == 0x04) {
                if (!Data(length)) return;
                continue;
            }
            std::string body;
            if (!Take(length, body)) return;
            if (type == 0x01) {
                if (!SendAll(fd_, Accept(body, explicit_))) return;
            } else if (type == 0x05) {
                SendAll(fd_, std::string("\x06\x00\x00\x00\x00\x04\x00\x00\x00\x00", 10));
                return;
            } else {
                return;  // an abort, or what this floor does not speak
            }
        }
    }

private:
    const unsigned char* At() const { return buffer_.data() + at_; }

    // Reads until `n` bytes wait at the read position; false when the peer has gone.
    bool Need(std::size_t n) {
        if (end_ - at_ >= n) return true;
        if (!Flush()) return false;
        std::memmove(buffer_.data(), buffer_.data() + at_, end_ - at_);
        end_ -= at_;
        at_ = 0;
        while (end_ < n) {
            // spliced data must stay in the socket: only what is asked for is read
            std::size_t room = g_splice ? n - end_ : buffer_.size() - end_;
            ssize_t got = ::recv(fd_, buffer_.data() + end_, room, 0);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return false;
            end_ += static_cast<std::size_t>(got);
        }
        return true;
    }

    bool Take(std::size_t n, std::string& to) {
        while (n > 0) {
            if (!Need(std::min(n, buffer_.size()))) return false;
            std::size_t part = std::min(n, end_ - at_);
            to.append(reinterpret_cast<const char*>(At()), part);
            at_ += part;
            n -= part;
        }
        return true;
    }

    // Writes the data spans that wait, all in one call where they fit.
    bool Flush() {
        std::size_t first = 0;
        while (first < spans_.size()) {
            int count = static_cast<int>(std::min<std::size_t>(spans_.size() - first, IOV_MAX));
            ssize_t n = ::writev(file_, spans_.data() + first, count);
            if (n < 0 && errno == EINTR) continue;
            if (n <= 0) return false;
            auto left = static_cast<std::size_t>(n);
            while (left > 0 && left >= spans_[first].iov_len) left -= spans_[first++].iov_len;
            if (left > 0) {
                spans_[first].iov_base = static_cast<char*>(spans_[first].iov_base) + left;
                spans_[first].iov_len -= left;
            }
        }
        spans_.clear();
        return true;
    }

    // Moves `n` bytes from the socket to the file through the pipe.
    bool Splice(std::size_t n) {
        while (n > 0) {
            ssize_t in = ::splice(fd_, nullptr, pipe_[1], nullptr, std::min<std::size_t>(n, 1 << 20), SPLICE_F_MOVE);
            if (in < 0 && errno == EINTR) continue;
            if (in <= 0) return false;
            n -= static_cast<std::size_t>(in);
            for (auto left = static_cast<std::size_t>(in); left > 0;) {
                ssize_t out = ::splice(pipe_[0], nullptr, file_, nullptr, left, SPLICE_F_MOVE);
                if (out < 0 && errno == EINTR) continue;
                if (out <= 0) return false;
                left -= static_cast<std::size_t>(out);
            }
        }
        return true;
    }

    // A P-DATA-TF PDU of `length` bytes: command fragments are kept, data fragments go to the
    // instance's file from the read buffer; the data set's last fragment closes it and answers.
    bool Data(std::uint32_t length) {
        while (length >= 6) {
            if (!Need(6)) return false;
            std::uint32_t item = Big32(At());
            unsigned context = At()[4], control = At()[5];
            at_ += 6;
            if (item < 2 || item - 2 > length - 6) return false;
            length -= 4 + item;
            std::size_t value = item - 2;
            if (control & 1) {
                if (!Take(value, command_)) return false;
                if ((control & 2) && !Command(context)) return false;
                continue;
            }
            if (file_ < 0) {
                path_ = g_folder + "/" + instance_ + ".dcm";
                file_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
                if (file_ < 0) return false;
                header_.clear();
            }
            if (g_splice) {
                std::size_t part = std::min(value, end_ - at_);
                if (part) spans_.push_back({buffer_.data() + at_, part});
                at_ += part;
                value -= part;
                if (!Flush() || !Splice(value)) return false;
                value = 0;
            }
            while (value > 0) {
                if (end_ == at_ && !Need(1)) return false;
                std::size_t part = std::min(value, end_ - at_);
                spans_.push_back({buffer_.data() + at_, part});
                if (filer_ && header_.size() < kHeader)
                    header_.append(reinterpret_cast<const char*>(At()), std::min(part, kHeader - header_.size()));
                at_ += part;
                value -= part;
            }
            if (control & 2) {
                bool written = Flush();
                bool closed = ::close(std::exchange(file_, -1)) == 0;
                if (!written || !closed) return false;
                if (filer_ && !filer_->Add(path_, header_, explicit_[context])) return false;
                if (!SendAll(fd_, Response(context, 0x8001))) return false;
            }
        }
        return length == 0;
    }

    // The whole command set of a request: its fields are kept for the answer; an echo is
    // answered at once.
    bool Command(unsigned context) {
        const auto* p = reinterpret_cast<const unsigned char*>(command_.data());
        std::size_t size = command_.size();
        std::uint16_t field = 0;
        for (std::size_t at = 0; at + 8 <= size;) {
            std::uint32_t tag = std::uint32_t{p[at + 1]} << 24 | std::uint32_t{p[at]} << 16 |
                                std::uint32_t{p[at + 3]} << 8 | p[at + 2];
            std::uint32_t n = Little32(p + at + 4);
            at += 8;
            if (n > size - at) return false;
            std::string text(reinterpret_cast<const char*>(p + at), n);
            while (!text.empty() && (text.back() == '\0' || text.back() == ' ')) text.pop_back();
            if (tag == 0x00000002) sopClass_ = text;
            else if (tag == 0x00001000) instance_ = text;
            else if (tag == 0x00000100 && n >= 2) field = static_cast<std::uint16_t>(p[at] | p[at + 1] << 8);
            else if (tag == 0x00000110 && n >= 2) messageID_ = static_cast<std::uint16_t>(p[at] | p[at + 1] << 8);
            at += n;
        }
        command_.clear();
        if (field == 0x0030) return SendAll(fd_, Response(context, 0x8030));
        return field == 0x0001 && !instance_.empty() && instance_.find('/') == std::string::npos;
    }

    // A response of Success, its command set in one P-DATA-TF PDU.
    std::string Response(unsigned context, std::uint16_t field) const {
        std::string elements;
        auto element = [&](std::uint16_t tag, const std::string& value) {
            PutLittle(elements, 0, 2);
            PutLittle(elements, tag, 2);
            PutLittle(elements, static_cast<std::uint32_t>(value.size()), 4);
            elements += value;
        };
        auto uid = [](std::string v) { return v.size() % 2 ? v + '\0' : v; };
        auto us = [](std::uint16_t v) { return std::string{static_cast<char>(v), static_cast<char>(v >> 8)}; };
        element(0x0002, uid(sopClass_));
        element(0x0100, us(field));
        element(0x0120, us(messageID_));
        element(0x0800, us(0x0101));
        element(0x0900, us(0));
        if (field == 0x8001) element(0x1000, uid(instance_));
        std::string set;
        PutLittle(set, 0, 4);
        PutLittle(set, 4, 4);
        PutLittle(set, static_cast<std::uint32_t>(elements.size()), 4);
        set += elements;
        std::string pdu("\x04\x00", 2);
        PutBig32(pdu, static_cast<std::uint32_t>(set.size() + 6));
        PutBig32(pdu, static_cast<std::uint32_t>(set.size() + 2));
        pdu.push_back(static_cast<char>(context));
        pdu.push_back('\x03');
        return pdu + set;
    }

    // The A-ASSOCIATE-AC for a request's body: every presentation context accepted with
    // explicit little endian where proposed, else the first syntax proposed; `explicitVR` gets
    // which contexts took explicit little endian.
    static std::string Accept(const std::string& body, std::array<bool, 256>& explicitVR) {
        const auto* p = reinterpret_cast<const unsigned char*>(body.data());
        std::string items;
        auto item = [&](unsigned type, const std::string& value) {
            items.push_back(static_cast<char>(type));
            items.push_back('\0');
            PutBig16(items, static_cast<std::uint16_t>(value.size()));
            items += value;
        };
        item(0x10, "1.2.840.10008.3.1.1.1");
        for (std::size_t at = 68; body.size() >= 68 && at + 4 <= body.size();) {
            unsigned type = p[at];
            std::size_t n = Big16(p + at + 2);
            if (at + 4 + n > body.size()) break;
            if (type == 0x20 && n >= 4) {
                std::string chosen;
                for (std::size_t sub = at + 8; sub + 4 <= at + 4 + n;) {
                    std::size_t m = Big16(p + sub + 2);
                    if (sub + 4 + m > at + 4 + n) break;
                    std::string uid(reinterpret_cast<const char*>(p + sub + 4), m);
                    while (!uid.empty() && uid.back() == '\0') uid.pop_back();
                    if (p[sub] == 0x40 && (chosen.empty() || uid == "1.2.840.10008.1.2.1")) chosen = uid;
                    sub += 4 + m;
                }
                explicitVR[p[at + 4]] = chosen == "1.2.840.10008.1.2.1";
                std::string context{static_cast<char>(p[at + 4]), '\0', '\0', '\0'};
                context += std::string{'\x40', '\0'};
                PutBig16(context, static_cast<std::uint16_t>(chosen.size()));
                context += chosen;
                item(0x21, context);
            }
            at += 4 + n;
        }
        std::string user;
        user += std::string("\x51\x00\x00\x04", 4);
        PutBig32(user, kMaxPdu);
        std::string implementation = "1.2.826.0.1.3680043.9.4242.9";
        user += std::string("\x52\x00", 2);
        PutBig16(user, static_cast<std::uint16_t>(implementation.size()));
        user += implementation;
        item(0x50, user);
        std::string pdu("\x02\x00", 2);
        std::string fixed = body.substr(0, std::min<std::size_t>(68, body.size()));
        fixed.resize(68, '\0');
        PutBig32(pdu, static_cast<std::uint32_t>(fixed.size() + items.size()));
        return pdu + fixed + items;
    }

    int fd_;
    std::vector<unsigned char> buffer_;
    std::size_t at_ = 0, end_ = 0;
    std::vector<iovec> spans_;
    int file_ = -1;
    int pipe_[2] = {-1, -1};
    std::string command_, sopClass_, instance_, path_, header_;
    std::array<bool, 256> explicit_{};
    std::unique_ptr<floor_index::Filer> filer_;  // last: it indexes what is left before the rest goes
    std::uint16_t messageID_ = 0;
};

}  // namespace

int main(int argc, char** argv) {
    bool splice = argc == 4 && std::strcmp(argv[3], "splice") == 0;
    bool index = argc == 5 && std::strcmp(argv[3], "index") == 0;
    if (argc != 3 && !splice && !index) {
        std::fprintf(stderr, "usage: store_floor PORT FOLDER [splice | index CONNECTION]\n");
        return 2;
    }
    g_folder = argv[2];
    g_splice = splice;
    g_index = index;
    if (index && !floor_index::Start(argv[4])) {
        std::fprintf(stderr, "store_floor: the toolkit does not start\n");
        return 1;
    }
    int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    int one = 1;
    ::setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(std::atoi(argv[1])));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (listener < 0 || ::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener, 64) != 0) {
        std::perror("store_floor");
        return 1;
    }
    for (;;) {
        int fd = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0) {
            if (errno == EINTR || errno == ECONNABORTED) continue;
            return 1;
        }
        ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
        std::thread([fd] { Association(fd).Run(); }).detach();
    }
}
