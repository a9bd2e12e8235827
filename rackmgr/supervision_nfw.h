// The supervision of the NFW cards, run for every NFW slot on the tick:
// band values every second (every 200 ms once configured and answering),
// the configuration state machine that gives an unconfigured card the
// packets of its slot file and then the rack's reference time, the output
// records built from the file, and the status block. Also the rack's
// reference time, the revision printout of a new card and the one NFW
// broadcast that may wait to be sent.
//
// NFW cards keep no configuration the KRUV could read back: the slot file
// (the packets relayed to the card) is the only copy. Everything runs in
// rackmgr's single loop.
#pragma once

#include "rackmgr/output_tables.h"
#include "rackmgr/slot_table.h"

#include <cstdint>
#include <ctime>

enum {
    NFW_POLL_MS = 1000,     // a card that is not configured or does not answer
    NFW_FAST_POLL_MS = 200, // a configured card whose status read succeeded
    NFW_CFG_WAIT_MS = 5000, // a new card is left alone this long
};

// Both written and read in rackmgr's single loop (no lock).
// Seconds added to the uptime to make the reference time; 0 until set.
extern int32_t RefTimeOffset;
// The broadcast that waits for the end of the tick (BroadcastPending).
extern NfwMessage PendingBroadcast;

// 1 when the card may be treated as configured: polled for its status and
// given output records. `bandCount` is the value count of this poll.
int CheckConfig_NFW(int slot, NfwCardData *d, uint32_t bandCount);
// Sends every valid entry of the image (a slot file's NfwConfigImage) and
// then the reference time; 1 when all went to the card. A damaged image
// sends nothing.
int ConfigureFromFile_NFW(int slot, const uint8_t *image);
// Takes `t` (seconds since 1970) as the reference time now.
void SetRefTime(time_t t);
// The reference time now: uptime seconds + RefTimeOffset.
time_t RefTime(void);

// The 160 output records from a slot's NFW configuration image.
void BuildOutputRecords_NFW(NfwOutputRecord records[NFW_OUTPUTS], const uint8_t *image);
// The 160 output descriptions of the slot output tables from the records
// (the slot output tables' NFW builder, run by DescribeSlotOutputs).
void BuildOutputDescr_NFW(const NfwOutputRecord records[NFW_OUTPUTS], OutputDescr *entries);
