// The WEKMON exchange with a WEK card through its mailbox.
#include "rackhw/wek.h"

#include "common/trace.h"
#include "rackhw/dpram.h"
#include "rackhw/ldk.h"
#include "rackhw/mailbox.h"
#include "rackhw/vme.h"

#include <cstring>

namespace
{

// The results are the LDK driver's result bytes, handed on signed.
int Result(uint8_t driverResult)
{
    return static_cast<int8_t>(driverResult);
}

// The message area as words: byte 2i is the low byte of word i, as the
// message lies in the KRUV's memory.
uint16_t AreaWords[WEK_MESSAGE_MAX / 2 + 1];

void ClearAnswer(int slot)
{
    uint16_t zero = 0;
    Write_VME(slot, DPRAM_ANSWER, 1, &zero);
}

int Command(const WekmonMessage *msg)
{
    return msg->bytes[WEK_COMMAND_BYTE];
}

// The length word and (length - 1) / 2 + 1 words of bytes.
bool WriteMessage(int slot, const WekmonMessage *msg)
{
    uint16_t length = static_cast<uint16_t>(msg->length);
    int words = DPR_MessageWords(static_cast<int32_t>(msg->length));
    memset(AreaWords, 0, sizeof AreaWords);
    memcpy(AreaWords, msg->bytes, msg->length);
    return Write_VME(slot, DPRAM_MSG_LENGTH, 1, &length) &&
           Write_VME(slot, DPRAM_MSG_DATA, words, AreaWords);
}

// The answer's length and bytes once the card said ready; the answer is
// dumped whatever came of the read.
int TakeAnswer(int slot, WekmonMessage *answer)
{
    ClearAnswer(slot);
    uint16_t length = 0;
    if (!Read_VME16(slot, DPRAM_MSG_LENGTH, 1, &length))
        return Result(E_DRV_VME_ERROR);
    answer->length = length;
    int result = Result(E_DRV_OK);
    if (length >= WEK_ANSWER_MAX) {
        TraceError("WEKDRV: WEKMON answer too large for buffer %d\n", length);
        answer->length = 0;
        result = Result(E_DRV_NO_ANSWER);
    } else if (length > 0) {
        if (Read_VME16(slot, DPRAM_MSG_DATA, DPR_MessageWords(length), AreaWords))
            memcpy(answer->bytes, AreaWords, length);
        else
            result = Result(E_DRV_VME_ERROR);
    }
    TraceHexDump("WEKDRV: WEK->", static_cast<int>(answer->length), answer->bytes);
    return result;
}

// Busy tests and repeated sends share three attempts; only a busy card and
// a card asking for the message again are tried once more.
int Exchange(int slot, const WekmonMessage *request, WekmonMessage *answer)
{
    for (int attempt = 1;; attempt++) {
        if (IsBusy_WEK(slot)) {
            TraceDebug("WEKDRV: WEKMON BUSY BEFORE REQUEST in slot %d for cmd %02x \n", slot,
                       Command(request));
            if (attempt >= MBX_ATTEMPTS)
                return Result(E_DRV_BUSY);
            continue;
        }
        TraceHexDump("WEKDRV: ->WEK", static_cast<int>(request->length), request->bytes);
        if (!WriteMessage(slot, request)) {
            TraceError("WEKDRV: cannot write to VME message \n");
            return Result(E_DRV_VME_ERROR);
        }
        ClearAnswer(slot);
        int reply = RequestMbx_WEK(slot, E_WEK_REQ_REQUEST);
        if (reply == E_WEK_ANS_READY)
            return TakeAnswer(slot, answer);
        ClearAnswer(slot);
        TraceDebug("WEKDRV: slot %d request %x failed, CPU MBX=%d \n", slot, Command(request),
                   reply);
        if (reply != E_WEK_ANS_RETRY)
            return Result(E_DRV_REFUSED);
        if (attempt >= MBX_ATTEMPTS)
            return Result(E_DRV_RETRY);
    }
}

} // namespace

int Request_WEK(int slot, const WekmonMessage *request, WekmonMessage *answer)
{
    answer->length = 0;
    if (request->length > WEK_MESSAGE_MAX) {
        TraceError("WEKDRV: slot %d WEKMON message too large %u > %d\n", slot, request->length,
                   WEK_MESSAGE_MAX);
        return Result(E_DRV_NOT_SENT);
    }
    return Exchange(slot, request, answer);
}
