// The slot table's card-type refresh and the rack output requests, run
// in-process against a private bus image: the refresh reads the cards
// through the bridge model, the handlers answer from the table.
#include "rackhw/dpram.h"
#include "rackmgr/rackmgr.h"
#include "rackmgr/slot_table.h"
#include "tests/rackhw/rack_image_fixture.h"

#include <cstring>
#include <memory>
#include <vector>

namespace
{

// Each test starts with an emptied global SlotTable and DebugMode 0, sets up bus cards or table
// entries, then runs RefreshDauIds or sends a request through ask(). ask() leaves the answer in
// rep, where records() or direct offsets take it apart. Card data filled with a slot-dependent
// byte shows which slot a reply byte came from.
class SlotTableTest : public RackImageTest
{
  protected:
    void SetUp() override
    {
        // SlotTable and DebugMode are globals that outlive a test, so both are reset here;
        // otherwise a card left by an earlier test would look already known to the refresh.
        RackImageTest::SetUp();
        memset(SlotTable, 0, sizeof SlotTable);
        DebugMode = 0;
        req.reset(new RackRequest());
        rep.reset(new RackReply());
    }
    void TearDown() override
    {
        DebugMode = 0;
        RackImageTest::TearDown();
    }
    // Runs one handler for `slot`; the reply's slot must echo it.
    void ask(RackHandler *handler, uint16_t slot = 0)
    {
        // The 0xEE fill wipes the previous answer, so a byte the handler fails to write shows up
        // as 0xEE instead of passing for a zero or an old value.
        memset(rep.get(), 0xEE, sizeof *rep);
        req->h.slot = slot;
        handler(req.get(), rep.get());
        EXPECT_EQ(rep->h.slot, slot);
    }
    // The three value flags are always set; outputCfg alone decides whether the slot also counts
    // for the DAU rack output. The record is filled with 0x30 + slot, so slot 8 yields 0x38.
    void readyRvt(int slot, bool outputCfg)
    {
        SlotTable[slot].dau_id = 510;
        RvtCardData &d = SlotTable[slot].card_data.rvt;
        d.record_ok = d.status_ok = d.record_ok2 = 1;
        d.output_cfg_ok = outputCfg;
        memset(d.data_record, 0x30 + slot, sizeof d.data_record);
    }
    void readyLdk(int slot)
    {
        SlotTable[slot].dau_id = 550;
        LdkCardData &d = SlotTable[slot].card_data.ldk;
        d.record_ok = d.status_ok = d.output_cfg_ok = 1;
        memset(d.data_record, 0x50 + slot, sizeof d.data_record);
    }
    // The rack output reply's records: {cardType, length, data offset}.
    struct Record {
        uint32_t cardType, length, at;
    };
    std::vector<Record> records()
    {
        std::vector<Record> out;
        uint32_t at = 0;
        // Walks from header to header, each 8 bytes plus its data length. The check after the loop
        // requires the walk to end exactly at the reply length, so a wrong length in one record or
        // a truncated tail fails there.
        while (at + 8 <= rep->h.length) {
            RackOutputRecord head;
            memcpy(&head, rep->data + at, sizeof head);
            out.push_back({head.cardType, head.length, at + 8});
            at += 8 + head.length;
        }
        EXPECT_EQ(at, rep->h.length);
        return out;
    }

    std::unique_ptr<RackRequest> req;
    std::unique_ptr<RackReply> rep;
};

TEST_F(SlotTableTest, CardChangeClearsTheSlotAndCachesTheRing)
{
    card(3, 510);
    poke(3, DPRAM_RVT_RING_LENGTH, 6);
    poke(3, DPRAM_RVT_RECORD_SIZE, 176);
    // Filled with garbage first, so that the zeros found after the refresh can only come from its
    // clearing the slot.
    memset(&SlotTable[3].card_data, 0xAB, sizeof(CardData));
    RefreshDauIds();
    EXPECT_EQ(SlotTable[3].dau_id, 510u);
    EXPECT_EQ(SlotCardType(3), 510);
    CardData zero = {};
    EXPECT_EQ(memcmp(&SlotTable[3].card_data, &zero, sizeof zero), 0);
    EXPECT_EQ(RvtRingGeometry[3].ring_length, 6);
    EXPECT_EQ(RvtRingGeometry[3].record_size, 176);

    // The same card on the next tick: what the supervision built stays.
    SlotTable[3].card_data.rvt.record_ok = 1;
    // dau_id already equals the card's 510, so this refresh must not clear the card data; the flag
    // set by hand is the witness.
    RefreshDauIds();
    EXPECT_EQ(SlotTable[3].card_data.rvt.record_ok, 1);

    // Pulled: the slot reads 0 and is cleared again.
    pull(3);
    RefreshDauIds();
    EXPECT_EQ(SlotTable[3].dau_id, 0u);
    EXPECT_EQ(SlotTable[3].card_data.rvt.record_ok, 0);
    for (int slot = 0; slot < RACK_SLOT_COUNT; slot++)
        EXPECT_EQ(SlotTable[slot].dau_id, 0u) << slot;
}

TEST_F(SlotTableTest, NewCardsGetTheirFamilysStartState)
{
    card(1, 530);
    card(2, 550);
    poke32(2, DPRAM_LDK_RING_LENGTH, 9);
    poke32(2, DPRAM_LDK_RECORD_SIZE, 212);
    card(4, 4711); // no supported family: stored and reported as it is
    // Preset to a finished state, so that E_NFW_CFG_WAIT below proves the refresh set it for the
    // new card.
    SlotTable[1].card_data.nfw.cfg_state = E_NFW_CFG_DONE;
    RefreshDauIds();
    EXPECT_EQ(SlotTable[1].card_data.nfw.cfg_state, (uint32_t)E_NFW_CFG_WAIT);
    EXPECT_EQ(SlotTable[1].card_data.nfw.first_1c_pending, 1u);
    EXPECT_EQ(LdkRingGeometry[2].ring_length, 9u);
    EXPECT_EQ(LdkRingGeometry[2].record_size, 212u);
    EXPECT_EQ(SlotCardType(4), 4711);
    // Valid slots are 0 to 14; an index just outside either end answers 0, like an empty slot.
    EXPECT_EQ(SlotCardType(15), 0);
    EXPECT_EQ(SlotCardType(-1), 0);
}

TEST_F(SlotTableTest, DebugModeFreezesTheTable)
{
    card(6, 510);
    DebugMode = 1;
    RefreshDauIds();
    EXPECT_EQ(SlotTable[6].dau_id, 0u);
    DebugMode = 0;
    RefreshDauIds();
    EXPECT_EQ(SlotTable[6].dau_id, 510u);
}

TEST_F(SlotTableTest, RackOutputOfAnEmptyRack)
{
    ask(pr_rack_output);
    EXPECT_EQ(rep->h.status, 0);
    // Empty slots still send their 8-byte header: 15 * 8 = 120.
    EXPECT_EQ(rep->h.length, 120u);
    std::vector<Record> r = records();
    ASSERT_EQ(r.size(), 15u);
    for (const Record &rec : r) {
        EXPECT_EQ(rec.cardType, 0u);
        EXPECT_EQ(rec.length, 0u);
    }
}

TEST_F(SlotTableTest, RackOutputCarriesEachFamilysLeadingCardData)
{
    SlotTable[0].dau_id = 530;
    SlotTable[3].dau_id = 510;
    SlotTable[3].card_data.rvt.record_ok = 0x0201;
    // The RVT part sent covers card data bytes 0 to 467, so this field is the first one left out.
    SlotTable[3].card_data.rvt.last_running[0] = 0x7777; // offset 468: not sent
    SlotTable[5].dau_id = 550;
    SlotTable[5].card_data.ldk.output_cfg_ok = 0x04030201;
    SlotTable[9].dau_id = 505; // WEK: no card data in the reply
    ask(pr_rack_output, 7);
    EXPECT_EQ(rep->h.length, 120u + 5952 + 468 + 1044);
    std::vector<Record> r = records();
    ASSERT_EQ(r.size(), 15u);
    EXPECT_EQ(r[0].length, 5952u);
    EXPECT_EQ(r[3].cardType, 510u);
    EXPECT_EQ(r[3].length, 468u);
    EXPECT_EQ(r[5].length, 1044u);
    EXPECT_EQ(r[9].cardType, 505u);
    EXPECT_EQ(r[9].length, 0u);
    // record_ok (card data 460) lies at offset 468 of the slot's record.
    const uint8_t *slot3 = rep->data + r[3].at - 8;
    EXPECT_EQ(slot3[468], 0x01);
    EXPECT_EQ(slot3[469], 0x02);
    const uint8_t *slot5 = rep->data + r[5].at - 8;
    // The flag fills the last four of the 1044 bytes sent, 1040 to 1043, low byte first.
    EXPECT_EQ(slot5[8 + 1040], 0x01);
    EXPECT_EQ(slot5[8 + 1043], 0x04);
}

TEST_F(SlotTableTest, RackOutputWithNfwInEverySlotIsTheLargestReply)
{
    for (int slot = 0; slot < RACK_SLOT_COUNT; slot++) {
        SlotTable[slot].dau_id = 530;
        memset(SlotTable[slot].card_data.bytes, slot + 1, CARD_DATA_SIZE);
    }
    ask(pr_rack_output);
    // 15 * (8 + 5952) = 89400; with the header this must equal RACK_MAX_REPLY exactly, so a longer
    // NFW part needs a larger limit.
    EXPECT_EQ(rep->h.length, 89400u);
    EXPECT_EQ(RACK_REPLY_HEADER_SIZE + rep->h.length, (uint32_t)RACK_MAX_REPLY);
    std::vector<Record> r = records();
    ASSERT_EQ(r.size(), 15u);
    EXPECT_EQ(rep->data[r[14].at + 5951], 15); // last byte sent; band_mask (5952) is not
}

TEST_F(SlotTableTest, DauRackOutputListsFullyReadyCardsOnly)
{
    readyRvt(3, true);
    readyLdk(5);
    readyRvt(8, false);         // output configuration not read yet
    SlotTable[10].dau_id = 550; // LDK without status
    SlotTable[10].card_data.ldk.record_ok = 1;
    ask(pr_dau_rack_output, 0xFFFF);
    EXPECT_EQ(rep->h.status, 0);
    // A 4-byte total, then 8 + 176 for the RVT and 8 + 212 for the LDK: 4 + 184 + 220 = 408. The
    // total leaves out its own four bytes, hence 404.
    EXPECT_EQ(rep->h.length, 408u);
    uint32_t total;
    memcpy(&total, rep->data, 4);
    EXPECT_EQ(total, 404u);
    DauOutputRecord a, b;
    memcpy(&a, rep->data + 4, 8);
    memcpy(&b, rep->data + 4 + 184, 8);
    EXPECT_EQ(a.slot, 3);
    EXPECT_EQ(a.cardType, 510);
    EXPECT_EQ(a.size, 176);
    EXPECT_EQ(rep->data[4 + 8], 0x33);
    EXPECT_EQ(b.slot, 5);
    EXPECT_EQ(b.cardType, 550);
    EXPECT_EQ(b.size, 212);
    EXPECT_EQ(rep->data[4 + 184 + 8 + 211], 0x55);

    ask(pr_rvt_all_values);
    EXPECT_EQ(rep->h.status, 9);
    // Fixed places of 176 bytes for all 15 slots, so a slot's values start at slot * 176 whether
    // or not other slots are ready.
    EXPECT_EQ(rep->h.length, 2640u);
    EXPECT_EQ(rep->data[8 * 176], 0x38); // values ready although 0xF21 leaves it out
    EXPECT_EQ(rep->data[3 * 176 + 175], 0x33);
    EXPECT_EQ(rep->data[5 * 176], 0); // LDK slot: zeros
}

TEST_F(SlotTableTest, RvtAllValuesNeedsAllThreeValueFlags)
{
    readyRvt(2, true);
    // The record still holds 0x32 bytes and the other two flags stay set, so ignoring this flag
    // would show 0x32 from offset 352 on.
    SlotTable[2].card_data.rvt.record_ok2 = 0;
    ask(pr_rvt_all_values);
    for (uint32_t i = 0; i < rep->h.length; i++)
        ASSERT_EQ(rep->data[i], 0) << i;
}

TEST_F(SlotTableTest, LdkRackOutputIs0xFFWithoutReadyLdk)
{
    readyRvt(3, true);
    ask(pr_ldk_rack_output);
    EXPECT_EQ(rep->h.status, 0);
    // 15 places of 212 bytes. The ready RVT in slot 3 must leave its place at 0xFF too.
    EXPECT_EQ(rep->h.length, 3180u);
    for (uint32_t i = 0; i < 3180; i++)
        ASSERT_EQ(rep->data[i], 0xFF) << i;
    readyLdk(5);
    ask(pr_ldk_rack_output);
    // Slot 5 covers bytes 1060 to 1271; byte 1272 already belongs to slot 6 and stays 0xFF.
    EXPECT_EQ(rep->data[5 * 212], 0x55);
    EXPECT_EQ(rep->data[5 * 212 + 211], 0x55);
    EXPECT_EQ(rep->data[6 * 212], 0xFF);
}

TEST_F(SlotTableTest, DauIdsComeFromTheCardsNotTheTable)
{
    card(2, 510);
    SlotTable[2].dau_id = 0;   // not seen by a tick yet
    SlotTable[4].dau_id = 550; // pulled since the last tick
    ask(pr_dau_ids);
    EXPECT_EQ(rep->h.status, 0);
    ASSERT_EQ(rep->h.length, 30u);
    DauIdTable t;
    memcpy(&t, rep->data, sizeof t);
    EXPECT_EQ(t.cardType[2], 510);
    // The table says 550 but the bus has no card in slot 4, so the reply gives 0xFFFF, its mark
    // for an empty slot.
    EXPECT_EQ(t.cardType[4], 0xFFFF);
    EXPECT_EQ(t.cardType[0], 0xFFFF);
}

// The whole-rack requests never pick a table entry by the request's slot:
// a slot above 14 is only echoed and the answers are those of slot 0.
TEST_F(SlotTableTest, SlotAbove14IsOnlyEchoed)
{
    readyRvt(3, true);
    readyLdk(5);
    static SlotRecord before[RACK_SLOT_COUNT];
    // Compared again at the end to show that no handler changed the table, whatever slot was asked
    // for.
    memcpy(before, SlotTable, sizeof before);
    RackHandler *handlers[] = {pr_rack_output, pr_dau_rack_output, pr_ldk_rack_output,
                               pr_rvt_all_values, pr_dau_ids};
    for (RackHandler *h : handlers) {
        ask(h, 0);
        // Copied out because the next ask() overwrites rep.
        std::vector<uint8_t> expected(rep->data, rep->data + rep->h.length);
        int32_t status = rep->h.status;
        // The first slot past the table, the value with only the top bit set, and the largest
        // 16-bit value.
        for (uint16_t slot : {15, 0x8000, 0xFFFF}) {
            ask(h, slot);
            EXPECT_EQ(rep->h.status, status);
            ASSERT_EQ(rep->h.length, expected.size());
            EXPECT_EQ(memcmp(rep->data, expected.data(), expected.size()), 0);
        }
    }
    EXPECT_EQ(memcmp(before, SlotTable, sizeof before), 0);
}

} // namespace
