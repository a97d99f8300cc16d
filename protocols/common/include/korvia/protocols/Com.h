// The small COM model the hanging-protocol components keep: class and interface ids, reference-
// counted interfaces, the thread's error information, and in-process servers found through the
// key store by class id (HKLM "Software\Classes\CLSID\{...}\InprocServer32") and loaded with dlopen.
// Not thread-safe: objects belong to the thread that created them, as apartment-threaded ones do.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "korvia/protocols/HResult.h"

namespace korvia::protocols {

struct Guid {
    std::uint32_t data1 = 0;
    std::uint16_t data2 = 0;
    std::uint16_t data3 = 0;
    std::array<std::uint8_t, 8> data4{};

    bool operator==(const Guid&) const = default;
    // "{6C06D237-FCBF-45C8-B97E-9FFA05872302}" (upper-case digits, with braces).
    std::string ToString() const;
    // The same form, braces optional, digits in either case; nullopt for anything else.
    static std::optional<Guid> Parse(std::string_view text);
};

// A new random (version 4) id.
Guid NewGuid();

class IUnknown {
public:
    virtual HRESULT QueryInterface(const Guid& iid, void** object) = 0;
    virtual std::uint32_t AddRef() = 0;
    virtual std::uint32_t Release() = 0;

protected:
    virtual ~IUnknown() = default;
};

inline constexpr Guid IID_IUnknown{0x00000000, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

class IClassFactory : public IUnknown {
public:
    virtual HRESULT CreateInstance(IUnknown* outer, const Guid& iid, void** object) = 0;
    virtual HRESULT LockServer(bool lock) = 0;
};
inline constexpr Guid IID_IClassFactory{0x00000001, 0x0000, 0x0000, {0xC0, 0, 0, 0, 0, 0, 0, 0x46}};

class ISupportErrorInfo : public IUnknown {
public:
    virtual HRESULT InterfaceSupportsErrorInfo(const Guid& iid) = 0;
};
inline constexpr Guid IID_ISupportErrorInfo{0xDF0B3D60, 0x548F, 0x101B, {0x8E, 0x65, 0x08, 0x00, 0x2B, 0x2B, 0xD1, 0x19}};

// What a class tells of itself (the type library's help strings).
struct ClassInfo {
    Guid clsid;
    Guid libid;
    std::string description;
};
class IProvideClassInfo : public IUnknown {
public:
    virtual HRESULT GetClassInfo(ClassInfo* info) = 0;
};
inline constexpr Guid IID_IProvideClassInfo{0xB196B283, 0xBAB4, 0x101A, {0xB6, 0x9C, 0x00, 0xAA, 0x00, 0x34, 0x1D, 0x07}};

// An owning interface pointer.
template <class T>
class ComPtr {
public:
    ComPtr() = default;
    ComPtr(std::nullptr_t) {}
    // Takes a new reference.
    explicit ComPtr(T* p) : p_(p) {
        if (p_) p_->AddRef();
    }
    ComPtr(const ComPtr& other) : ComPtr(other.p_) {}
    ComPtr(ComPtr&& other) noexcept : p_(std::exchange(other.p_, nullptr)) {}
    ComPtr& operator=(ComPtr other) noexcept {
        std::swap(p_, other.p_);
        return *this;
    }
    ~ComPtr() { Reset(); }

    // Takes over a reference the caller already owns.
    static ComPtr Attach(T* p) {
        ComPtr r;
        r.p_ = p;
        return r;
    }
    void Reset() {
        if (p_) std::exchange(p_, nullptr)->Release();
    }
    T* Get() const { return p_; }
    T* operator->() const { return p_; }
    T& operator*() const { return *p_; }
    explicit operator bool() const { return p_ != nullptr; }
    // For out-parameters: releases what it held and hands the slot.
    T** Put() {
        Reset();
        return &p_;
    }
    // The interface `iid` of the object as U, or null.
    template <class U>
    ComPtr<U> As(const Guid& iid) const {
        ComPtr<U> out;
        if (p_) p_->QueryInterface(iid, reinterpret_cast<void**>(out.Put()));
        return out;
    }

private:
    T* p_ = nullptr;
};

// A plain reference count for the classes below; QueryInterface stays with each class.
template <class Base>
class RefCounted : public Base {
public:
    std::uint32_t AddRef() override { return ++refs_; }
    std::uint32_t Release() override {
        std::uint32_t left = --refs_;
        if (left == 0) delete this;
        return left;
    }

protected:
    ~RefCounted() override = default;

private:
    std::uint32_t refs_ = 0;
};

// The thread's error-information slot (SetErrorInfo / GetErrorInfo).
struct ErrorInfo {
    Guid iid;
    std::u16string source;
    std::u16string description;
};
void SetErrorInfo(std::optional<ErrorInfo> info);
// Takes the slot's content and leaves it empty.
std::optional<ErrorInfo> GetErrorInfo();

std::u16string Utf8ToUtf16(std::string_view text);
std::string Utf16ToUtf8(std::u16string_view text);

// The key of the class registrations: HKLM "Software\Classes" stands for HKEY_CLASSES_ROOT.
inline constexpr const char* kClassesRoot = "Software\\Classes";

// Creates an object of a class registered in the key store: loads the class's InprocServer32
// module once (it stays loaded), asks its DllGetClassObject for the factory and the factory for
// the interface. REGDB_E_CLASSNOTREG for a class that is not registered, CLASS_E_CLASSNOTAVAILABLE
// for a module that cannot be loaded or has no entry.
HRESULT CoCreateInstance(const Guid& clsid, const Guid& iid, void** object);

// Loads a server module and runs its DllRegisterServer (or DllUnregisterServer).
HRESULT RegisterServer(const std::string& modulePath, bool unregister = false);

// The entry points an in-process server exports with C linkage.
using DllGetClassObjectFn = HRESULT (*)(const Guid* clsid, const Guid* iid, void** object);
using DllRegisterServerFn = HRESULT (*)();

}  // namespace korvia::protocols
