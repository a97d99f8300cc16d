// store_sender CALLED_AE PORT ASSOCIATIONS DIR
//
// The receive rig's second sender: our toolkit's requestor in one process, ASSOCIATIONS threads
// at once, each sending its share of DIR's .dcm files (sorted, every ASSOCIATIONS-th) and waiting
// for each answer. It costs a fraction of the CPU of as many storescu processes, so the servers,
// not the senders, set the pace on a machine with few cores. Exit 0 when every file was answered
// with Success.
#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "ToolkitSender.h"

namespace {

DkConfigRecord g_record;
const char* g_lines[] = {"[Sender_List]", "SERVICES_SUPPORTED", "1", "SERVICE_1", "STANDARD_CT", nullptr};

DkConfigRecord* Configuration() {
    korvia::bench::FillBenchRecord(g_record, g_lines, DICORA_MSG_FILE, 0, 65536);
    return &g_record;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 5) {
        std::fprintf(stderr, "usage: store_sender CALLED_AE PORT ASSOCIATIONS DIR\n");
        return 2;
    }
    int port = std::atoi(argv[2]), associations = std::max(1, std::atoi(argv[3]));
    std::vector<std::string> files;
    std::error_code ec;
    for (const auto& entry : std::filesystem::directory_iterator(argv[4], ec))
        if (entry.is_regular_file() && entry.path().extension() == ".dcm") files.push_back(entry.path().string());
    if (ec || files.empty()) {
        std::fprintf(stderr, "store_sender: no .dcm files in %s\n", argv[4]);
        return 2;
    }
    std::sort(files.begin(), files.end());
    if (DK_Library_Initialization(Configuration, DicoraBuiltinDictionary, nullptr) != DK_NORMAL_COMPLETION) {
        std::fprintf(stderr, "store_sender: the toolkit does not start\n");
        return 1;
    }
    int app = -1;
    DK_Register_Application(&app, "SENDER");
    bool ok = korvia::bench::SendFiles(app, files, argv[1], port, associations, "Sender_List");
    DK_Release_Application(&app);
    DK_Library_Release();
    return ok ? 0 : 1;
}
