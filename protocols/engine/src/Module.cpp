// The server module: its class factory and its entries in the key store.
#include <dlfcn.h>

#include "HPEngineImpl.h"
#include "korvia/platform/KeyStore.h"

using namespace korvia::protocols;
using korvia::platform::Hive;
using korvia::platform::RegistryKey;

namespace {

// Hands out new engine objects. Its reference counts are constants, so QueryInterface can return
// the pointer without AddRef, and no Release destroys it.
class HPEngineFactory final : public IClassFactory {
public:
    HRESULT QueryInterface(const Guid& iid, void** object) override {
        if (!object) return E_POINTER;
        if (iid == IID_IUnknown || iid == IID_IClassFactory) {
            *object = static_cast<IClassFactory*>(this);
            return S_OK;
        }
        *object = nullptr;
        return E_NOINTERFACE;
    }
    // The factory is static: it lives as long as the module.
    std::uint32_t AddRef() override { return 2; }
    std::uint32_t Release() override { return 1; }

    HRESULT CreateInstance(IUnknown* outer, const Guid& iid, void** object) override {
        if (!object) return E_POINTER;
        *object = nullptr;
        // An engine cannot be built as the inner part of another object, so outer must be null.
        if (outer) return CLASS_E_NOAGGREGATION;
        // With nothrow a failed allocation becomes a null pointer and leaves as E_OUTOFMEMORY, not
        // as an exception crossing the interface.
        ComPtr<engine::HPEngineImpl> engine(new (std::nothrow) engine::HPEngineImpl);
        if (!engine) return E_OUTOFMEMORY;
        return engine->QueryInterface(iid, object);
    }
    HRESULT LockServer(bool lock) override {
        // Shares the counter that DllCanUnloadNow reads. A lock needs its matching unlock, or the
        // count does not come back to zero.
        engine::gModuleLocks += lock ? 1 : -1;
        return S_OK;
    }
};

HPEngineFactory gFactory;

constexpr const char* kAppId = "{3032A10C-E8A6-49AF-A995-21CC6E3D59EC}";
constexpr const char* kDescription = "HPEngineImpl Object";

std::string ClassKey(const std::string& sub) { return std::string(kClassesRoot) + "\\" + sub; }

// True when the key could be created and SetString returned a result that tests false, which
// stands for success here. SetNamed follows the same rule, so both can be chained with && during
// registration.
bool SetDefault(const std::string& key, const std::string& value) {
    auto k = RegistryKey::Create(Hive::LocalMachine, ClassKey(key));
    return k && !k->SetString("", value);
}

bool SetNamed(const std::string& key, const char* name, const std::string& value) {
    auto k = RegistryKey::Create(Hive::LocalMachine, ClassKey(key));
    return k && !k->SetString(name, value);
}

// Deletes a key and everything below it.
void DeleteTree(const std::string& key) {
    // Works from the leaves up: the subkeys go first, then the key itself. The names passed down
    // stay relative, since ClassKey puts the root in front at each level. A key that cannot be
    // opened skips the loop, and the result of Delete is not looked at.
    if (auto k = RegistryKey::Open(Hive::LocalMachine, ClassKey(key))) {
        for (const std::string& sub : k->SubKeyNames()) DeleteTree(key + "\\" + sub);
    }
    RegistryKey::Delete(Hive::LocalMachine, ClassKey(key));
}

std::string ModulePath() {
    Dl_info info{};
    // dladdr names the loaded file that contains an address. gFactory lies in this module, so the
    // answer is this library's own path and not that of the host program. Zero means that no file
    // was found, and the path is then empty.
    if (::dladdr(reinterpret_cast<void*>(&gFactory), &info) == 0 || !info.dli_fname) return {};
    return info.dli_fname;
}

}  // namespace

extern "C" {

// Serves a single class id. The output is nulled before the id is compared, so a caller asking for
// another class gets null along with the error.
__attribute__((visibility("default"))) HRESULT DllGetClassObject(const Guid* clsid, const Guid* iid, void** object) {
    if (!clsid || !iid || !object) return E_POINTER;
    *object = nullptr;
    if (!(*clsid == CLSID_HPEngineImpl)) return CLASS_E_CLASSNOTAVAILABLE;
    return gFactory.QueryInterface(*iid, object);
}

// S_OK tells the host that it may unload the library; a count other than zero keeps it loaded.
__attribute__((visibility("default"))) HRESULT DllCanUnloadNow() { return engine::gModuleLocks == 0 ? S_OK : S_FALSE; }

__attribute__((visibility("default"))) HRESULT DllRegisterServer() {
    const std::string clsid = "CLSID\\" + CLSID_HPEngineImpl.ToString();
    const std::string path = ModulePath();
    // Checked before DeleteTree, so a failed path lookup leaves an earlier registration in place.
    if (path.empty()) return E_FAIL;
    DeleteTree(clsid);  // replaced whole
    // The && chain stops at the first write that fails and skips the rest; entries written up to
    // then stay.
    bool ok = SetDefault(std::string("AppID\\") + kAppId, "HPEngine") &&
              SetNamed("AppID\\HPEngine.DLL", "AppID", kAppId) &&
              SetDefault(kHpEngineProgId, kDescription) &&
              SetDefault(std::string(kHpEngineProgId) + "\\CLSID", CLSID_HPEngineImpl.ToString()) &&
              SetDefault(kHpEngineIndependentProgId, kDescription) &&
              SetDefault(std::string(kHpEngineIndependentProgId) + "\\CLSID", CLSID_HPEngineImpl.ToString()) &&
              SetDefault(std::string(kHpEngineIndependentProgId) + "\\CurVer", kHpEngineProgId) &&
              SetDefault(clsid, kDescription) && SetNamed(clsid, "AppID", kAppId) &&
              SetDefault(clsid + "\\ProgID", kHpEngineProgId) &&
              SetDefault(clsid + "\\VersionIndependentProgID", kHpEngineIndependentProgId) &&
              SetDefault(clsid + "\\Programmable", "") && SetDefault(clsid + "\\InprocServer32", path) &&
              SetNamed(clsid + "\\InprocServer32", "ThreadingModel", "apartment") &&
              SetDefault(clsid + "\\TypeLib", LIBID_HPEngine.ToString());
    return ok ? S_OK : E_FAIL;
}

// Removes the five trees that DllRegisterServer writes to. Results are ignored, so the call also
// succeeds when nothing was registered.
__attribute__((visibility("default"))) HRESULT DllUnregisterServer() {
    DeleteTree("CLSID\\" + CLSID_HPEngineImpl.ToString());
    DeleteTree(kHpEngineProgId);
    DeleteTree(kHpEngineIndependentProgId);
    DeleteTree(std::string("AppID\\") + kAppId);
    DeleteTree("AppID\\HPEngine.DLL");
    return S_OK;
}

}  // extern "C"
