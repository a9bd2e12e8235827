// The NFW card driver: packets through the card's mailbox message area
// (length word at 0x0020, packet words from 0x0022), singly with an answer
// packet or as a broadcast that the card passes on to every NFW card; the
// command packets the rack manager sends itself; and the answers the rack
// manager builds from its own cache.
//
// Every function takes the slot (0..14) first. The driver holds no state
// between exchanges; everything runs in rackmgr's single loop, one exchange
// at a time per card. Log lines carry the prefix NFWDRV.
#pragma once

#include "rackhw/nfw_types.h"

#include <cstdint>

// ---- exchanges -----------------------------------------------------------------

// Hands the packet to the card as a broadcast; 0 or -1.
int Broadcast_NFW(int slot, const NfwMessage *msg);
// Sends a packet and returns the card's answer packet (answer may be the
// request). 0, E_NFW_RES_BROADCAST (the answer is to be broadcast) or -1;
// a failure leaves the answer length 0, but for a failed read of the
// answer packet, which leaves the length read. A request longer than
// NFW_ANSWER_MAX is refused unsent.
int SendRequest_NFW(int slot, const NfwMessage *request, NfwMessage *answer);
// Frames the buffer's packet (start byte, address, check byte) and sends it
// as a broadcast or a request; on 0 the buffer holds the answer (for a
// broadcast the packet itself) and payload_length its payload bytes.
// 0, 4 or -1; a payload too long for the buffer is refused unsent.
int SendPacket_NFW(int slot, int broadcast, NfwPacketBuffer *buffer);

// XOR of `count` bytes: the check byte of a packet of count + 1 bytes.
uint8_t NfwCheckByte(const uint8_t *bytes, uint32_t count);

// ---- command functions: 1 when done, 0 when not ----------------------------------
// Each answer is checked for the payload bytes it must carry before any of
// them is read: a short answer is a failed exchange.

// Packet 'L'. values[0] receives the status word, values[1 + 10c + b] band b
// of channel c, 0 where the card sent none. count receives the answer's
// count byte, or -1 (as u32) when the exchange failed; 0 also when the
// count disagrees with the values the masks announce.
int ReadBands_NFW(int slot, uint8_t masks[NFW_CHANNELS], uint32_t *count,
                  uint32_t values[NFW_BAND_VALUES]);
// Packet 0xC4: the 176-byte status block.
int ReadStatus_NFW(int slot, uint8_t status[NFW_STATUS_BLOCK_SIZE]);
// Packet 0x1D: the card's configuration state (below 16: no configuration).
// The state is stored only when the answer carried it.
int ReadCfgState_NFW(int slot, uint8_t *state);
// One configuration packet of `length` payload bytes.
int SendCommand_NFW(int slot, uint8_t command, const uint8_t *payload, uint32_t length);
// Broadcasts the reference time (packet 0xE5, u32 seconds) through the card.
int BroadcastRefTime_NFW(int slot, uint32_t seconds);
// Packet 0xFA; with the clear flag (the card drops its configuration) word 0
// of the card's DPRAM is written 0 first. The record is filled only on success.
int GetRevision_NFW(int slot, int selector, int clearFlag, int detailFlag,
                    NfwRevisionRecord *record);

// ---- answers from the rack manager's cache --------------------------------------
// Each writes a whole answer packet into `buffer` (room for NFW_ANSWER_MAX
// bytes) and its length in bytes into `length`.

// [2, address, 0x1C, check]: 4 bytes.
void BuildAnswer1C_NFW(uint8_t address, uint8_t *buffer, uint32_t *length);
// [2, slot + 9, 0xC4, the 176 bytes, check]: 180 bytes.
void BuildStatusAnswer_NFW(int slot, const uint8_t status[NFW_STATUS_BLOCK_SIZE], uint8_t *buffer,
                           uint32_t *length);
// [2, slot + 9, 'L', status word, masks, count, values, check], the values
// packed by the masks: 25 + 4 x count bytes.
void BuildBandsAnswer_NFW(int slot, const uint32_t values[NFW_BAND_VALUES],
                          const uint8_t masks[NFW_CHANNELS], uint8_t *buffer, uint32_t *length);
