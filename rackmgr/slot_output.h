// The slot output tables of the rack manager (the records are in
// rackmgr/output_tables.h): the output descriptions, built once per output
// configuration from each card family's configuration; the output values,
// converted from the slot table about every 600 ms; SlotValid, the slots
// whose values are current; and SlotSummary, each slot's alarm state. The
// front panel's slot browser reads all four.
//
// The tables are static and zero at start-up. A card change clears a
// slot's two headers (ClearSlotOutputHeaders, run by the card-type
// refresh); leaving debug mode clears every slot's. Written and read only
// in rackmgr's single thread.
#pragma once

#include "rackmgr/output_tables.h"
#include "rackmgr/slot_table.h"

#include <cstdint>

extern SlotOutputDescr OutputDescrTable[RACK_SLOT_COUNT];
extern SlotOutputValues OutputValueTable[RACK_SLOT_COUNT];
extern uint8_t SlotValid[RACK_SLOT_COUNT];
extern SlotSummaryEntry SlotSummary[RACK_SLOT_COUNT];

// ---- descriptions -----------------------------------------------------------

// The slot's description block header; the builders below fill the entries.
void SetOutputDescrHeader(int slot, uint32_t dauId, uint32_t chNbr, uint32_t configCrc);

// The descriptions of an RVT card's 12 outputs (ten outputs, two speeds)
// from its output configuration, and of an LDK card's 12 outputs. Only the
// entries of defined outputs get their fields; the others keep theirs.
void BuildOutputDescr_RVT(const uint8_t outputCfg[RVT_OUTPUT_CFG_SIZE], OutputDescr *entries);
void BuildOutputDescr_LDK(const LdkOutputConfig *outputCfg, OutputDescr *entries);

// The NFW card's builders (its output records from the configuration image,
// and the descriptions from those records) are in supervision_nfw.h.

// The header and the descriptions of a slot from its card data, by the
// family of its dau_id (the output configuration the supervision has read,
// or the card data injected in debug mode). Returns 1 when the family has
// descriptions, else 0 with the block left as it was.
int DescribeSlotOutputs(int slot);

// Traces the slot's description block.
void PrintOutputDescr(int slot);

// ---- values -----------------------------------------------------------------

// One family's values: from the slot's card data into the slot's entries
// and its summary. An output that is not present keeps its other fields.
void ConvertOutputValues_RVT(const RvtCardData &data, OutputValue *values,
                             SlotSummaryEntry *summary);
void ConvertOutputValues_LDK(const LdkCardData &data, OutputValue *values,
                             SlotSummaryEntry *summary);
void ConvertOutputValues_NFW(const NfwCardData &data, OutputValue *values,
                             SlotSummaryEntry *summary);

// The periodic refresh of every slot's values, SlotValid and SlotSummary
// (declared with the tick steps in rackmgr.h): RefreshOutputValues().
