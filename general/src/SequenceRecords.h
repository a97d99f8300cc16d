// Records of the sequence containers (internal; tests look at capacities through them).
#pragma once

#include <cstdint>

#include "korvia/general/Sequence.h"

struct ArrayLstPair {
    uintptr_t key;
    uintptr_t object;
};

struct ArrayLst {
    std::uint32_t tag;
    std::uint32_t count;
    std::uint32_t capacity;
    std::uint32_t cursor;
    ArrayLstPair* pairs;
};

// tail is declared before head, so a positional initialiser has to give them in that order.
struct Que {
    std::uint32_t tag;
    std::uint32_t capacity;
    std::uint32_t elementSize;
    std::uint32_t count;
    std::uint32_t tail;
    std::uint32_t head;
    unsigned char* storage;
};

struct Stack {
    std::uint32_t tag;
    std::uint32_t capacity;
    std::uint32_t elementSize;
    std::uint32_t count;
    unsigned char* storage;
};

struct PQ {
    std::uint32_t tag;
    PQCompare compare;
    std::uint32_t elementSize;
    std::uint32_t count;
    std::uint32_t capacity;
    unsigned char* storage;
};

struct ListFree {
    ListFree* next;
};

// tag comes last here, while ArrayLst, Que, Stack and PQ begin with theirs, so code must know the
// record type before it can read a tag. freeTop heads a chain that is followed through
// ListFree::next.
struct List {
    ListNode links;
    std::uint32_t nodeSize;
    ListFree* freeTop;
    std::uint32_t tag;
};
