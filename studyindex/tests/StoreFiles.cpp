// studyindex-test-store CONNECTION FILE...: indexes the files with one updater and prints, one a
// line, the new-rows flags of each; exit 0 when every file was taken.
#include <cstdio>

#include "IndexSupport.h"

int main(int argc, char** argv) {
    using namespace korvia::studyindex;
    if (argc < 3) return 2;
    test::Toolkit toolkit;
    IndexContext context;
    DatabaseUpdater updater(context, argv[1]);
    int failed = 0;
    for (int i = 2; i < argc; ++i) {
        if (!updater.UpdateDatabase(argv[i], toolkit.app, false)) ++failed;
        std::printf("%d\n", updater.NewRows());
    }
    return failed ? 1 : 0;
}
