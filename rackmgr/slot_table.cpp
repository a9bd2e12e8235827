// The slot table and the card-type refresh that resets a slot whenever the
// card in it changes.
#include "rackmgr/slot_table.h"

#include "common/trace.h"
#include "rackhw/dpram.h"
#include "rackhw/vme.h"
#include "rackmgr/rackmgr.h"

#include <cstring>

SlotRecord SlotTable[RACK_SLOT_COUNT];

static bool InRack(int slot)
{
    return slot >= 0 && slot < RACK_SLOT_COUNT;
}

int SlotCardType(int slot)
{
    return InRack(slot) ? (int)SlotTable[slot].dau_id : 0;
}

uint32_t RackOutputLength(uint32_t dauId)
{
    switch (dauId) {
    case E_CARD_TYPE_NFW:
        return NFW_RACK_OUTPUT_SIZE;
    case E_CARD_TYPE_LDK:
        return LDK_RACK_OUTPUT_SIZE;
    case E_CARD_TYPE_RVT:
        return RVT_RACK_OUTPUT_SIZE;
    default:
        return 0;
    }
}

bool RvtValuesReady(int slot)
{
    if (SlotCardType(slot) != E_CARD_TYPE_RVT)
        return false;
    const RvtCardData &d = SlotTable[slot].card_data.rvt;
    return d.record_ok && d.status_ok && d.record_ok2;
}

bool RvtAllReady(int slot)
{
    return RvtValuesReady(slot) && SlotTable[slot].card_data.rvt.output_cfg_ok;
}

bool LdkReady(int slot)
{
    if (SlotCardType(slot) != E_CARD_TYPE_LDK)
        return false;
    const LdkCardData &d = SlotTable[slot].card_data.ldk;
    return d.record_ok && d.status_ok && d.output_cfg_ok;
}

// A new card (or none) in the slot: everything known about the slot is
// dropped, and the new card's family gets its start-up steps. The slot's
// configuration file is left alone.
static void SlotCardChanged(int slot, uint16_t id)
{
    TraceDebug("\nRACKMGR: Dau id of slot %d changed to %d\n", slot, id);
    SlotRecord &rec = SlotTable[slot];
    rec.dau_id = id;
    memset(&rec.card_data, 0, sizeof rec.card_data);
    ClearSlotOutputHeaders(slot);
    PanelForgetSlot((uint32_t)slot);
    switch (id) {
    case E_CARD_TYPE_NFW:
        rec.card_data.nfw.cfg_state = E_NFW_CFG_WAIT;
        rec.card_data.nfw.first_1c_pending = 1;
        PrintVersion_NFW(slot);
        break;
    case E_CARD_TYPE_LDK:
        InitMaxDataSize_LDK(slot);
        CacheRingGeometry_LDK(slot);
        break;
    case E_CARD_TYPE_RVT:
        CacheRingGeometry_RVT(slot);
        break;
    default:
        break;
    }
}

// First step of every tick: word 0 of each slot's DPRAM against the table.
// A slot that does not answer reads as 0 (the probe skips the read), so a
// pulled card shows as a change to 0. Frozen while debug mode holds the
// table.
void RefreshDauIds(void)
{
    if (DebugMode)
        return;
    for (int slot = 0; slot < RACK_SLOT_COUNT; slot++) {
        uint16_t id = 0;
        Read_VME16(slot, DPRAM_DAU_ID, 1, &id);
        if (id != SlotTable[slot].dau_id)
            SlotCardChanged(slot, id);
    }
}
