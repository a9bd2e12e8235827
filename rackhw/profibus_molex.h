// The registers of a Molex SST-PB3-VME Profibus board. Short-space
// registers are byte offsets from the board's short address (A16, the
// byte at an even address on the high lane); the others are byte addresses
// in its standard-space window of MX space (the byte at an even address on
// the low lane), whose base the board manager programs into AddrMatch.
// The board manager and the simulated board share them.
#pragma once

#include <cstdint>

enum : uint32_t {
    // short space, from the short address on
    MOLEX_SHORT_CTRL = 1, // 0 stopped; bits 6 and 7 set: started
    MOLEX_SHORT_ADDR_MATCH = 3,
    MOLEX_SHORT_BANK_ADDRESS = 5,
    MOLEX_SHORT_WIN_SIZE = 7,
    MOLEX_SHORT_IDENT = 15,
    // standard-space window
    MOLEX_COMMAND = 0x8000,
    MOLEX_CARD_ID = 0x8002, // four bytes: CardID and ModuleID
    MOLEX_STATION = 0x800E,
    MOLEX_BAUD = 0x8011,
    MOLEX_SLAVE_STATUS = 0x8180, // 16 bits, low byte first
    MOLEX_STATUS = 0x8182,       // non-zero while running and in order
    MOLEX_OUTPUT_LENGTH = 0x8188,
    MOLEX_INPUT_LENGTH = 0x818C,
    MOLEX_OUTPUT_AREA = 0x8200,
    MOLEX_INPUT_AREA = 0x8300,
};

enum : uint8_t {
    MOLEX_IDENT_CHAR = 'A',
    MOLEX_CTRL_START = 0xC0,
    MOLEX_WIN_SIZE = 15,
    MOLEX_ADDR_MATCH_BASE = 0xE0, // + 4 x slot: address bits 23-16 of the window
    MOLEX_CMD_COMM_START = 1,
    MOLEX_CMD_STOP = 2,
    MOLEX_CMD_BAUD_DETECT = 7,
    MOLEX_CMD_READY = 0xE0, // what the command register reads when the board is ready
};

enum : uint16_t {
    MOLEX_SLAVE_STATUS_SET = 0x8000, // bit 15, set before the start
};

// The CardID and ModuleID bytes of the board.
static const uint8_t MOLEX_CARD_ID_BYTES[4] = {0xD0, 0xAA, 0x01, 0xBB};

// Short address: (even slot << 10) + 0x200 for an odd slot.
inline uint32_t MolexShortAddress(unsigned slot)
{
    return ((slot & ~1u) << 10) + ((slot & 1) ? 0x200 : 0);
}
