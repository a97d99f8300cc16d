// korvia-first-run [--port N]: gives a fresh data root the settings the receiver needs to answer,
// when they are missing ("Port" 11112, "AE Title" KORVIA), and the Admin key's audit values (auditing
// off, no audit service address), so a new installation starts without audit errors; prints the two
// receiver values in force. --port sets "Port" whatever it was.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "korvia/audit/AuditLog.h"
#include "korvia/platform/KeyStore.h"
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
    auto admin = platform::RegistryKey::Create(platform::Hive::LocalMachine, audit::kAdminKey);
    if (!admin) {
        std::fprintf(stderr, "korvia-first-run: the Admin key cannot be written\n");
        return 1;
    }
    if (!admin->GetDword("Audit Level")) admin->SetDword("Audit Level", 0);
    // what an empty port field of the audit settings saves
    if (!admin->GetString("Auditor URI")) admin->SetString("Auditor URI", audit::AuditPrefix() + "/AuditHost");
    std::printf("%s %s\n", sitebase::GetRegLocalMachineStr(&*key, "Port", 1).c_str(),
                sitebase::GetRegLocalMachineStr(&*key, "AE Title", 0).c_str());
    return 0;
}
