/*
 * Maintains the configuration's linked lists and resolves bit-variable names through a chained
 * hash table. Nodes come from ConfigNew and go back through ConfigFree. The global hashTable must
 * therefore be emptied before the arena is released, or its buckets would point to freed blocks.
 */
#include "fbusmgr/config/lists.h"

#include "common/trace.h"
#include "fbusmgr/config/config_arena.h"
#include "fbusmgr/config/register_map.h"

#include <cinttypes>
#include <cstdint>
#include <strings.h>

HashNode *hashTable[HASH_TABLE_SIZE];

LinkedList *ListCreate()
{
    LinkedList *list = ConfigNew<LinkedList>();
    if (!list)
        TraceError("Unable to allocate space for a linked list");
    return list;
}

// Appends in insertion order; every walk goes from first along next.
int ListAdd(LinkedList *list, void *data)
{
    if (!list || !data) {
        TraceError("Invalid parameters in call to ListAdd (0x%08" PRIxPTR ", 0x%08" PRIxPTR ")",
                   reinterpret_cast<uintptr_t>(list), reinterpret_cast<uintptr_t>(data));
        return -1;
    }
    // Allocated before any link changes, so a failure leaves the list as it was.
    LinkedListItem *node = ConfigNew<LinkedListItem>();
    if (!node) {
        TraceError("Unable to allocate space for a linked list item");
        return -1;
    }
    node->data = data;
    node->next = nullptr;
    node->prev = list->last;
    if (list->last)
        list->last->next = node;
    else
        list->first = node;
    list->count++;
    list->last = node;
    return 0;
}

LinkedListItem *ListLast(LinkedList *list)
{
    if (!list) {
        TraceError("Invalid parameters in call to ListLast");
        return nullptr;
    }
    return list->last;
}

bool ListIsEmpty(const LinkedList *list)
{
    if (!list) {
        TraceError("Invalid parameters in call to ListIsEmpty");
        return true;
    }
    return list->count == 0;
}

int32_t ListCount(const LinkedList *list)
{
    return list->count;
}

// With releaseData set, each element must be a ConfigAlloc block that appears only once in the
// list, as it is freed per node.
void ListDestroy(LinkedList *list, uint8_t releaseData)
{
    if (!list) {
        TraceError("Invalid parameter in call to ListDestroy");
        return;
    }
    LinkedListItem *node = list->first;
    while (node) {
        LinkedListItem *next = node->next;
        if (releaseData)
            ConfigFree(node->data);
        ConfigFree(node);
        node = next;
    }
    ConfigFree(list);
}

// Letters are folded with the ASCII rule only, so the bucket of a name never
// depends on the locale; the sum stays far below 2^31 for 31 characters.
int BitVariableHash(const char *name)
{
    int32_t sum = 0;
    for (int32_t i = 0; name[i] != '\0'; i++) {
        int32_t c = static_cast<unsigned char>(name[i]);
        if (c >= 'A' && c <= 'Z')
            c += 'a' - 'A';
        // For "Ab" the terms are 97 * 113 = 10961 and (98 * 113) ^ 111 = 11053; the sum 22014
        // modulo 4095 gives bucket 1539. An empty name gives bucket 0.
        sum += (c * 113) ^ (i * 111);
    }
    return sum % HASH_TABLE_SIZE;
}

BitVariableItem *BitVariableFind(const char *name)
{
    // Different names can share a bucket, so each is compared. New nodes go to the head, so among
    // equal names the latest inserted is found.
    for (HashNode *n = hashTable[BitVariableHash(name)]; n; n = n->next)
        if (strcasecmp(n->item->name, name) == 0)
            return n->item;
    return nullptr;
}

int BitVariableInsert(BitVariableItem *item)
{
    HashNode *node = ConfigNew<HashNode>();
    if (!node)
        return 1;
    int bucket = BitVariableHash(item->name);
    node->item = item;
    node->next = hashTable[bucket];
    hashTable[bucket] = node;
    return 0;
}

void BitVariableTableFree(uint8_t releaseItems)
{
    for (int b = 0; b < HASH_TABLE_SIZE; b++) {
        HashNode *n = hashTable[b];
        while (n) {
            // Read before the node is freed, since its memory is gone afterwards.
            HashNode *next = n->next;
            if (releaseItems)
                ConfigFree(n->item);
            ConfigFree(n);
            n = next;
        }
        hashTable[b] = nullptr;
    }
}
