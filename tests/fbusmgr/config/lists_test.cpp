// The linked list and the bit-variable table.
#include "config_fixture.h"

#include <vector>

using ListsTest = ConfigFixture;

// The list keeps the caller's pointers rather than copies, so the last item's data must be the
// address of c itself.
TEST_F(ListsTest, ElementsComeBackInAppendOrder)
{
    LinkedList *list = ListCreate();
    ASSERT_NE(list, nullptr);
    EXPECT_TRUE(ListIsEmpty(list));
    EXPECT_EQ(ListCount(list), 0);
    int a = 1, b = 2, c = 3;
    EXPECT_EQ(ListAdd(list, &a), 0);
    EXPECT_EQ(ListAdd(list, &b), 0);
    EXPECT_EQ(ListAdd(list, &c), 0);
    std::vector<int> seen;
    // Following next until null proves both the order and that the last node ends the chain.
    for (LinkedListItem *n = list->first; n; n = n->next)
        seen.push_back(*static_cast<int *>(n->data));
    EXPECT_EQ(seen, (std::vector<int>{1, 2, 3}));
    EXPECT_EQ(ListLast(list)->data, &c);
    // The back links are checked separately, because the forward walk would not notice a wrong
    // prev.
    EXPECT_EQ(list->last->prev->data, &b);
    EXPECT_EQ(list->first->prev, nullptr);
    EXPECT_EQ(ListCount(list), 3);
    // With 0 the data are left alone, which matters here because they are locals on the stack.
    ListDestroy(list, 0);
}

TEST_F(ListsTest, MissingListOrElementIsRefusedAndLeavesTheListAlone)
{
    LinkedList *list = ListCreate();
    int a = 1;
    ListAdd(list, &a);
    // A refused add returns non-zero and must not link a node, so the count stays 1 and first
    // still equals last.
    EXPECT_NE(ListAdd(list, nullptr), 0);
    EXPECT_NE(ListAdd(nullptr, &a), 0);
    EXPECT_EQ(ListCount(list), 1);
    EXPECT_EQ(list->first, list->last);
    EXPECT_TRUE(ListIsEmpty(nullptr));
    EXPECT_EQ(ListLast(nullptr), nullptr);
    ListDestroy(nullptr, 1);
    ListDestroy(list, 0);
    EXPECT_EQ(errors(), "") << "list faults are trace lines, not configuration errors";
}

TEST_F(ListsTest, DestroyReleasesNodesAndOptionallyTheData)
{
    // The arena may already hold blocks at this point, so both halves compare against this count
    // and not against zero.
    size_t before = ConfigArenaCount();
    LinkedList *owning = ListCreate();
    for (int i = 0; i < 3; i++)
        ListAdd(owning, ConfigAlloc(8));
    ListDestroy(owning, 1);
    EXPECT_EQ(ConfigArenaCount(), before);

    void *kept = ConfigAlloc(8);
    LinkedList *referring = ListCreate();
    ListAdd(referring, kept);
    ListDestroy(referring, 0);
    // The one block left over is kept; the nodes and the list itself are gone.
    EXPECT_EQ(ConfigArenaCount(), before + 1);
}

TEST(BitVariableHash, MatchesTheTableLayout)
{
    EXPECT_EQ(BitVariableHash("$a"), 2725);
    EXPECT_EQ(BitVariableHash("$A"), 2725);
    EXPECT_EQ(BitVariableHash("$alarm1"), 800);
    EXPECT_EQ(BitVariableHash("$x_1"), 672);
    // 31 characters, the longest name, stays inside the table.
    int h = BitVariableHash("$zzzzzzzzzzzzzzzzzzzzzzzzzzzzzz");
    // The hash is used directly as an index into hashTable, so a negative result from a long name
    // would be as harmful as one past the end.
    EXPECT_GE(h, 0);
    EXPECT_LT(h, HASH_TABLE_SIZE);
}

TEST_F(ListsTest, NamesAreFoundIgnoringCase)
{
    BitVariableItem *v = BitVariableDefine("$Alarm");
    ASSERT_NE(v, nullptr);
    EXPECT_EQ(BitVariableFind("$ALARM"), v);
    EXPECT_EQ(BitVariableFind("$alarm"), v);
    EXPECT_EQ(BitVariableFind("$alarm2"), nullptr);
}

// Two names of one bucket: both are found, the later one is first in the chain.
TEST_F(ListsTest, NamesSharingABucketAreBothFound)
{
    const char *first = "$a";
    std::string second;
    // The counter encodes two letters, c / 26 and c % 26: 27 gives "$bbq", to which the inner loop
    // adds a fourth letter. The first match fills second, which ends both loops.
    for (int c = 0; c < 26 * 26 && second.empty(); c++) {
        std::string candidate = std::string("$") + char('a' + c / 26) + char('a' + c % 26) + "q";
        for (char extra = 'a'; extra <= 'z' && second.empty(); extra++) {
            std::string name = candidate + extra;
            if (BitVariableHash(name.c_str()) == BitVariableHash(first))
                second = name;
        }
    }
    ASSERT_FALSE(second.empty()) << "no colliding name found";
    // The order of these two definitions matters, since a new node goes to the head of its
    // bucket's chain.
    BitVariableItem *a = BitVariableDefine(first);
    BitVariableItem *b = BitVariableDefine(second.c_str());
    EXPECT_EQ(BitVariableFind(first), a);
    EXPECT_EQ(BitVariableFind(second.c_str()), b);
    int bucket = BitVariableHash(first);
    ASSERT_NE(hashTable[bucket], nullptr);
    EXPECT_EQ(hashTable[bucket]->item, b);
    EXPECT_EQ(hashTable[bucket]->next->item, a);
}

TEST_F(ListsTest, TableFreeEmptiesEveryBucket)
{
    BitVariableDefine("$one");
    BitVariableDefine("$two");
    BitVariableTableFree(1);
    // The whole table is walked, not just the two buckets used, and the lookups below must then
    // miss without following a freed node.
    for (HashNode *bucket : hashTable)
        EXPECT_EQ(bucket, nullptr);
    EXPECT_EQ(BitVariableFind("$one"), nullptr);
    EXPECT_EQ(BitVariableFind("$two"), nullptr);
}
