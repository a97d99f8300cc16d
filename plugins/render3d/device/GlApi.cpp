// Holds the single table of GL entry points, fills it from a resolver and uploads textures through
// it. The define must come before the include: with the call macros active, member names such as
// gl.glBindTexture would themselves be rewritten and not compile.
#define KORVIA_GL_NO_CALL_MACROS 1
#include "GlApi.h"

namespace korvia::render3d {

GlApi& Gl() {
    static GlApi api;
    return api;
}

void LoadBgraTexture(GLuint& name, int width, int height, const void* texels) {
    GlApi& gl = Gl();
    if (!name) gl.glGenTextures(1, &name);
    gl.glBindTexture(GL_TEXTURE_2D, name);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MIN_FILTER, GL_NEAREST);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_MAG_FILTER, GL_NEAREST);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_S, GL_CLAMP_TO_EDGE);
    gl.glTexParameteri(GL_TEXTURE_2D, GL_TEXTURE_WRAP_T, GL_CLAMP_TO_EDGE);
    gl.glPixelStorei(GL_UNPACK_ALIGNMENT, 4);
    gl.glTexImage2D(GL_TEXTURE_2D, 0, GL_RGBA8, width, height, 0, GL_BGRA, GL_UNSIGNED_BYTE, texels);
}

bool LoadGlApi(GlResolve resolve) {
    GlApi& api = Gl();
    // A missing entry does not stop the loading, so the others are still filled; a null resolver
    // clears the whole table and returns false.
    bool complete = resolve != nullptr;
#define KORVIA_GL_LOAD(name)                                                                                           \
    api.name = resolve ? reinterpret_cast<decltype(api.name)>(resolve(#name)) : nullptr;                               \
    complete = complete && api.name != nullptr;
    KORVIA_GL_FUNCTIONS(KORVIA_GL_LOAD)
#undef KORVIA_GL_LOAD
    return complete;
}

}  // namespace korvia::render3d
