// The console's start-up password, kept only as a salted PBKDF2-HMAC-SHA-256 verifier:
// "$pbkdf2-sha256$<iterations>$<salt, 32 hex digits>$<digest, 64 hex digits>". Any other
// non-empty stored text is a password an earlier installation kept in clear.
#pragma once

#include <string>
#include <string_view>

namespace korvia::console {

inline constexpr unsigned kPasswordIterations = 600000;

// PBKDF2 with HMAC-SHA-256 over the bytes of `password`, `length` bytes of output.
std::string DerivePbkdf2Sha256(std::string_view password, std::string_view salt, unsigned iterations,
                               size_t length);

// Empty for an empty password, else a verifier with a fresh random salt of 16 bytes.
std::string MakeVerifier(std::string_view password, unsigned iterations = kPasswordIterations);

bool IsVerifier(std::string_view stored);

// A verifier: the digest derived from `entered` with its salt and count equals its own. A value
// in clear: the texts are equal, letter case counting. Never true for an empty stored value.
bool VerifyPassword(std::string_view entered, std::string_view stored);

}  // namespace korvia::console
