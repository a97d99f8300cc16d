// The compiled-in service, item and dictionary tables, generated at build time from the toolkit's
// services profile and dictionary file (tables/gen_object_tables.py).
#pragma once

#include <cstddef>
#include <cstdint>

#include "dicora/dicora.h"

namespace korvia::objects::tables {

// Parallel arrays of `count` elements, in the layout of the configuration record.
struct ServiceTable {
    int32_t count;
    const char** names;
    const char** uids;
    int32_t* commands;
    int32_t* numbers;
    int32_t* types;
    int32_t* includedCounts;
    int32_t** included;
};

struct ItemTable {
    int32_t count;
    const char** names;
    int32_t* numbers;
};

extern const ServiceTable kServices;
extern const ItemTable kItems;
// Entries in chain order (tag modulo DK_DICT_CHAINS, ascending); their links are set at start-up.
extern DK_Dict_Entry* const kDictionary;
extern const std::size_t kDictionarySize;

}  // namespace korvia::objects::tables
