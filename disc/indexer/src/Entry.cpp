// The plug-in's entry: CreateObjectFactory gives the factory of this deliverable's packager.
#include <new>

#include "Packager.h"

namespace {

// Gives the plug-in's host a factory through one exported C-linkage function; DISC_LIGHT_VIEWER
// picks the packager class at build time, and a failed allocation gives null.
class CCDPackagerObjectFactory : public korvia::disc::CCDObjectFactory {
public:
    void* CreateObject() override {
#if DISC_LIGHT_VIEWER
        // Cast first, because void* drops the type: callers must convert back to CCDPackager*.
        return static_cast<korvia::disc::CCDPackager*>(new (std::nothrow) korvia::disc::CDICOMDIRCDPackagerLt);
#else
        return static_cast<korvia::disc::CCDPackager*>(new (std::nothrow) korvia::disc::CDICOMDIRCDPackagerNoLt);
#endif
    }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) korvia::disc::CCDObjectFactory* CreateObjectFactory() {
    return new (std::nothrow) CCDPackagerObjectFactory;
}
