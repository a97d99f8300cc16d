#pragma once
// Powers modulo a fixed odd modulus of up to 1024 bits, for the two halves of the own key's
// private operation. Where the processor multiplies 52-bit limbs in its vector unit, the power
// runs there in constant time; elsewhere the library's Montgomery exponentiation does it.
#include <cryptopp/integer.h>

#include <memory>
#include <utility>

namespace korvia::relay {

class ModExp52 {
public:
    explicit ModExp52(const CryptoPP::Integer& modulus);  // odd and positive
    ~ModExp52();
    ModExp52(const ModExp52&) = delete;
    ModExp52& operator=(const ModExp52&) = delete;

    const CryptoPP::Integer& Modulus() const { return m_; }
    // True when powers of this modulus take the vector path on this machine.
    bool Fast() const { return fast_ != nullptr; }

    // {x0^e0 mod a, x1^e1 mod b}, bases of any size and exponents below 2^1024. The two run in
    // lockstep so each hides the other's latency. portable takes the library's path (for tests).
    static std::pair<CryptoPP::Integer, CryptoPP::Integer> PowerPair(const ModExp52& a, const CryptoPP::Integer& x0,
                                                                     const CryptoPP::Integer& e0, const ModExp52& b,
                                                                     const CryptoPP::Integer& x1,
                                                                     const CryptoPP::Integer& e1,
                                                                     bool portable = false);

    struct Fast52;  // the vector path's constants
    struct Portable;

private:
    CryptoPP::Integer m_;
    std::unique_ptr<Portable> portable_;
    std::unique_ptr<Fast52> fast_;
};

}  // namespace korvia::relay
