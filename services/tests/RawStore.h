// A storage user over a raw socket, for what dcmtk's storescu never sends: a data set whose
// pixel data is encapsulated on an explicit little endian context, or a command whose Affected
// SOP Instance UID is not the data set's. One CT context, explicit VR little endian unless another
// syntax is asked for.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace korvia::services::test {

using Bytes = std::vector<unsigned char>;

inline void Put16BE(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<unsigned char>(v >> 8));
    b.push_back(static_cast<unsigned char>(v));
}
inline void Put32BE(Bytes& b, std::uint32_t v) {
    Put16BE(b, static_cast<std::uint16_t>(v >> 16));
    Put16BE(b, static_cast<std::uint16_t>(v));
}
inline void Put16LE(Bytes& b, std::uint16_t v) {
    b.push_back(static_cast<unsigned char>(v));
    b.push_back(static_cast<unsigned char>(v >> 8));
}
inline void Put32LE(Bytes& b, std::uint32_t v) {
    Put16LE(b, static_cast<std::uint16_t>(v));
    Put16LE(b, static_cast<std::uint16_t>(v >> 16));
}

// An explicit VR little endian element; texts are padded to even length (UI with a zero).
inline void Element(Bytes& b, std::uint16_t group, std::uint16_t element, const char* vr, Bytes value) {
    if (value.size() & 1) value.push_back(vr[0] == 'U' && vr[1] == 'I' ? 0 : ' ');
    Put16LE(b, group);
    Put16LE(b, element);
    b.push_back(static_cast<unsigned char>(vr[0]));
    b.push_back(static_cast<unsigned char>(vr[1]));
    std::string v(vr);
    if (v == "OB" || v == "OW" || v == "SQ" || v == "UN") {
        Put16LE(b, 0);
        Put32LE(b, static_cast<std::uint32_t>(value.size()));
    } else {
        Put16LE(b, static_cast<std::uint16_t>(value.size()));
    }
    b.insert(b.end(), value.begin(), value.end());
}
inline Bytes Text(const std::string& s) { return {s.begin(), s.end()}; }
inline Bytes US(std::uint16_t v) {
    Bytes b;
    Put16LE(b, v);
    return b;
}

// A `side`x`side` CT data set of study `study`, image `image`; its pixels encapsulated when asked.
inline Bytes CtDataSet(const std::string& study, int image, bool encapsulated, std::uint16_t side = 4) {
    const std::string series = study + ".1", sop = series + "." + std::to_string(image);
    Bytes b;
    Element(b, 0x0008, 0x0016, "UI", Text("1.2.840.10008.5.1.4.1.1.2"));
    Element(b, 0x0008, 0x0018, "UI", Text(sop));
    Element(b, 0x0008, 0x0060, "CS", Text("CT"));
    Element(b, 0x0010, 0x0010, "PN", Text("Doe^Raw"));
    Element(b, 0x0010, 0x0020, "LO", Text("PRAW"));
    Element(b, 0x0020, 0x000D, "UI", Text(study));
    Element(b, 0x0020, 0x000E, "UI", Text(series));
    Element(b, 0x0020, 0x0013, "IS", Text(std::to_string(image)));
    Element(b, 0x0028, 0x0002, "US", US(1));
    Element(b, 0x0028, 0x0004, "CS", Text("MONOCHROME2"));
    Element(b, 0x0028, 0x0010, "US", US(side));
    Element(b, 0x0028, 0x0011, "US", US(side));
    Element(b, 0x0028, 0x0100, "US", US(16));
    Element(b, 0x0028, 0x0101, "US", US(12));
    Element(b, 0x0028, 0x0102, "US", US(11));
    Element(b, 0x0028, 0x0103, "US", US(0));
    if (!encapsulated) {
        // no two neighbouring pieces alike: bytes out of place show
        Bytes pixels(std::size_t{side} * side * 2);
        for (std::size_t i = 0; i < pixels.size(); ++i) pixels[i] = static_cast<unsigned char>(i * 7 + i / 251);
        Element(b, 0x7FE0, 0x0010, "OW", pixels);
        return b;
    }
    Put16LE(b, 0x7FE0), Put16LE(b, 0x0010), b.push_back('O'), b.push_back('B'), Put16LE(b, 0), Put32LE(b, 0xFFFFFFFF);
    Put16LE(b, 0xFFFE), Put16LE(b, 0xE000), Put32LE(b, 0);  // empty offset table
    Put16LE(b, 0xFFFE), Put16LE(b, 0xE000), Put32LE(b, 8);  // one JPEG fragment
    for (unsigned char c : {0xFF, 0xD8, 0xFF, 0xE0, 0x00, 0x10, 0x4A, 0x46}) b.push_back(c);
    Put16LE(b, 0xFFFE), Put16LE(b, 0xE0DD), Put32LE(b, 0);
    return b;
}

class RawStore {
public:
    // Connects and negotiates, the request sent `requestAfter` after the connection; ok() tells
    // whether the context was accepted.
    RawStore(int port, const std::string& called, const std::string& calling,
             const std::string& syntax = "1.2.840.10008.1.2.1",
             std::chrono::milliseconds requestAfter = std::chrono::milliseconds(0)) {
        s_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        sockaddr_in a{};
        a.sin_family = AF_INET;
        a.sin_port = htons(static_cast<std::uint16_t>(port));
        a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        if (::connect(s_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) return;
        Bytes rq = {1, 0, 0, 0, 0, 0};
        Put16BE(rq, 1);
        Put16BE(rq, 0);
        for (std::string t : {called, calling}) {
            t.resize(16, ' ');
            rq.insert(rq.end(), t.begin(), t.end());
        }
        rq.insert(rq.end(), 32, 0);
        Item(rq, 0x10, Text("1.2.840.10008.3.1.1.1"));
        Bytes context = {1, 0, 0, 0};
        Item(context, 0x30, Text("1.2.840.10008.5.1.4.1.1.2"));
        Item(context, 0x40, Text(syntax));
        Item(rq, 0x20, context);
        Bytes user, max;
        Put32BE(max, 16384);
        Item(user, 0x51, max);
        Item(user, 0x52, Text("1.2.826.0.1.3680043.9.7777.98"));
        Item(rq, 0x50, user);
        SetLength(rq);
        if (requestAfter.count() > 0) std::this_thread::sleep_for(requestAfter);
        Bytes ac;
        ok_ = Send(rq) && Receive(ac) == 2 && ContextAccepted(ac);
    }
    ~RawStore() {
        if (s_ >= 0) ::close(s_);
    }
    bool ok() const { return ok_; }

    // Sends one C-STORE; the response's status, or -1 when none came.
    int Store(const Bytes& dataSet, const std::string& affectedSOP) { return Store(dataSet, affectedSOP, {dataSet.size()}); }

    // The same with the data set in PDVs of the sizes in `pieces`, in turn, the last one for the
    // rest. With `stopAfter`, sending stops once that many bytes of it went (and -1 is given),
    // and the connection is closed when `close`.
    int Store(const Bytes& dataSet, const std::string& affectedSOP, const std::vector<std::size_t>& pieces,
              std::size_t stopAfter = SIZE_MAX, bool close = true) {
        Bytes command;
        auto add = [&](std::uint16_t element, const Bytes& value) {
            Put16LE(command, 0x0000);
            Put16LE(command, element);
            Put32LE(command, static_cast<std::uint32_t>(value.size()));
            command.insert(command.end(), value.begin(), value.end());
        };
        Bytes sopClass = Text("1.2.840.10008.5.1.4.1.1.2"), sop = Text(affectedSOP);
        if (sopClass.size() & 1) sopClass.push_back(0);
        if (sop.size() & 1) sop.push_back(0);
        add(0x0002, sopClass);
        add(0x0100, US(0x0001));
        add(0x0110, US(++messageID_));
        add(0x0700, US(0));
        add(0x0800, US(0x0000));
        add(0x1000, sop);
        Bytes length;
        Put32LE(length, static_cast<std::uint32_t>(command.size()));
        Bytes group = {0, 0, 0, 0, 4, 0, 0, 0};
        group.insert(group.end(), length.begin(), length.end());
        command.insert(command.begin(), group.begin(), group.end());
        if (!Send(Pdv(command.data(), command.size(), 0x03))) return -1;
        for (std::size_t at = 0, piece = 0; at < dataSet.size(); piece = std::min(piece + 1, pieces.size() - 1)) {
            if (at >= stopAfter) {
                if (close) ::close(std::exchange(s_, -1));
                return -1;
            }
            std::size_t n = std::min(std::max<std::size_t>(pieces[piece], 1), dataSet.size() - at);
            if (!Send(Pdv(dataSet.data() + at, n, at + n == dataSet.size() ? 0x02 : 0x00))) return -1;
            at += n;
        }
        Bytes response;
        if (Receive(response) != 4) return -1;
        // the status (0000,0900) of the one command PDV
        for (std::size_t at = 12; at + 10 <= response.size(); ) {
            std::uint16_t g = static_cast<std::uint16_t>(response[at] | response[at + 1] << 8);
            std::uint16_t e = static_cast<std::uint16_t>(response[at + 2] | response[at + 3] << 8);
            std::uint32_t n = static_cast<std::uint32_t>(response[at + 4] | response[at + 5] << 8 | response[at + 6] << 16 |
                                                         response[at + 7] << 24);
            if (g == 0 && e == 0x0900 && n == 2) return response[at + 8] | response[at + 9] << 8;
            at += 8 + n;
        }
        return -1;
    }
    // Sends bytes as they are (a PDU the receiver must refuse, say).
    bool SendRaw(const Bytes& bytes) { return Send(bytes); }
    // The type of the next PDU the receiver sends within `seconds`; -1 when none came (it
    // closed, or nothing arrived).
    int NextPdu(int seconds) {
        Bytes pdu;
        return Receive(pdu, seconds);
    }
    // Asks for the release; whether it was answered within `seconds`.
    bool Release(int seconds = 10) {
        Bytes rq = {5, 0, 0, 0, 0, 4, 0, 0, 0, 0};
        Bytes rp;
        return Send(rq) && Receive(rp, seconds) == 6;
    }

private:
    static void Item(Bytes& b, unsigned char type, const Bytes& body) {
        b.push_back(type);
        b.push_back(0);
        Put16BE(b, static_cast<std::uint16_t>(body.size()));
        b.insert(b.end(), body.begin(), body.end());
    }
    static void SetLength(Bytes& pdu) {
        std::uint32_t n = static_cast<std::uint32_t>(pdu.size() - 6);
        for (int i = 0; i < 4; ++i) pdu[2 + i] = static_cast<unsigned char>(n >> (24 - 8 * i));
    }
    static Bytes Pdv(const unsigned char* value, std::size_t size, unsigned char header) {
        Bytes pdu = {4, 0, 0, 0, 0, 0};
        Put32BE(pdu, static_cast<std::uint32_t>(size + 2));
        pdu.push_back(1);  // the context
        pdu.push_back(header);
        pdu.insert(pdu.end(), value, value + size);
        SetLength(pdu);
        return pdu;
    }
    static bool ContextAccepted(const Bytes& ac) {
        for (std::size_t at = 74; at + 4 <= ac.size();) {
            std::size_t n = static_cast<std::size_t>(ac[at + 2] << 8 | ac[at + 3]);
            if (ac[at] == 0x21 && at + 8 <= ac.size()) return ac[at + 6] == 0;
            at += 4 + n;
        }
        return false;
    }
    bool Send(const Bytes& b) {
        for (std::size_t at = 0; at < b.size();) {
            ssize_t n = ::send(s_, b.data() + at, b.size() - at, MSG_NOSIGNAL);
            if (n <= 0) return false;
            at += static_cast<std::size_t>(n);
        }
        return true;
    }
    bool ReadExactly(unsigned char* to, std::size_t size, int seconds) {
        for (std::size_t at = 0; at < size;) {
            pollfd p{s_, POLLIN, 0};
            if (::poll(&p, 1, seconds * 1000) <= 0) return false;
            ssize_t n = ::recv(s_, to + at, size - at, 0);
            if (n <= 0) return false;
            at += static_cast<std::size_t>(n);
        }
        return true;
    }
    // One PDU whole; its type, or -1.
    int Receive(Bytes& pdu, int seconds = 30) {
        pdu.assign(6, 0);
        if (!ReadExactly(pdu.data(), 6, seconds)) return -1;
        std::size_t n = static_cast<std::size_t>(pdu[2]) << 24 | static_cast<std::size_t>(pdu[3]) << 16 |
                        static_cast<std::size_t>(pdu[4]) << 8 | pdu[5];
        pdu.resize(6 + n);
        if (n && !ReadExactly(pdu.data() + 6, n, seconds)) return -1;
        return pdu[0];
    }

    int s_ = -1;
    bool ok_ = false;
    std::uint16_t messageID_ = 0;
};

}  // namespace korvia::services::test
