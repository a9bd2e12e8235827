// The state of the simulated RVT cards, shared by their mailbox service
// (firmware_rvt.cpp) and their racksim-ctl verbs (rvt_card_ctl.cpp). Only
// racksim's one thread touches it.
#pragma once

#include "rackhw/dpram_types.h"
#include "rackhw/rvt.h"
#include "sim/firmware.h"

#include <string>

enum : int {
    SIM_RVT_RING_PLACES = 16,
    SIM_RVT_RECORD_WORDS = RVT_RECORD_WORDS,
    SIM_RVT_STATUS_WORD = 57, // record word of the status block (byte 114)
    SIM_RVT_STATUS_WORDS = 22,
    SIM_RVT_RUN_STATE_WORD = SIM_RVT_STATUS_WORD + 5,
    SIM_RVT_CFG_STARTED_WORD = SIM_RVT_STATUS_WORD + 6,
    SIM_RVT_RUNNING_WORD = SIM_RVT_STATUS_WORD + 12,
    SIM_RVT_LATCHED_WORD = 79,     // byte 158 to the end of the record
    SIM_RVT_COMMON_HIGH_WORD = 56, // bits 16-31 of the common status (u32 at byte 110)
    SIM_RVT_OUTPUT_CFG_WORDS = 142,
    SIM_RVT_DEBUG_MEMORY = 0x10000, // bytes of debug memory, addresses wrap
    SIM_RVT_DEBUG_AREA_MAX = DPRAM_ANSWER - DPRAM_RVT_DEBUG_DATA, // data bytes behind the head
    SIM_RVT_ANS_SUM_ERROR = 2, // this firmware's answer to a block whose sum is wrong
    SIM_RVT_ALL_BLOCKS = 0x3F,
};

// The record ring: a header of words.
const SimRing SIM_RVT_RING = {DPRAM_RVT_RING, 2};
static_assert(DPRAM_RVT_RECORDS == DPRAM_RVT_RING + 8, "RVT ring header");

// An injected fault: applies to requests with `code` (0: every request),
// `remaining` more times (-1: until cleared).
struct SimRvtFault {
    int remaining;
    uint16_t code;
    uint32_t param; // busy: milliseconds; wrong: the answer given
};

struct SimRvtCard {
    uint16_t image[RVT_CFG_WORDS];         // the configuration the card runs
    uint16_t pending[RVT_CFG_WORDS];       // blocks taken by a download not yet ended
    uint8_t received;                      // bit b: block b taken since the last commit
    uint16_t record[SIM_RVT_RECORD_WORDS]; // the live record: ring pushes and status answers
    uint16_t outputCfg[SIM_RVT_OUTPUT_CFG_WORDS];
    uint16_t req17[9], req18[15], req28[1];
    uint8_t debug[SIM_RVT_DEBUG_MEMORY];
    uint16_t bypass;
    uint32_t commits, alarmResets, latchClears, pushes, requests;
    uint64_t startMs; // first step seen; the running duration counts from it
    bool busyPending;
    uint16_t busyCode;
    uint64_t busyUntil;
    uint32_t streamMs; // push the live record every streamMs ms (0: only on command)
    uint64_t nextPushMs;
    SimRvtFault noAnswer, busy, wrong, badSum;
};

// One card per slot; a slot's entry is reset when a card is put in.
extern SimRvtCard SimRvtCards[SIM_SLOTS];

// 32-bit sum of words, carries dropped, as the card checks its blocks.
uint32_t SimRvtSum(const uint16_t *words, int count);

// Puts the live record into the ring at 0x100; false when the ring is
// full or not laid out.
bool SimRvtPushRecord(int slot, SimRvtCard &c);

// The live record's full-scale words of the ten outputs (channel blocks
// +12 and +14, M1 and M2 +12) set from the FSD of the output configuration.
void SimRvtMatchFsd(SimRvtCard &c);

// The racksim-ctl verbs of an RVT card, and their help lines.
int SimRvtCommand(int slot, int argc, char **argv, std::string *reply);
extern const char *const SIM_RVT_HELP;

// The verbs that change how the card runs (state, lost or new
// configuration, restart, consent to reconfiguration); SIM_CMD_UNKNOWN for
// another verb.
int SimRvtRunCommand(int slot, int argc, char **argv, std::string *reply);
// A complete download was committed: the card runs the new configuration.
void SimRvtConfigTaken(SimRvtCard &c);
