// The project's own hanging-protocol server: a folder-backed store answering the ten operations of
// the bridge's clients. The store decides what the calling user may change: a protocol is
// overwritten or deleted only by the user who created it or by an administrator, and a user's
// associations and recent list only by that user or an administrator. A change that names no
// user is refused, and a new protocol is created by its sender (an administrator may name
// another creator).
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace korvia::protocols {

// What one request may cost: its body's size and the elements in it (a list of a thousand real
// protocols stays well inside both).
inline constexpr std::size_t kMaxRequestBytes = 16u << 20;
inline constexpr std::size_t kMaxRequestElements = 200000;

struct StoreAnswer {
    int status = 200;  // 200, or the refusal's HTTP status
    std::string body;  // the answer, or the refusal's text
};

class ProtocolStore {
public:
    struct Options {
        std::filesystem::path folder;
        // {0,0,0,0}: a version-0 server, which has no version, insert or alias-table operation.
        std::array<int, 4> version{1, 0, 0, 0};
        std::vector<std::string> administrators;
    };

    explicit ProtocolStore(Options options);

    // One operation; safe to call from several threads.
    StoreAnswer Handle(const std::string& operation, const std::map<std::string, std::string>& params,
                       const std::string& body, const std::string& requester);

private:
    StoreAnswer Search(const std::string& query);
    StoreAnswer Save(const std::string& list, const std::string& requester, bool insert);
    StoreAnswer Delete(const std::string& uid, const std::string& requester);
    StoreAnswer Associate(const std::string& user, const std::string& uid, const std::string& requester, bool add);
    StoreAnswer UpdateMru(const std::string& user, const std::string& uid, const std::string& requester);
    StoreAnswer AliasTable();

    bool IsAdministrator(const std::string& user) const;
    std::filesystem::path ProtocolFile(const std::string& uid) const;
    std::filesystem::path UserFile(const char* kind, const std::string& user) const;

    Options options_;
    std::mutex mutex_;
};

// Serves a store over HTTP on one address until Stop: POST /<operation> or /hp/<operation>.
class ProtocolServer {
public:
    explicit ProtocolServer(ProtocolStore& store);
    ~ProtocolServer();
    // Binds (port 0: a free one) and serves on a thread of its own; the bound port, or -1.
    int Start(const std::string& host, int port);
    void Stop();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvia::protocols
