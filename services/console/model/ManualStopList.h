// The list of programs the user stopped by hand: display names joined by ",", "None" or empty
// when there are none. The process table reads the same value to leave those programs down.
#pragma once

#include <string>

namespace korvia::console {

inline constexpr const char* kManualStopValue = "Manually Stopped Process";
inline constexpr size_t kDisplayNameLimit = 64;

// Whether `name` equals one of the comma-separated entries, the last one included.
bool InManualStopList(const std::string& list, const std::string& name);
// A name not yet listed goes first; "None" counts as the empty list.
std::string AddToManualStopList(const std::string& list, const std::string& name);
// Deletes the first matching entry and the comma after it, when one follows; an empty result is
// "None". The list may end with a comma afterwards, as other programs have always written it.
std::string RemoveFromManualStopList(const std::string& list, const std::string& name);

// The same on the stored value (names cut to 64 characters), which is rewritten whole.
void UpdateManualStopList(const std::string& name, bool add);
bool IsManuallyStopped(const std::string& name);

}  // namespace korvia::console
