#include "korvia/protocols/Com.h"

#include <dlfcn.h>

#include <cstdio>
#include <map>
#include <random>

#include "korvia/platform/KeyStore.h"

namespace korvia::protocols {

namespace {

// The 16 bytes in the order of the text form.
Guid FromBytes(const std::uint8_t* b) {
    Guid g;
    g.data1 = (std::uint32_t(b[0]) << 24) | (std::uint32_t(b[1]) << 16) | (std::uint32_t(b[2]) << 8) | b[3];
    g.data2 = static_cast<std::uint16_t>((b[4] << 8) | b[5]);
    g.data3 = static_cast<std::uint16_t>((b[6] << 8) | b[7]);
    for (int i = 0; i < 8; ++i) g.data4[i] = b[8 + i];
    return g;
}

}  // namespace

std::string Guid::ToString() const {
    char buf[40];
    std::snprintf(buf, sizeof buf, "{%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X}", data1, data2, data3,
                  data4[0], data4[1], data4[2], data4[3], data4[4], data4[5], data4[6], data4[7]);
    return buf;
}

std::optional<Guid> Guid::Parse(std::string_view text) {
    if (text.size() == 38 && text.front() == '{' && text.back() == '}') text = text.substr(1, 36);
    if (text.size() != 36) return std::nullopt;
    std::uint8_t bytes[16];
    int n = 0;
    for (size_t i = 0; i < text.size();) {
        if (i == 8 || i == 13 || i == 18 || i == 23) {
            if (text[i] != '-') return std::nullopt;
            ++i;
            continue;
        }
        auto digit = [](char c) -> int {
            if (c >= '0' && c <= '9') return c - '0';
            if (c >= 'a' && c <= 'f') return c - 'a' + 10;
            if (c >= 'A' && c <= 'F') return c - 'A' + 10;
            return -1;
        };
        int hi = digit(text[i]), lo = i + 1 < text.size() ? digit(text[i + 1]) : -1;
        if (hi < 0 || lo < 0) return std::nullopt;
        bytes[n++] = static_cast<std::uint8_t>(hi * 16 + lo);
        i += 2;
    }
    return FromBytes(bytes);
}

Guid NewGuid() {
    // Opened once per thread: a layout makes a GUID for each of its display sets.
    thread_local std::random_device rd;
    std::uint8_t b[16];
    for (int i = 0; i < 16; i += 4) {
        std::uint32_t r = rd();
        for (int k = 0; k < 4; ++k) b[i + k] = static_cast<std::uint8_t>(r >> (8 * k));
    }
    b[6] = static_cast<std::uint8_t>((b[6] & 0x0F) | 0x40);  // version 4
    b[8] = static_cast<std::uint8_t>((b[8] & 0x3F) | 0x80);  // RFC 4122 variant
    return FromBytes(b);
}

namespace {
thread_local std::optional<ErrorInfo> tErrorInfo;
}

void SetErrorInfo(std::optional<ErrorInfo> info) { tErrorInfo = std::move(info); }

std::optional<ErrorInfo> GetErrorInfo() { return std::exchange(tErrorInfo, std::nullopt); }

std::u16string Utf8ToUtf16(std::string_view text) {
    std::u16string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size();) {
        unsigned char c = static_cast<unsigned char>(text[i]);
        char32_t cp = 0xFFFD;
        size_t len = 1;
        if (c < 0x80) {
            cp = c;
        } else if ((c >> 5) == 6 && i + 1 < text.size()) {
            cp = ((c & 0x1Fu) << 6) | (text[i + 1] & 0x3Fu);
            len = 2;
        } else if ((c >> 4) == 14 && i + 2 < text.size()) {
            cp = ((c & 0x0Fu) << 12) | ((text[i + 1] & 0x3Fu) << 6) | (text[i + 2] & 0x3Fu);
            len = 3;
        } else if ((c >> 3) == 30 && i + 3 < text.size()) {
            cp = ((c & 0x07u) << 18) | ((text[i + 1] & 0x3Fu) << 12) | ((text[i + 2] & 0x3Fu) << 6) |
                 (text[i + 3] & 0x3Fu);
            len = 4;
        }
        i += len;
        if (cp >= 0x10000) {
            cp -= 0x10000;
            out += static_cast<char16_t>(0xD800 + (cp >> 10));
            out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
        } else {
            out += static_cast<char16_t>(cp);
        }
    }
    return out;
}

std::string Utf16ToUtf8(std::u16string_view text) {
    std::string out;
    out.reserve(text.size());
    for (size_t i = 0; i < text.size(); ++i) {
        char32_t cp = text[i];
        if (cp >= 0xD800 && cp < 0xDC00 && i + 1 < text.size() && text[i + 1] >= 0xDC00 && text[i + 1] < 0xE000) {
            cp = 0x10000 + ((cp - 0xD800) << 10) + (text[++i] - 0xDC00);
        }
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        }
    }
    return out;
}

namespace {

// Modules stay loaded for the life of the process: objects they made may outlive any caller.
void* LoadModule(const std::string& path) {
    static std::map<std::string, void*> loaded;
    if (auto it = loaded.find(path); it != loaded.end()) return it->second;
    void* handle = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle) loaded.emplace(path, handle);
    return handle;
}

}  // namespace

HRESULT CoCreateInstance(const Guid& clsid, const Guid& iid, void** object) {
    if (!object) return E_POINTER;
    *object = nullptr;
    std::string keyPath = std::string(kClassesRoot) + "\\CLSID\\" + clsid.ToString() + "\\InprocServer32";
    auto key = platform::RegistryKey::Open(platform::Hive::LocalMachine, keyPath);
    if (!key) return REGDB_E_CLASSNOTREG;
    auto path = key->GetString("");
    if (!path || path->empty()) return REGDB_E_CLASSNOTREG;
    void* module = LoadModule(*path);
    if (!module) return CLASS_E_CLASSNOTAVAILABLE;
    auto entry = reinterpret_cast<DllGetClassObjectFn>(::dlsym(module, "DllGetClassObject"));
    if (!entry) return CLASS_E_CLASSNOTAVAILABLE;
    ComPtr<IClassFactory> factory;
    HRESULT hr = entry(&clsid, &IID_IClassFactory, reinterpret_cast<void**>(factory.Put()));
    if (Failed(hr)) return hr;
    if (!factory) return CLASS_E_CLASSNOTAVAILABLE;
    return factory->CreateInstance(nullptr, iid, object);
}

HRESULT RegisterServer(const std::string& modulePath, bool unregister) {
    void* module = LoadModule(modulePath);
    if (!module) return CLASS_E_CLASSNOTAVAILABLE;
    auto entry = reinterpret_cast<DllRegisterServerFn>(
        ::dlsym(module, unregister ? "DllUnregisterServer" : "DllRegisterServer"));
    if (!entry) return CLASS_E_CLASSNOTAVAILABLE;
    return entry();
}

}  // namespace korvia::protocols
