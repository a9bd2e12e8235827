// The slot output tables: for every slot, what each of its outputs is
// (unit, range, rectification, alarm levels) and its current value with its
// alarm flags, in one form for every card family. The rack manager fills
// them from its slot table (rackmgr/slot_output.h); the front panel's slot
// browser only reads them. They never leave rackmgr: no request returns
// them, so their layout is the panel's and the rack manager's alone.
//
// RVT outputs carry integers (the full-scale value FSD and 15-bit values),
// the other families floats: the numeric fields are unions read by the
// description block's dau_id.
#pragma once

#include "common/rack_protocol.h"

#include <cstddef>
#include <cstdint>

enum {
    SLOT_OUTPUTS_MAX = 160, // outputs of one slot: an NFW card's 16 channels x 10 bands
    OUTPUT_ALARM_LEVELS = 4,
};

// The four alarm levels of an output, in table order.
enum OutputAlarmLevel {
    E_OUTPUT_ALARM_A_PLUS = 0,
    E_OUTPUT_ALARM_A_MINUS = 1,
    E_OUTPUT_ALARM_D_PLUS = 2,
    E_OUTPUT_ALARM_D_MINUS = 3,
};

#pragma pack(push, 1)

// A level, a range limit or a value: i for RVT outputs, f for the others.
union OutputNumber {
    float f;
    int32_t i;
};

struct OutputAlarm {
    uint8_t enabled;
    uint8_t reserved[3];
    OutputNumber level;
};

struct OutputDescr {
    uint8_t defined; // 1 when the output exists
    uint8_t reserved0[3];
    uint32_t pu; // unit code (the panel's unit glyph)
    uint8_t reserved1[16];
    OutputNumber range_min; // "MIN"; for RVT the full-scale value "FSD"
    float range_max;        // "MAX"; not used for RVT
    uint32_t rect;          // rectification code (the panel's glyph)
    OutputAlarm alarm[OUTPUT_ALARM_LEVELS];
};

// One slot's descriptions; ch_nbr 0 means the slot has none.
struct SlotOutputDescr {
    uint32_t dau_id;
    uint32_t ch_nbr;     // 160 NFW, 12 LDK, 12 RVT
    uint32_t config_crc; // LDK: the output configuration's config_crc; else 0
    OutputDescr output[SLOT_OUTPUTS_MAX];
};

struct OutputValue {
    uint8_t present; // the output's defined flag when the value was converted
    uint8_t reserved0[3];
    OutputNumber value;
    int32_t fsd;       // RVT: the full-scale value that goes with the value
    uint8_t alert[2];  // first-level alarm flags
    uint8_t danger[2]; // second-level alarm flags
    uint8_t ok;
    uint8_t reserved1[3];
};

struct SlotOutputValues {
    uint32_t dau_id;
    uint32_t ch_nbr;
    uint32_t valid; // 1 when the values are current
    OutputValue output[SLOT_OUTPUTS_MAX];
};

// A slot's alarm state for the LEDs.
struct SlotSummaryEntry {
    uint8_t alert;
    uint8_t danger;
    uint8_t ok;
};

#pragma pack(pop)

static_assert(sizeof(OutputAlarm) == 8, "output alarm level");
static_assert(sizeof(OutputDescr) == 68, "output description");
static_assert(offsetof(OutputDescr, pu) == 4 && offsetof(OutputDescr, range_min) == 24 &&
                  offsetof(OutputDescr, range_max) == 28 && offsetof(OutputDescr, rect) == 32 &&
                  offsetof(OutputDescr, alarm) == 36,
              "output description fields");
static_assert(sizeof(SlotOutputDescr) == 10892, "slot output descriptions");
static_assert(sizeof(OutputValue) == 20, "output value");
static_assert(offsetof(OutputValue, value) == 4 && offsetof(OutputValue, fsd) == 8 &&
                  offsetof(OutputValue, alert) == 12 && offsetof(OutputValue, danger) == 14 &&
                  offsetof(OutputValue, ok) == 16,
              "output value fields");
static_assert(sizeof(SlotOutputValues) == 3212, "slot output values");
static_assert(sizeof(SlotSummaryEntry) == 3, "slot summary");
