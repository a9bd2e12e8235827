// The data blocks of a Profibus board: one block of the input image into
// the board's input area, one block of the output area into the output
// image, with the semaphore handshake where the board has one.
//
// Image byte o + k is area byte o + k on both boards: the word cycles
// carry the even byte on the lane the board's space puts it on once each
// pair is swapped, and a byte that has no partner in its word (an odd
// start or an odd end) moves in a byte cycle of its own.
#include "common/trace.h"
#include "platform/clock.h"
#include "rackhw/profibus_internal.h"

namespace
{

// The entry's block `block` and its place in the image, when both exist.
bool BlockOf(unsigned slot, int block, int offset, uint8_t *identifier)
{
    const ProfibusBoard &b = ProfibusBoardCache[slot];
    if (block < 0 || block >= b.blockCount)
        return false;
    *identifier = b.block_ids[block];
    return offset >= 0 && offset + PbBlockSize(*identifier) <= PROFIBUS_IMAGE_SIZE;
}

bool WriteOneByte(const ProfibusBoardOps *ops, unsigned slot, uint32_t address, const uint8_t *byte,
                  int offset)
{
    if (ops->WriteByte(slot, address, byte))
        return true;
    TraceError("Write_VME8(slot=%d,addr=%d,size=%d) failed. Data offset=%d\n", (int)slot,
               (int)address, 1, offset);
    return false;
}

// `size` image bytes to the area from `address` on.
bool WriteArea(const ProfibusBoardOps *ops, unsigned slot, uint32_t address, const uint8_t *bytes,
               int size, int offset)
{
    int lead = (address & 1) ? 1 : 0;
    if (lead && !WriteOneByte(ops, slot, address, bytes, offset))
        return false;
    int words = (size - lead) / 2;
    if (words > 0) {
        uint8_t swapped[2 * 16];
        for (int j = 0; j < words; j++) {
            swapped[2 * j] = bytes[lead + 2 * j + 1];
            swapped[2 * j + 1] = bytes[lead + 2 * j];
        }
        if (!ops->WriteWords(slot, address + lead, words, swapped)) {
            TraceError("Write_VME(slot=%d,addr=%d,size=%d) failed. Data offset=%d\n", (int)slot,
                       (int)(address + lead), words, offset);
            return false;
        }
    }
    if ((size - lead) % 2)
        return WriteOneByte(ops, slot, address + size - 1, bytes + size - 1, offset + size - 1);
    return true;
}

bool ReadArea(const ProfibusBoardOps *ops, unsigned slot, uint32_t address, uint8_t *bytes,
              int size)
{
    if (ops->ReadBytes(slot, address, size, bytes))
        return true;
    TraceError("%s(slot=%d,addr=%d,size=%d) failed\n", ops->readName, (int)slot, (int)address,
               size);
    return false;
}

} // namespace

// The input semaphore is odd while the block is written and even again
// after it. A semaphore that cannot be read or written fails the block:
// the board has been removed from the cache by then, and a block written
// without its handshake is no success.
bool SetBlockData(unsigned slot, int block, uint8_t *image, int offset)
{
    const ProfibusBoardOps *ops = DetectedBoard(slot);
    uint8_t id;
    if (!ops || !BlockOf(slot, block, offset, &id)) {
        TraceError("Failed to write profibus data to slot %d!", (int)slot);
        return false;
    }
    bool handshake = ProfibusBoardCache[slot].sema_handshake != 0;
    uint8_t sema = 0;
    if (handshake) {
        uint8_t s;
        if (!ops->GetInputSema(slot, &s))
            return false;
        sema = (uint8_t)(s + 1);
        if (sema % 2 == 0) {
            TraceError("Increasing the sema twice while writing the Inputs!\n");
            sema = (uint8_t)(s + 2);
        }
        if (!ops->SetInputSema(slot, (int8_t)sema))
            return false;
    }
    if (!WriteArea(ops, slot, ops->inputArea + offset, image + offset, PbBlockSize(id), offset))
        return false;
    return !handshake || ops->SetInputSema(slot, (int8_t)(uint8_t)(sema + 1));
}

// With the handshake the block is read only while the output semaphore is
// even, and read again when the semaphore changed meanwhile; a board that
// keeps it odd or changes it during every read is given up after
// PB_OUTPUT_SEMA_WAIT_MS, so rackmgr's loop goes on.
bool GetOutputBlockData(unsigned slot, int block, uint8_t *image, int offset)
{
    const ProfibusBoardOps *ops = DetectedBoard(slot);
    uint8_t id;
    if (!ops || !BlockOf(slot, block, offset, &id)) {
        TraceError("Failed to write profibus data to slot %d!", (int)slot);
        return false;
    }
    uint32_t address = ops->outputArea + offset;
    int size = PbBlockSize(id);
    if (!ProfibusBoardCache[slot].sema_handshake)
        return ReadArea(ops, slot, address, image + offset, size);
    uint64_t deadline = GetMonotonicMillis() + PB_OUTPUT_SEMA_WAIT_MS;
    for (;;) {
        uint8_t before, after;
        if (!ops->GetOutputSema(slot, &before))
            return false;
        if (before % 2 == 0) {
            if (!ReadArea(ops, slot, address, image + offset, size) ||
                !ops->GetOutputSema(slot, &after))
                return false;
            if (after == before)
                return true;
        }
        if (GetMonotonicMillis() >= deadline) {
            TraceError("GetOutputBlockData(Slot=%d) failed - the output semaphore did not settle "
                       "within %d ms\n",
                       (int)slot, (int)PB_OUTPUT_SEMA_WAIT_MS);
            return false;
        }
        delay(1);
    }
}
