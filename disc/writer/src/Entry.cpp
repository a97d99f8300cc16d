// The plug-in's entry: CreateObjectFactory gives the burner's factory.
#include <new>

#include "Burner.h"

namespace {

class CCDBurnerObjectFactory : public korvia::disc::CCDObjectFactory {
public:
    void* CreateObject() override {
        // The cast to CCDBurner comes before the conversion to void*, so the result may only be
        // cast back to CCDBurner*. Null when the allocation fails.
        return static_cast<korvia::disc::CCDBurner*>(new (std::nothrow) korvia::disc::CCDRecordBurner);
    }
};

}  // namespace

extern "C" __attribute__((visibility("default"))) korvia::disc::CCDObjectFactory* CreateObjectFactory() {
    return new (std::nothrow) CCDBurnerObjectFactory;
}
