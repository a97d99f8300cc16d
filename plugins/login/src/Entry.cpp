// The plug-in's exports, with C linkage.
#include <new>

#include "GateKeepers.h"
#include "LoginFactory.h"

// When memory runs out the caller gets a null pointer, so no allocation failure is thrown across
// the C interface.
extern "C" __attribute__((visibility("default"))) CObjectFactory* CreateObjectFactory() {
    return new (std::nothrow) korvia::login::CSignOnFactory();
}

extern "C" __attribute__((visibility("default"))) void SignOnSetWebServiceMaker(korvia::login::LoginWebServiceMaker maker) {
    korvia::login::SetWebServiceMaker(maker);
}
