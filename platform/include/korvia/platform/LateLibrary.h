// A library opened at its first use: linked directly, it and its own chain were mapped and
// relocated by every program start, also by the many that never call it.
#pragma once

#include <string>

namespace korvia::platform {

class LateLibrary {
public:
    // Opens soname now; never closed, as what it hands out may outlive any one caller.
    explicit LateLibrary(const char* soname);

    // Sets out to the call named; false when the library or the call is missing, Error() says why.
    template <class Fn>
    bool Find(const char* name, Fn& out) {
        void* symbol = Symbol(name);
        if (symbol) out = reinterpret_cast<Fn>(symbol);
        return symbol != nullptr;
    }

    const std::string& Error() const { return error_; }

private:
    void* Symbol(const char* name);

    std::string soname_;
    void* handle_ = nullptr;
    std::string error_;
};

}  // namespace korvia::platform
