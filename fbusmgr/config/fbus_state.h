// Run-time state of the field-bus server that the register map refers to.
//
// The slot images and tacho tables never move while the program runs, so
// items of a configuration can keep pointers into them; the status words
// are published by the data copier (slotStatus) and the process watchdog
// (healthStatus). valueGeneration keys the value cache of every item.
#pragma once

#include "common/card_data.h"
#include "common/rack_protocol.h"
#include "common/rvt_records.h"

#include <atomic>
#include <cstddef>
#include <cstdint>

// A slot image holds what the rack output reply carries for one slot: the
// record head and at most the largest card data record.
enum {
    FBUS_SLOT_COUNT = RACK_SLOT_COUNT,
    // The slots a card form names, and under which a ZQR16 card's values
    // are reported: slots 0-2 hold no monitoring card.
    FBUS_FIRST_CARD_SLOT = 3,
    FBUS_LAST_CARD_SLOT = 14,
    SLOT_IMAGE_DATA_SIZE = NFW_RACK_OUTPUT_SIZE,
    TACHO_RECORD_SIZE = sizeof(TachoParameters),
    // NWT, TRN, TRD of speed channel 1, then of channel 2
    TACHO_PAIRS_PER_SLOT = RVT_TACHO_PARAM_COUNT,
};

struct SlotImage {
    uint32_t cardType; // 0 = no card
    uint32_t length;   // meaningful bytes at the start of cardData
    uint8_t cardData[SLOT_IMAGE_DATA_SIZE];
};
static_assert(sizeof(SlotImage) == 5960 &&
                  offsetof(SlotImage, cardData) == sizeof(RackOutputRecord),
              "SlotImage layout");

// One pending tacho value of a command register.
struct TachoCommandPair {
    uint16_t value;
    uint16_t changed;
};

// The pending tacho values of one RVT slot, shaped like the card's tacho
// parameter record: six pairs, then one word that is not read.
struct TachoCommandRecord {
    TachoCommandPair pairs[TACHO_PAIRS_PER_SLOT];
    uint32_t unused;
};
static_assert(sizeof(TachoCommandRecord) == sizeof(NewTachoParams), "tacho record layout");

// Written by the data copier under the write lock of dataReadWriteMutex
// (fbusmgr.h); read by evaluations and the tacho fetch under its read lock.
extern SlotImage slotImages[FBUS_SLOT_COUNT];
// Tacho parameters of every slot as last copied (28 bytes per slot); the
// copier writes them with the slot images, under the same lock.
extern uint8_t tachoImageTable[FBUS_SLOT_COUNT * TACHO_RECORD_SIZE];
// The pending tacho values: written by Modbus writes of tacho parameter
// registers, read and sent by the update command, both under the register
// engine's lock (modbusLockItems); a configuration load only takes
// pointers into it.
extern TachoCommandRecord tachoCommandTable[FBUS_SLOT_COUNT];

// Bit i: image i holds a card. Written by the data copier with the images,
// under the write lock of dataReadWriteMutex; read by evaluations under its
// read lock.
extern uint16_t slotStatus;
// Bit i: process i of the list runs. Written by the process watchdog under
// the register engine's lock, read by evaluations under it.
extern uint16_t healthStatus;

// Starts at 1234. Atomic: every server thread reads it, the copier and
// the Modbus writes advance it.
extern std::atomic<uint32_t> valueGeneration;

// Advances valueGeneration by 1 (skipping the never-evaluated marker).
void nextValueGeneration();
