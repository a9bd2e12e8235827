// The two containers of a configuration: a doubly linked list (process
// list, status-delay list, the value lists of SELECT and quality
// operations) and the bit-variable table, which finds named bit variables
// ignoring case.
//
// Nodes, list heads and hash nodes are owned by the configuration being
// loaded (config_arena.h); both containers are filled and emptied only by
// the loading thread.
#pragma once

#include <cstdint>

struct BitVariableItem;

struct LinkedListItem {
    void *data;           // the element; owned by the list only if ListDestroy says so
    LinkedListItem *next; // following node, or nullptr
    LinkedListItem *prev; // preceding node, or nullptr
};

struct LinkedList {
    LinkedListItem *first; // nullptr when empty
    LinkedListItem *last;  // nullptr when empty
    int32_t count;
};

// A new empty list, or nullptr (error trace line) when it cannot be allocated.
LinkedList *ListCreate();

// Appends `data` after the last node. Refuses a missing list or element, and
// a node that cannot be allocated, with an error trace line. 0 on success.
int ListAdd(LinkedList *list, void *data);

// The last node, or nullptr (a missing list is logged).
LinkedListItem *ListLast(LinkedList *list);

// True when the list holds no node; a missing list counts as empty (logged).
bool ListIsEmpty(const LinkedList *list);

// Number of nodes; the list must exist.
int32_t ListCount(const LinkedList *list);

// Releases every node, and each node's data too when `releaseData` is not 0,
// then the list itself. A missing list is logged and nothing is released.
void ListDestroy(LinkedList *list, uint8_t releaseData);

// Bit-variable table.
enum { HASH_TABLE_SIZE = 4095 };

struct HashNode {
    HashNode *next;
    BitVariableItem *item;
};

extern HashNode *hashTable[HASH_TABLE_SIZE];

// Bucket of a name: the sum of ((tolower(c[i]) * 113) ^ (i * 111)) over the
// characters, modulo HASH_TABLE_SIZE.
int BitVariableHash(const char *name);

// The variable whose name equals `name` ignoring case, or nullptr.
BitVariableItem *BitVariableFind(const char *name);

// Puts `item` at the head of its bucket; 0, or 1 when no node could be
// allocated (the item is then not in the table). No duplicate check.
int BitVariableInsert(BitVariableItem *item);

// Empties every bucket; releases each item too when `releaseItems` is not 0.
void BitVariableTableFree(uint8_t releaseItems);
