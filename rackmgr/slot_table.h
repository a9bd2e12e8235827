// The slot table: rackmgr's picture of the rack, one SlotRecord per slot
// with the card-type code and the card data that the supervision keeps
// current. The records are a contract with the rack output clients and
// live in common/card_data.h.
//
// Only rackmgr's one thread touches the table.
#pragma once

#include "common/card_data.h"
#include "common/rack_protocol.h"
#include "rackhw/dpram_types.h"

#include <cstddef>
#include <cstdint>

extern SlotRecord SlotTable[RACK_SLOT_COUNT];

// Bytes of card data a slot with card-type code `dauId` sends in its rack
// output record: 5,952 NFW, 1,044 LDK, 468 RVT, 0 for any other code.
uint32_t RackOutputLength(uint32_t dauId);

// Readiness of a slot's card data, as the requests test it. False for a
// slot above 14 or a slot of another family.
bool RvtValuesReady(int slot); // record_ok, status_ok and record_ok2
bool RvtAllReady(int slot);    // those and output_cfg_ok
bool LdkReady(int slot);       // record_ok, status_ok and output_cfg_ok

// Steps of other modules that a card change runs (RefreshDauIds): the
// output tables forget the slot's headers, the front panel leaves the
// slot, a new NFW card's revision is printed, a new LDK card's frame size
// is asked for.
void ClearSlotOutputHeaders(int slot);
void PanelForgetSlot(uint32_t slot);
void PrintVersion_NFW(int slot);
void InitMaxDataSize_LDK(int slot);
