// Our requestor as the benches' sender: `associations` threads, each opening one association to
// `calledAE` and sending its share of the files (every associations-th) one at a time, each
// answer read before the next file. Needs the toolkit started with `serviceList` configured.
#pragma once

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <thread>
#include <vector>

#include "Config.h"
#include "StandardSyntaxes.h"
#include "dicora/BuiltinTables.h"
#include "dicora/dicora.h"

namespace korvia::bench {

// The toolkit's configuration for a bench peer: built-in services and dictionary, `lines` as
// the application lines, Nagle off, log to DICORA_BENCH_LOG when set (else nowhere).
inline void FillBenchRecord(DkConfigRecord& record, const char** lines, const char* messageFile, int listenPort,
                            int pdu) {
    dicora::DKI_SetConfigDefaults(&record);
    DicoraBuiltinServices(&record);
    dicora::DKI_SetStandardSyntaxUIDs(&record);
    const char* log = std::getenv("DICORA_BENCH_LOG");  // a log file, for finding what failed
    record.LOG_FILE = log ? log : "/dev/null";
    record.MSG_INFO_FILE = messageFile;
    record.TCPIP_LISTEN_PORT = listenPort;
    record.PDU_MAXIMUM_LENGTH = pdu;
    record.TCPIP_DISABLE_NAGLE = 1;
    record.ACCEPT_ANY_HOSTNAME = 1;
    record.IP_TYPE = "IPV4";
    if (const char* b = std::getenv("DICORA_BENCH_SOCKET_BUFFER")) {
        record.TCPIP_RECEIVE_BUFFER_SIZE = std::atoi(b);
        record.TCPIP_SEND_BUFFER_SIZE = std::atoi(b);
    }
    record.applicationLines = lines;
}

// Reads a file in 64 KiB blocks for DK_Open_File.
struct FileIn {
    std::FILE* f = nullptr;
    std::vector<unsigned char> block = std::vector<unsigned char>(65536);
    ~FileIn() {
        if (f) std::fclose(f);
    }
};

inline DK_STATUS ReadFileBlock(const char* name, void* user, int* size, void** block, int first, int* last) {
    auto* in = static_cast<FileIn*>(user);
    if (first && !in->f && !(in->f = std::fopen(name, "rb"))) return DK_CANNOT_COMPLY;
    std::size_t n = std::fread(in->block.data(), 1, in->block.size(), in->f);
    *size = static_cast<int>(n);
    *block = in->block.data();
    *last = n < in->block.size() ? 1 : 0;
    return DK_NORMAL_COMPLETION;
}

// True when every file was sent and answered with Success.
inline bool SendFiles(int app, const std::vector<std::string>& files, const char* calledAE, int port, int associations,
                      const char* serviceList, const char* service = "STANDARD_CT") {
    std::atomic<bool> ok{true};
    std::vector<std::thread> threads;
    for (int k = 0; k < associations; ++k) {
        threads.emplace_back([&, k] {
            int assoc = -1, p = port;
            if (DK_Open_Association(app, &assoc, calledAE, &p, "127.0.0.1", serviceList) != DK_NORMAL_COMPLETION) {
                std::fprintf(stderr, "sender: association %d to %s:%d not opened\n", k, calledAE, port);
                ok = false;
                return;
            }
            bool closed = false;
            for (std::size_t i = static_cast<std::size_t>(k); i < files.size(); i += static_cast<std::size_t>(associations)) {
                int file = -1;
                DK_Create_Empty_File(&file, files[i].c_str());
                DK_STATUS s;
                {
                    FileIn in;
                    s = DK_Open_File(app, file, &in, ReadFileBlock);
                }
                char instance[65] = {};
                if (s == DK_NORMAL_COMPLETION) s = DK_Get_Value_To_String(file, 0x00080018, sizeof instance, instance);
                if (s == DK_NORMAL_COMPLETION) s = DK_File_To_Message(file);
                if (s == DK_NORMAL_COMPLETION) s = DK_Set_Service_Command(file, service, 0x0001);
                if (s == DK_NORMAL_COMPLETION) s = DK_Set_Value_From_String(file, 0x00001000, instance);
                if (s == DK_NORMAL_COMPLETION) s = DK_Send_Request_Message(assoc, file);
                DK_Free_Message(&file);
                if (s != DK_NORMAL_COMPLETION) {
                    std::fprintf(stderr, "sender: %s: %s\n", files[i].c_str(), DK_Error_Message(s));
                    ok = false;
                    break;
                }
                int rsp = -1;
                char* name = nullptr;
                unsigned short command = 0, status = 0xFFFF;
                if (DK_Read_Message(assoc, 30, &rsp, &name, &command) != DK_NORMAL_COMPLETION) {
                    std::fprintf(stderr, "sender: no answer for %s\n", files[i].c_str());
                    ok = false;
                    closed = true;
                    break;
                }
                DK_Get_Value_To_UShortInt(rsp, 0x00000900, &status);
                DK_Free_Message(&rsp);
                if (status != 0x0000) {
                    std::fprintf(stderr, "sender: %s answered 0x%04x\n", files[i].c_str(), status);
                    ok = false;
                }
            }
            if (closed) DK_Abort_Association(&assoc);
            else DK_Close_Association(&assoc);
        });
    }
    for (auto& t : threads) t.join();
    return ok;
}

}  // namespace korvia::bench
