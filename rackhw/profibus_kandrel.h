// The registers and data areas of a Kandrel Profibus board, as byte
// addresses in its slot's standard window (slot space: the byte at an
// even address on the high lane). The board manager and the simulated
// board share them.
#pragma once

#include <cstdint>

enum : uint32_t {
    KANDREL_IDENT = 0,          // bytes 1, 3, 5: 'D', 'M', 'S'; byte 7: the board ident
    KANDREL_VERSION = 9,        // high nibble major, low nibble minor
    KANDREL_FW_CONTROL = 0x00F, // 0 firmware off, 8 firmware on
    KANDREL_ERROR = 0x401,      // 1 before a firmware start, 0 when in order
    KANDREL_STATION = 0x718,
    KANDREL_STATUS = 0x719,    // 0 cleared, 1 configuration complete
    KANDREL_TEST_WORD = 0x71C, // written and read back by the detection
    KANDREL_USER_LENGTH = 0x71E,
    KANDREL_CONFIG_LENGTH = 0x71F,
    KANDREL_CONFIG_BYTES = 0x742, // identifier byte i at 0x742 + i
    KANDREL_INPUT_SEMA = 0x762,
    KANDREL_INPUT_AREA = 0x764,
    KANDREL_OUTPUT_SEMA = 0x862,
    KANDREL_OUTPUT_AREA = 0x864,
};

enum : uint8_t {
    KANDREL_FW_OFF = 0,
    KANDREL_FW_ON = 8,
    KANDREL_BOARD_IDENT = 13,
    KANDREL_ERROR_STARTING = 1, // the error register while the firmware starts
    KANDREL_CONFIG_COMPLETE = 1,
};

enum : uint16_t {
    KANDREL_TEST_PATTERN = 0x5848, // 'X' at 0x71C, 'H' at 0x71D
};

// The firmware start is awaited for at most this many reads of the error
// register, one second apart.
enum { KANDREL_FW_START_READS = 5 };
