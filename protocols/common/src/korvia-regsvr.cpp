// korvia-regsvr: registers an in-process server module in the key store (or, with -u, removes it).
//   korvia-regsvr [-u] MODULE.so
#include <cstdio>
#include <string>

#include "korvia/platform/CommandLine.h"
#include "korvia/protocols/Com.h"

int main(int argc, char** argv) {
    if (korvia::platform::RefuseUnknownOption(argc, argv, {{"-u"}}, "usage: korvia-regsvr [-u] MODULE\n"))
        return korvia::platform::kUsageExitCode;
    bool unregister = argc == 3 && std::string(argv[1]) == "-u";
    if (argc != 2 && !unregister) {
        std::fprintf(stderr, "usage: %s [-u] MODULE\n", argv[0]);
        return 2;
    }
    std::string module = argv[argc - 1];
    korvia::protocols::HRESULT hr = korvia::protocols::RegisterServer(module, unregister);
    if (korvia::protocols::Failed(hr)) {
        std::fprintf(stderr, "%s of %s failed: 0x%08X\n", unregister ? "DllUnregisterServer" : "DllRegisterServer",
                     module.c_str(), static_cast<unsigned>(hr));
        return 1;
    }
    return 0;
}
