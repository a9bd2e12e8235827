// The state of the simulated LDK cards, shared by their frame protocol and
// messages (firmware_ldk.cpp) and their racksim-ctl verbs (ldk_card_ctl.cpp).
// Only racksim's one thread touches it.
#pragma once

#include "rackhw/dpram_types.h"
#include "rackhw/ldk.h"
#include "sim/firmware.h"

#include <cstdint>
#include <string>

namespace simldk
{

enum {
    RING_PLACES = 16,
    DEFAULT_FRAME = 256,   // the card's own largest frame
    DEFAULT_CONFIG = 1500, // bytes of payload of the configuration it starts with
    STATUS_AT = 108,       // system status inside the record
    STATE_RUNNING = 2,     // running, output configuration readable
    STATE_STOPPED = 0,
    STATE_WAITING = 4,
    CARD_ERROR = 5, // msg_result of an unknown message
    SIZE_ERROR = 9, // msg_result of a configuration that does not fit
    ANS_REJECT = 4, // not an LDK answer: the driver gives up on the frame
};

// The record ring: a header of longs.
const SimRing RING = {DPRAM_LDK_RING, 4};
static_assert(DPRAM_LDK_RECORDS == DPRAM_LDK_RING + 16, "LDK ring header");

// One-shot and lasting faults of the card.
struct Faults {
    int busyCount; // next requests answered busy for busyMs first
    uint32_t busyMs;
    bool blocked;       // answer word reads busy before every request
    int retryCount;     // next request frames answered "send again"
    int badFrame;       // next answer: 1 wrong index, 2 wrong count, 3 both
    uint32_t oversize;  // next answer sent in frames of this size
    int emptyCount;     // next answers with no frame at all
    bool badAck;        // a middle request frame gets a non-zero descriptor
    int failConfigRead; // next read-config answers: error code 7
};

struct LdkCard {
    uint8_t config[LDK_MESSAGE_MAX]; // the running write-config message (header, payload)
    uint32_t configBytes;            // 0: the card has lost its configuration
    uint32_t state, allow;           // card state (u32 at 108), reconfiguration (u32 at 128)
    uint32_t cfgDays, cfgSeconds;    // configuration start, in running time
    uint64_t startMs, nowMs;         // running time counts from startMs; nowMs: last round seen
    bool started;
    uint32_t maxFrame;
    uint8_t outputCfg[LDK_OUTPUT_CFG_SIZE];
    uint8_t record[LDK_RECORD_SIZE]; // the live record pushed into the ring
    uint8_t request[LDK_MESSAGE_SIZE];
    uint32_t requestBytes, requestPos, expectIndex;
    uint8_t answer[LDK_MESSAGE_SIZE];
    uint32_t answerBytes, answerFrames, answerNext, answerFrame;
    int answerBadFrame;
    bool busyPending;
    uint64_t busyUntil;
    uint32_t messages, writes, alarmResets, frames, pushes, bypass;
    Faults fault;
};

// One card per slot; a slot's entry is reset when a card is put in.
extern LdkCard Cards[SIM_SLOTS];

// The 104-byte system status as the card reports it at `nowMs`.
void SystemStatus(const LdkCard &c, uint64_t nowMs, uint8_t out[LDK_SYS_STATUS_SIZE]);
// A configuration of `payload` bytes made from one byte pattern.
void MakeConfig(LdkCard &c, uint8_t seed, uint32_t payload);
// 16-bit sum of the configuration, shown as the card's configuration CRC.
uint32_t ConfigCrc(const LdkCard &c);
// A new configuration starts now (in the card's running time).
void ConfigStarted(LdkCard &c, uint64_t nowMs);
void Answer(int slot, uint16_t value);

// The racksim-ctl verbs of an LDK card, and their help lines.
int Command(int slot, int argc, char **argv, std::string *reply);
extern const char *const HELP;

} // namespace simldk
