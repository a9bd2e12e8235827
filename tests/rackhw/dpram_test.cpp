// The raw DPRAM functions, the card-type scan and the record rings of the
// RVT and LDK cards, through the bridge model on a private bus image.
#include "common/trace.h"
#include "rackhw/dpram.h"
#include "tests/rackhw/rack_image_fixture.h"

#include <cstring>
#include <string>

namespace
{

using DpramTest = RackImageTest;

// The address counts in bytes and the count in 16-bit words: three words from 0x200 fill 0x200,
// 0x202 and 0x204, so 0x206 must still read 0. The result is 1 on success and 0 when the slot
// holds no card.
TEST_F(DpramTest, FillWritesEveryWordAndCountsFailures)
{
    card(2, 510);
    EXPECT_EQ(DPR_Fill(2, 0x200, 3, 0xBEEF), 1);
    EXPECT_EQ(peek(2, 0x200), 0xBEEF);
    EXPECT_EQ(peek(2, 0x204), 0xBEEF);
    EXPECT_EQ(peek(2, 0x206), 0);
    EXPECT_EQ(DPR_Fill(2, 0x300, 0, 0x1111), 1); // count 0: nothing written, success
    EXPECT_EQ(peek(2, 0x300), 0);
    EXPECT_EQ(DPR_Fill(4, 0x200, 2, 0x1111), 0); // empty slot
    EXPECT_EQ(peek(4, 0x200), 0);
}

TEST_F(DpramTest, ReadAndWriteWordsLeaveBufferAloneOnEmptySlot)
{
    card(1, 550);
    const uint16_t words[3] = {0x0102, 0xA0B0, 0xFFFE};
    EXPECT_EQ(DPR_WriteWords(1, 0x40, 3, words), 1);
    uint16_t back[3] = {};
    EXPECT_EQ(DPR_ReadWords(1, 0x40, 3, back), 1);
    EXPECT_EQ(memcmp(back, words, sizeof words), 0);
    // The pattern makes a stray write visible: a read from the empty slot 9 has to report 0 and
    // leave the caller's words as they were.
    uint16_t untouched[2] = {0x5555, 0x5555};
    EXPECT_EQ(DPR_ReadWords(9, 0x40, 2, untouched), 0);
    EXPECT_EQ(untouched[0], 0x5555);
    EXPECT_EQ(DPR_WriteWords(9, 0x40, 3, words), 0);
}

TEST_F(DpramTest, DauIdsShowEmptySlotsAs0xFFFF)
{
    // The table is left uninitialised on purpose of the check: with no card in the rack the scan
    // returns 0, yet it must still have written 0xFFFF to each entry.
    DauIdTable table;
    EXPECT_EQ(DPR_ReadDauIds(&table), 0);
    for (uint16_t id : table.cardType)
        EXPECT_EQ(id, 0xFFFF);
    card(0, 510);
    card(7, 530);
    card(14, 1234); // an unknown family is reported as it stands
    DPR_ReadDauIds(&table);
    EXPECT_EQ(table.cardType[0], 510);
    EXPECT_EQ(table.cardType[7], 530);
    EXPECT_EQ(table.cardType[14], 1234);
    EXPECT_EQ(table.cardType[1], 0xFFFF);
}

TEST_F(DpramTest, MessageWordCountsAreSigned)
{
    // Lengths are in bytes and round up to whole units, with a minimum of one: 5 bytes need 3
    // words or 2 longs, and length 0 still gives 1 of either.
    const struct {
        int32_t length, words, longs;
    } cases[] = {{0, 1, 1}, {1, 1, 1}, {2, 1, 1},       {3, 2, 1},
                 {4, 2, 1}, {5, 3, 2}, {1300, 650, 325}};
    for (const auto &c : cases) {
        EXPECT_EQ(DPR_MessageWords(c.length), c.words) << c.length;
        EXPECT_EQ(DPR_FrameLongs(c.length), c.longs) << c.length;
    }
}

// ---- RVT ring -----------------------------------------------------------------

class RvtRingTest : public RackImageTest
{
  protected:
    static const int SLOT = 3;
    void SetUp() override
    {
        RackImageTest::SetUp();
        // The cache is global and outlives a test. A geometry of 4 places and 176 bytes left by an
        // earlier test would let the uncached read in CachedGeometryDecides succeed.
        memset(RvtRingGeometry, 0, sizeof RvtRingGeometry); // as at program start
    }
    // A ring of `length` places, each record's first word its place number.
    void ring(uint16_t length, uint16_t size, uint16_t readIndex, uint16_t writeIndex)
    {
        card(SLOT, 510);
        poke(SLOT, DPRAM_RVT_RING_LENGTH, length);
        poke(SLOT, DPRAM_RVT_RECORD_SIZE, size);
        poke(SLOT, DPRAM_RVT_READ_INDEX, readIndex);
        poke(SLOT, DPRAM_RVT_WRITE_INDEX, writeIndex);
        // At most 8 places are filled, and they lie RVT_RECORD_SIZE apart whatever `size` says, so
        // a wrong size changes the card's description of the ring but not its records.
        for (uint16_t i = 0; i < length && i < 8; i++) {
            poke(SLOT, DPRAM_RVT_RECORDS + i * RVT_RECORD_SIZE, 0x100 + i);
            // Byte 174 is the last word of a 176-byte record and arrives as record[87], which
            // shows that the record was copied to its end.
            poke(SLOT, DPRAM_RVT_RECORDS + i * RVT_RECORD_SIZE + 174, 0x200 + i);
        }
    }
    uint16_t record[RVT_RECORD_WORDS];
};

// From read index 2 with write index 1, the reader takes places 2, 3 and 0. The read index then
// equals the write index, which means empty.
TEST_F(RvtRingTest, TakesRecordsInOrderAndWraps)
{
    ring(4, 176, 2, 1);
    EXPECT_EQ(CacheRingGeometry_RVT(SLOT), 1);
    EXPECT_EQ(RvtRingGeometry[SLOT].ring_length, 4);
    EXPECT_EQ(RvtRingGeometry[SLOT].record_size, 176);
    const uint16_t expected[] = {0x102, 0x103, 0x100};
    for (uint16_t first : expected) {
        ASSERT_EQ(ReadDataRecord_RVT(SLOT, record, 0), 1);
        EXPECT_EQ(record[0], first);
        EXPECT_EQ(record[87], first + 0x100);
    }
    EXPECT_EQ(peek(SLOT, DPRAM_RVT_READ_INDEX), 1);
    EXPECT_EQ(ReadDataRecord_RVT(SLOT, record, 0), 0); // caught up: empty
}

// The write index names the place to be filled next, so the newest record lies one before it. With
// write index 0 that wraps to place 3 of 4, and the older records in places 1 and 2 are skipped.
TEST_F(RvtRingTest, NewestWithWriteIndexZeroTakesLastPlace)
{
    ring(4, 176, 1, 0);
    CacheRingGeometry_RVT(SLOT);
    ASSERT_EQ(ReadDataRecord_RVT(SLOT, record, 1), 1);
    EXPECT_EQ(record[0], 0x103);
    EXPECT_EQ(peek(SLOT, DPRAM_RVT_READ_INDEX), 0); // the ring is left empty
    EXPECT_EQ(ReadDataRecord_RVT(SLOT, record, 1), 0);
}

TEST_F(RvtRingTest, CachedGeometryDecides)
{
    ring(4, 176, 0, 2);
    EXPECT_EQ(ReadDataRecord_RVT(SLOT, record, 0), 0); // never cached: size 0
    ring(4, 170, 0, 2);
    CacheRingGeometry_RVT(SLOT);
    EXPECT_EQ(ReadDataRecord_RVT(SLOT, record, 0), 0);
    poke(SLOT, DPRAM_RVT_RECORD_SIZE, 176); // the card fixes it, the cache does not know
    EXPECT_EQ(ReadDataRecord_RVT(SLOT, record, 0), 0);
    // Two records were waiting all along; a refused read must not consume them by moving the read
    // index.
    EXPECT_EQ(peek(SLOT, DPRAM_RVT_READ_INDEX), 0);
    pull(SLOT);
    EXPECT_EQ(ReadDataRecord_RVT(SLOT, record, 0), 0);
}

// Indices the card shows out of its ring: never used as a place, never
// written back, the ring counts as empty.
TEST_F(RvtRingTest, IndicesOutsideTheRingReadAsEmpty)
{
    // In a ring of 4 places, index 4 is the first one outside. The pair 9/9 would look empty by
    // equality alone, while 4/0 has a good write index and is refused for its read index.
    const struct {
        uint16_t readIndex, writeIndex;
        int newest;
    } cases[] = {{4, 1, 0}, {0xFFFF, 1, 0}, {1, 4, 0}, {1, 0xFFFF, 1}, {9, 9, 0}, {4, 0, 1}};
    for (const auto &c : cases) {
        ring(4, 176, c.readIndex, c.writeIndex);
        CacheRingGeometry_RVT(SLOT);
        memset(record, 0x5A, sizeof record);
        EXPECT_EQ(ReadDataRecord_RVT(SLOT, record, c.newest), 0)
            << c.readIndex << "/" << c.writeIndex;
        EXPECT_EQ(record[0], 0x5A5A);
        EXPECT_EQ(peek(SLOT, DPRAM_RVT_READ_INDEX), c.readIndex);
    }
    ring(0, 176, 0, 1); // a ring without places has no record either
    CacheRingGeometry_RVT(SLOT);
    EXPECT_EQ(ReadDataRecord_RVT(SLOT, record, 1), 0);
    EXPECT_EQ(peek(SLOT, DPRAM_RVT_READ_INDEX), 0);
}

// The ring must fit below the mailbox data area at 0x1000: 21 places of 176
// bytes from 0x108. A longer one is not cached, with a line, and the slot
// reads no record, not even one the card shows at a place that fits.
TEST_F(RvtRingTest, ARingLongerThanTheCardsMemoryIsNotCached)
{
    EXPECT_EQ(RVT_RING_PLACES_MAX, 21u);
    const struct {
        uint16_t length;
        bool cached;
    } cases[] = {{21, true}, {22, false}, {512, false}, {0xFFFF, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        ring(c.length, 176, 1, 0); // newest: the last place, length - 1
        poke(SLOT, DPRAM_RVT_RECORDS + 20 * RVT_RECORD_SIZE, 0x120);
        testing::internal::CaptureStdout();
        TraceSetVerbose(1);
        EXPECT_EQ(CacheRingGeometry_RVT(SLOT), 1);
        std::string out = testing::internal::GetCapturedStdout();
        TraceSetVerbose(0);
        bool traced =
            out.find("RVTDRV: slot# 3 ring of " + std::to_string(c.length) +
                     " places does not fit the card's memory (at most 21): no records read\n") !=
            std::string::npos;
        EXPECT_EQ(traced, !c.cached) << out;
        EXPECT_EQ(RvtRingGeometry[SLOT].ring_length, c.cached ? c.length : 0);
        EXPECT_EQ(RvtRingGeometry[SLOT].record_size, c.cached ? 176 : 0);
        memset(record, 0x5A, sizeof record);
        EXPECT_EQ(ReadDataRecord_RVT(SLOT, record, 1), c.cached ? 1 : 0);
        EXPECT_EQ(record[0], c.cached ? 0x120 : 0x5A5A);
        poke(SLOT, DPRAM_RVT_WRITE_INDEX, 2); // a place that fits any ring
        EXPECT_EQ(ReadDataRecord_RVT(SLOT, record, 1), c.cached ? 1 : 0);
        EXPECT_EQ(peek(SLOT, DPRAM_RVT_READ_INDEX), c.cached ? 2 : 1);
    }
}

// ---- LDK ring -----------------------------------------------------------------

class LdkRingTest : public RackImageTest
{
  protected:
    static const int SLOT = 5;
    void SetUp() override
    {
        RackImageTest::SetUp();
        memset(LdkRingGeometry, 0, sizeof LdkRingGeometry);
    }
    // The LDK ring keeps its geometry and indices as 32-bit longs, so they are set with poke32.
    void ring(uint32_t length, uint32_t size, uint32_t readIndex, uint32_t writeIndex)
    {
        card(SLOT, 550);
        poke32(SLOT, DPRAM_LDK_RING_LENGTH, length);
        poke32(SLOT, DPRAM_LDK_RECORD_SIZE, size);
        poke32(SLOT, DPRAM_LDK_READ_INDEX, readIndex);
        poke32(SLOT, DPRAM_LDK_WRITE_INDEX, writeIndex);
        for (uint32_t i = 0; i < length && i < 8; i++) {
            poke32(SLOT, DPRAM_LDK_RECORDS + i * LDK_RECORD_SIZE, 0x10000 + i);
            // Byte 208 is the last long of a 212-byte record, read back as record[52].
            poke32(SLOT, DPRAM_LDK_RECORDS + i * LDK_RECORD_SIZE + 208, 0x20000 + i);
        }
    }
    uint32_t record[LDK_RECORD_LONGS];
};

TEST_F(LdkRingTest, TakesRecordsAndWritesIndexAsLong)
{
    ring(3, 212, 1, 0);
    EXPECT_EQ(CacheRingGeometry_LDK(SLOT), 1);
    EXPECT_EQ(LdkRingGeometry[SLOT].ring_length, 3u);
    ASSERT_EQ(ReadDataRecord_LDK(SLOT, record, 0), 1);
    EXPECT_EQ(record[0], 0x10001u);
    EXPECT_EQ(record[52], 0x20001u);
    ASSERT_EQ(ReadDataRecord_LDK(SLOT, record, 0), 1);
    EXPECT_EQ(record[0], 0x10002u);
    EXPECT_EQ(peek32(SLOT, DPRAM_LDK_READ_INDEX), 0u);
    // ReadRingRecord_LDK tells an empty ring (1) from a failure (-1); ReadDataRecord_LDK returns 0
    // for both.
    EXPECT_EQ(ReadRingRecord_LDK(SLOT, record, 0), 1); // empty
}

TEST_F(LdkRingTest, NewestWithWriteIndexZeroTakesLastPlace)
{
    ring(3, 212, 1, 0);
    CacheRingGeometry_LDK(SLOT);
    ASSERT_EQ(ReadDataRecord_LDK(SLOT, record, 1), 1);
    EXPECT_EQ(record[0], 0x10002u);
    EXPECT_EQ(peek32(SLOT, DPRAM_LDK_READ_INDEX), 0u);
}

// The length on the card is compared with the cached one, so a ring grown from 3 to 4 places is
// refused although records wait. Caching again makes the same record readable, since the read
// index stayed at 0.
TEST_F(LdkRingTest, ChangedRingYieldsNothingUntilCachedAgain)
{
    ring(3, 212, 0, 2);
    CacheRingGeometry_LDK(SLOT);
    poke32(SLOT, DPRAM_LDK_RING_LENGTH, 4);
    EXPECT_EQ(ReadDataRecord_LDK(SLOT, record, 0), 0);
    EXPECT_EQ(peek32(SLOT, DPRAM_LDK_READ_INDEX), 0u);
    CacheRingGeometry_LDK(SLOT);
    EXPECT_EQ(ReadDataRecord_LDK(SLOT, record, 0), 1);
    ring(3, 200, 0, 2); // wrong record size, cached as it is: a failure below
    CacheRingGeometry_LDK(SLOT);
    EXPECT_EQ(ReadRingRecord_LDK(SLOT, record, 0), -1);
    EXPECT_EQ(ReadDataRecord_LDK(SLOT, record, 0), 0);
    pull(SLOT);
    EXPECT_EQ(CacheRingGeometry_LDK(SLOT), 0);
    EXPECT_EQ(LdkRingGeometry[SLOT].record_size, 200u); // a failed read keeps the cache
}

TEST_F(LdkRingTest, IndicesOutsideTheRingReadAsEmpty)
{
    // 0x80000000 is negative as a signed number and would pass a signed check against 3, so the
    // indices have to be compared unsigned.
    const struct {
        uint32_t readIndex, writeIndex;
        int newest;
    } cases[] = {{3, 1, 0}, {0x80000000u, 1, 0}, {1, 3, 0}, {0, 0xFFFFFFFFu, 1}, {3, 0, 1}};
    for (const auto &c : cases) {
        ring(3, 212, c.readIndex, c.writeIndex);
        CacheRingGeometry_LDK(SLOT);
        memset(record, 0x5A, sizeof record);
        // A bad index counts as an empty ring (1), not as a failure (-1), with the buffer and the
        // card's read index left alone.
        EXPECT_EQ(ReadRingRecord_LDK(SLOT, record, c.newest), 1)
            << c.readIndex << "/" << c.writeIndex;
        EXPECT_EQ(ReadDataRecord_LDK(SLOT, record, c.newest), 0);
        EXPECT_EQ(record[0], 0x5A5A5A5Au);
        EXPECT_EQ(peek32(SLOT, DPRAM_LDK_READ_INDEX), c.readIndex);
    }
}

// The ring must fit below the mailbox words at 0x1FFC: 19 places of 212
// bytes from 0x1010. A longer one is not cached, with a line; the live
// header then never matches the cache and the slot reads no record.
TEST_F(LdkRingTest, ARingLongerThanTheCardsMemoryIsNotCached)
{
    EXPECT_EQ(LDK_RING_PLACES_MAX, 19u);
    const struct {
        uint32_t length;
        bool cached;
    } cases[] = {{19, true}, {20, false}, {512, false}, {0x80000000u, false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.length);
        ring(c.length, 212, 1, 0);
        poke32(SLOT, DPRAM_LDK_RECORDS + 18 * LDK_RECORD_SIZE, 0x10012);
        testing::internal::CaptureStdout();
        TraceSetVerbose(1);
        EXPECT_EQ(CacheRingGeometry_LDK(SLOT), 1);
        std::string out = testing::internal::GetCapturedStdout();
        TraceSetVerbose(0);
        bool traced =
            out.find("LDKDRV: slot# 5 ring of " + std::to_string(c.length) +
                     " places does not fit the card's memory (at most 19): no records read\n") !=
            std::string::npos;
        EXPECT_EQ(traced, !c.cached) << out;
        EXPECT_EQ(LdkRingGeometry[SLOT].ring_length, c.cached ? c.length : 0u);
        EXPECT_EQ(LdkRingGeometry[SLOT].record_size, c.cached ? 212u : 0u);
        memset(record, 0x5A, sizeof record);
        EXPECT_EQ(ReadDataRecord_LDK(SLOT, record, 1), c.cached ? 1 : 0);
        EXPECT_EQ(record[0], c.cached ? 0x10012u : 0x5A5A5A5Au);
        poke32(SLOT, DPRAM_LDK_WRITE_INDEX, 2); // a place that fits any ring
        EXPECT_EQ(ReadDataRecord_LDK(SLOT, record, 1), c.cached ? 1 : 0);
        EXPECT_EQ(peek32(SLOT, DPRAM_LDK_READ_INDEX), c.cached ? 2u : 1u);
    }
}

// Slot 14 still takes a card in the scan test, so 15 is the first number past the rack. The slot
// also indexes the geometry caches, so -1 and 200 must be turned away before any lookup.
TEST_F(DpramTest, RingFunctionsIgnoreSlotsOutsideTheRack)
{
    uint16_t rvt[RVT_RECORD_WORDS];
    uint32_t ldk[LDK_RECORD_LONGS];
    EXPECT_EQ(CacheRingGeometry_RVT(15), 0);
    EXPECT_EQ(CacheRingGeometry_LDK(-1), 0);
    EXPECT_EQ(ReadDataRecord_RVT(15, rvt, 0), 0);
    EXPECT_EQ(ReadDataRecord_LDK(200, ldk, 0), 0);
}

} // namespace
