// The Profibus board cache and the board operations' common part: the
// entry of each slot, detection in the order Kandrel then Molex, the
// no-board answers, the block list and the identifier printout.
#include "common/trace.h"
#include "rackhw/profibus_internal.h"

// Shared state of all board operations: board_type picks the function table, and block_ids counts
// only below blockCount. The array starts zeroed, so an entry gets its default baud and
// sema_handshake with its first ResetBoardEntry.
ProfibusBoard ProfibusBoardCache[PB_SLOTS];

namespace
{
// Parallel to the cache, one flag per slot. ResetBoardEntry clears it, so CreateBoard and
// RemoveBoard both drop it without naming it.
bool BoardConfigured[PB_SLOTS];

// Guards the functions that write an entry. The slot is unsigned, so a negative number passed in
// wraps to a large one and is refused as well.
bool InRack(unsigned slot)
{
    if (slot < PB_SLOTS)
        return true;
    TraceDebug("Wrong slotID - %d", (int)slot);
    return false;
}
} // namespace

// Leaves board_type alone, which lets CreateBoard and RemoveBoard set the type and share the rest.
// The bytes in block_ids stay behind but are out of reach once blockCount is 0.
void ResetBoardEntry(unsigned slot)
{
    TraceDebug("Resetting board config cache for slot \n");
    if (!InRack(slot))
        return;
    ProfibusBoard &b = ProfibusBoardCache[slot];
    b.molex_state = MolexState::Idle;
    b.blockCount = 0;
    b.StationID = 0;
    // While this is set, SetBlockData and GetOutputBlockData go through the semaphores; with 0
    // they move the bytes directly.
    b.sema_handshake = 1;
    // 254 differs from PB_BAUD_AUTO, so the first SetBaudRate with 255 on a Molex board starts a
    // detection instead of taking it as already under way.
    b.baud = PB_BAUD_NOT_SET;
    b.odd_channel = 0;
    BoardConfigured[slot] = false;
}

// Blocks, station address and baud rate of an earlier board in the slot are lost here and must be
// entered again.
void CreateBoard(unsigned slot, uint32_t type)
{
    TraceDebug("Creating the board of type %d in slot %d\n", (int)type, (int)slot);
    if (!InRack(slot))
        return;
    ProfibusBoardCache[slot].board_type = type;
    ResetBoardEntry(slot);
}

// The board functions call this after a failed transfer, so a caller must not count on the entry's
// blocks after a failure. With the type back at none, the next DetectedBoard probes the bus again.
void RemoveBoard(unsigned slot)
{
    TraceDebug("Removing board in slot %d\n", (int)slot);
    if (!InRack(slot))
        return;
    ProfibusBoardCache[slot].board_type = E_PB_BOARD_NONE;
    ResetBoardEntry(slot);
}

bool IsBoardConfigured(unsigned slot)
{
    return slot < PB_SLOTS && BoardConfigured[slot];
}

void SetBoardConfigured(unsigned slot)
{
    if (slot < PB_SLOTS)
        BoardConfigured[slot] = true;
}

// Counts the entries found so far. A slot under detection is still empty, so the board being
// probed is not in the number.
int MolexBoardCount(void)
{
    int n = 0;
    for (const ProfibusBoard &b : ProfibusBoardCache)
        n += b.board_type == E_PB_BOARD_MOLEX;
    return n;
}

// A filled entry answers without a bus access. A slot outside the rack falls through to the two
// probes, which both refuse it.
bool FindProfibusBoard(unsigned slot)
{
    if (slot < PB_SLOTS && ProfibusBoardCache[slot].board_type != E_PB_BOARD_NONE)
        return true;
    return IsKandrelBoard(slot) || IsMolexBoard(slot);
}

// On an empty slot each call probes both board types again, so asking is not free. The table
// returned stays valid even when a later call through it empties the entry.
const ProfibusBoardOps *DetectedBoard(unsigned slot)
{
    if (IsKandrelBoard(slot))
        return &KandrelBoardOps;
    if (IsMolexBoard(slot))
        return &MolexBoardOps;
    return nullptr;
}

// ---- operations: the board's part, or the no-board answer ---------------

bool IsProfibusBoardOK(unsigned slot)
{
    const ProfibusBoardOps *ops = DetectedBoard(slot);
    return ops && ops->IsBoardOK(slot);
}

bool ClearStatus(unsigned slot)
{
    const ProfibusBoardOps *ops = DetectedBoard(slot);
    if (ops)
        return ops->ClearStatus(slot);
    TraceError("ClearStatus(Slot=%d) failed\n", (int)slot);
    return false;
}

// 0 is also a possible semaphore value, so the result cannot tell a failure from a real 0.
// SetBlockData therefore calls the table's function, which reports failure separately.
uint8_t GetInputSema(unsigned slot)
{
    const ProfibusBoardOps *ops = DetectedBoard(slot);
    uint8_t value = 0;
    if (ops && ops->GetInputSema(slot, &value))
        return value;
    // A failed read was already logged by the board's own function; only the missing board is left
    // to report.
    if (!ops)
        TraceError("GetInputSema(Slot=%d) failed. Returning 0\n", (int)slot);
    return 0;
}

uint8_t GetOutputSema(unsigned slot)
{
    const ProfibusBoardOps *ops = DetectedBoard(slot);
    uint8_t value = 0;
    if (ops && ops->GetOutputSema(slot, &value))
        return value;
    if (!ops)
        TraceError("GetOutputSema(Slot=%d) failed. Returning 0\n", (int)slot);
    return 0;
}

// The sign carries no meaning: a semaphore of 200 arrives as -56, and the Kandrel function casts
// it back to 200 before writing.
bool SetInputSema(unsigned slot, int8_t value)
{
    const ProfibusBoardOps *ops = DetectedBoard(slot);
    if (ops)
        return ops->SetInputSema(slot, value);
    TraceError("SetInputSema(Slot=%d, sema= %d) failed\n", (int)slot, value);
    return false;
}

bool SetOutputSema(unsigned slot, int8_t value)
{
    const ProfibusBoardOps *ops = DetectedBoard(slot);
    return ops && ops->SetOutputSema(slot, value);
}

bool FinalizeConfig(unsigned slot)
{
    const ProfibusBoardOps *ops = DetectedBoard(slot);
    if (ops)
        return ops->FinalizeConfig(slot);
    TraceError("FinalizeConfig(Slot=%d) failed\n", (int)slot);
    return false;
}

bool SetStationAddress(unsigned slot, uint16_t address)
{
    const ProfibusBoardOps *ops = DetectedBoard(slot);
    if (ops)
        return ops->SetStationAddress(slot, address);
    TraceError("SetStationAddress(Slot=%d, ID=%d) failed\n", (int)slot, address);
    return false;
}

bool SetBaudRate(unsigned slot, uint32_t baud)
{
    const ProfibusBoardOps *ops = DetectedBoard(slot);
    if (ops)
        return ops->SetBaudRate(slot, baud);
    TraceError("Failed to set the baud rate(%d) for slot(%d) ", (int)baud, (int)slot);
    // Clears what a failed probe may have left in the empty entry, such as the odd_channel that
    // GetShortAddress sets.
    RemoveBoard(slot);
    return false;
}

// The entry's type alone decides; nothing is probed.
bool StopBoard(unsigned slot)
{
    // A slot outside the rack counts as no board, which keeps the array from being indexed past
    // its end.
    uint32_t type = slot < PB_SLOTS ? ProfibusBoardCache[slot].board_type : E_PB_BOARD_NONE;
    if (type == E_PB_BOARD_KANDREL)
        return KandrelBoardOps.StopBoard(slot);
    if (type == E_PB_BOARD_MOLEX)
        return MolexBoardOps.StopBoard(slot);
    TraceError("StopBoard(Slot=%d) failed - no board yet configured or unknown board type!\n",
               (int)slot);
    RemoveBoard(slot);
    return false;
}

// ---- the block list -------------------------------------------------------

int GetDataSize(unsigned slot, int mask)
{
    if (!DetectedBoard(slot)) {
        TraceError("GetDataSize(Slot=%d, type=%d) failed - no board or board not supported!\n",
                   (int)slot, mask);
        return 0;
    }
    const ProfibusBoard &b = ProfibusBoardCache[slot];
    int size = 0;
    for (int i = 0; i < b.blockCount; i++) {
        // Any common bit is enough, so a 16-byte input-output block adds 16 once for mask 3, and
        // 16 to each of the sums for masks 1 and 2.
        if (PbDirectionOf(b.block_ids[i]) & mask)
            size += PbBlockSize(b.block_ids[i]);
    }
    return size;
}

// Works out the sums without changing the list. With 40 input and 20 output bytes listed, an
// 8-byte input-output block gives 48 and 28.
void NewDataSizes(unsigned slot, uint8_t identifier, int *input, int *output)
{
    int size = PbBlockSize(identifier);
    int direction = PbDirectionOf(identifier);
    *input = GetDataSize(slot, E_PB_DIR_INPUT) + ((direction & E_PB_DIR_INPUT) ? size : 0);
    *output = GetDataSize(slot, E_PB_DIR_OUTPUT) + ((direction & E_PB_DIR_OUTPUT) ? size : 0);
}

// The list never grows past its 32 places, whatever the board's checks.
bool AddDataBlock(unsigned slot, const uint8_t *identifier)
{
    TraceDebug("AddDataBlock(Slot=%d) starting. \n", (int)slot);
    // Printed before the checks, so a refused identifier shows in the trace too.
    PrintBlockIdentifier(identifier, slot);
    const ProfibusBoardOps *ops = DetectedBoard(slot);
    if (!ops || !ops->AcceptBlock(slot, *identifier))
        return false;
    ProfibusBoard &b = ProfibusBoardCache[slot];
    // The Kandrel check already stops at 31 blocks; this bound matters for Molex, whose check
    // looks at byte sums alone.
    if (b.blockCount >= PB_MAX_BLOCK_IDS) {
        TraceError("AddDataBlock(Slot=%d) failed - the block list is full!\n", (int)slot);
        return false;
    }
    b.block_ids[b.blockCount++] = *identifier;
    // The position is logged after the increment: the first block appears as position 1, while
    // SetBlockData addresses it as block 0.
    TraceDebug("AddDataBlock(Slot=%d) successfully added block to position %d. InputBuffer "
               "Size=%d, OutputBuffer Size=%d, Total size=%d\n",
               (int)slot, b.blockCount, GetDataSize(slot, E_PB_DIR_INPUT),
               GetDataSize(slot, E_PB_DIR_OUTPUT), GetDataSize(slot, E_PB_DIR_INOUT));
    return true;
}

void PrintBlockIdentifier(const uint8_t *identifier, unsigned slot)
{
    // Indexed by the direction code, so the order must stay special, input (1), output (2), both
    // (3).
    static const char *const DIRECTION_LINES[4] = {"Data type: Special Format\n",
                                                   "Data type: INPUTS\n", "Data type: OUTPUTS\n",
                                                   "Data type: Input-Output\n"};
    uint8_t id = *identifier;
    TraceDebug("-----------------------------------\n");
    TraceDebug("Config value= %02x\n", id);
    if (!DetectedBoard(slot)) {
        TraceDebug("Board detection failed!\n");
        TraceDebug("-----------------------------------\n");
        return;
    }
    TraceDebug("Block size = %d bytes\n", PbBlockSize(id));
    TraceDebug("%s", (id & PB_ID_WORDS) ? "Data size: WORDS\n" : "Data size: BYTES\n");
    TraceDebug("%s", DIRECTION_LINES[PbDirectionOf(id)]);
    TraceDebug("Consistency: %d\n", (id & PB_ID_CONSISTENCY) ? 1 : 0);
    TraceDebug("-----------------------------------\n");
}
