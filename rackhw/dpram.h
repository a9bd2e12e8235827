// A card's dual-port RAM seen from the KRUV: raw word access, the card-type
// scan of the whole rack, and the record rings of the RVT and LDK cards.
//
// Every function runs in the caller's thread and goes through the bus
// primitives, so an empty slot fails at the presence probe and leaves the
// caller's buffers untouched.
#pragma once

#include "common/rack_protocol.h"
#include "rackhw/dpram_types.h"

#include <cstdint>

// ---- raw DPRAM (offsets in bytes, counts in words) -------------------------

// Reads count words from offset on; 1 when read, 0 for an empty slot.
int DPR_ReadWords(uint16_t slot, uint16_t offset, uint16_t count, uint16_t *buffer);
// Writes count words from offset on; 1 when written, 0 for an empty slot.
int DPR_WriteWords(uint16_t slot, uint16_t offset, uint16_t count, const uint16_t *buffer);
// Writes value into count words, one bus write per word; 1 when every write
// succeeded (also for count 0), else 0. Goes on after a failed write.
int DPR_Fill(uint16_t slot, uint16_t offset, uint16_t count, uint16_t value);
// Reads word 0 of slots 0..14 now; 0xFFFF where the read failed. Returns 0.
int DPR_ReadDauIds(DauIdTable *table);

// Words that carry a message of `length` bytes: (length - 1) / 2 + 1,
// computed signed, so a length of 0 still moves one word.
int32_t DPR_MessageWords(int32_t length);
// Longs that carry a frame of `size` bytes: (size - 1) / 4 + 1, signed.
int32_t DPR_FrameLongs(int32_t size);

// ---- record rings -------------------------------------------------------------

// Ring geometry of each slot's card, cached when the card changes.
extern RvtRingGeometryEntry RvtRingGeometry[RACK_SLOT_COUNT];
extern LdkRingGeometryEntry LdkRingGeometry[RACK_SLOT_COUNT];

// Caches the RVT ring's length and record size; the second read's result.
int CacheRingGeometry_RVT(int slot);
// Caches the LDK ring's length and record size when the header read
// succeeds; returns the read's result.
int CacheRingGeometry_LDK(int slot);
// Reads the LDK ring header (4 longs at 0x1000); the read's result.
int ReadRingHeader_LDK(int slot, uint32_t header[4]);

// Takes the next record (with `newest`, the most recent one, leaving the
// ring empty) into `record`; 1 when one was taken, 0 when none.
int ReadDataRecord_RVT(int slot, uint16_t record[RVT_RECORD_WORDS], int newest);
int ReadDataRecord_LDK(int slot, uint32_t record[LDK_RECORD_LONGS], int newest);
// The LDK record step under ReadDataRecord_LDK: 0 for a record taken, 1 for
// an empty ring, -1 for a failure.
int ReadRingRecord_LDK(int slot, uint32_t record[LDK_RECORD_LONGS], int newest);
