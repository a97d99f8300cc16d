// dicora-dump: lists DICOM files through the toolkit's own printer.
//   dicora-dump FILE...
// Exit status: 0 all listed, 1 some file could not be read, 2 usage or start-up failure.
#include "Config.h"
#include "StandardSyntaxes.h"
#include "dicora/BuiltinTables.h"
#include "dicora/dicora.h"

#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

DkConfigRecord g_record;

// The defaults and the compiled-in tables; the log is kept out of the listing.
DkConfigRecord* configuration() {
    dicora::DKI_SetConfigDefaults(&g_record);
    DicoraBuiltinServices(&g_record);
    dicora::DKI_SetStandardSyntaxUIDs(&g_record);
    g_record.version = DK_VERSION_TEXT;
    g_record.LOG_FILE = "/dev/null";
    for (int& destination : g_record.logDestination) destination = DK_LOG_DEST_OFF;
    return &g_record;
}

struct Input {
    std::vector<char> bytes;
    bool given = false;
};

DK_STATUS readWhole(const char*, void* userInfo, int* size, void** block, int, int* last) {
    auto* input = static_cast<Input*>(userInfo);
    if (input->given) {
        *size = 0;
        *block = nullptr;
    } else {
        *size = static_cast<int>(input->bytes.size());
        *block = input->bytes.data();
    }
    input->given = true;
    *last = 1;
    return DK_NORMAL_COMPLETION;
}

} // namespace

int main(int argc, char** argv) {
    // an option is refused unless a file has that name
    for (int i = 1; i < argc; ++i) {
        std::error_code error;
        if (argv[i][0] == '-' && argv[i][1] != '\0' && !std::filesystem::exists(argv[i], error)) {
            std::fprintf(stderr, "dicora-dump: unknown option %s\nusage: dicora-dump FILE...\n", argv[i]);
            return 2;
        }
    }
    if (argc < 2) {
        std::fprintf(stderr, "usage: dicora-dump FILE...\n");
        return 2;
    }
    if (DK_Library_Initialization(configuration, DicoraBuiltinDictionary, nullptr) != DK_NORMAL_COMPLETION) {
        std::fprintf(stderr, "dicora-dump: the toolkit could not be started\n");
        return 2;
    }
    int app = -1;
    DK_Register_Application(&app, "DICORA_DUMP");
    int result = 0;
    for (int i = 1; i < argc; ++i) {
        // a folder opens as a stream on Linux and fails only when read
        std::error_code error;
        if (std::filesystem::exists(argv[i], error) && !std::filesystem::is_regular_file(argv[i], error)) {
            std::fprintf(stderr, "dicora-dump: %s is not a file\n", argv[i]);
            result = 1;
            continue;
        }
        std::ifstream in(argv[i], std::ios::binary);
        if (!in) {
            std::fprintf(stderr, "dicora-dump: cannot open %s\n", argv[i]);
            result = 1;
            continue;
        }
        Input input;
        input.bytes.assign(std::istreambuf_iterator<char>(in), {});
        if (input.bytes.size() > 0x7FFFFFF0u) {
            std::fprintf(stderr, "dicora-dump: %s is too large\n", argv[i]);
            result = 1;
            continue;
        }
        int file = -1;
        DK_Create_Empty_File(&file, argv[i]);
        DK_STATUS status = DK_Open_File(app, file, &input, readWhole);
        // a refused file lists nothing: what was read of it is no data set of the file
        if (status != DK_NORMAL_COMPLETION) {
            std::fprintf(stderr, "dicora-dump: %s: %s\n", argv[i], DK_Read_Failure_Message(status));
            result = 1;
        } else {
            DK_List_Message(file, nullptr);
        }
        DK_Free_File(&file);
    }
    DK_Library_Release();
    return result;
}
