// korvia-profileserver: the project's profile server on a folder.
//   korvia-profileserver --folder DIR [--host 127.0.0.1] [--port N] [--version a.b.c.d] [--admin USER]...
//                        [--ready-fd FD]
#include "korvia/platform/FolderServerMain.h"
#include "korvia/viewer/prefs/ProfileServer.h"

int main(int argc, char** argv) {
    return korvia::platform::RunFolderServer<korvia::viewer::prefs::ProfileStore, korvia::viewer::prefs::ProfileServer>(
        argc, argv);
}
