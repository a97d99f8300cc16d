#define KORVIA_GL_NO_CALL_MACROS 1
#include "GlApi.h"

namespace korvia::render3d {

GlApi& Gl() {
    static GlApi api;
    return api;
}

bool LoadGlApi(GlResolve resolve) {
    GlApi& api = Gl();
    bool complete = resolve != nullptr;
#define KORVIA_GL_LOAD(name)                                                                                           \
    api.name = resolve ? reinterpret_cast<decltype(api.name)>(resolve(#name)) : nullptr;                               \
    complete = complete && api.name != nullptr;
    KORVIA_GL_FUNCTIONS(KORVIA_GL_LOAD)
#undef KORVIA_GL_LOAD
    return complete;
}

}  // namespace korvia::render3d
