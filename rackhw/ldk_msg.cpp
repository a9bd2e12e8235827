// The LDK message functions of the rack manager: each sends one message
// with the framed transfer and judges the answer's size and result; and
// the answers that the rack manager builds from its own cache.
//
// An answer's length field is the payload length, -4 after an empty answer
// (no frames, not even a header): it is always compared as a signed number,
// so an empty answer is never taken for a long one.
#include "rackhw/ldk.h"

#include "common/trace.h"

#include <cstring>

namespace
{

// The private buffer of the messages that the driver builds itself.
LdkMessage MsgBuffer;

// A request of `type` without payload, every reserved bit 0.
LdkMessage *NewRequest(int type)
{
    memset(&MsgBuffer.header, 0, sizeof MsgBuffer.header);
    SetLdkHeader(&MsgBuffer.header, type, 0, E_LDK_KIND_REQUEST);
    MsgBuffer.length = 0;
    return &MsgBuffer;
}

int32_t PayloadLength(const LdkMessage *msg)
{
    return (int32_t)msg->length;
}

// An answer that is to carry no payload: 1 when the card said done.
int NoPayloadAnswer(const LdkMessage *msg, const char *name)
{
    int32_t length = PayloadLength(msg);
    if (length != 0) {
        TraceDebug("LDKMSG: %s answer msg error size=%d\n", name, length);
        return 0;
    }
    int result = LdkMsgResult(msg->header);
    if (result != E_LDK_RES_DONE) {
        TraceDebug("LDKMSG: %s returned error code %d \n", name, result);
        return 0;
    }
    return 1;
}

// A read whose answer payload has a fixed size: copies it on success.
int FixedReadAnswer(const LdkMessage *msg, const char *name, int32_t size, void *out, int *status)
{
    int32_t length = PayloadLength(msg);
    int result = LdkMsgResult(msg->header);
    if (length < 4 || (result == E_LDK_RES_DONE && length != size)) {
        if (length < 4)
            TraceDebug("LDKMSG: %s answer msg error size=%d\n", name, length);
        else
            TraceDebug("LDKMSG: %s answer msg error size=%d type=%08X\n", name, length,
                       msg->header.type & 0x0F);
        *status = E_LDK_SIZE_ERROR;
        return 0;
    }
    if (result == E_LDK_RES_NOT_AVAILABLE) {
        *status = 1;
        return 0;
    }
    if (result != E_LDK_RES_DONE) {
        TraceDebug("LDKMSG: %s returned error code %d \n", name, result);
        *status = E_LDK_CARD_ERROR;
        return 0;
    }
    memcpy(out, msg->payload, (size_t)size);
    *status = 0;
    return 1;
}

// Fills an answer of the cache: header, payload and its length.
int BuildAnswer(LdkMessage *msg, int type, int result, int kind, const void *payload, uint32_t size)
{
    SetLdkHeader(&msg->header, type, result, kind);
    if (size)
        memcpy(msg->payload, payload, size);
    msg->length = size;
    return 1;
}

} // namespace

int AlarmReset_LDK(int slot)
{
    LdkMessage *msg = NewRequest(E_LDK_MSG_ALARM_RESET);
    if (Transfer_LDK(slot, msg, msg) != E_DRV_OK)
        return 0;
    return NoPayloadAnswer(msg, "alarm-reset");
}

int WriteConfig_LDK(int slot, LdkMessage *msg)
{
    if (Transfer_LDK(slot, msg, msg) != E_DRV_OK)
        return 0;
    return NoPayloadAnswer(msg, "write-config");
}

// Reads the running configuration into the caller's buffer and turns the
// answer into the write-config message that gives it back to a card.
int ReadConfig_LDK(int slot, LdkMessage *msg, int *status)
{
    SetLdkHeader(&msg->header, E_LDK_MSG_READ_CONFIG, 0, E_LDK_KIND_REQUEST);
    msg->length = 0;
    uint8_t result = Transfer_LDK(slot, msg, msg);
    if (result != E_DRV_OK) {
        *status = (int8_t)result;
        return 0;
    }
    int32_t length = PayloadLength(msg);
    if (length < 4) {
        TraceDebug("LDKMSG: read-config answer msg error size=%d\n", length);
        *status = E_LDK_SIZE_ERROR;
        return 0;
    }
    int code = LdkMsgResult(msg->header);
    if (code == E_LDK_RES_NOT_AVAILABLE) {
        *status = 1;
        return 0;
    }
    if (code != E_LDK_RES_DONE) {
        TraceDebug("LDKMSG: read-config returned error code %d \n", code);
        *status = E_LDK_CARD_ERROR;
        return 0;
    }
    SetLdkHeader(&msg->header, E_LDK_MSG_WRITE_CONFIG, 0, E_LDK_KIND_REQUEST);
    *status = 0;
    return 1;
}

int ReadSysStatus_LDK(int slot, uint32_t out[LDK_SYS_STATUS_LONGS], int *status)
{
    LdkMessage *msg = NewRequest(E_LDK_MSG_READ_SYS_STATUS);
    uint8_t result = Transfer_LDK(slot, msg, msg);
    if (result != E_DRV_OK) {
        *status = (int8_t)result;
        return 0;
    }
    return FixedReadAnswer(msg, "read-sys-status", LDK_SYS_STATUS_SIZE, out, status);
}

int ReadOpCfg_LDK(int slot, uint32_t out[LDK_OUTPUT_CFG_LONGS], int *status)
{
    LdkMessage *msg = NewRequest(E_LDK_MSG_READ_OP_CFG);
    uint8_t result = Transfer_LDK(slot, msg, msg);
    if (result != E_DRV_OK) {
        *status = (int8_t)result;
        return 0;
    }
    return FixedReadAnswer(msg, "read-op-cfg", LDK_OUTPUT_CFG_SIZE, out, status);
}

int ReadOutputCfg_LDK(int slot, uint32_t out[LDK_OUTPUT_CFG_LONGS])
{
    int status;
    return ReadOpCfg_LDK(slot, out, &status);
}

int ReadMaxDataSize_LDK(int slot, uint32_t *out)
{
    LdkMessage *msg = NewRequest(E_LDK_MSG_READ_MAX_DATA_SIZE);
    if (Transfer_LDK(slot, msg, msg) != E_DRV_OK)
        return 0;
    int32_t length = PayloadLength(msg);
    if (length != 4) {
        TraceError("LDKMSG: read-max-data-size answer msg error size=%d\n", length);
        *out = 0;
        return 0;
    }
    if (LdkMsgResult(msg->header) != E_LDK_RES_DONE) {
        uint32_t header;
        memcpy(&header, &msg->header, sizeof header);
        TraceError("LDKMSG: read-max-data-size answer msg error size=%d type=%08X\n", 4, header);
        *out = 0;
        return 0;
    }
    memcpy(out, msg->payload, 4);
    return 1;
}

int IsWriteConfigMsg_LDK(const LdkMessageHeader *header)
{
    uint16_t word = (uint16_t)(header->type | header->result << 8);
    return (word & 0x3F1F) == 0x0010;
}

int BuildOutputValueAnswer_LDK(const uint32_t values[LDK_OUTPUT_VALUE_LONGS], LdkMessage *msg)
{
    return BuildAnswer(msg, E_LDK_MSG_OUTPUT_VALUE, E_LDK_RES_DONE, E_LDK_KIND_ANSWER, values,
                       LDK_OUTPUT_VALUE_SIZE);
}

int BuildNoOutputValueAnswer_LDK(LdkMessage *msg)
{
    return BuildAnswer(msg, E_LDK_MSG_OUTPUT_VALUE, E_LDK_RES_NOT_AVAILABLE, E_LDK_KIND_NO_PAYLOAD,
                       nullptr, 0);
}

int BuildOutputCfgAnswer_LDK(const uint32_t cfg[LDK_OUTPUT_CFG_LONGS], LdkMessage *msg)
{
    return BuildAnswer(msg, E_LDK_MSG_READ_OP_CFG, E_LDK_RES_DONE, E_LDK_KIND_ANSWER, cfg,
                       LDK_OUTPUT_CFG_SIZE);
}

int BuildNoOutputCfgAnswer_LDK(LdkMessage *msg)
{
    return BuildAnswer(msg, E_LDK_MSG_READ_OP_CFG, E_LDK_RES_NOT_AVAILABLE, E_LDK_KIND_NO_PAYLOAD,
                       nullptr, 0);
}
