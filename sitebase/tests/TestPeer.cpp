// A second process for the site base tests: writes log lines or works on the job queue at the
// same time as others. The first argument names what to do.
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "korvia/platform/NamedEvent.h"
#include "korvia/sitebase/Log.h"
#include "korvia/sitebase/NamedPipe.h"
#include "korvia/sitebase/QueueManager.h"

using namespace korvia::sitebase;

namespace {

// Waits for the test's start signal so that all peers begin together.
void WaitForStart(const char* event) {
    if (auto start = korvia::platform::NamedEvent::Open(event)) start->Wait(std::chrono::seconds(30));
}

int WriteLogLines(int category, int count, const std::string& tag) {
    for (int i = 0; i < count; ++i) {
        std::string text = tag + " " + std::to_string(i) + " " + std::string(200 + i % 50, 'x') + " end";
        Log(text, category);
    }
    return 0;
}

QUEUEITEM Item(const std::string& uid, const char* type) {
    QUEUEITEM item{};
    std::snprintf(item.szIdentifier, sizeof item.szIdentifier, "%s", uid.c_str());
    std::snprintf(item.szType, sizeof item.szType, "%s", type);
    std::snprintf(item.szStatus, sizeof item.szStatus, "Pending");
    return item;
}

// Adds `count` jobs, counts images on each, removes every other one.
int WorkQueue(int count, const std::string& tag) {
    CQueueManager manager;
    for (int i = 0; i < count; ++i) {
        QUEUEITEM item = Item("1.2.826." + tag + "." + std::to_string(i), "Receive");
        if (!CQueueManager::Add(&item)) return 2;
        CQueueManager::SetStatus(&item, "Active");
        CQueueManager::IncrementImages(&item, 1);
        CQueueManager::IncrementSeries(&item, 1);
        if (i % 2 == 0) CQueueManager::Remove(&item);
    }
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 2) return 64;
    std::string what = argv[1];
    if (what == "log" && argc == 6) {
        WaitForStart(argv[5]);
        return WriteLogLines(std::atoi(argv[2]), std::atoi(argv[3]), argv[4]);
    }
    if (what == "queue" && argc == 5) {
        WaitForStart(argv[4]);
        return WorkQueue(std::atoi(argv[2]), argv[3]);
    }
    if (what == "report" && argc == 3) {
        std::FILE* out = std::fopen(argv[2], "w");
        if (!out) return 2;
        const char* install = std::getenv("KORVIA_INSTALL_DIR");
        char cwd[4096] = {};
        if (!::getcwd(cwd, sizeof cwd)) return 2;
        std::fprintf(out, "cwd=%s\ninstall=%s\n", cwd, install ? install : "(unset)");
        std::fclose(out);
        return 0;
    }
    if (what == "sleep") {
        for (;;) ::pause();
    }
    if (what == "send" && argc == 3) {
        // Sends one request, retrying as the suite's clients do.
        for (int i = 0; i < 2000; ++i) {
            CKorviaNamedPipe client(PIPE_CLIENT);
            if (client.SendRequest(argv[2])) return 0;
            ::usleep(10000);
        }
        return 1;
    }
    return 64;
}
