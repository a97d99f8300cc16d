// The in-memory cipher of the login password: a key made at random for this process, so the
// enciphered text means nothing outside it. Empty text stays empty; failures give empty text.
#pragma once

#include <string>

namespace korvia::viewer::login {

std::string EncipherForSession(const std::string& plain);   // hex text
std::string DecipherForSession(const std::string& hex);

}  // namespace korvia::viewer::login
