// The plug-in interface of the simulated rack's card firmware.
//
// racksim keeps the cards' dual-port RAM in the shared bus image; a card
// with no firmware is plain RAM with its type word. A card family gets its
// behaviour from one SimFirmware table, defined in a file of its own
// (sim/firmware_<family>.cpp) and named in the family table
// (sim/firmware_table.cpp): one line per family, so a family that is not
// linked fails the build. racksim calls the family's hooks for every slot
// that holds a card of
// that type (the type it was inserted with, whatever the CPU later writes
// to word 0). Everything runs in racksim's one thread, so a firmware keeps
// its per-slot state in plain static tables indexed by slot (0..14) and
// takes no lock.
//
// Timing: racksim runs a round about every SIM_STEP_MS: in each round it
// hands every new mailbox request to onRequest (in the order written, none
// lost unless more than 16 came within one round), then calls onStep, then
// serves waiting control commands. A firmware that answers late (busy for
// N ms, no answer) keeps the time in its state and acts in onStep.
#pragma once

#include "sim/control.h"

#include <cstdint>
#include <string>

enum {
    SIM_SLOTS = 15,
    SIM_STEP_MS = 1,
};

struct SimFirmware {
    uint16_t cardType; // card-type code of word 0 (510 RVT, 550 LDK, ...)
    const char *name;  // family name, for messages ("RVT")
    // The card was just put into the slot: its DPRAM is zero but for the
    // type word, and the bus does not see it yet (the slot becomes present
    // when the hook returns). Lay out the DPRAM (ring header, ...) here.
    void (*onInsert)(int slot);
    // The card is being pulled (or racksim ends); drop the slot's state.
    void (*onRemove)(int slot);
    // The CPU wrote `code` into the request word (0x1FFE). Every write is
    // reported, also one that the CPU overwrote at once.
    void (*onRequest)(int slot, uint16_t code, uint64_t nowMs);
    // Called once per round for every slot that holds the family's card.
    void (*onStep)(int slot, uint64_t nowMs);
    // A racksim-ctl verb that is not one of racksim's own:
    // `racksim-ctl VERB SLOT ARGS...` reaches the firmware of the card in
    // SLOT with argv[0] = VERB, argv[1] = SLOT, ... Return SIM_CMD_UNKNOWN
    // for a verb that is not the family's. May be null.
    int (*onCommand)(int slot, int argc, char **argv, std::string *reply);
    // One line per verb of the family ("rvt-value SLOT CH VALUE  sets ..."),
    // shown by `racksim-ctl help`. May be null.
    const char *help;
    // True for a board that does not answer in its slot's standard window
    // (it has registers elsewhere on the bus): the slot stays absent there.
    bool noSlotWindow = false;
};

// The families of the simulated rack (sim/firmware_table.cpp).
extern const SimFirmware RVT_FIRMWARE;
extern const SimFirmware LDK_FIRMWARE;
extern const SimFirmware KANDREL_FIRMWARE;
extern const SimFirmware MOLEX_FIRMWARE;
extern const SimFirmware NFW_FIRMWARE;
extern const SimFirmware WEK_FIRMWARE;
extern const SimFirmware *const SimFamilies[];
extern const int SimFamilyCount;

// Adds a family at run time (a test's own firmware); returns 1, or 0 when
// the type already has firmware or there is no room left.
int SimRegisterFirmware(const SimFirmware *firmware);

// The firmware of a card type, or null for plain RAM.
const SimFirmware *SimFindFirmware(uint16_t cardType);

// ---- what a firmware may do to its card -------------------------------------
// Offsets are byte offsets into the DPRAM (bit 0 ignored, mirrored across
// the window like the bus does). 16-bit words are word values; a 32-bit
// value is two words with the high half at the lower offset, as the KRUV
// reads it. All accesses are atomic per word against the bus model.

uint16_t SimPeek(int slot, uint32_t offset);
void SimPoke(int slot, uint32_t offset, uint16_t value);
void SimPeekWords(int slot, uint32_t offset, uint16_t *words, int count);
void SimPokeWords(int slot, uint32_t offset, const uint16_t *words, int count);
uint32_t SimPeek32(int slot, uint32_t offset);
void SimPoke32(int slot, uint32_t offset, uint32_t value);
// Byte access: even offsets are the high byte of their word, as on the bus.
void SimPeekBytes(int slot, uint32_t offset, uint8_t *bytes, int count);
void SimPokeBytes(int slot, uint32_t offset, const uint8_t *bytes, int count);

// Byte access to the rest of the bus image, for boards that answer there:
// a slot's MX window (even offsets are the low byte of their word, as on
// the bus) and A16 short space (even addresses the high byte). A board's
// MX window answers on the bus only while it is switched on.
void SimPeekMxBytes(int slot, uint32_t offset, uint8_t *bytes, int count);
void SimPokeMxBytes(int slot, uint32_t offset, const uint8_t *bytes, int count);
void SimSetMxPresent(int slot, bool present);
uint8_t SimPeekShort(uint32_t address);
void SimPokeShort(uint32_t address, uint8_t value);

// A card's record ring in its DPRAM: a header of four fields (ring length,
// record size, read index written by the CPU, write index written by the
// card) of `fieldBytes` bytes each (2: words, 4: longs) at `header`, then
// the records.
struct SimRing {
    uint32_t header;
    uint32_t fieldBytes;
};

// Lays out an empty ring of `places` records of `recordSize` bytes.
void SimRingSetUp(int slot, const SimRing &ring, uint32_t places, uint32_t recordSize);
// The DPRAM offset of the record the card fills next; false when the ring
// is full or its header makes no sense. SimRingCommit then moves the write
// index on, which hands the record to the reader.
bool SimRingNextRecord(int slot, const SimRing &ring, uint32_t recordSize, uint32_t *offset);
void SimRingCommit(int slot, const SimRing &ring);

// Card-type word the slot shows (0 when empty).
uint16_t SimCardType(int slot);
// Monotonic milliseconds of racksim's clock (the time passed to the hooks).
uint64_t SimNowMs(void);

// Helpers for command hooks: a slot number 0..14, or -1; a number in C
// notation (decimal, 0x hex); hex words as racksim-ctl poke takes them.
int SimParseSlot(const char *text);
bool SimParseNumber(const char *text, long *value);
bool SimParseHexWord(const char *text, uint16_t *value);
// A number as SimParseNumber takes it, within low..high.
bool SimParseNumberIn(const char *text, long low, long high, long *value);
// Puts "usage: TEXT" into the reply of a refused verb; returns SIM_CMD_ERROR.
int SimUsage(std::string *reply, const char *text);
