/*
 * Carries each connection through a cycle of reading, working and writing, driven by a poll loop
 * that alone touches the sockets of its peers. Complete requests go to the workers through one
 * queue and serialized answers come back through another, both under the same mutex, with an
 * eventfd to wake the loop. A connection has at most one request at work, so answers leave in the
 * order of the requests. Parsing is kept apart from the sockets and works on plain text. Stopping
 * ends the loop first, then the workers, and only then closes the descriptors they use.
 */
#include "korvia/platform/HttpServer.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <malloc.h>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <thread>
#include <unordered_map>
#include <vector>

namespace korvia::platform {

std::string HttpRequest::Header(const std::string& lowerName) const {
    auto it = headers.find(lowerName);
    return it == headers.end() ? std::string() : it->second;
}

std::string HttpRequest::Param(const std::string& name) const {
    auto it = params.find(name);
    return it == params.end() ? std::string() : it->second;
}

// The result is a view into the caller's text and must not outlive it. A trailing slash or another
// character in the last segment gives an empty view: "/a/b_1" yields "b_1", "/a/b.c" nothing.
std::string_view LastPathWord(std::string_view path) {
    std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos || slash + 1 == path.size()) return {};
    std::string_view word = path.substr(slash + 1);
    for (char c : word)
        if (!std::isalnum(static_cast<unsigned char>(c)) && c != '_') return {};
    return word;
}

// The view points into request.path, so the request must stay alive and unchanged while it is
// used.
std::string_view ServiceOperation(const HttpRequest& request) {
    if (request.method != "POST") return {};
    return LastPathWord(request.path);
}

std::optional<HttpResponse> ServiceDescription(const HttpRequest& request, std::string_view service) {
    // "?wsdl" has no '=', which the parser stores as a parameter with an empty value; so presence
    // is tested here, not the value. The name must be in lower case.
    if (request.method != "GET" || request.params.find("wsdl") == request.params.end()) return std::nullopt;
    // The leading slash makes the whole file name match: for service "Images", "/x/Images.asmx" is
    // accepted and "/x/OldImages.asmx" is not.
    const std::string name = "/" + std::string(service) + ".asmx";
    if (!request.path.ends_with(name)) return std::nullopt;
    return HttpResponse{200, "text/xml; charset=utf-8",
                        "<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<definitions name=\"" + std::string(service) +
                            "\" xmlns=\"http://schemas.xmlsoap.org/wsdl/\"/>\n"};
}

namespace {

using Clock = std::chrono::steady_clock;
using namespace std::chrono_literals;

// Large bodies leave the heap grown; past this size it is handed back after the answer.
constexpr std::size_t kTrimAfter = 1u << 20;
// What one connection's read may take at a turn of the loop.
constexpr std::size_t kTurnBytes = 1u << 20;

const char* Reason(int status) {
    switch (status) {
    case 200: return "OK";
    case 201: return "Created";
    case 204: return "No Content";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 409: return "Conflict";
    case 411: return "Length Required";
    case 413: return "Payload Too Large";
    case 414: return "URI Too Long";
    case 431: return "Request Header Fields Too Large";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 503: return "Service Unavailable";
    default: return "Status";
    }
}

// Content-Length tells the peer where the answer ends, which it needs when the connection stays
// open for another one. The Connection header must agree with what the loop does after the last
// byte, so callers pass the same decision to both.
std::string Serialize(const HttpResponse& response, bool keepAlive) {
    std::string out = "HTTP/1.1 " + std::to_string(response.status) + " " + Reason(response.status) + "\r\n";
    out += "Content-Type: " + response.contentType + "\r\n";
    out += "Content-Length: " + std::to_string(response.body.size()) + "\r\n";
    out += keepAlive ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
    out += response.body;
    return out;
}

int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// An escape that is cut short or has a digit that is not hexadecimal stays as it was written:
// "%41%4" becomes "A%4". Decoded text is not scanned again, so "%2541" becomes "%41" and not "A".
std::string Decode(const std::string& text, bool plusIsSpace) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        char c = text[i];
        if (c == '%' && i + 2 < text.size()) {
            int high = Hex(text[i + 1]), low = Hex(text[i + 2]);
            if (high >= 0 && low >= 0) {
                out += static_cast<char>(high * 16 + low);
                i += 2;
                continue;
            }
        }
        out += plusIsSpace && c == '+' ? ' ' : c;
    }
    return out;
}

std::string Lower(std::string text) {
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Trim(const std::string& text) {
    std::size_t begin = text.find_first_not_of(" \t");
    if (begin == std::string::npos) return {};
    std::size_t end = text.find_last_not_of(" \t");
    return text.substr(begin, end - begin + 1);
}

using Head = HttpHead;

}  // namespace

HttpHead ParseHttpHead(const std::string& text, std::size_t maxTarget) {
    Head head;
    // Records the refusal in the result and returns a copy of it, with whatever had been parsed up
    // to that point.
    auto fail = [&head](int status, const char* why) {
        head.error = status;
        head.why = why;
        return head;
    };
    std::size_t lineEnd = text.find("\r\n");
    std::string line = text.substr(0, lineEnd);
    // The method ends at the first space and the version begins after the last. A line with a
    // single space has both at the same place and is refused, as one without any is.
    std::size_t first = line.find(' '), last = line.rfind(' ');
    if (first == std::string::npos || last == first) return fail(400, "Malformed request line.");
    head.request.method = line.substr(0, first);
    std::string target = line.substr(first + 1, last - first - 1);
    std::string version = line.substr(last + 1);
    if (version != "HTTP/1.1" && version != "HTTP/1.0") return fail(400, "Unsupported HTTP version.");
    if (target.empty() || target[0] != '/') return fail(400, "Malformed request target.");
    if (target.size() > maxTarget) return fail(414, "The request target is too long.");
    std::size_t question = target.find('?');
    // The target is split at '?' before decoding, so an escaped "%3F" stays part of the path. A
    // '+' is a space in the query but itself in the path.
    head.request.path = Decode(target.substr(0, question), false);
    if (question != std::string::npos) {
        std::string query = target.substr(question + 1);
        std::size_t start = 0;
        // Pairs are cut at '&' and '=' before they are decoded, so "a=1%262&&b" gives a = "1&2"
        // and b = "", and the empty piece between the two ampersands is skipped.
        while (start <= query.size()) {
            std::size_t amp = query.find('&', start);
            std::string pair = query.substr(start, amp == std::string::npos ? std::string::npos : amp - start);
            if (!pair.empty()) {
                std::size_t eq = pair.find('=');
                head.request.params.emplace(Decode(pair.substr(0, eq), true),
                                            eq == std::string::npos ? std::string() : Decode(pair.substr(eq + 1), true));
            }
            if (amp == std::string::npos) break;
            start = amp + 1;
        }
    }
    bool haveLength = false;
    std::size_t pos = lineEnd == std::string::npos ? text.size() : lineEnd + 2;
    while (pos < text.size()) {
        std::size_t end = text.find("\r\n", pos);
        if (end == std::string::npos) end = text.size();
        std::string header = text.substr(pos, end - pos);
        pos = end + 2;
        if (header.empty()) continue;
        if (header[0] == ' ' || header[0] == '\t') return fail(400, "Folded header lines are not accepted.");
        std::size_t colon = header.find(':');
        // Blanks before the colon are refused, so "Host : x" fails. Without a blank find_first_of
        // gives npos, which is larger than any colon position and passes.
        if (colon == std::string::npos || colon == 0 || header.find_first_of(" \t") < colon)
            return fail(400, "Malformed header line.");
        std::string name = Lower(header.substr(0, colon));
        std::string value = Trim(header.substr(colon + 1));
        if (name == "content-length") {
            // Eighteen digits always fit into 64 bits, so stoull cannot overflow or throw here;
            // signs, blanks inside and lists such as "5, 5" are refused by the digit check.
            if (value.empty() || value.size() > 18 || value.find_first_not_of("0123456789") != std::string::npos)
                return fail(400, "Malformed Content-Length.");
            std::size_t length = std::stoull(value);
            // Two lengths that disagree make the body's end a guess: refused.
            if (haveLength && length != head.contentLength) return fail(400, "Conflicting Content-Length headers.");
            haveLength = true;
            head.contentLength = length;
        }
        auto [it, fresh] = head.request.headers.emplace(name, value);
        // Repeated headers are joined in the order they came: two Accept lines with "a" and "b"
        // read as "a, b". A repeated Content-Length has been found equal above and keeps its first
        // text.
        if (!fresh && name != "content-length") it->second += ", " + value;
    }
    // A body's end is found by its length alone, so any Transfer-Encoding is refused, even beside
    // a Content-Length.
    if (head.request.headers.count("transfer-encoding"))
        return fail(411, "Chunked request bodies are not accepted; send a Content-Length.");
    std::string connection = Lower(head.request.Header("connection"));
    // HTTP/1.1 stays open unless the peer asks to close; HTTP/1.0 closes unless it asks to stay
    // open.
    head.keepAlive = version == "HTTP/1.1" ? connection.find("close") == std::string::npos
                                           : connection.find("keep-alive") != std::string::npos;
    head.expectContinue = Lower(head.request.Header("expect")) == "100-continue";
    return head;
}

namespace {

// The state decides what poll waits for: input while Reading or Draining, room to send while
// Writing, and nothing while Working. Bytes a peer sends during work stay in the socket's buffer,
// which slows the peer down.
enum class State { Reading, Working, Writing, Draining };

// Belongs to the loop thread. While `headParsed` is set, `in` holds at least `bodyStart` bytes,
// which the body arithmetic relies on to avoid an unsigned underflow. `in` may also hold the start
// of the next request, and `deadline` has no effect while a worker has the request.
struct Connection {
    int fd = -1;
    std::uint64_t id = 0;
    State state = State::Reading;
    std::string in;
    bool headParsed = false;
    std::size_t bodyStart = 0;
    Head head;
    std::string out;
    std::size_t sent = 0;
    bool closeAfter = false;
    bool peerClosed = false;
    int served = 0;
    Clock::time_point deadline;
    Clock::time_point bodyBegan;
    std::size_t reserved = 0;  // its body's share of `maxBodies`, until its answer is there
};

// Holds the descriptor and id rather than a pointer to the connection, so a worker never reaches
// into the loop's map.
struct Job {
    int fd;
    std::uint64_t id;
    HttpRequest request;
    bool keepAlive;
};

struct Done {
    int fd;
    std::uint64_t id;
    std::string bytes;
    bool close;
};

}  // namespace

struct HttpServer::Impl {
    Handler handler;
    HttpLimits limits;
    int listenFd = -1;
    int wakeFd = -1;
    std::atomic<bool> running{false};
    std::thread loop;
    std::vector<std::thread> workers;

    // Guards `jobs` and `done`. It is held just for moving entries in or out, not while a handler
    // runs or a socket is read.
    std::mutex lock;
    std::condition_variable work;
    std::deque<Job> jobs;
    std::deque<Done> done;

    // Owned by the loop thread.
    std::unordered_map<int, Connection> connections;
    std::uint64_t nextId = 1;
    Clock::time_point acceptPausedUntil;
    std::size_t reservedBodies = 0;

    Impl(Handler h, HttpLimits l) : handler(std::move(h)), limits(l) {}

    std::chrono::milliseconds TransferTime(std::size_t bytes) const {
        // At the default rate of 65536 bytes per second an answer of 1048576 bytes gets 10000 +
        // 16000 ms. The lower bound of 1 keeps a rate of zero from dividing by zero.
        return limits.transfer + std::chrono::milliseconds(bytes * 1000 / std::max<std::size_t>(limits.minRate, 1));
    }

    void Wake() {
        std::uint64_t one = 1;
        [[maybe_unused]] ssize_t n = ::write(wakeFd, &one, sizeof one);
    }

    // Gives back the body's share before the entry goes; otherwise the total would stay too high
    // and later large bodies would get 503. References to the connection are dead afterwards,
    // which is why the callers that report false must not be followed by any use of it.
    void Close(int fd) {
        auto it = connections.find(fd);
        if (it != connections.end()) Unreserve(it->second);
        connections.erase(fd);
        ::close(fd);
    }

    void Unreserve(Connection& c) {
        reservedBodies -= c.reserved;
        c.reserved = 0;
    }

    // A body that arrives no slower than `minRate`, `transfer` ahead, keeps its connection.
    Clock::time_point BodyDeadline(const Connection& c) const {
        // Counts from the start of the body, so a pause uses up time won earlier: with the
        // defaults, 655360 bytes received put the deadline 20 s after `bodyBegan`. Bytes beyond
        // the announced length belong to the next request and earn nothing.
        std::size_t got = std::min(c.in.size() - c.bodyStart, c.head.contentLength);
        return c.bodyBegan + limits.transfer +
               std::chrono::milliseconds(got * 1000 / std::max<std::size_t>(limits.minRate, 1));
    }

    // Only queues the refusal; the loop sends it once the socket has room. The input is dropped
    // and the connection ends after the answer, because the rest of a refused request cannot be
    // told from the start of a new one.
    void Refuse(Connection& c, int status, const std::string& why) {
        HttpResponse response;
        response.status = status;
        response.body = why;
        c.out = Serialize(response, false);
        c.sent = 0;
        c.closeAfter = true;
        c.state = State::Writing;
        c.deadline = Clock::now() + TransferTime(c.out.size());
        c.in.clear();
    }

    // Moves a reading connection on with what it has received; false when it was closed.
    bool Advance(Connection& c) {
        if (!c.headParsed) {
            std::size_t end = c.in.find("\r\n\r\n");
            if (end == std::string::npos) {
                if (c.in.size() > limits.maxHead) {
                    Refuse(c, 431, "The request head is too large.");
                    return true;
                }
                if (c.peerClosed) {
                    Close(c.fd);
                    return false;
                }
                return true;
            }
            // One read turn can bring much more than `maxHead`, blank line included, so the size
            // is checked again when the end is found.
            if (end > limits.maxHead) {
                Refuse(c, 431, "The request head is too large.");
                return true;
            }
            c.head = ParseHttpHead(c.in.substr(0, end), limits.maxTarget);
            if (c.head.error) {
                Refuse(c, c.head.error, c.head.why);
                return true;
            }
            if (c.head.contentLength > limits.maxBody) {
                Refuse(c, 413, "The request body is larger than " + std::to_string(limits.maxBody) + " bytes.");
                return true;
            }
            // The announced length is reserved before the body arrives. With the defaults four
            // bodies of 16 MiB fill the 64 MiB, and a fifth above 64 KiB gets 503; smaller ones
            // are not counted.
            if (c.head.contentLength > limits.smallBody) {
                if (reservedBodies + c.head.contentLength > limits.maxBodies) {
                    Refuse(c, 503, "The server is receiving too much at once; try again later.");
                    return true;
                }
                c.reserved = c.head.contentLength;
                reservedBodies += c.reserved;
            }
            c.headParsed = true;
            c.bodyStart = end + 4;
            c.bodyBegan = Clock::now();
            // A peer that sent "Expect: 100-continue" may hold its body back until it hears this.
            // When the whole body is already here, the final answer does instead.
            if (c.head.expectContinue && c.in.size() - c.bodyStart < c.head.contentLength) {
                static const char kContinue[] = "HTTP/1.1 100 Continue\r\n\r\n";
                [[maybe_unused]] ssize_t n = ::send(c.fd, kContinue, sizeof kContinue - 1, MSG_NOSIGNAL | MSG_DONTWAIT);
            }
        }
        if (c.in.size() - c.bodyStart < c.head.contentLength) {
            // After the peer's end of stream the missing bytes cannot come, so there is no request
            // to answer.
            if (c.peerClosed) {
                Close(c.fd);
                return false;
            }
            c.deadline = BodyDeadline(c);
            return true;
        }
        // Moves the request out but still reads the length and body position below, so the head
        // may be reset only after the body has been cut out.
        Job job{c.fd, c.id, std::move(c.head.request), c.head.keepAlive};
        job.request.body = c.in.substr(c.bodyStart, c.head.contentLength);
        // A peer may send its next request without waiting. Those bytes are kept and looked at
        // once this answer is written, while the large buffer is freed before the work begins.
        std::string rest = c.in.substr(c.bodyStart + c.head.contentLength);
        c.in = std::move(rest);
        c.in.shrink_to_fit();
        c.headParsed = false;
        c.head = Head{};
        c.state = State::Working;
        ++c.served;
        // A peer that has half-closed still gets its answer, then the connection ends.
        if (c.peerClosed || c.served >= limits.requestsPerConnection) job.keepAlive = false;
        {
            std::lock_guard guard(lock);
            jobs.push_back(std::move(job));
        }
        work.notify_one();
        return true;
    }

    // Reads what is there; false when the connection was closed.
    bool Read(Connection& c) {
        char buffer[65536];
        for (std::size_t turn = 0;; turn += sizeof buffer) {
            // one fast sender may not hold up every other connection: poll says when there is more
            if (turn >= kTurnBytes) break;
            ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n > 0) {
                // The head's time runs from its first byte and later bytes do not extend it, so a
                // peer cannot hold its place by sending one byte now and then.
                bool wasIdle = c.in.empty() && !c.headParsed;
                c.in.append(buffer, static_cast<std::size_t>(n));
                if (wasIdle) c.deadline = Clock::now() + limits.head;
                // Never more than one request's worth waits unread.
                if (c.in.size() > limits.maxHead + limits.maxBody + 8) break;
                continue;
            }
            if (n == 0) {
                // The end of the stream is only noted, since a whole request may already be in
                // `in`; Advance decides between answering and closing.
                c.peerClosed = true;
                break;
            }
            if (errno == EINTR) continue;
            if (errno == EAGAIN || errno == EWOULDBLOCK) break;
            Close(c.fd);
            return false;
        }
        return Advance(c);
    }

    // Discards at most 1 MiB in a turn, as sixteen reads of 64 KiB. The peer's end of stream or an
    // error closes the connection; a peer that keeps sending is closed by the deadline, which is
    // not extended here.
    void Drain(Connection& c) {
        char buffer[65536];
        for (std::size_t turn = 0; turn < kTurnBytes; turn += sizeof buffer) {
            ssize_t n = ::recv(c.fd, buffer, sizeof buffer, 0);
            if (n > 0) continue;
            if (n < 0 && errno == EINTR) continue;
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return;
            Close(c.fd);
            return;
        }
    }

    // Writes what it can; false when the connection was closed.
    bool Write(Connection& c) {
        while (c.sent < c.out.size()) {
            ssize_t n = ::send(c.fd, c.out.data() + c.sent, c.out.size() - c.sent, MSG_NOSIGNAL | MSG_DONTWAIT);
            if (n > 0) {
                c.sent += static_cast<std::size_t>(n);
                continue;
            }
            if (n < 0 && errno == EINTR) continue;
            // The socket's buffer is full: `sent` keeps the place and the next POLLOUT goes on
            // from there.
            if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
            Close(c.fd);
            return false;
        }
        bool trim = c.out.size() > kTrimAfter;
        // Assigning a new string frees the memory, where clear() would keep the capacity for as
        // long as the connection lives.
        c.out = std::string();
        c.sent = 0;
        if (trim) ::malloc_trim(0);
        if (c.peerClosed) {
            Close(c.fd);
            return false;
        }
        if (c.closeAfter) {
            // What the peer still sends is read and dropped for a moment, so that closing does not
            // reset the connection before the peer has read the answer.
            ::shutdown(c.fd, SHUT_WR);
            c.state = State::Draining;
            c.in = std::string();
            c.deadline = Clock::now() + 2s;
            return true;
        }
        c.state = State::Reading;
        c.deadline = Clock::now() + (c.in.empty() ? limits.idle : limits.head);
        // The next request may already be in `in`, and poll says nothing about bytes that have
        // been read, so it must be taken up here or it would wait for more input.
        return Advance(c);
    }

    void Accept() {
        for (;;) {
            int fd = ::accept4(listenFd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0) {
                if (errno == EINTR) continue;
                // Out of descriptors: the waiting peer stays queued; look again a little later
                // instead of spinning on a listener that stays readable.
                if (errno == EMFILE || errno == ENFILE) acceptPausedUntil = Clock::now() + 100ms;
                return;
            }
            // With the table full and every connection being answered, the new peer is closed
            // without an answer.
            if (static_cast<int>(connections.size()) >= limits.maxConnections && !Evict()) {
                ::close(fd);
                continue;
            }
            int on = 1;
            ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
            Connection& c = connections[fd];
            c.fd = fd;
            c.id = nextId++;
            c.deadline = Clock::now() + limits.idle;
        }
    }

    // Makes room for a new connection: one that only waits to be closed, else the oldest one that
    // is idle or still sending its request. False when every one is being answered.
    bool Evict() {
        Connection* victim = nullptr;
        for (auto& [fd, c] : connections) {
            if (c.state == State::Draining) {
                victim = &c;
                break;
            }
            // Ids only grow, so the smallest one is the oldest connection.
            if (c.state == State::Reading && (!victim || c.id < victim->id)) victim = &c;
        }
        if (!victim) return false;
        Close(victim->fd);
        return true;
    }

    void TakeAnswers() {
        std::deque<Done> ready;
        {
            // Swapping takes all answers at once, so workers wait for the lock only a moment while
            // the sending goes on outside it.
            std::lock_guard guard(lock);
            ready.swap(done);
        }
        for (Done& d : ready) {
            auto it = connections.find(d.fd);
            // The system reuses descriptor numbers, so the id must match as well before an answer
            // is sent to whoever holds the number now.
            if (it == connections.end() || it->second.id != d.id) continue;
            Connection& c = it->second;
            Unreserve(c);
            c.out = std::move(d.bytes);
            c.sent = 0;
            c.closeAfter = d.close;
            c.state = State::Writing;
            c.deadline = Clock::now() + TransferTime(c.out.size());
            // Tries to send at once and leaves the rest to POLLOUT. This may close the connection,
            // so `c` is not used after it.
            Write(c);
        }
    }

    void Loop() {
        std::vector<pollfd> fds;
        while (running) {
            fds.clear();
            fds.push_back({wakeFd, POLLIN, 0});
            auto now = Clock::now();
            bool accepting = now >= acceptPausedUntil;
            // The listener keeps its slot even while accepting is paused, with no events asked
            // for, so connections always begin at index 2.
            fds.push_back({listenFd, static_cast<short>(accepting ? POLLIN : 0), 0});
            auto wait = accepting ? 1000ms : 100ms;
            for (auto& [fd, c] : connections) {
                short events = 0;
                if ((c.state == State::Reading && !c.peerClosed) || c.state == State::Draining) events = POLLIN;
                if (c.state == State::Writing) events = POLLOUT;
                if (!events) continue;
                fds.push_back({fd, events, 0});
                // The cast cuts off fractions: 4.7 ms left becomes 4, and the added millisecond
                // keeps poll from waking just before the deadline and turning in circles.
                auto left = std::chrono::duration_cast<std::chrono::milliseconds>(c.deadline - now) + 1ms;
                wait = std::max(0ms, std::min(wait, left));
            }
            int ready = ::poll(fds.data(), fds.size(), static_cast<int>(wait.count()));
            if (ready < 0 && errno != EINTR) break;
            if (!running) break;
            if (fds[0].revents & POLLIN) {
                // Reading sets the eventfd's counter back to zero; left unread it would stay
                // readable and poll would return at once each time.
                std::uint64_t count = 0;
                [[maybe_unused]] ssize_t n = ::read(wakeFd, &count, sizeof count);
            }
            TakeAnswers();
            for (std::size_t i = 2; i < fds.size(); ++i) {
                if (!fds[i].revents) continue;
                auto it = connections.find(fds[i].fd);
                if (it == connections.end()) continue;
                Connection& c = it->second;
                if (c.state == State::Reading) {
                    Read(c);
                } else if (c.state == State::Draining) {
                    Drain(c);
                } else if (c.state == State::Writing) {
                    if (fds[i].revents & (POLLERR | POLLHUP) && !(fds[i].revents & POLLOUT)) Close(c.fd);
                    else Write(c);
                }
            }
            // New connections come after the walk over the results, because one accepted earlier
            // could get the number of a descriptor closed in this turn and be handed its old
            // events.
            if (fds[1].revents & POLLIN) Accept();
            // Idle, slow and stalled peers go when their time is up; a request at work is not cut.
            now = Clock::now();
            // Collected first, since Close erases from the map being walked.
            std::vector<int> expired;
            for (auto& [fd, c] : connections)
                if (c.state != State::Working && now >= c.deadline) expired.push_back(fd);
            for (int fd : expired) Close(fd);
        }
    }

    // Runs on several threads at once when more than one worker is set, so the handler must bear
    // concurrent calls. On a stop, a request being handled is finished but those still queued are
    // dropped.
    void Work() {
        for (;;) {
            Job job;
            {
                std::unique_lock guard(lock);
                work.wait(guard, [this] { return !jobs.empty() || !running; });
                if (!running) return;
                job = std::move(jobs.front());
                jobs.pop_front();
            }
            bool trim = job.request.body.size() > kTrimAfter;
            HttpResponse response;
            // An exception leaving a thread's function would end the whole program, so any becomes
            // a 500 and the worker goes on.
            try {
                response = handler(job.request);
            } catch (...) {
                response = HttpResponse{500, "text/plain; charset=utf-8", "Internal Server Error"};
            }
            // The request is released before the answer is serialized, so a large body and the
            // answer's bytes are not held together. Its size was noted beforehand for the trim.
            job.request = HttpRequest{};
            std::string bytes = Serialize(response, job.keepAlive);
            response = HttpResponse{};
            if (trim) ::malloc_trim(0);
            {
                std::lock_guard guard(lock);
                done.push_back(Done{job.fd, job.id, std::move(bytes), !job.keepAlive});
            }
            Wake();
        }
    }
};

HttpServer::HttpServer(Handler handler, HttpLimits limits) : impl_(std::make_unique<Impl>(std::move(handler), limits)) {}

HttpServer::~HttpServer() { Stop(); }

// Returns -1 when already running or when no address can be bound. The addresses found are tried
// in order and the first that binds and listens is used; an empty host means all local addresses.
int HttpServer::Start(const std::string& host, int port) {
    if (impl_->running) return -1;
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE;
    addrinfo* found = nullptr;
    std::string service = std::to_string(port);
    if (::getaddrinfo(host.empty() ? nullptr : host.c_str(), service.c_str(), &hints, &found) != 0) return -1;
    int fd = -1;
    for (addrinfo* a = found; a && fd < 0; a = a->ai_next) {
        fd = ::socket(a->ai_family, a->ai_socktype | SOCK_NONBLOCK | SOCK_CLOEXEC, a->ai_protocol);
        if (fd < 0) continue;
        int on = 1;
        ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
        if (::bind(fd, a->ai_addr, a->ai_addrlen) != 0 || ::listen(fd, 256) != 0) {
            ::close(fd);
            fd = -1;
        }
    }
    ::freeaddrinfo(found);
    if (fd < 0) return -1;
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&bound), &length);
    int boundPort = bound.ss_family == AF_INET6 ? ntohs(reinterpret_cast<sockaddr_in6*>(&bound)->sin6_port)
                                                : ntohs(reinterpret_cast<sockaddr_in*>(&bound)->sin_port);
    impl_->listenFd = fd;
    impl_->wakeFd = ::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC);
    // Must be set before the threads start, since both the loop and the workers end when they see
    // it false.
    impl_->running = true;
    for (int i = 0; i < std::max(1, impl_->limits.workers); ++i) impl_->workers.emplace_back([this] { impl_->Work(); });
    impl_->loop = std::thread([this] { impl_->Loop(); });
    return boundPort;
}

// The exchange lets one call do the work, so the destructor may follow an explicit stop. It waits
// for handlers still running, so it must not be called from a handler: the worker would join
// itself.
void HttpServer::Stop() {
    if (!impl_->running.exchange(false)) return;
    impl_->Wake();
    {
        // A worker between its check and its wait must not miss the stop.
        std::lock_guard guard(impl_->lock);
    }
    impl_->work.notify_all();
    if (impl_->loop.joinable()) impl_->loop.join();
    // A worker finishing its last request still writes to `wakeFd`, so the descriptors are closed
    // only after the joins. The connections are the loop's until it has been joined.
    for (auto& worker : impl_->workers) worker.join();
    impl_->workers.clear();
    for (auto& [fd, c] : impl_->connections) ::close(fd);
    impl_->connections.clear();
    impl_->jobs.clear();
    impl_->done.clear();
    ::close(impl_->listenFd);
    ::close(impl_->wakeFd);
    impl_->listenFd = impl_->wakeFd = -1;
}

}  // namespace korvia::platform
