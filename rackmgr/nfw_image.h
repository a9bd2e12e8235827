// Reading the NFW configuration image of a slot file (slot_config.h): the
// stored entries in the order a card is configured with them, and the test
// that tells a damaged image.
#pragma once

#include "rackmgr/slot_config.h"

#include <cstdint>
#include <functional>

// The payload of an entry that holds a packet, with its length; null when
// the entry holds none, or when its length exceeds the capacity of its
// place (such an entry is damaged and never used). `target` is the channel
// or index, `band` the band of a 0x23 or 0x24 entry.
const uint8_t *NfwCfgEntryPayload(const uint8_t *image, uint8_t command, uint32_t target,
                                  uint32_t band, uint32_t *length);

// Finds an entry marked as holding a packet whose length exceeds its
// place; 1 with its command, image offset and length, 0 for a sound image.
int FindDamagedNfwCfgEntry(const uint8_t *image, uint8_t *command, uint32_t *offset,
                           uint32_t *length);

// Hands every entry that goes to a card to `send`, in the configuration
// order: per channel 0..15 the 0xB2 entry (a channel without one is skipped
// whole), the 0x25 entry, and per band 0..9 the 0x23 entry followed by its
// 0x24 entry (never a 0x24 without its 0x23); then the 0xB3 entries of
// index 0..7 and the 0xBC entry. Stops when `send` returns false; returns
// 1 when every entry went.
typedef std::function<bool(uint8_t command, const uint8_t *payload, uint32_t length)> NfwEntrySink;
int ForEachNfwCfgEntry(const uint8_t *image, const NfwEntrySink &send);
