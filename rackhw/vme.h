// Access to the VME bus through the KRUV's VME bridge.
//
// Every bus access is one 16-bit cycle: modifier and address bytes go into
// the bridge's ports, the data bytes are written or later read, a command
// byte starts the cycle and the command port is polled until it is done.
// Two A24 window families are reached: slot space (each card's dual-port
// RAM, page 0xF0 + slot, the even byte on the high lane) and MX space
// (page 0xE0 + 4 x slot, the even byte on the low lane); with the A16
// modifier the offset is the whole short-space address.
//
// No thread, no lock and no logging: the bridge is one shared resource and
// each program drives it from one thread. The transfer functions return 1
// when the transfer was made (also for a count below 1) and 0 when the
// slot is empty (word 0 reads 0xFFFF) or is no rack slot.
#pragma once

#include <cstdint>

// Bridge ports (bytes; read and write as seen from the CPU).
enum : uint16_t {
    VME_PORT_STATUS = 0x250,    // status byte, read and ignored
    VME_PORT_ADDR_LOW = 0x251,  // address bits 7-0
    VME_PORT_ADDR_HIGH = 0x252, // address bits 15-8
    VME_PORT_ADDR_PAGE = 0x253, // address bits 23-16, only with VME_AM_A24
    VME_PORT_AM = 0x254,        // address modifier
    VME_PORT_DATA_HIGH = 0x255, // data bits 15-8 (high lane)
    VME_PORT_DATA_LOW = 0x256,  // data bits 7-0 (low lane)
    VME_PORT_COMMAND = 0x257,   // write: command; read: cycle status
};

enum : uint8_t {
    VME_CMD_WRITE = 0xF0,
    VME_CMD_READ = 0xF2,
    VME_CMD_RESET = 0x7F,
    VME_CMD_IDLE = 0xFF,
    VME_STATUS_DONE = 0xFF,
    VME_AM_A24 = 0x39, // standard space with a page byte
    VME_AM_A16 = 0x29, // short space: no page, no probe, slot ignored
    VME_SLOT_PAGE = 0xF0,
};

enum {
    VME_MX_PAGE = 0xE0,      // MX page of a slot: low 8 bits of 0xE0 + 4 x slot
    VME_WAIT_POLLS = 102,    // status reads before a cycle wait gives up
    VME_EMPTY_WORD = 0xFFFF, // word 0 of a slot where no card answers
    VME_SLOTS = 15,
};

// Value returned by the port mapping and the first mapped port: port p is
// reached at IoPortHandle - IoPortBase + p.
extern uintptr_t IoPortHandle;
extern uint64_t IoPortBase;
// Modifier of every transfer that follows (0x39 at start).
extern uint8_t VmeAddressModifier;

// I/O privilege for the calling thread and the mapping of the eight bridge
// ports; first hardware call of a program. Returns the handle; neither the
// privilege nor the mapping is checked.
uintptr_t Map_VME(void);
// Resets the bridge: command reset, 250 ms, command idle.
void Reset_VME(void);
// Sets up a first read cycle of page 0xF0 offset 0 and returns the status
// byte at once, without waiting for the cycle.
uint8_t Init_VME(void);
// Stores 0x39 or 0x29 as the modifier; any other value stores 0x39.
void SetAddrModifier_VME(uint8_t modifier);

// One byte out (returns 1) or in at a port of the port unit.
int PortWrite(uint16_t port, uint8_t value);
void PortRead(uint16_t port, uint8_t *value);

// Slot space. Offsets are byte offsets; only their low 16 bits are used, a
// transfer past 0xFFFF wraps to the start of the window. Counts are
// elements (bytes, words, longs).
int Read_VME8(unsigned slot, uint32_t offset, int count, uint8_t *buffer);
int Read_VME16(unsigned slot, uint32_t offset, int count, uint16_t *buffer);
// Element i = word at offset + 4i << 16 | word at offset + 4i + 2.
int Read_VME32(unsigned slot, uint32_t offset, int count, uint32_t *buffer);
// count words from count x 2 bytes: byte 2i on the low lane, 2i + 1 on the
// high lane (an array of host-order u16 words).
int Write_VME(unsigned slot, uint32_t offset, int count, const void *buffer);
int Write_VME32(unsigned slot, uint32_t offset, int count, const uint32_t *buffer);
// One byte by read-modify-write of its word (not atomic on the bus).
int Write_VME8(unsigned slot, uint32_t offset, const uint8_t *value);

// MX space: as above with the even byte on the low lane.
int Read_VME8_MX(unsigned slot, uint32_t offset, int count, uint8_t *buffer);
// count words from count x 2 bytes: byte 2i on the high lane, 2i + 1 on the low lane.
int Write_VME_MX(unsigned slot, uint32_t offset, int count, const void *buffer);
int Write_VME8_MX(unsigned slot, uint32_t offset, const uint8_t *value);
