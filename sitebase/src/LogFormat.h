// The pieces of a log line and of a category's file and mutex, apart from the writing.
#pragma once

#include <string>

namespace korvia::sitebase::detail {

struct LogCategoryInfo {
    const char* suffix;  // "" for a category without a file suffix
    const char* mutexName;
};

LogCategoryInfo CategoryInfo(int category);

// "(%4u) MM-DD hh:mm:ss.cc text" (the hundredths are the milliseconds cut, not rounded).
std::string FormatLogLine(unsigned pid, int month, int day, int hour, int minute, int second, int millisecond,
                          const std::string& text);

// The file size past which the file is begun again.
inline constexpr long kLogFileLimit = 0x100000;

}  // namespace korvia::sitebase::detail
