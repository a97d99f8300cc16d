// Result codes of the COM-style interfaces of the hanging-protocol components, and the error
// thrown where a failed XML or COM call carries only such a code.
#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace korvia::protocols {

using HRESULT = std::int32_t;

inline constexpr HRESULT Code(std::uint32_t value) { return static_cast<HRESULT>(value); }

inline constexpr HRESULT S_OK = 0;
inline constexpr HRESULT S_FALSE = 1;
inline constexpr HRESULT E_NOTIMPL = Code(0x80004001u);
inline constexpr HRESULT E_NOINTERFACE = Code(0x80004002u);
inline constexpr HRESULT E_POINTER = Code(0x80004003u);
inline constexpr HRESULT E_FAIL = Code(0x80004005u);
inline constexpr HRESULT E_OUTOFMEMORY = Code(0x8007000Eu);
inline constexpr HRESULT E_INVALIDARG = Code(0x80070057u);
inline constexpr HRESULT CLASS_E_NOAGGREGATION = Code(0x80040110u);
inline constexpr HRESULT CLASS_E_CLASSNOTAVAILABLE = Code(0x80040111u);
inline constexpr HRESULT REGDB_E_CLASSNOTREG = Code(0x80040154u);
inline constexpr HRESULT DISP_E_TYPEMISMATCH = Code(0x80020005u);
inline constexpr HRESULT DISP_E_OVERFLOW = Code(0x8002000Au);
inline constexpr HRESULT DISP_E_EXCEPTION = Code(0x80020009u);
// A server that cannot be reached (the HRESULT form of a connection failure).
inline constexpr HRESULT E_CANNOT_CONNECT = Code(0x80072EFDu);

inline constexpr bool Failed(HRESULT hr) { return hr < 0; }
inline constexpr bool Succeeded(HRESULT hr) { return hr >= 0; }

// A failed XML or COM call: its code and, where known, a description.
class ComError : public std::runtime_error {
public:
    explicit ComError(HRESULT code, const std::string& description = {})
        : std::runtime_error(description.empty() ? "COM error" : description), code_(code),
          description_(description) {}
    HRESULT Error() const { return code_; }
    const std::string& Description() const { return description_; }

private:
    HRESULT code_;
    std::string description_;
};

}  // namespace korvia::protocols
