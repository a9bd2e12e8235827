// Card value locators: bind a value item to one field of a slot's card data.
//
// A card form of the configuration (SLOT<n>:<card>:...) builds a ValueItem
// with RhsItemCreate, which sets its slot and card type; a locator then
// fills offset (the field in the slot's SlotImage, or in tachoImageTable),
// status (the availability word that guards the field, or none), mask,
// compareValue, nativeType and valueType. The card data layouts are the
// slot table's (rackmgr/slot_table.h) and, for ZQR16 cards, the extracted
// value entries (common/zqr_protocol.h). Nothing is read at bind time: the
// images never move, so the binding holds for the life of the
// configuration; what the register engine does with it is its own.
//
// Arguments are the numbers and keyword tokens as the parser has them: a
// multichannel Mn and an advanced function AFn arrive as n + 32. Every
// locator checks its slot, channel, output, band and block numbers and its
// keyword before it forms an address, so a binding never points outside
// the slot image or the tacho table. Result: 0 when the item is bound, 1
// when it is refused (the item is then left unbound). Locators report
// nothing, except a failed allocation of a compare byte.
//
// Used only by the loading thread.
#pragma once

#include "fbusmgr/config/register_map.h"

#include <cstdint>

// RVT4 (card type 510)
int RvtOffsetOutputValue(ValueItem *item, uint32_t channel, uint32_t output, uint32_t kind);
int RvtOffsetDc(ValueItem *item, uint32_t channel);
int RvtOffsetSpeed(ValueItem *item, uint32_t speedChannel, uint32_t kind);
int RvtOffsetOutputStatus(ValueItem *item, uint32_t channel, uint32_t output, uint32_t bit,
                          uint32_t latched);
int RvtOffsetSpeedStatus(ValueItem *item, uint32_t speedChannel, uint32_t bit, uint32_t latched);
int RvtOffsetChannelStatus(ValueItem *item, uint32_t channel, uint32_t bit, uint32_t latched);
int RvtOffsetCommonStatus(ValueItem *item, uint32_t bit, uint32_t latched);
int RvtOffsetCardStatus(ValueItem *item, uint32_t kind);
int RvtOffsetLogical(ValueItem *item, uint32_t function);
int RvtOffsetOutputCfg(ValueItem *item, uint32_t channel, uint32_t output, uint32_t field);
int RvtOffsetSpeedCfg(ValueItem *item, uint32_t speedChannel, uint32_t field);
// high: 1 for CRC_HIGH, 0 for CRC_LOW.
int RvtOffsetConfigCrc(ValueItem *item, uint32_t high);

// LDK8 (card type 550)
int LdkOffsetValue(ValueItem *item, uint32_t channel);
int LdkOffsetChannelStatus(ValueItem *item, uint32_t channel, uint32_t bit);
int LdkOffsetCommonStatus(ValueItem *item, uint32_t bit);
int LdkOffsetLogical(ValueItem *item, uint32_t function);
// low: 1 for CRC_LOW, 0 for CRC_HIGH.
int LdkOffsetConfigCrc(ValueItem *item, uint32_t low);
int LdkOffsetConfig(ValueItem *item, uint32_t channel, uint32_t field);
int LdkOffsetConfigUsed(ValueItem *item, uint32_t channel, uint32_t level);

// NFW16 (card type 530)
int NfwOffsetAna(ValueItem *item, uint32_t channel, uint32_t band);
int NfwOffsetValue(ValueItem *item, uint32_t channel, uint32_t band, uint32_t kind);
int NfwOffsetStatus(ValueItem *item, uint32_t channel);
int NfwOffsetStatusBand(ValueItem *item, uint32_t channel, uint32_t band);
int NfwOffsetChannelStatus(ValueItem *item, uint32_t channel, uint32_t code);
int NfwOffsetBandStatus(ValueItem *item, uint32_t channel, uint32_t band, uint32_t code);
int NfwOffsetConfig(ValueItem *item, uint32_t channel, uint32_t band, uint32_t field);
int NfwOffsetConfigLevel(ValueItem *item, uint32_t channel, uint32_t band, uint32_t level);

// ZQR16 (card type 570); blockKind 1 TAC, 2 DYN.
enum { ZQR_BLOCK_TACHO = 1, ZQR_BLOCK_DYNAMIC = 2 };
int ZqrOffsetProcessingBlockValue(ValueItem *item, uint32_t blockKind, uint32_t block,
                                  uint32_t output);
int ZqrOffsetProcessingBlockStatus(ValueItem *item, uint32_t blockKind, uint32_t block,
                                   uint32_t output);
int ZqrOffsetProcessingBlockSeverityLevel(ValueItem *item, uint32_t blockKind, uint32_t block,
                                          uint32_t output, uint32_t severity);
