// The LDK framed transfer: a message goes to the card in frames of the
// slot's frame size, each taken by the card through the mailbox, and the
// answer comes back the same way, one "next frame" request per frame.
#include "rackhw/ldk.h"

#include "common/trace.h"
#include "rackhw/dpram.h"
#include "rackhw/dpram_types.h"
#include "rackhw/mailbox.h"
#include "rackhw/vme.h"

#include <cstring>

uint32_t LdkMaxDataSize[RACK_SLOT_COUNT];

namespace
{

const uint32_t NO_DESCRIPTOR[3] = {0, 0, 0};

// Frame bytes travel as longs; byte 4i of the message is the low byte of
// long i, as the KRUV keeps it in memory.
bool WriteFrameData(int slot, const uint8_t *bytes, uint32_t size)
{
    uint32_t longs[LDK_FRAME_AREA_SIZE / 4];
    int n = DPR_FrameLongs((int32_t)size);
    memcpy(longs, bytes, (size_t)n * 4);
    return Write_VME32(slot, DPRAM_LDK_FRAME_DATA, n, longs) != 0;
}

bool ReadFrameData(int slot, uint8_t *bytes, uint32_t size)
{
    uint32_t longs[LDK_FRAME_AREA_SIZE / 4];
    int n = DPR_FrameLongs((int32_t)size);
    if (!Read_VME32(slot, DPRAM_LDK_FRAME_DATA, n, longs))
        return false;
    memcpy(bytes, longs, (size_t)n * 4);
    return true;
}

bool ReadDescriptor(int slot, uint32_t desc[3])
{
    return Read_VME32(slot, DPRAM_LDK_FRAME_INFO, 3, desc) != 0;
}

void ClearAnswer(int slot)
{
    uint16_t zero = 0;
    Write_VME(slot, DPRAM_ANSWER, 1, &zero);
}

// One frame (or, with no data, one next-frame request) through the
// mailbox, with up to three attempts counted over busy tests and repeats.
// On E_DRV_OK `received` holds the card's descriptor.
uint8_t SendFrame(int slot, const uint32_t desc[3], const uint8_t *data, uint32_t received[3],
                  const char *readFailLine)
{
    for (int attempt = 1;; attempt++) {
        if (IsBusy_LDK(slot)) {
            TraceDebug("LDKDRV: LDK BUSY BEFORE REQUEST in slot %d for frame count=%d index=%d "
                       "size=%d, retry #%d \n",
                       slot, (int)desc[0], (int)desc[1], (int)desc[2], attempt);
            if (attempt >= MBX_ATTEMPTS)
                return E_DRV_BUSY;
            continue;
        }
        if (!Write_VME32(slot, DPRAM_LDK_FRAME_INFO, 3, desc) ||
            (data && !WriteFrameData(slot, data, desc[2]))) {
            TraceError("LDKDRV: cannot write to VME message \n");
            return E_DRV_VME_ERROR;
        }
        ClearAnswer(slot);
        int answer = Request_LDK(slot, E_LDK_REQ_FRAME);
        if (answer == E_LDK_ANS_FRAME_DONE) {
            ClearAnswer(slot);
            if (!ReadDescriptor(slot, received)) {
                TraceError(readFailLine, slot);
                return E_DRV_VME_ERROR;
            }
            return E_DRV_OK;
        }
        TraceDebug("LDKDRV: slot %d frame failed count=%d index=%d size=%d, CPU MBX=%d \n", slot,
                   (int)desc[0], (int)desc[1], (int)desc[2], answer);
        if (answer == E_LDK_ANS_BUSY)
            return E_DRV_REFUSED;
        if (answer == E_LDK_ANS_RETRY)
            ClearAnswer(slot);
        else if (answer != -1)
            return E_DRV_NO_ANSWER;
        if (attempt >= MBX_ATTEMPTS)
            return answer == E_LDK_ANS_RETRY ? E_DRV_RETRY : E_DRV_VME_ERROR;
    }
}

// Sends the request in frames of `max` bytes; leaves the card's descriptor
// after the last frame (the answer's) in `desc`.
uint8_t SendRequest(int slot, const uint8_t *msg, uint32_t total, uint32_t max, uint32_t desc[3])
{
    uint32_t count = (total - 1) / max + 1;
    uint32_t remaining = total, position = 0;
    for (uint32_t i = 0; i < count; i++) {
        uint32_t size = remaining < max ? remaining : max;
        uint32_t sent[3] = {count, i, size};
        uint32_t received[3] = {0, 0, 0};
        uint8_t result = SendFrame(slot, sent, msg + position, received,
                                   "LDKDRV: slot %d cannot read frame info after writing frame \n");
        TracePrint("LDKDRV: send frame count=%d index=%d size=%d, received count=%d index=%d "
                   "size=%d \n",
                   (int)count, (int)i, (int)size, (int)received[0], (int)received[1],
                   (int)received[2]);
        if (result != E_DRV_OK)
            return result;
        if (i + 1 < count && memcmp(received, NO_DESCRIPTOR, sizeof NO_DESCRIPTOR) != 0)
            return E_DRV_PROTOCOL;
        memcpy(desc, received, sizeof received);
        remaining -= size;
        position += size & ~3u;
    }
    return E_DRV_OK;
}

// Takes the answer frame that `desc` describes into the answer buffer.
uint8_t TakeAnswerFrame(int slot, const uint32_t desc[3], uint32_t i, uint32_t frames, uint32_t max,
                        uint8_t *bytes, uint32_t *end, int32_t *length)
{
    TracePrint("LDKDRV: handle answer frame count=%d index=%d size=%d \n", (int)frames, (int)i,
               (int)desc[2]);
    // Either a wrong index or a wrong count means the card lost track of
    // the answer: a frame is never stored out of order.
    if (i > 0 && (desc[1] != i || desc[0] != frames)) {
        TraceError("LDKDRV: LDK answer inconsistant frame index=%d count%d\n", (int)desc[1],
                   (int)desc[0]);
        return E_DRV_PROTOCOL;
    }
    uint32_t size = desc[2];
    if (size > max) {
        TraceError("LDKDRV: LDK frame too large size=%d max=%d\n", (int)size, (int)max);
        return E_DRV_PROTOCOL;
    }
    if (size == 0)
        return E_DRV_OK;
    if (*end + (uint32_t)DPR_FrameLongs((int32_t)size) * 4 > LDK_MESSAGE_MAX) {
        TraceError("LDKDRV: LDK answer too large for buffer index=%d * max=%d > buffer=%d \n",
                   (int)desc[1], (int)max, LDK_MESSAGE_MAX);
        return E_DRV_PROTOCOL;
    }
    if (!ReadFrameData(slot, bytes + *end, size)) {
        TraceError("LDKDRV: slot %d cannot read frame data \n", slot);
        return E_DRV_VME_ERROR;
    }
    *length += (int32_t)size;
    *end += size & ~3u;
    return E_DRV_OK;
}

// Fetches the N answer frames; the first is described by `desc` already.
uint8_t ReceiveAnswer(int slot, uint32_t desc[3], uint32_t max, LdkMessage *answer, int32_t *length)
{
    uint32_t frames = desc[0], end = 0;
    uint8_t *bytes = reinterpret_cast<uint8_t *>(answer);
    for (uint32_t i = 0; i < frames; i++) {
        uint8_t result = TakeAnswerFrame(slot, desc, i, frames, max, bytes, &end, length);
        if (result != E_DRV_OK || i + 1 == frames)
            return result;
        uint32_t received[3] = {0, 0, 0};
        result = SendFrame(slot, NO_DESCRIPTOR, nullptr, received,
                           "LDKDRV: slot %d cannot read frame info after requesting next answer "
                           "frame \n");
        if (result != E_DRV_OK)
            return result;
        memcpy(desc, received, sizeof received);
        TracePrint("LDKDRV: req next answer frame, received count=%d index=%d size=%d \n",
                   (int)desc[0], (int)desc[1], (int)desc[2]);
    }
    return E_DRV_OK;
}

} // namespace

void SetLdkHeader(LdkMessageHeader *h, int type, int result, int kind)
{
    h->type = (uint8_t)((h->type & 0xE0) | (type & 0x1F));
    h->result = (uint8_t)((h->result & 0xC0) | ((kind & 0x03) << 4) | (result & 0x0F));
}

uint32_t UsableMaxDataSize_LDK(uint32_t size)
{
    if (size > LDK_FRAME_AREA_SIZE)
        size = LDK_FRAME_AREA_SIZE;
    size &= ~3u;
    return size == 0 ? (uint32_t)LDK_DEFAULT_MAX_DATA_SIZE : size;
}

void SetMaxDataSize_LDK(int slot, uint32_t size)
{
    if (slot >= 0 && slot < RACK_SLOT_COUNT)
        LdkMaxDataSize[slot] = UsableMaxDataSize_LDK(size);
}

// The whole transfer. The total size is checked against the message
// buffer so that no frame reads beyond it; an empty answer (0 frames)
// leaves the length at -4 as the protocol defines it.
uint8_t Transfer_LDK(int slot, LdkMessage *request, LdkMessage *answer)
{
    uint32_t total = request->length + LDK_HEADER_SIZE;
    if (total > LDK_MESSAGE_SIZE) {
        TraceError("LDKDRV: slot %d message too large size=%u > buffer=%d \n", slot, total,
                   LDK_MESSAGE_SIZE);
        return E_DRV_NOT_SENT;
    }
    TraceHexDump("LDKDRV: ->LDK", (int)total, request);
    if (total == 0)
        return E_DRV_EMPTY_MESSAGE;
    if (slot < 0 || slot >= RACK_SLOT_COUNT || LdkMaxDataSize[slot] == 0)
        return E_DRV_NOT_SENT;
    uint32_t max = LdkMaxDataSize[slot];
    uint32_t desc[3] = {0, 0, 0};
    uint8_t result =
        SendRequest(slot, reinterpret_cast<const uint8_t *>(request), total, max, desc);
    if (result != E_DRV_OK)
        return result;
    int32_t length = 0;
    answer->length = 0;
    if (desc[0] == 0) {
        TraceHexDump("LDKDRV: LDK->", 0, answer);
        answer->length = (uint32_t)-LDK_HEADER_SIZE;
        return E_DRV_OK;
    }
    result = ReceiveAnswer(slot, desc, max, answer, &length);
    TraceHexDump("LDKDRV: LDK->", length, answer);
    answer->length = (uint32_t)(length - LDK_HEADER_SIZE);
    if (result != E_DRV_OK)
        answer->length = (uint32_t)length;
    return result;
}
