// The Profibus board manager's drivers: the board cache with one entry
// per slot, the detection of Kandrel and Molex boards, and the board
// operations that rackmgr's Profibus requests call. Each operation asks
// IsKandrelBoard first and IsMolexBoard second (an empty entry is probed
// on first use) and then does the part of the board it found; with no
// board it logs and fails.
//
// Runs in rackmgr's one thread: nothing is locked. Every wait on a board
// is bounded, and every operation returns with the address modifier back
// at A24.
#pragma once

#include "common/profibus_board.h"

#include <cstdint>

enum : uint32_t {
    PB_BAUD_NOT_SET = 254,
    PB_BAUD_AUTO = 255,
};

// molex_state of a cache entry.
namespace MolexState
{
enum : uint32_t {
    Idle = 0,
    StartingFW = 1,
    BaudDetect = 2,
    StartingComm = 3,
    running = 4,
};
}

enum {
    PB_SLOTS = 15,
    PB_MAX_IO_SIZE = 244,    // bytes of the input or of the output blocks
    PB_MAX_BLOCKS = 31,      // blocks a Kandrel board takes
    PB_MAX_TOTAL_SIZE = 400, // Kandrel: input and output bytes together
    // The wait for an even output semaphore, and for one that stays the
    // same across the read of a block, gives up after this long.
    PB_OUTPUT_SEMA_WAIT_MS = 100,
};

// Entry i for slot i; all zero (no board) at start, never saved.
extern ProfibusBoard ProfibusBoardCache[PB_SLOTS];

// ---- cache --------------------------------------------------------------
void ResetBoardEntry(unsigned slot);
void CreateBoard(unsigned slot, uint32_t type);
void RemoveBoard(unsigned slot);

// A board whose station address and blocks reached it since it was found:
// set by the configure request (Kandrel) and by the start-up step that
// reaches running (Molex), cleared with every reset of the entry, so a
// board pulled and found again is not taken as configured.
bool IsBoardConfigured(unsigned slot);
void SetBoardConfigured(unsigned slot);

// ---- detection ------------------------------------------------------------
bool IsKandrelBoard(unsigned slot);
bool IsMolexBoard(unsigned slot);
bool FindProfibusBoard(unsigned slot);

// ---- board operations -----------------------------------------------------
bool IsProfibusBoardOK(unsigned slot);
bool ClearStatus(unsigned slot);
uint8_t GetInputSema(unsigned slot);
uint8_t GetOutputSema(unsigned slot);
bool SetInputSema(unsigned slot, int8_t value);
bool SetOutputSema(unsigned slot, int8_t value);
bool FinalizeConfig(unsigned slot);
bool SetStationAddress(unsigned slot, uint16_t address);
bool SetBaudRate(unsigned slot, uint32_t baud);
// Enters one identifier byte after the board's checks.
bool AddDataBlock(unsigned slot, const uint8_t *identifier);
// Bytes of the entry's blocks whose direction has a bit of `mask`
// (1 input, 2 output, 3 all, each block once); 0 without a board.
int GetDataSize(unsigned slot, int mask);
// The input side of block `block`: image bytes offset.. to the input area
// (the image may be changed). The output side: the output area into the
// image from offset on.
bool SetBlockData(unsigned slot, int block, uint8_t *image, int offset);
bool GetOutputBlockData(unsigned slot, int block, uint8_t *image, int offset);
// Decides on the entry's type alone; the entry is empty afterwards.
// FALSE when there was no board or the stop could not be written.
bool StopBoard(unsigned slot);
void PrintBlockIdentifier(const uint8_t *identifier, unsigned slot);

// The Kandrel board's ident printout; FALSE when a read failed.
bool PrintKandrelIdent(unsigned slot);

// The Kandrel checks that need no board, each refusal logged as the board
// operations log it: a station address the board takes, and a block added
// to blocks of the given sizes (input, output, total with each block once,
// and their number) within the board's limits.
struct KandrelBlockSizes {
    int input, output, total, blocks;
};
bool KandrelStationValid(unsigned slot, uint16_t address);
bool KandrelBlockFits(unsigned slot, const KandrelBlockSizes &sizes, uint8_t identifier);
// The index of the first of `count` identifier bytes that the board would
// refuse when they are entered in order into an empty list; -1 when it
// takes them all.
int KandrelBlocksRefused(unsigned slot, const uint8_t *ids, int count);

// Short-space address of a Molex board's registers; -1 for a slot whose
// even slot lies beyond the rack.
int GetShortAddress(unsigned slot);
