// What differs between the two Profibus board types, as one table each:
// the board's own part of every operation and where its data areas lie.
// The operations of profibus.h look the table up and do the common part.
#pragma once

#include "rackhw/profibus.h"

#include <cstdint>

struct ProfibusBoardOps {
    uint32_t type; // E_PB_BOARD_*
    bool (*IsBoardOK)(unsigned slot);
    bool (*ClearStatus)(unsigned slot);
    // A semaphore read; FALSE (the value untouched) when it failed.
    bool (*GetInputSema)(unsigned slot, uint8_t *value);
    bool (*GetOutputSema)(unsigned slot, uint8_t *value);
    bool (*SetInputSema)(unsigned slot, int8_t value);
    bool (*SetOutputSema)(unsigned slot, int8_t value);
    bool (*FinalizeConfig)(unsigned slot);
    bool (*SetStationAddress)(unsigned slot, uint16_t address);
    bool (*SetBaudRate)(unsigned slot, uint32_t baud);
    // The board's checks of a new block; its refusals are logged.
    bool (*AcceptBlock)(unsigned slot, uint8_t identifier);
    bool (*StopBoard)(unsigned slot);
    // The data areas and the bus primitives that reach them.
    uint32_t inputArea;
    uint32_t outputArea;
    int (*WriteWords)(unsigned slot, uint32_t offset, int count, const void *buffer);
    int (*WriteByte)(unsigned slot, uint32_t offset, const uint8_t *value);
    int (*ReadBytes)(unsigned slot, uint32_t offset, int count, uint8_t *buffer);
    const char *readName; // the read primitive as its failure line names it
};

extern const ProfibusBoardOps KandrelBoardOps;
extern const ProfibusBoardOps MolexBoardOps;

// The table of the board in the slot, probing an empty entry (Kandrel
// first); null when there is none.
const ProfibusBoardOps *DetectedBoard(unsigned slot);

// New input and output sizes with the block added, as both boards check them.
void NewDataSizes(unsigned slot, uint8_t identifier, int *input, int *output);

// Number of cache entries holding a Molex board.
int MolexBoardCount(void);
