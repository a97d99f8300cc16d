// The plug-in's object factory and the library's exported entry.
#include <new>

#include "DSXModule.h"
#include "DSXObjects.h"

namespace korvia::dsxnet {

std::string DSXNetObjectFactory::GetIdentifier() { return dsx_source::kRemoteDevices; }

void DSXNetObjectFactory::SetDatabase(sitebase::CDatabase* database) { Module().database = database; }

void DSXNetObjectFactory::SetAuditTrail(audit::AuditLog* audit, unsigned char flag) {
    Module().auditLog = audit;
    Module().auditFlag = flag;
}

DSXStudyRootQuery* DSXNetObjectFactory::CreateDSXStudyRootQuery() {
    return new (std::nothrow) DSXRemoteStudyRootQuery();
}
DSXStudyQuery* DSXNetObjectFactory::CreateDSXStudyQuery() { return new (std::nothrow) DSXLocalStudyQuery(); }
DSXSeriesQuery* DSXNetObjectFactory::CreateDSXSeriesQuery(int remote) {
    if (remote) return new (std::nothrow) DSXRemoteSeriesQuery();
    return new (std::nothrow) DSXLocalSeriesQuery();
}
DSXImageQuery* DSXNetObjectFactory::CreateDSXImageQuery(int remote) {
    if (remote) return new (std::nothrow) DSXRemoteImageQuery();
    return new (std::nothrow) DSXLocalImageQuery();
}
DSXEventHandler* DSXNetObjectFactory::CreateDSXEventHandler() { return new (std::nothrow) DSXRemoteEventHandler(); }
DSXImageManager* DSXNetObjectFactory::CreateDSXImageManager() { return new (std::nothrow) DSXLocalImageManager(); }
DSXConfigManager* DSXNetObjectFactory::CreateDSXConfigManager() { return new (std::nothrow) DSXRemoteConfigManager(); }

int DSXNetObjectFactory::SetUserName(const std::string& profileDir) {
    Module().profileDir = profileDir;
    return 1;
}

int DSXNetObjectFactory::GetUserName(std::string* profileDir) {
    if (!profileDir) return 0;
    *profileDir = Module().profileDir;
    return 1;
}

void DSXNetObjectFactory::SetDICOMLibrary(objects::CDICOMLibrary* library) { Module().library = library; }

}  // namespace korvia::dsxnet

// The one entry the host looks up after dlopen.
extern "C" __attribute__((visibility("default"))) CObjectFactory* CreateObjectFactory() {
    try {
        korvia::dsxnet::CDSXApp::Instance();
        return new (std::nothrow) korvia::dsxnet::DSXNetObjectFactory();
    } catch (...) {
        return nullptr;
    }
}
