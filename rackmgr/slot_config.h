// The per-slot configuration files /kruv/cfg/slot<N>.cfg: the configuration
// each slot's card should run, kept across card changes and restarts so that
// a replaced or restarted card gets it back.
//
// A file is {u32 cardType; u32 length; length data bytes}, little-endian.
// The data is an RVT configuration image (510), an LDK write-config message
// (550: header and payload) or the NFW configuration image (530); a cleared
// file has type 0 and no data. Everything runs in rackmgr's single loop.
#pragma once

#include "common/rack_protocol.h"
#include "rackhw/nfw_types.h"

#include <cstdint>

enum {
    SLOT_CFG_MAX_DATA = 53504,   // largest data part, the NFW image
    SLOT_CFG_HEADER_SIZE = 8,    // cardType and length
    SLOT_CFG_RVT_LENGTH = 12552, // the RVT configuration image
    SLOT_CFG_LDK_MIN = 4,        // an LDK message header without payload
    SLOT_CFG_LDK_MAX = 7080,     // header and payload in front of the length field

    // The NFW configuration image: the last packet of each kind and target.
    NFW_CFG_IMAGE_SIZE = 53504,
    NFW_INDEXED_COUNT = 8,
    NFW_CHANNEL_CFG_SIZE = 3315, // per channel, at channel x 3,315
    NFW_BAND_CFG_SIZE = 307,     // per band, at 245 + band x 307 in its channel
    NFW_BAND_CFG_OFFSET = 245,
    NFW_ENTRY_CHANNEL_CFG1_SIZE = 134, // 0xB2 at 0 of the channel
    NFW_ENTRY_CHANNEL_CFG2_OFFSET = 134,
    NFW_ENTRY_CHANNEL_CFG2_SIZE = 111, // 0x25
    NFW_ENTRY_BAND_CFG1_SIZE = 140,    // 0x23 at 0 of the band
    NFW_ENTRY_BAND_CFG2_OFFSET = 140,
    NFW_ENTRY_BAND_CFG2_SIZE = 167, // 0x24
    NFW_INDEXED_CFG_OFFSET = 53040, // 0xB3 index i at 53,040 + i x 50
    NFW_INDEXED_CFG_SIZE = 50,
    NFW_GLOBAL_CFG_OFFSET = 53440, // 0xBC
    NFW_GLOBAL_CFG_SIZE = 64,
    NFW_ENTRY_HEAD_SIZE = 4, // valid, entry_length
};

#pragma pack(push, 1)
struct SlotConfigFile {
    uint32_t cardType; // 510, 550, 530; 0 for a cleared file
    uint32_t length;   // data bytes that follow
};

// Head of one stored NFW configuration packet; the payload follows it.
struct NfwCfgEntry {
    uint16_t valid;        // 1 when the entry holds a packet
    uint16_t entry_length; // payload bytes stored
};
#pragma pack(pop)

static_assert(sizeof(SlotConfigFile) == SLOT_CFG_HEADER_SIZE, "slot file header");
static_assert(sizeof(NfwCfgEntry) == NFW_ENTRY_HEAD_SIZE, "NFW entry head");
static_assert(NFW_CHANNELS * NFW_CHANNEL_CFG_SIZE == NFW_INDEXED_CFG_OFFSET, "NFW channels");
static_assert(NFW_BAND_CFG_OFFSET + NFW_BANDS * NFW_BAND_CFG_SIZE == NFW_CHANNEL_CFG_SIZE,
              "NFW bands");
static_assert(NFW_GLOBAL_CFG_OFFSET + NFW_GLOBAL_CFG_SIZE == NFW_CFG_IMAGE_SIZE, "NFW image");

// The two buffers of all file work: the slot file's data (and the NFW image
// while it is updated), and a configuration read back from a card. Used by
// one file operation at a time, in rackmgr's single loop (no lock).
extern uint8_t ConfigFileBuffer[SLOT_CFG_MAX_DATA];
extern uint8_t RunningConfigBuffer[SLOT_CFG_MAX_DATA];

// True when `length` data bytes are what a file of `cardType` must hold:
// exactly 12,552 for RVT, exactly 53,504 for NFW, 4..7,080 for LDK, at most
// 53,504 for any other type.
int SlotConfigLengthOk(uint32_t cardType, uint32_t length);

// Writes the slot's file as {cardType, length, data}. The new file is
// written beside the old one and renamed over it only when it was written
// whole, so a failed save keeps the previous file. Returns 1 when saved.
int WriteSlotConfigFile(int slot, uint32_t cardType, uint32_t length, const void *data);

// Reads the slot's file header into cardType and length and, with a buffer
// (of SLOT_CFG_MAX_DATA bytes), its data. Returns 1 only for a whole file
// whose length fits its type and whose size is exactly header + length;
// a missing file leaves the outputs untouched.
int ReadSlotConfigFile(int slot, uint32_t *cardType, uint32_t *length, void *buffer);

// Place (byte offset and size, head included) of the NFW image entry of a
// configuration packet kind (command) for a channel (0xB2, 0x25), a channel
// and band (0x23, 0x24) or an index (0xB3); 0xBC has one entry. 0 for
// another command or a target out of range (channel > 15, band > 9,
// index > 7).
int NfwCfgEntryPlace(uint8_t command, uint32_t target, uint32_t band, uint32_t *offset,
                     uint32_t *size);
// The entry that a configuration packet with this command and payload
// selects, as above; 0 also when the payload's `payloadLength` bytes do not
// hold the channel, band or index that name it.
int FindNfwCfgEntry(uint8_t command, const uint8_t *payload, uint32_t payloadLength,
                    uint32_t *offset, uint32_t *size);

// Stores a relayed NFW configuration packet (request 0x102) in the slot's
// NFW image and writes the image back as the slot's file; returns the
// writer's result. The file is rewritten even when no entry was selected.
int UpdateConfigImage_NFW(const RackRequest *req);
