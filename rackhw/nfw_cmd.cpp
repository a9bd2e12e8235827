// The NFW command packets the rack manager sends itself, and the answers it
// builds from its cache in the card's own format.
#include "rackhw/nfw.h"

#include "common/trace.h"
#include "rackhw/dpram_types.h"
#include "rackhw/vme.h"

#include <cstring>

namespace
{

// Assembles the value byte by byte, lowest byte first, so neither the alignment of `p` nor the
// host's byte order matters: 04 03 02 01 gives 0x01020304. PutU32 is the exact inverse.
uint32_t GetU32(const uint8_t *p)
{
    return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
}

void PutU32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

// The bands a channel's mask announces, in the order of their values;
// returns how many.
int MaskBands(uint8_t mask, int bands[NFW_BANDS])
{
    int n = 0;
    for (int b = 0; b < NFW_MASK_GROUP_BIT; b++) {
        if (mask & (1u << b))
            bands[n++] = b;
    }
    // One mask bit stands for NFW_MASK_GROUP_BANDS consecutive bands, so a mask can announce more
    // values than it has bits set. They follow the single bands, which keeps the list in ascending
    // order.
    if (mask & (1u << NFW_MASK_GROUP_BIT)) {
        for (int k = 0; k < NFW_MASK_GROUP_BANDS; k++)
            bands[n++] = NFW_MASK_GROUP_BIT + k;
    }
    return n;
}

int AnnouncedValues(const uint8_t masks[NFW_CHANNELS])
{
    // Only the counts are wanted here; `bands` is scratch that each channel overwrites.
    int bands[NFW_BANDS], n = 0;
    for (int c = 0; c < NFW_CHANNELS; c++)
        n += MaskBands(masks[c], bands);
    return n;
}

// One packet without payload (or with the payload already in place)
// exchanged; false when the exchange failed.
bool Exchange(int slot, NfwPacketBuffer *b, uint8_t command, uint32_t payloadLength)
{
    b->packet[2] = command;
    b->payload_length = payloadLength;
    // Only E_NFW_RES_OK passes: E_NFW_RES_BROADCAST also counts as failed, because SendPacket_NFW
    // then returns before it copies the answer into the buffer.
    return SendPacket_NFW(slot, 0, b) == E_NFW_RES_OK;
}

// A short answer is a failed exchange: no fixed offset is read behind the
// payload the card sent.
bool Carries(int slot, const NfwPacketBuffer &b, uint32_t needed)
{
    if (b.payload_length >= needed)
        return true;
    TraceError("NFWDRV: slot %d answer %.2X too short: %d payload bytes, %d needed\n", slot,
               b.packet[2], (int)b.payload_length, (int)needed);
    return false;
}

const uint8_t *Payload(const NfwPacketBuffer &b)
{
    return b.packet + NFW_PACKET_HEAD;
}

// Must come last: the check byte is the XOR of everything before it, so a later change to the
// packet would invalidate it. Without payload it lands at index 3 and the length is 4.
void Seal(uint8_t *packet, uint32_t payloadLength, uint32_t *length)
{
    uint32_t framed = NFW_PACKET_HEAD + payloadLength;
    packet[framed] = NfwCheckByte(packet, framed);
    *length = framed + 1;
}

void AnswerHead(uint8_t *buffer, uint8_t address, uint8_t command)
{
    buffer[0] = NFW_START_ANSWER;
    buffer[1] = address;
    buffer[2] = command;
}

} // namespace

int ReadBands_NFW(int slot, uint8_t masks[NFW_CHANNELS], uint32_t *count,
                  uint32_t values[NFW_BAND_VALUES])
{
    NfwPacketBuffer b;
    // The order of the tests matters: the masks may be read only once the fixed part is known to
    // be there, and they then tell how many value bytes must follow. With 3 announced values the
    // payload needs 12 bytes beyond NFW_BANDS_VALUES_AT.
    if (!Exchange(slot, &b, E_NFW_PKT_READ_BANDS, 0) || !Carries(slot, b, NFW_BANDS_VALUES_AT) ||
        !Carries(slot, b,
                 NFW_BANDS_VALUES_AT + 4 * AnnouncedValues(Payload(b) + NFW_BANDS_MASKS_AT))) {
        *count = (uint32_t)-1;
        return 0;
    }
    const uint8_t *p = Payload(b);
    values[0] = GetU32(p + NFW_BANDS_STATUS_AT);
    memcpy(masks, p + NFW_BANDS_MASKS_AT, NFW_CHANNELS);
    *count = p[NFW_BANDS_COUNT_AT];
    // Bands that no mask announces must read 0; the clearing starts at index 1 to keep the status
    // word.
    memset(values + 1, 0, NFW_OUTPUTS * sizeof values[0]);
    const uint8_t *at = p + NFW_BANDS_VALUES_AT;
    uint32_t taken = 0;
    for (int c = 0; c < NFW_CHANNELS; c++) {
        int bands[NFW_BANDS];
        int n = MaskBands(masks[c], bands);
        // Values arrive without gaps, so `at` advances per announced band while the target index
        // follows channel and band: channel 2, band 3 goes to values[24].
        for (int k = 0; k < n; k++, taken++, at += 4)
            values[1 + c * NFW_BANDS + bands[k]] = GetU32(at);
    }
    // On a mismatch the caller gets 0, but masks, count and values have already been overwritten.
    if (taken != *count) {
        TraceDebug("Number of bands mismatch: expected %d, received %d\n", (int)*count, (int)taken);
        return 0;
    }
    return 1;
}

int ReadStatus_NFW(int slot, uint8_t status[NFW_STATUS_BLOCK_SIZE])
{
    NfwPacketBuffer b;
    if (!Exchange(slot, &b, E_NFW_PKT_READ_STATUS, 0) || !Carries(slot, b, NFW_STATUS_BLOCK_SIZE))
        return 0;
    memcpy(status, Payload(b), NFW_STATUS_BLOCK_SIZE);
    return 1;
}

int ReadCfgState_NFW(int slot, uint8_t *state)
{
    NfwPacketBuffer b;
    if (!Exchange(slot, &b, E_NFW_PKT_READ_CFG_STATE, 0) || !Carries(slot, b, 1))
        return 0;
    *state = Payload(b)[0];
    return 1;
}

int SendCommand_NFW(int slot, uint8_t command, const uint8_t *payload, uint32_t length)
{
    NfwPacketBuffer b;
    // Tested before the copy, since SendPacket_NFW's own length test would come after `b` had been
    // overrun.
    if (length > NFW_PAYLOAD_MAX) {
        TraceError("NFWDRV: NFW request too large for buffer %d\n",
                   (int)(length + NFW_PACKET_OVERHEAD));
        return 0;
    }
    memcpy(b.packet + NFW_PACKET_HEAD, payload, length);
    // Success means only that the exchange worked; whatever payload the answer carries is not
    // looked at.
    return Exchange(slot, &b, command, length);
}

int BroadcastRefTime_NFW(int slot, uint32_t seconds)
{
    NfwPacketBuffer b;
    // Exchange always sends a single request, so the broadcast fills in command and length itself.
    b.packet[2] = E_NFW_PKT_SET_REFTIME;
    PutU32(b.packet + NFW_PACKET_HEAD, seconds);
    b.payload_length = 4;
    return SendPacket_NFW(slot, 1, &b) == E_NFW_RES_OK;
}

int GetRevision_NFW(int slot, int selector, int clearFlag, int detailFlag,
                    NfwRevisionRecord *record)
{
    NfwPacketBuffer b;
    // The payload byte is placed first, as Exchange sets only command and length. Any nonzero
    // clearFlag counts, but only bit 0 of detailFlag does.
    b.packet[NFW_PACKET_HEAD] = (uint8_t)((clearFlag ? NFW_REV_CLEAR_FLAG : 0) |
                                          ((detailFlag & 1) ? NFW_REV_DETAIL_FLAG : 0) |
                                          (selector & NFW_REV_SELECTOR_MASK));
    // Request_NFW compares this word with the NFW code between polls and stops waiting once it
    // differs.
    if (clearFlag) {
        uint16_t zero = 0;
        Write_VME(slot, DPRAM_DAU_ID, 1, &zero);
    }
    if (!Exchange(slot, &b, E_NFW_PKT_GET_REVISION, 1) || !Carries(slot, b, NFW_REV_PAYLOAD))
        return 0;
    const uint8_t *p = Payload(b);
    // Filled locally so that a short details block leaves the caller's record untouched; without
    // details those fields stay 0.
    NfwRevisionRecord r = {};
    r.ver_major = p[0];
    r.ver_minor = p[1];
    r.has_details = (p[NFW_REV_FLAGS_AT] >> 6) & 1;
    r.flash_active = (p[NFW_REV_FLAGS_AT] >> 7) & 1;
    r.rev_date = GetU32(p + NFW_REV_DATE_AT);
    if (r.has_details) {
        if (!Carries(slot, b, NFW_REV_PAYLOAD_DETAILS))
            return 0;
        // One copy fills both `eprom` and `flash`, so the two members must stay adjacent and in
        // this order.
        memcpy(&r.eprom, p + NFW_REV_DETAILS_AT, sizeof r.eprom + sizeof r.flash);
    }
    *record = r;
    return 1;
}

void BuildAnswer1C_NFW(uint8_t address, uint8_t *buffer, uint32_t *length)
{
    AnswerHead(buffer, address, E_NFW_PKT_1C);
    Seal(buffer, 0, length);
}

void BuildStatusAnswer_NFW(int slot, const uint8_t status[NFW_STATUS_BLOCK_SIZE], uint8_t *buffer,
                           uint32_t *length)
{
    AnswerHead(buffer, (uint8_t)(slot + NFW_ANSWER_ADDR_OFFSET), E_NFW_PKT_READ_STATUS);
    memcpy(buffer + NFW_PACKET_HEAD, status, NFW_STATUS_BLOCK_SIZE);
    Seal(buffer, NFW_STATUS_BLOCK_SIZE, length);
}

// The values are packed by the masks exactly as ReadBands_NFW unpacks them.
void BuildBandsAnswer_NFW(int slot, const uint32_t values[NFW_BAND_VALUES],
                          const uint8_t masks[NFW_CHANNELS], uint8_t *buffer, uint32_t *length)
{
    AnswerHead(buffer, (uint8_t)(slot + NFW_ANSWER_ADDR_OFFSET), E_NFW_PKT_READ_BANDS);
    uint8_t *p = buffer + NFW_PACKET_HEAD;
    PutU32(p + NFW_BANDS_STATUS_AT, values[0]);
    memcpy(p + NFW_BANDS_MASKS_AT, masks, NFW_CHANNELS);
    // Counts the values and also places them: value k goes 4 * k bytes behind NFW_BANDS_VALUES_AT.
    uint32_t count = 0;
    for (int c = 0; c < NFW_CHANNELS; c++) {
        int bands[NFW_BANDS];
        int n = MaskBands(masks[c], bands);
        for (int k = 0; k < n; k++, count++)
            PutU32(p + NFW_BANDS_VALUES_AT + 4 * count, values[1 + c * NFW_BANDS + bands[k]]);
    }
    // Known only after the loop, and written before Seal so that the check byte covers it.
    p[NFW_BANDS_COUNT_AT] = (uint8_t)count;
    Seal(buffer, NFW_BANDS_VALUES_AT + 4 * count, length);
}
