// The floor's "index" mode: what a receiver that indexes must add to the floor. Each data set's
// header (the bytes before its pixels) is parsed by the toolkit, as the receiver parses it, and
// every association's files go to the study index in batches on a thread of its own, as the
// receiver's filer gives them.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace floor_index {

// Starts the toolkit and keeps the index's connection string; false when the toolkit does not start.
bool Start(const std::string& connection);

class Filer {
public:
    Filer();
    ~Filer();
    Filer(const Filer&) = delete;
    Filer& operator=(const Filer&) = delete;

    // The file just closed at `path`, whose data set began with `header` (its pixels' element
    // within), in explicit or implicit little endian; false when the header does not parse.
    bool Add(const std::string& path, const std::string& header, bool explicitVR);

private:
    struct Item {
        int object;
        std::string path;
    };
    void Run();

    std::mutex mutex_;
    std::condition_variable wake_;
    std::vector<Item> waiting_;
    bool done_ = false;
    std::thread thread_;
};

}  // namespace floor_index
