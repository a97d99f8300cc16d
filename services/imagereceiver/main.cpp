// ImageReceiver <-s|e> <-y|n> <Port> <AE Title> <Image Directory>
#include <malloc.h>

#include "KorviaServer.h"

int main(int argc, char** argv) {
    // Each association's thread frees an image's buffers as the next one needs them again: memory
    // handed back to the kernel after each image would be faulted in anew for the next (fresh
    // zeroed pages, under the process's memory lock that all associations share).
    mallopt(M_TRIM_THRESHOLD, 64 << 20);
    mallopt(M_MMAP_THRESHOLD, 4 << 20);
    korvia::services::CKorviaServer server;
    return korvia::services::ServiceExitCode(server.Execute(argc, argv, true));
}
