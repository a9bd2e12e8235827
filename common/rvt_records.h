// Records of an RVT card that other programs read: the data record and the
// output configuration as the rack manager keeps them in a slot's card data
// (the field-bus server reads single fields by offset), and the tacho
// parameter records of the tacho requests. All packed and little-endian, as
// they go over the wire.
#pragma once

#include "common/card_types.h"

#include <cstddef>
#include <cstdint>

enum {
    RVT_TACHO_PARAM_COUNT = 6, // NWT, TRN, TRD of speed channels 1 and 2
};

#pragma pack(push, 1)

// One output of a channel in the data record (channel blocks hold two, the
// multichannel blocks M1 and M2 use the first of each pair).
struct RvtChannelBlock {
    uint16_t value[2]; // 15-bit signed value in bits 0-14, ERR in bit 15
    uint16_t dcValue;  // channel DC value
    uint16_t channelStatus;
    uint16_t outputStatus[2];
    int16_t fsd[2]; // full-scale values
};

struct RvtSpeedBlock {
    uint16_t value;
    uint16_t dcValue;
    uint16_t status;
};

// The card's status block (answer of request 19): GST in word 0, the run
// state in word 5, cfg_started in words 6-9 and the running duration in
// words 12-15 (days, hours, minutes, seconds).
struct RvtStatusBlock {
    uint16_t word[22];
};

// One record of the card's ring, as the rack manager keeps it per slot.
struct RvtDataRecord {
    RvtChannelBlock channel[4];
    RvtChannelBlock multi[2]; // M1, M2
    RvtSpeedBlock speed[2];
    uint16_t logicalFlags; // BF1-BF8 bits 0-7, AF1-AF4 bits 12-15
    uint32_t commonStatus;
    RvtStatusBlock status; // overwritten by a status read when no record came
    uint16_t latchedSpeed;
    uint16_t latchedChannel[4];
    uint16_t latchedMulti[2];
    uint32_t latchedCommon;
};

// One output's description in the output configuration (12 words).
struct RvtOutputBlock {
    uint16_t used; // non-zero: the output exists
    int16_t fsd;
    uint16_t unit;
    uint16_t rectification;
    int16_t aPlusLevel;
    uint16_t aPlusEnabled;
    int16_t aMinusLevel;
    uint16_t aMinusEnabled;
    int16_t dPlusLevel;
    uint16_t dPlusEnabled;
    int16_t dMinusLevel;
    uint16_t dMinusEnabled;
};

struct RvtSpeedOutput {
    uint16_t used;
    uint16_t aPlusLevel; // raw 16-bit, RawTo14Bit_RVT gives the 14-bit level
    uint16_t aPlusEnabled;
    uint16_t aMinusLevel;
    uint16_t aMinusEnabled;
};

// The output configuration (answer of request 24): output k = 2 x (c - 1) +
// (o - 1) for output o of channel c, 8 for M1, 9 for M2, then two speeds.
struct RvtOutputConfig {
    RvtOutputBlock output[10];
    RvtSpeedOutput speed[2];
    uint16_t unread[12];
};

// The tacho parameter record read from a card: the six words zero-extended
// and the card's sum of the standard block.
struct TachoParameters {
    uint32_t nwt1, trn1, trd1; // speed channel 1, standard words 185-187
    uint32_t nwt2, trn2, trd2; // speed channel 2, standard words 201-203
    uint32_t stdCfgSum;        // low half at bytes 24-25, high half at 26-27
};

// One entry of the New Tacho Params request: a changed of 0 leaves the word.
struct TachoParamEntry {
    uint16_t value;
    uint16_t changed;
};

// The New Tacho Params request data: six entries in record order, then a
// word that is not read.
struct NewTachoParams {
    TachoParamEntry entry[RVT_TACHO_PARAM_COUNT];
    uint32_t unused;
};

#pragma pack(pop)

static_assert(sizeof(RvtChannelBlock) == 16, "RVT channel block");
static_assert(sizeof(RvtSpeedBlock) == 6, "RVT speed block");
static_assert(sizeof(RvtStatusBlock) == 44, "RVT status block");
static_assert(sizeof(RvtDataRecord) == RVT_RECORD_SIZE, "RVT data record");
static_assert(offsetof(RvtDataRecord, multi) == 64, "RVT multichannel blocks");
static_assert(offsetof(RvtDataRecord, speed) == 96, "RVT speed blocks");
static_assert(offsetof(RvtDataRecord, logicalFlags) == 108, "RVT logical flags");
static_assert(offsetof(RvtDataRecord, commonStatus) == 110, "RVT common status");
static_assert(offsetof(RvtDataRecord, status) == 114, "RVT status block in record");
static_assert(offsetof(RvtDataRecord, latchedSpeed) == 158, "RVT latched speed");
static_assert(offsetof(RvtDataRecord, latchedChannel) == 160, "RVT latched channels");
static_assert(offsetof(RvtDataRecord, latchedMulti) == 168, "RVT latched multichannels");
static_assert(offsetof(RvtDataRecord, latchedCommon) == 172, "RVT latched common");
static_assert(sizeof(RvtOutputBlock) == 24, "RVT output block");
static_assert(sizeof(RvtSpeedOutput) == 10, "RVT speed output");
static_assert(sizeof(RvtOutputConfig) == 284, "RVT output configuration");
static_assert(offsetof(RvtOutputConfig, speed) == 240, "RVT speed outputs");
static_assert(sizeof(TachoParameters) == 28, "tacho parameter record");
static_assert(offsetof(TachoParameters, nwt2) == 12, "speed channel 2");
static_assert(offsetof(TachoParameters, stdCfgSum) == 24, "standard block sum");
static_assert(sizeof(TachoParamEntry) == 4, "tacho parameter entry");
static_assert(sizeof(NewTachoParams) == 28, "new tacho parameters");
