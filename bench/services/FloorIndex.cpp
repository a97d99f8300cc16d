/*
 * Parses each header with the toolkit on the caller's thread and files the resulting objects in
 * the study index on a second thread. Start comes before the first Filer, whose thread reads the
 * connection, context and application number set there. Add parses and queues; Run takes the whole
 * queue at once and hands it to its own DatabaseUpdater. The Filer's mutex guards the queue and
 * the done flag.
 */
#include "FloorIndex.h"

#include <chrono>
#include <cstdio>
#include <exception>

#include "ToolkitSender.h"
#include "korvia/studyindex/DatabaseUpdater.h"
#include "korvia/studyindex/IndexContext.h"

namespace floor_index {

namespace {

std::string g_connection;
// One for the process, as the receiver's filers share the one of its server: a context for
// each association would give every one a shared writer and a checkpoint thread of its own.
// The floor runs until it is killed, so it is never ended.
korvia::studyindex::IndexContext* g_context = nullptr;
int g_app = -1;
DkConfigRecord g_record;
const char* g_lines[] = {nullptr};
constexpr std::size_t kGatherCount = 32;

// The record is static because its address is used after this function has returned.
DkConfigRecord* Configuration() {
    korvia::bench::FillBenchRecord(g_record, g_lines, DICORA_MSG_FILE, 0, 65536);
    return &g_record;
}

struct Source {
    const std::string* bytes;
    bool given = false;
};

// Gives the whole header as one last block; a further call would get size 0.
DK_STATUS Feed(int, void* user, int, int* size, void** block, int* last) {
    auto* source = static_cast<Source*>(user);
    *size = source->given ? 0 : static_cast<int>(source->bytes->size());
    *block = const_cast<char*>(source->bytes->data());
    *last = 1;
    source->given = true;
    return DK_NORMAL_COMPLETION;
}

}  // namespace

bool Start(const std::string& connection) {
    g_connection = connection;
    if (!g_context) g_context = new korvia::studyindex::IndexContext;
    if (DK_Library_Initialization(Configuration, DicoraBuiltinDictionary, nullptr) != DK_NORMAL_COMPLETION) return false;
    return DK_Register_Application(&g_app, "FLOOR") == DK_NORMAL_COMPLETION;
}

// thread_ is the last member declared, so the mutex, the queue and the flag exist before Run
// starts.
Filer::Filer() : thread_([this] { Run(); }) {}

Filer::~Filer() {
    {
        std::lock_guard lock(mutex_);
        done_ = true;
    }
    wake_.notify_one();
    thread_.join();
}

bool Filer::Add(const std::string& path, const std::string& header, bool explicitVR) {
    int message = -1;
    if (DK_Open_Empty_Message(&message) != DK_NORMAL_COMPLETION) return false;
    Source source{&header};
    std::uint32_t errorTag = 0;
    // The range ends just before the pixel data element (7FE0,0010), so no pixels are parsed.
    DK_STATUS s = DK_Stream_To_Message(message, 0x00000000, 0x7FE0000F,
                                       explicitVR ? EXPLICIT_LITTLE_ENDIAN : IMPLICIT_LITTLE_ENDIAN, &errorTag, &source,
                                       Feed);
    if (s == DK_NORMAL_COMPLETION) s = DK_Message_To_File(message, path.c_str());
    if (s != DK_NORMAL_COMPLETION) {
        std::fprintf(stderr, "store_floor: %s does not parse: %s\n", path.c_str(), DK_Error_Message(s));
        DK_Free_Message(&message);
        return false;
    }
    std::lock_guard lock(mutex_);
    waiting_.push_back({message, path});
    // Only these two sizes can end one of Run's waits: the first file ends the idle wait, the 32nd
    // the gathering one.
    if (waiting_.size() == 1 || waiting_.size() == kGatherCount) wake_.notify_one();
    return true;
}

void Filer::Run() {
    try {
        korvia::studyindex::DatabaseUpdater updater(*g_context, g_connection);
        for (;;) {
            std::vector<Item> taken;
            {
                std::unique_lock lock(mutex_);
                wake_.wait(lock, [&] { return done_ || !waiting_.empty(); });
                // An empty queue here means done_ is set; files still waiting at shutdown are
                // filed first.
                if (waiting_.empty()) return;
                // as the receiver's filer: a little wait after the first for a batch's worth
                wake_.wait_for(lock, std::chrono::milliseconds(10), [&] { return done_ || waiting_.size() >= kGatherCount; });
                // Swapping lets the lock go before the slow indexing, so Add is not held up
                // meanwhile.
                taken.swap(waiting_);
            }
            std::vector<korvia::studyindex::DatabaseUpdater::StoredFile> files(taken.size());
            for (std::size_t i = 0; i < taken.size(); ++i) {
                files[i].fileID = taken[i].object;
                files[i].path = std::move(taken[i].path);
            }
            updater.UpdateDatabase(files, g_app, true);
            for (const auto& file : files)
                if (!file.indexed) std::fprintf(stderr, "store_floor: %s not indexed\n", file.path.c_str());
        }
    } catch (const std::exception& e) {
        std::fprintf(stderr, "store_floor: the index: %s\n", e.what());
    }
}

}  // namespace floor_index
