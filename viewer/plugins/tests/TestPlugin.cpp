// A data-source plug-in for the loading tests. Kind 1 gives a factory, 2 exports nothing,
// 3 exports an entry that gives no factory. Kind 1 writes "factory" when its factory is deleted
// and "unloaded" when the library is unloaded, to the file named by KORVIA_TEST_PLUGIN_LOG.
#include <cstdio>
#include <cstdlib>

#include "korvia/dsx/FakeDSXSource.h"

namespace {

void Note(const char* what) {
    const char* path = std::getenv("KORVIA_TEST_PLUGIN_LOG");
    if (!path) return;
    if (std::FILE* f = std::fopen(path, "a")) {
        std::fprintf(f, "%s\n", what);
        std::fclose(f);
    }
}

[[maybe_unused]] korvia::dsx::FakeDSXSource& Source() {
    static korvia::dsx::FakeDSXSource source;
    return source;
}

class Factory : public korvia::dsx::FakeDSXFactory {
public:
    Factory() : FakeDSXFactory(Source()) { Source().identifier = "{7E57DA7A-0000-4000-8000-000000000001}"; }
    ~Factory() override { Note("factory"); }
};

struct OnUnload {
    ~OnUnload() { Note("unloaded"); }
} onUnload;

}  // namespace

#if TEST_PLUGIN_KIND == 1
extern "C" CObjectFactory* CreateObjectFactory() { return new Factory(); }
#elif TEST_PLUGIN_KIND == 3
extern "C" CObjectFactory* CreateObjectFactory() { return nullptr; }
#else
extern "C" CObjectFactory* SomethingElse() { return nullptr; }
#endif
