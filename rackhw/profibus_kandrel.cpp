// The Kandrel half of the Profibus board operations: detection in the
// slot's standard window, the registers, and the data areas guarded by
// their semaphores. A failed register transfer removes the board from the
// cache, so the next operation finds it afresh.
#include "rackhw/profibus_kandrel.h"
#include "common/trace.h"
#include "rackhw/profibus_internal.h"
#include "rackhw/vme.h"

namespace
{

// Any result other than 1 counts as a failure. The entry is left alone here, so each caller
// decides whether a failed read costs the board its place in the cache.
bool ReadByte(unsigned slot, uint32_t address, uint8_t *value)
{
    return Read_VME8(slot, address, 1, value) == 1;
}

bool WriteByte(unsigned slot, uint32_t address, uint8_t value)
{
    return Write_VME8(slot, address, &value) == 1;
}

// Any value but 0 means not in order, so a board whose firmware has not started yet (register at
// 1) answers FALSE. A failed read leaves the entry in the cache, unlike in the functions below.
bool IsBoardOK(unsigned slot)
{
    uint8_t value;
    if (!ReadByte(slot, KANDREL_ERROR, &value)) {
        TraceError("Read_VME8(slot=%d,addr=%d,size=%d) failed.\n", (int)slot, (int)KANDREL_ERROR,
                   1);
        return false;
    }
    if (value == 0)
        return true;
    TraceDebug("Error: Status register(%02x) from board slot %d returned value=%02x. Board restart "
               "required.\n",
               (int)KANDREL_ERROR, (int)slot, value);
    return false;
}

// Writing 0 also takes back the KANDREL_CONFIG_COMPLETE that FinalizeConfigK puts in the same
// register.
bool ClearStatusK(unsigned slot)
{
    if (WriteByte(slot, KANDREL_STATUS, 0)) {
        TraceDebug("ClearStatus(Slot=%d) succeeded\n", (int)slot);
        return true;
    }
    RemoveBoard(slot);
    TraceError("ClearStatus(Slot=%d) failed\n", (int)slot);
    return false;
}

// After a failure the entry is already reset, block list included, so SetBlockData has to abandon
// its block.
bool GetInputSemaK(unsigned slot, uint8_t *value)
{
    if (ReadByte(slot, KANDREL_INPUT_SEMA, value))
        return true;
    RemoveBoard(slot);
    TraceError("GetInputSema(Slot=%d) failed. Returning 0\n", (int)slot);
    return false;
}

// GetOutputBlockData polls through this; a failed read ends its loop at once instead of running to
// the deadline.
bool GetOutputSemaK(unsigned slot, uint8_t *value)
{
    if (ReadByte(slot, KANDREL_OUTPUT_SEMA, value))
        return true;
    RemoveBoard(slot);
    TraceError("GetOutputSema(Slot=%d) failed. Returning 0\n", (int)slot);
    return false;
}

// The cast keeps the bit pattern, so -1 is written as 255. SetBlockData counts modulo 256, and the
// step after 255 writes 0, which is even as the handshake needs.
bool SetInputSemaK(unsigned slot, int8_t value)
{
    if (WriteByte(slot, KANDREL_INPUT_SEMA, (uint8_t)value))
        return true;
    RemoveBoard(slot);
    TraceError("SetInputSema(Slot=%d, sema= %d) failed\n", (int)slot, value);
    return false;
}

bool SetOutputSemaK(unsigned slot, int8_t value)
{
    if (WriteByte(slot, KANDREL_OUTPUT_SEMA, (uint8_t)value))
        return true;
    RemoveBoard(slot);
    return false;
}

// The semaphores start at 0; only the status write decides the result.
bool FinalizeConfigK(unsigned slot)
{
    // Both semaphores are written before the status says the configuration is complete. 0 is even,
    // the state in which GetOutputBlockData may read and which SetBlockData leaves behind.
    SetInputSemaK(slot, 0);
    SetOutputSemaK(slot, 0);
    if (WriteByte(slot, KANDREL_STATUS, KANDREL_CONFIG_COMPLETE)) {
        TraceDebug("FinalizeConfig(Slot=%d) succeeded\n", (int)slot);
        return true;
    }
    RemoveBoard(slot);
    TraceError("FinalizeConfig(Slot=%d) failed\n", (int)slot);
    return false;
}

bool SetStationAddressK(unsigned slot, uint16_t address)
{
    if (!KandrelStationValid(slot, address))
        return false;
    ProfibusBoardCache[slot].StationID = (uint8_t)address;
    if (WriteByte(slot, KANDREL_STATION, (uint8_t)address)) {
        TraceDebug("SetStationAddress(Slot=%d, ID=%d) succeeded\n", (int)slot, address);
        return true;
    }
    RemoveBoard(slot);
    TraceError("SetStationAddress(Slot=%d, ID=%d) failed\n", (int)slot, address);
    return false;
}

// No register is written, since the board finds the rate by itself. A refused rate is still stored
// in the entry, and the board stays in the cache.
bool SetBaudRateK(unsigned slot, uint32_t baud)
{
    ProfibusBoardCache[slot].baud = baud;
    if (baud == PB_BAUD_AUTO) {
        TraceDebug("Kandrel uses baud rate auto-detection.");
        return true;
    }
    TraceError("SetBaudRate(Slot=%d, baud=%d) failed - not supported by Kandrel board! only "
               "auto-detection supported\n",
               (int)slot, (int)baud);
    return false;
}

bool AcceptBlockK(unsigned slot, uint8_t identifier)
{
    const ProfibusBoard &b = ProfibusBoardCache[slot];
    KandrelBlockSizes sizes = {GetDataSize(slot, E_PB_DIR_INPUT),
                               GetDataSize(slot, E_PB_DIR_OUTPUT),
                               GetDataSize(slot, E_PB_DIR_INOUT), b.blockCount};
    return KandrelBlockFits(slot, sizes, identifier);
}

// Firmware off. The entry is removed in any case; a write that failed is
// a failed stop.
bool StopBoardK(unsigned slot)
{
    // The result is kept in a variable because the entry is emptied either way and can no longer
    // tell whether the stop reached the board.
    bool written = WriteByte(slot, KANDREL_FW_CONTROL, KANDREL_FW_OFF);
    if (written)
        TraceDebug("StopBoard(slot %d) succeeded.\n", (int)slot);
    RemoveBoard(slot);
    return written;
}

// Bytes 1 and 3 of the 32-bit value at `address` (the high word first).
uint8_t OddByte(uint32_t value, int which)
{
    // For 0x0044004D, `which` 0 shifts down to 0x44 ('D') and 1 takes the low byte 0x4D ('M').
    return (uint8_t)(which == 0 ? value >> 16 : value);
}

// Steps 2 to 5 of the detection of an empty entry.
bool Detect(unsigned slot)
{
    // Goes from plain reads to a write, so a board that is not a Kandrel is turned away by its
    // ident before anything is written to it. The entry is filled only at the end.
    uint32_t value;
    if (!Read_VME32(slot, KANDREL_IDENT, 1, &value)) {
        TraceDebug("ID1 field check failed for identification of Kandrel board in slot %d.\n",
                   (int)slot);
        RemoveBoard(slot);
        return false;
    }
    if (OddByte(value, 0) != 'D' || OddByte(value, 1) != 'M')
        return false;
    // Covers bytes 4 to 7: byte 5 must be 'S' and byte 7 the board ident 13.
    if (!Read_VME32(slot, KANDREL_IDENT + 4, 1, &value)) {
        TraceDebug("ID2 field check failed for identification of Kandrel board in slot %d.\n",
                   (int)slot);
        RemoveBoard(slot);
        return false;
    }
    if (OddByte(value, 0) != 'S' || OddByte(value, 1) != KANDREL_BOARD_IDENT)
        return false;
    uint16_t pattern = KANDREL_TEST_PATTERN, readBack;
    // The result of the write is not tested, because the word read back decides. The two bytes of
    // the pattern differ, so a swapped pair would not match either.
    Write_VME(slot, KANDREL_TEST_WORD, 1, &pattern);
    if (!Read_VME16(slot, KANDREL_TEST_WORD, 1, &readBack)) {
        TraceDebug("ID3 field check failed for identification of Kandrel board in slot %d.\n",
                   (int)slot);
        RemoveBoard(slot);
        return false;
    }
    if (readBack != KANDREL_TEST_PATTERN)
        return false;
    TraceDebug("Detected the Kandrel board in slot %d\n", (int)slot);
    // More than a printout: it reads the ident again and the version, and a failure of either read
    // refuses the board.
    if (PrintKandrelIdent(slot)) {
        CreateBoard(slot, E_PB_BOARD_KANDREL);
        return true;
    }
    TraceDebug("Failed to read ID information from board in slot %d\n", (int)slot);
    RemoveBoard(slot);
    return false;
}

} // namespace

bool KandrelStationValid(unsigned slot, uint16_t address)
{
    if (address <= PB_MAX_STATION_ADDRESS)
        return true;
    TraceError("SetStationAddress(Slot %d) failed - address out of valid range: %d\n", (int)slot,
               address);
    return false;
}

// A block of both directions counts once for each towards the total.
bool KandrelBlockFits(unsigned slot, const KandrelBlockSizes &sizes, uint8_t identifier)
{
    int direction = PbDirectionOf(identifier);
    if (direction == E_PB_DIR_SPECIAL) {
        TraceError("AddDataBlock(Slot=%d) failed - special data format not supported.\n",
                   (int)slot);
        return false;
    }
    int size = PbBlockSize(identifier);
    int input = sizes.input + ((direction & E_PB_DIR_INPUT) ? size : 0);
    int output = sizes.output + ((direction & E_PB_DIR_OUTPUT) ? size : 0);
    int total = sizes.total + ((direction & E_PB_DIR_INPUT) ? size : 0) +
                ((direction & E_PB_DIR_OUTPUT) ? size : 0);
    if (input > PB_MAX_IO_SIZE || output > PB_MAX_IO_SIZE || total > PB_MAX_TOTAL_SIZE ||
        sizes.blocks >= PB_MAX_BLOCKS) {
        TraceError("AddDataBlock(Slot=%d) failed - check the block count and total size!\n",
                   (int)slot);
        return false;
    }
    return true;
}

// Each block is counted as the cache entry counts it once entered: its
// size once in the total, whatever its directions.
int KandrelBlocksRefused(unsigned slot, const uint8_t *ids, int count)
{
    KandrelBlockSizes sizes = {};
    for (int i = 0; i < count; i++) {
        if (!KandrelBlockFits(slot, sizes, ids[i]))
            return i;
        int size = PbBlockSize(ids[i]);
        int direction = PbDirectionOf(ids[i]);
        sizes.input += (direction & E_PB_DIR_INPUT) ? size : 0;
        sizes.output += (direction & E_PB_DIR_OUTPUT) ? size : 0;
        sizes.total += size;
        sizes.blocks++;
    }
    return -1;
}

const ProfibusBoardOps KandrelBoardOps = {
    /* type */ E_PB_BOARD_KANDREL,
    /* IsBoardOK */ IsBoardOK,
    /* ClearStatus */ ClearStatusK,
    /* GetInputSema */ GetInputSemaK,
    /* GetOutputSema */ GetOutputSemaK,
    /* SetInputSema */ SetInputSemaK,
    /* SetOutputSema */ SetOutputSemaK,
    /* FinalizeConfig */ FinalizeConfigK,
    /* SetStationAddress */ SetStationAddressK,
    /* SetBaudRate */ SetBaudRateK,
    /* AcceptBlock */ AcceptBlockK,
    /* StopBoard */ StopBoardK,
    /* inputArea */ KANDREL_INPUT_AREA,
    /* outputArea */ KANDREL_OUTPUT_AREA,
    /* WriteWords */ Write_VME,
    /* WriteByte */ Write_VME8,
    /* ReadBytes */ Read_VME8,
    /* readName */ "Read_VME8",
};

// A filled entry is believed without a bus access, so a pulled board goes unnoticed until a
// transfer fails and removes it. An entry holding a Molex board answers FALSE at once.
bool IsKandrelBoard(unsigned slot)
{
    if (slot >= PB_SLOTS)
        return false;
    uint32_t type = ProfibusBoardCache[slot].board_type;
    if (type != E_PB_BOARD_NONE)
        return type == E_PB_BOARD_KANDREL;
    return Detect(slot);
}

bool PrintKandrelIdent(unsigned slot)
{
    // Each word holds an even and an odd byte with the odd one in the low half, so the casts below
    // pick bytes 1, 3, 5 and 7.
    uint16_t words[4];
    if (!Read_VME16(slot, KANDREL_IDENT, 4, words)) {
        TraceError("Slot %d: failed to read!\n", (int)slot);
        return false;
    }
    TraceDebug("Manufactor-Ident    : %c%c%c\n", (uint8_t)words[0], (uint8_t)words[1],
               (uint8_t)words[2]);
    TraceDebug("Board-Ident         : %3d\n", (uint8_t)words[3]);
    uint8_t version;
    if (!Read_VME8(slot, KANDREL_VERSION, 1, &version)) {
        TraceError("Slot %d: failed to read!\n", (int)slot);
        return false;
    }
    // The high nibble is the major number: 0x21 prints as 2.1.
    TraceDebug("Board-Version       : %d.%d\n", version >> 4, version & 15);
    return true;
}
