// korvia-regsvr: registers an in-process server module in the key store (or, with -u, removes it).
//   korvia-regsvr [-u] MODULE.so
#include <dlfcn.h>

#include <cstdio>
#include <filesystem>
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
    const char* entry = unregister ? "DllUnregisterServer" : "DllRegisterServer";
    std::error_code ec;
    if (!std::filesystem::is_regular_file(module, ec)) {
        std::fprintf(stderr, "korvia-regsvr: %s: no such module file\n", module.c_str());
        return 1;
    }
    ::dlerror();
    korvia::protocols::HRESULT hr = korvia::protocols::RegisterServer(module, unregister);
    if (hr == korvia::protocols::CLASS_E_CLASSNOTAVAILABLE) {
        // the module would not load, or has no such entry: the loader says which
        const char* why = ::dlerror();
        std::fprintf(stderr, "korvia-regsvr: %s: %s\n", module.c_str(),
                     why ? why : (std::string("the module has no ") + entry).c_str());
        return 1;
    }
    if (korvia::protocols::Failed(hr)) {
        std::fprintf(stderr, "korvia-regsvr: %s of %s failed: 0x%08X\n", entry, module.c_str(), static_cast<unsigned>(hr));
        return 1;
    }
    return 0;
}
