#include "Handles.h"

#include <mutex>
#include <unordered_set>

namespace korvia::general {
namespace {

struct Table {
    std::mutex lock;
    std::unordered_set<const void*> live;
};

Table& table() {
    static Table* t = new Table;  // never destroyed: handles may be checked during process exit
    return *t;
}

}  // namespace

void RegisterHandle(const void* record) {
    std::lock_guard guard(table().lock);
    table().live.insert(record);
}

void UnregisterHandle(const void* record) {
    std::lock_guard guard(table().lock);
    table().live.erase(record);
}

bool IsRegistered(const void* record) {
    std::lock_guard guard(table().lock);
    return table().live.count(record) != 0;
}

}  // namespace korvia::general
