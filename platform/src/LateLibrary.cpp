#include "korvia/platform/LateLibrary.h"

#include <dlfcn.h>

namespace korvia::platform {

LateLibrary::LateLibrary(const char* soname) : soname_(soname) {
    handle_ = dlopen(soname, RTLD_NOW | RTLD_LOCAL);
    if (!handle_) {
        const char* why = dlerror();
        error_ = "cannot load " + soname_ + (why ? std::string(": ") + why : std::string());
    }
}

void* LateLibrary::Symbol(const char* name) {
    if (!handle_) return nullptr;
    void* symbol = dlsym(handle_, name);
    if (!symbol && error_.empty()) error_ = soname_ + " lacks " + name;
    return symbol;
}

}  // namespace korvia::platform
