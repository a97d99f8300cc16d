// ImageReceiver <-s|e> <-y|n> <Port> <AE Title> <Image Directory>
#include "KorviaServer.h"

int main(int argc, char** argv) {
    korvia::services::CKorviaServer server;
    return korvia::services::ServiceExitCode(server.Execute(argc, argv, true));
}
