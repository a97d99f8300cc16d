// Live-handle check shared by the tagged families: a handle is accepted only while its record is
// registered and carries the family's tag, so a stale or foreign pointer is refused, not read.
#pragma once

#include <cstdint>

namespace korvia::general {

void RegisterHandle(const void* record);
void UnregisterHandle(const void* record);
bool IsRegistered(const void* record);

// The record when `handle` is a live record whose first word is `tag`, else nullptr.
template <class Record>
Record* Checked(const void* handle, std::uint32_t tag) {
    if (!handle || !IsRegistered(handle)) return nullptr;
    auto* record = static_cast<Record*>(const_cast<void*>(handle));
    return record->tag == tag ? record : nullptr;
}

}  // namespace korvia::general
