// Built into the shared object only: the settings the plug-in changed are written back when the
// host unloads it.
#include "DSXModule.h"

namespace {
struct ModuleLifetime {
    ~ModuleLifetime() {
        if (auto* app = korvia::dsxnet::CDSXApp::IfStarted()) app->ExitInstance();
    }
} lifetime;
}  // namespace
