// Standard base64 (RFC 4648 alphabet and padding, no line breaks), as the command envelope uses.
#pragma once

#include <cstddef>
#include <string>

std::string base64_encode(const unsigned char* bytes, unsigned length);
inline std::string base64_encode(const std::string& bytes) {
    return base64_encode(reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<unsigned>(bytes.size()));
}
// Decodes up to the first "=" or the first character outside the alphabet.
std::string base64_decode(const std::string& text);
// The same, and the index of the character it stopped at (the text's size when it read it all).
std::string base64_decode(const std::string& text, std::size_t* stoppedAt);
// False at the first character that is not a letter, digit, "+", "/" or "="; its index goes to badIndex.
bool is_valid_base64_string(const std::string& text, int* badIndex);
