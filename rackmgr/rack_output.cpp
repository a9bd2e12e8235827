// The rack output requests: what the slot table holds for all 15 slots in
// one reply, and the card-type words read from the cards now. They touch
// no mailbox and answer at once; their slot field is only echoed, never
// used to pick a table entry.
#include "common/trace.h"
#include "rackhw/dpram.h"
#include "rackmgr/rackmgr.h"
#include "rackmgr/slot_table.h"

#include <cstring>

namespace
{
const int32_t RVT_ALL_VALUES_STATUS = 9;

// Writes a record head and its `length` data bytes at `at`; returns the
// bytes written.
template <typename Head>
uint32_t AppendRecord(uint8_t *at, const Head &head, const uint8_t *data, uint32_t length)
{
    memcpy(at, &head, sizeof head);
    memcpy(at + sizeof head, data, length);
    return sizeof head + length;
}

// Writes one block of `size` bytes per slot, slot 0 first: the slot's data
// record where `ready` says so, else `fill` bytes. Returns the bytes written.
uint32_t RecordBlocks(uint8_t *out, uint32_t size, bool (*ready)(int slot),
                      const uint8_t *(*record)(int slot), uint8_t fill)
{
    for (int slot = 0; slot < RACK_SLOT_COUNT; slot++) {
        uint8_t *block = out + slot * size;
        if (ready(slot))
            memcpy(block, record(slot), size);
        else
            memset(block, fill, size);
    }
    return RACK_SLOT_COUNT * size;
}

const uint8_t *RvtRecord(int slot)
{
    return SlotTable[slot].card_data.rvt.data_record;
}

const uint8_t *LdkRecord(int slot)
{
    return SlotTable[slot].card_data.ldk.data_record;
}
} // namespace

// 15 RackOutputRecords, slot 0 first, each with the leading card data of
// its family; at most 15 x (8 + 5,952) bytes, which the reply buffer holds.
void pr_rack_output(const RackRequest *req, RackReply *rep)
{
    TraceDebug("RACKMGR got <rack output request> \n");
    uint32_t at = 0;
    for (int slot = 0; slot < RACK_SLOT_COUNT; slot++) {
        const SlotRecord &rec = SlotTable[slot];
        RackOutputRecord head = {rec.dau_id, RackOutputLength(rec.dau_id)};
        at += AppendRecord(rep->data + at, head, rec.card_data.bytes, head.length);
    }
    SetReply(req, rep, E_RACK_OK, at);
}

// A u32 total, then one DauOutputRecord with the data record for each RVT
// and LDK slot that is fully ready.
void pr_dau_rack_output(const RackRequest *req, RackReply *rep)
{
    TraceDebug("RACKMGR got <DAU rack-output request> \n");
    uint32_t total = 0;
    uint8_t *records = rep->data + sizeof total;
    for (int slot = 0; slot < RACK_SLOT_COUNT; slot++) {
        DauOutputRecord head = {(uint16_t)slot, 0, 0, 0};
        const uint8_t *record = nullptr;
        if (RvtAllReady(slot)) {
            head.cardType = E_CARD_TYPE_RVT;
            head.size = RVT_RECORD_SIZE;
            record = RvtRecord(slot);
        } else if (LdkReady(slot)) {
            head.cardType = E_CARD_TYPE_LDK;
            head.size = LDK_RECORD_SIZE;
            record = LdkRecord(slot);
        } else {
            continue;
        }
        total += AppendRecord(records + total, head, record, head.size);
    }
    memcpy(rep->data, &total, sizeof total);
    SetReply(req, rep, E_RACK_OK, total + sizeof total);
}

// 15 blocks of 212 bytes: a ready LDK slot's data record, else 0xFF bytes.
void pr_ldk_rack_output(const RackRequest *req, RackReply *rep)
{
    TraceDebug("RACKMGR got <LDK rack-output request> \n");
    uint32_t length = RecordBlocks(rep->data, LDK_RECORD_SIZE, LdkReady, LdkRecord, 0xFF);
    SetReply(req, rep, E_RACK_OK, length);
}

// 15 blocks of 176 bytes: the data record of an RVT slot whose values are
// ready, else zeros.
void pr_rvt_all_values(const RackRequest *req, RackReply *rep)
{
    uint32_t length = RecordBlocks(rep->data, RVT_RECORD_SIZE, RvtValuesReady, RvtRecord, 0);
    SetReply(req, rep, RVT_ALL_VALUES_STATUS, length);
}

// The card-type words as the cards show them now, not the slot table's.
void pr_dau_ids(const RackRequest *req, RackReply *rep)
{
    DauIdTable table;
    DPR_ReadDauIds(&table);
    memcpy(rep->data, &table, sizeof table);
    SetReply(req, rep, E_RACK_OK, sizeof table);
}
