// Library kruv_fbusserver (fbusmgr/CMakeLists.txt).
// The fetches of the data getter (see acquisition.h).
#include "fbusmgr/acquisition.h"

#include "common/rack_client.h"
#include "common/trace.h"
#include "fbusmgr/config/fbus_state.h"
#include "fbusmgr/config/register_map.h"

#include <cerrno>
#include <cstring>

AcquiredDataSet rackFetch;
AcquiredDataSet zqrFetch;

namespace
{
alignas(8) uint8_t rackReplyBuffer[RACK_MAX_REPLY];
alignas(8) uint8_t zqrReplyBuffer[ZQR_REPLY_BUFFER_SIZE];

RackReply *asReply(uint8_t *buffer)
{
    return reinterpret_cast<RackReply *>(buffer);
}

uint32_t readU32(const uint8_t *at)
{
    uint32_t v;
    memcpy(&v, at, sizeof v);
    return v;
}

// Words of the RVT data record that carry a 15-bit signed value with the
// ERR flag in bit 15: outputs and DC values of the channel blocks, the
// first three words of M1 and M2, the DC values of the speed blocks.
const int signedWords[] = {0,  1,  2,  8,  9,  10, 16, 17, 18, 24,
                           25, 26, 32, 33, 34, 40, 41, 42, 49, 52};
const int speedWords[] = {48, 51};
} // namespace

void prepareRvtRecord(uint8_t *data, bool fullyCompatible)
{
    uint16_t w;
    if (fullyCompatible) {
        for (int i : speedWords) {
            memcpy(&w, data + 2 * i, 2);
            w = static_cast<uint16_t>(w >> 2);
            memcpy(data + 2 * i, &w, 2);
        }
    }
    for (int i : signedWords) {
        memcpy(&w, data + 2 * i, 2);
        w = static_cast<uint16_t>((w & 0x7FFFu) | ((w & 0x4000u) << 1));
        memcpy(data + 2 * i, &w, 2);
    }
}

// The exchange itself, with the log lines of a missing server, a failed
// send and a bad status; true when a good reply came.
static bool fetch(const char *name, uint8_t *buffer, size_t size, const char *badStatus)
{
    int r = RackTransact(name, E_RACK_REQ_RACK_OUTPUT, 0, nullptr, 0, asReply(buffer), size);
    if (r == RACK_CLIENT_NO_SERVER) {
        if (strcmp(name, RACKMGR_NAME) == 0)
            TraceError("rackmgr not found\n");
        else
            TraceError("Zqrmgr not found! error=%d\n", errno);
        return false;
    }
    if (r != 0) {
        TraceError("send failed, status=%d\n", -1); // the send's own result
        return false;
    }
    if (asReply(buffer)->h.status != E_RACK_OK) {
        TraceError("%s", badStatus);
        return false;
    }
    return true;
}

// Every record must lie inside the reply and carry at most one slot's
// worth of data before any of them drives a copy into the slot images.
static bool findRackRecords(uint8_t *data, uint32_t length, uint8_t **records)
{
    uint32_t at = 0;
    for (int k = 0; k < RACK_SLOT_COUNT; k++) {
        if (length < sizeof(RackOutputRecord) || at > length - sizeof(RackOutputRecord))
            return false;
        uint32_t recordLength = readU32(data + at + 4);
        if (recordLength > SLOT_IMAGE_DATA_SIZE ||
            recordLength > length - at - sizeof(RackOutputRecord))
            return false;
        records[k] = data + at;
        at += sizeof(RackOutputRecord) + recordLength;
    }
    return true;
}

int getRackOutput()
{
    rackFetch.valid = 0;
    if (!fetch(RACKMGR_NAME, rackReplyBuffer, sizeof rackReplyBuffer, "vme comm not ok\n"))
        return 1;
    uint8_t *records[RACK_SLOT_COUNT];
    uint8_t *data = rackReplyBuffer + RACK_REPLY_HEADER_SIZE;
    if (!findRackRecords(data, asReply(rackReplyBuffer)->h.length, records)) {
        TraceError("rack output reply with a bad record length\n");
        return 1;
    }
    for (int k = 0; k < RACK_SLOT_COUNT; k++) {
        uint8_t *record = records[k];
        if (readU32(record) == CARD_TYPE_RVT4 && readU32(record + 4) >= RVT_PREPARED_BYTES)
            prepareRvtRecord(record + sizeof(RackOutputRecord), acquisitionFullyCompatible);
        rackFetch.records[k] = records[k];
    }
    rackFetch.valid = 1;
    return 0;
}

// A ZQR record is its 9-byte head and `length` value bytes, at most the
// 3,360 bytes of its 420 entries, all inside the reply.
static const uint8_t *zqrRecord(const uint8_t *data, uint32_t length, uint32_t at)
{
    if (length < ZQR_SLOT_RECORD_HEAD || at > length - ZQR_SLOT_RECORD_HEAD)
        return nullptr;
    uint32_t recordLength = readU32(data + at + 4);
    if (recordLength > ZQR_SLOT_VALUES_SIZE || recordLength > length - at - ZQR_SLOT_RECORD_HEAD)
        return nullptr;
    return data + at;
}

int getZqrOutput()
{
    zqrFetch.valid = 0;
    if (!fetch(ZQRMGR_NAME, zqrReplyBuffer, sizeof zqrReplyBuffer, "zqr comm not ok\n"))
        return 1;
    const uint8_t *data = zqrReplyBuffer + RACK_REPLY_HEADER_SIZE;
    uint32_t length = asReply(zqrReplyBuffer)->h.length;
    const uint8_t *first = zqrRecord(data, length, 0);
    const uint8_t *second =
        first ? zqrRecord(data, length, ZQR_SLOT_RECORD_HEAD + readU32(first + 4)) : nullptr;
    if (!second) {
        TraceError("zqr output reply with a bad record length\n");
        return 1;
    }
    zqrFetch.records[0] = first;
    zqrFetch.records[1] = second;
    zqrFetch.valid = 1;
    return 0;
}
