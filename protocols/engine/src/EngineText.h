// The engine's messages by string id, and the exception that carries one.
#pragma once

#include <string>

#include "korvia/protocols/KorviaException.h"

namespace korvia::protocols::engine {

std::string EngineText(unsigned id);

[[noreturn]] inline void Raise(unsigned id, HRESULT code) { throw KorviaException(EngineText(id), code); }

// A text read as an unsigned number (blanks around it allowed); nullopt when it is none.
bool ReadNumber(const std::string& text, unsigned long long& value);

}  // namespace korvia::protocols::engine
