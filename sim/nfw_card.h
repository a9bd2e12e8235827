// The state of the simulated NFW cards, shared by their packet service
// (firmware_nfw.cpp) and their racksim-ctl verbs (nfw_card_ctl.cpp). Only
// racksim's one thread touches it.
#pragma once

#include "rackhw/dpram_types.h"
#include "rackhw/nfw_types.h"
#include "sim/firmware.h"

#include <cstdint>
#include <string>

namespace simnfw
{

enum {
    CONFIGURED_STATE = 0x20, // configuration state of a card that holds one
    DEFAULT_BOOT_MS = 300,   // a restarting card shows no type word this long
    LOG_SIZE = 1024,         // command bytes of the packets taken, in order
    DEFAULT_RUN_WORD = 1,    // status word of a configured card
};

// One-shot and lasting faults of the card's answers.
struct Faults {
    int badCheck;   // next answers: check byte inverted
    int badAddress; // next answers: another card's address
    int shortCount; // next answers: payload cut to shortBytes
    uint32_t shortBytes;
    int busyCount; // next requests answered busy for busyMs first
    uint32_t busyMs;
    int retryCount; // next requests answered "send again"
    int flagCount;  // next answers flagged to be broadcast
    int countCount; // next band answers: count byte says countValue
    uint8_t countValue;
    int lengthCount; // next answers: length word says lengthValue
    uint16_t lengthValue;
    bool silent; // requests stay unanswered
};

struct NfwCard {
    bool inserted;
    uint8_t cfgState; // below 16: no configuration
    bool channelCfg[NFW_CHANNELS];
    bool bandCfg[NFW_CHANNELS][NFW_BANDS];
    uint32_t values[NFW_CHANNELS][NFW_BANDS]; // f32 or raw words, as the card reports them
    uint8_t status[NFW_STATUS_BLOCK_SIZE];
    uint32_t runWord;
    uint32_t refTime, refTimes;
    uint32_t cfgPackets, cfgSum;           // since the configuration was last lost
    uint32_t broadcasts, handed;           // broadcast packets taken; of them handed by the CPU
    uint32_t seen;                         // packets handed to the card, refused ones too
    uint32_t requests, badPackets, clears; // packets answered, refused, configuration drops
    uint32_t typeCleared;                  // packets that found the type word written 0
    uint8_t lastPacket[NFW_ANSWER_MAX];    // the last packet handed to the card
    uint32_t lastLength;
    uint8_t log[LOG_SIZE];
    uint32_t logCount;
    bool booting;
    uint64_t bootUntil;
    bool busyPending;
    uint16_t busyCode;
    uint64_t busyUntil;
    uint64_t nowMs;
    Faults fault;
};

// One card per slot; a slot's entry is reset when a card is put in.
extern NfwCard Cards[SIM_SLOTS];

// The card forgets its configuration (its bands stop reporting).
void LoseConfig(NfwCard &c);
// The card restarts: no type word for `ms`, then unconfigured.
void Restart(int slot, NfwCard &c, uint32_t ms);
void Answer(int slot, uint16_t value);

// The racksim-ctl verbs of an NFW card, and their help lines.
int Command(int slot, int argc, char **argv, std::string *reply);
extern const char *const HELP;

} // namespace simnfw
