#include "rpclink/relay_rackmgr.h"

#include "common/rack_client.h"
#include "common/trace.h"
#include "rpclink/relay.h"
#include "rpclink/relay_trace.h"

#include <cstdio>
#include <cstring>

RackReply RelayReply;

bool RelayExchange(uint32_t code, uint16_t slot, const void *data, uint32_t length,
                   const RelayRequestTrace &trace)
{
    memset(&RelayReply, 0, sizeof RelayReply);
    int connection = RackOpen(RACKMGR_NAME);
    if (connection != -1) {
        if (trace)
            trace();
        if (RackSend(connection, code, slot, data, length, &RelayReply, RACK_MAX_REPLY) == 0)
            return true;
    }
    memset(&RelayReply.h, 0, sizeof RelayReply.h);
    return false;
}

short RelayStatus()
{
    return static_cast<short>(RelayReply.h.status);
}

short RelaySlot()
{
    return static_cast<short>(RelayReply.h.slot);
}

uint32_t RelayCarried(uint32_t offset)
{
    // Compared before subtracting because the values are unsigned: offset 8 in a 4-byte reply
    // gives 0, not a wrapped huge count.
    return offset < RelayReply.h.length ? RelayReply.h.length - offset : 0;
}

char *RelayData(uint32_t offset)
{
    if (offset > RelayReply.h.length)
        offset = RelayReply.h.length;
    return reinterpret_cast<char *>(RelayReply.data + offset);
}

uint16_t RelayU16(uint32_t offset)
{
    if (RelayCarried(offset) < 2)
        return 0;
    const uint8_t *p = RelayReply.data + offset;
    return static_cast<uint16_t>(p[0] | p[1] << 8);
}

uint32_t RelayU32(uint32_t offset)
{
    if (RelayCarried(offset) < 4)
        return 0;
    const uint8_t *p = RelayReply.data + offset;
    // The top byte is widened first, since 0x80 or more shifted by 24 would not fit a signed int.
    return p[0] | p[1] << 8 | p[2] << 16 | static_cast<uint32_t>(p[3]) << 24;
}

uint32_t RelayCountAt(uint32_t offset, uint32_t dataOffset)
{
    // A count of 100 with 40 bytes behind it returns 40; a reply too short for the field itself
    // returns 0.
    uint32_t count = RelayU32(offset);
    uint32_t carried = RelayCarried(dataOffset);
    return count < carried ? count : carried;
}

void RelayWords(short *words, size_t count, uint32_t offset)
{
    for (size_t i = 0; i < count; i++)
        words[i] = static_cast<short>(RelayU16(offset + 2 * i));
}

void RelayCopy(void *record, size_t size, uint32_t offset)
{
    uint32_t carried = RelayCarried(offset);
    size_t n = carried < size ? carried : size;
    memset(record, 0, size);
    if (n)
        memcpy(record, RelayReply.data + offset, n);
}

bool RelayRequest(short *status, short *slot, bool traced, uint32_t code, uint16_t requestSlot,
                  const void *data, uint32_t length, const RelayRequestTrace &trace)
{
    if (RelayExchange(code, requestSlot, data, length, trace)) {
        *status = RelayStatus();
        *slot = RelaySlot();
        return true;
    }
    *status = Relay->noRackmgrStatus;
    if (!Relay->reportsNoRackmgr)
        return false;
    if (traced) {
        TraceError("%s: RACKMGR not found \n", Relay->tracePrefix);
    } else {
        fprintf(stderr, "%s: RACKMGR not found \n", Relay->tracePrefix);
        fflush(stderr);
    }
    return false;
}

int RelayFirstByte(const char *data, unsigned length)
{
    return length ? static_cast<uint8_t>(data[0]) : 0;
}

uint32_t RelayLengthMessage(uint8_t *message, const char *bytes, uint32_t length)
{
    memcpy(message, &length, sizeof length);
    if (length)
        memcpy(message + sizeof length, bytes, length);
    return sizeof length + length;
}

void RelayTraceLengthMessage(uint32_t code, short slot, const char *bytes, uint32_t length)
{
    TraceFields({{E_FIELD_MSG, static_cast<int>(code)},
                 {E_FIELD_SLOT, slot},
                 {E_FIELD_LEN, static_cast<int>(length)},
                 {E_FIELD_VAL, RelayFirstByte(bytes, length)}});
}
