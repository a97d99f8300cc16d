/*
 * Looks up message texts in a resource module chosen once, at the first call, and reads unsigned
 * decimal numbers strictly.
 */
#include "EngineText.h"

#include <charconv>

#include "korvia/protocols/LocaleKit.h"

namespace korvia::protocols::engine {

std::string EngineText(unsigned id) {
    static const ResourceModule module = ResourceModule::Choose("ProtocolMatcher", platform::kFallbackLanguage);
    return module.Text(id);
}

bool ReadNumber(const std::string& text, unsigned long long& value) {
    size_t b = text.find_first_not_of(' '), e = text.find_last_not_of(' ');
    if (b == std::string::npos) return false;
    auto [end, ec] = std::from_chars(text.data() + b, text.data() + e + 1, value);
    // The digits must reach the last non-blank: " 12 " gives 12, while "12a" is refused, as is an
    // overflow.
    return ec == std::errc() && end == text.data() + e + 1;
}

}  // namespace korvia::protocols::engine
