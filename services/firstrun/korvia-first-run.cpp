// korvia-first-run [--port N]: gives a fresh data root the settings the receiver needs to answer,
// when they are missing ("Port" 11112, "AE Title" KORVIA), and prints the two values in force.
// --port sets "Port" whatever it was.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "korvia/sitebase/Settings.h"

int main(int argc, char** argv) {
    using namespace korvia;
    std::string port;
    if (argc == 3 && std::string(argv[1]) == "--port") {
        char* end = nullptr;
        long number = std::strtol(argv[2], &end, 10);
        if (!*argv[2] || *end || number < 1 || number > 65535) {
            std::fprintf(stderr, "korvia-first-run: \"%s\" is no port number\n", argv[2]);
            return 2;
        }
        port = std::to_string(number);
    } else if (argc != 1) {
        std::fprintf(stderr, "usage: korvia-first-run [--port N]\n");
        return 2;
    }
    auto key = sitebase::OpenSettingsKey();
    if (!key || key->Access() != platform::KeyAccess::ReadWrite) {
        std::fprintf(stderr, "korvia-first-run: the settings key cannot be written\n");
        return 1;
    }
    if (!port.empty()) key->SetString("Port", port);
    else if (!key->GetString("Port")) key->SetString("Port", "11112");
    if (!key->GetString("AE Title")) key->SetString("AE Title", "KORVIA");
    std::printf("%s %s\n", sitebase::GetRegLocalMachineStr(&*key, "Port", 1).c_str(),
                sitebase::GetRegLocalMachineStr(&*key, "AE Title", 0).c_str());
    return 0;
}
