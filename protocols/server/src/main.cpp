// korvia-hpserver: the project's hanging-protocol server on a folder.
//   korvia-hpserver --folder DIR [--host 127.0.0.1] [--port N] [--version 1.0.0.0|0] [--admin USER]...
//                   [--ready-fd FD]
#include "korvia/platform/FolderServerMain.h"
#include "korvia/protocols/ProtocolStore.h"

int main(int argc, char** argv) {
    return korvia::platform::RunFolderServer<korvia::protocols::ProtocolStore, korvia::protocols::ProtocolServer>(argc,
                                                                                                                 argv);
}
