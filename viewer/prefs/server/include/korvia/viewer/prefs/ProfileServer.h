// The project's own profile server: one profile document per user in a folder, served over HTTP
// as POST <any path>/<operation>?user=<name>. A caller reads his own profile and the Default one
// and writes only his own; administrators may read and write every profile. The caller is named by
// the X-Korvia-User header, as with the hanging-protocol server.
#pragma once

#include <array>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace korvia::viewer::prefs {

struct ProfileStoreAnswer {
    int status = 200;  // 200; 404 with "1001" for no profile; 400 or 403 for a refusal
    std::string body;
};

class ProfileStore {
public:
    struct Options {
        std::filesystem::path folder;
        std::array<int, 4> version{1, 0, 0, 0};
        std::vector<std::string> administrators;
    };
    explicit ProfileStore(Options options);

    // What one request may cost: its body's size and the elements in it (the default profile
    // has some 7,000).
    static constexpr std::size_t kMaxRequestBytes = 16u << 20;
    static constexpr std::size_t kMaxRequestElements = 200000;

    // One operation; safe to call from several threads.
    ProfileStoreAnswer Handle(const std::string& operation, const std::string& user, const std::string& body,
                              const std::string& requester);

private:
    bool MayRead(const std::string& user, const std::string& requester) const;
    bool MayWrite(const std::string& user, const std::string& requester) const;
    std::filesystem::path ProfileFile(const std::string& user) const;

    Options options_;
    std::mutex mutex_;
};

class ProfileServer {
public:
    explicit ProfileServer(ProfileStore& store);
    ~ProfileServer();
    // Binds (port 0: a free one) and serves on a thread of its own; the bound port, or -1.
    int Start(const std::string& host, int port);
    void Stop();

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

}  // namespace korvia::viewer::prefs
