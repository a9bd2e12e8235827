// The records of the Profibus data exchange between fbusmgr's gateway and
// rackmgr's board manager: the board record that the configure and
// start-poll requests carry (the board manager keeps its cache entries in
// the same layout), the 244-byte data image, and the Profibus-DP
// identifier byte that describes each data block of a station.
//
// All integers little-endian, the records packed.
#pragma once

#include <cstddef>
#include <cstdint>

enum {
    PROFIBUS_IMAGE_SIZE = 244, // bytes of one direction's image
    PB_MAX_BLOCK_IDS = 32,     // identifier bytes a board record holds
    PB_MAX_STATION_ADDRESS = 125,
};

enum PbBoardType : uint32_t {
    E_PB_BOARD_NONE = 0,
    E_PB_BOARD_KANDREL = 1,
    E_PB_BOARD_MOLEX = 2,
};

// Bits 4-5 of an identifier byte. Bit 0 of the direction is the input
// bit, bit 1 the output bit: a block of direction 3 is in both images.
enum PbBlockDirection {
    E_PB_DIR_SPECIAL = 0,
    E_PB_DIR_INPUT = 1,  // sent by the slave to the Profibus master
    E_PB_DIR_OUTPUT = 2, // sent by the master to the slave
    E_PB_DIR_INOUT = 3,
};

enum : uint8_t {
    PB_ID_LENGTH_MASK = 0x0F, // length - 1
    PB_ID_WORDS = 0x40,       // units of 2 bytes
    PB_ID_CONSISTENCY = 0x80,
};

#pragma pack(push, 1)

struct ProfibusBoard {
    uint32_t molex_state; // start-up state of a Molex board; 0 for a Kandrel board
    uint32_t board_type;  // PbBoardType
    uint32_t odd_channel; // 1 once the short address of an odd slot was computed
    uint8_t blockCount;   // identifier bytes in block_ids
    uint8_t block_ids[PB_MAX_BLOCK_IDS];
    uint8_t StationID; // Profibus station address 0..125
    uint8_t unused0[2];
    uint32_t baud;          // 254 after a reset, 255 once auto-detection started
    uint8_t sema_handshake; // 1: blocks move with the semaphore handshake
    uint8_t unused1[3];
};

// One direction's data: the blocks of that direction in configuration
// order, packed from offset 0; bytes behind the last block carry nothing.
struct ProfibusImage {
    uint8_t bytes[PROFIBUS_IMAGE_SIZE];
};

#pragma pack(pop)

static_assert(sizeof(ProfibusBoard) == 56, "Profibus board record");
static_assert(offsetof(ProfibusBoard, blockCount) == 12, "block count");
static_assert(offsetof(ProfibusBoard, block_ids) == 13, "block identifiers");
static_assert(offsetof(ProfibusBoard, StationID) == 45, "station address");
static_assert(offsetof(ProfibusBoard, baud) == 48, "baud");
static_assert(offsetof(ProfibusBoard, sema_handshake) == 52, "semaphore handshake");
static_assert(sizeof(ProfibusImage) == 244, "Profibus image");

// Direction of a block (PbBlockDirection).
inline int PbDirectionOf(uint8_t identifier)
{
    return (identifier >> 4) & 3;
}

// Units of a block: 1 to 16 bytes or words.
inline int PbBlockUnits(uint8_t identifier)
{
    return (identifier & PB_ID_LENGTH_MASK) + 1;
}

// Size of a block in bytes, 1 to 32.
inline int PbBlockSize(uint8_t identifier)
{
    return PbBlockUnits(identifier) * ((identifier & PB_ID_WORDS) ? 2 : 1);
}
