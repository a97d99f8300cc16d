// Tells whether a settings key may have changed since the last look, so that a value read for
// every request is read from the key's file only after a change. Internal to the library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>

namespace korvia::studyservices {

class KeyChangeWatch {
public:
    // Watches the key's folder: its values file is replaced whole by every write. The watches
    // of one folder share one notification handle in the process (their number is limited).
    explicit KeyChangeWatch(const std::filesystem::path& folder);
    ~KeyChangeWatch();
    KeyChangeWatch(const KeyChangeWatch&) = delete;
    KeyChangeWatch& operator=(const KeyChangeWatch&) = delete;

    // True at the first call and after anything changed in the folder since this watch's last
    // call; always true when the folder cannot be watched (or its watch ended with the folder).
    bool Changed();

    struct Shared;

private:
    std::shared_ptr<Shared> shared_;
    std::uint64_t seen_ = 0;
    bool first_ = true;
};

}  // namespace korvia::studyservices
