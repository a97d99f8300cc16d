// Tells whether a settings key may have changed since the last look, so that a value read for
// every request is read from the key's file only after a change. Internal to the library.
#pragma once

#include <filesystem>

namespace korvia::studyservices {

class KeyChangeWatch {
public:
    // Watches the key's folder: its values file is replaced whole by every write.
    explicit KeyChangeWatch(const std::filesystem::path& folder);
    ~KeyChangeWatch();
    KeyChangeWatch(const KeyChangeWatch&) = delete;
    KeyChangeWatch& operator=(const KeyChangeWatch&) = delete;

    // True at the first call and after anything changed in the folder since the last call; always
    // true when the folder cannot be watched (or its watch ended with the folder).
    bool Changed();

private:
    int fd_ = -1;
    bool first_ = true;
};

}  // namespace korvia::studyservices
