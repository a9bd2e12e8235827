// The firmware of a simulated NFW card: packets in its message area (length
// word at 0x0020, packet words from 0x0022, byte 2i the low byte of word
// i), each checked for its check byte and its address (slot + 15, or 0xFF
// for a broadcast) and refused with "send again" when either is wrong. A
// request gets an answer packet (address slot + 9) in the same area; a
// broadcast is taken and passed on to every NFW card of the rack.
//
// A card starts unconfigured (configuration state 0) after insertion or a
// restart. The configuration packets it is sent make it configured; its
// bands report values once their channel and band have been configured.
// On command it loses its configuration, restarts, and shows the faults
// the driver must survive: busy, retry, silence, a bad check byte, another
// card's address, a short payload.
#include "sim/nfw_card.h"

#include <cstring>

namespace simnfw
{

NfwCard Cards[SIM_SLOTS];

void Answer(int slot, uint16_t value)
{
    SimPoke(slot, DPRAM_ANSWER, value);
}

void LoseConfig(NfwCard &c)
{
    c.cfgState = 0;
    memset(c.channelCfg, 0, sizeof c.channelCfg);
    memset(c.bandCfg, 0, sizeof c.bandCfg);
    c.cfgPackets = 0;
    c.cfgSum = 0;
}

void Restart(int slot, NfwCard &c, uint32_t ms)
{
    LoseConfig(c);
    c.busyPending = false;
    c.booting = true;
    c.bootUntil = c.nowMs + ms;
    SimPoke(slot, DPRAM_DAU_ID, 0);
}

} // namespace simnfw

namespace
{

using namespace simnfw;

const uint8_t REV_MAJOR = 3, REV_MINOR = 7;
const uint32_t REV_DATE = 1500000000u;
const uint8_t REV_DETAILS[18] = {1, 2, 3, 0x00, 0x2F, 0x68, 0x59, 0xEF, 0xBE,  // EPROM
                                 2, 5, 7, 0x80, 0x2F, 0x68, 0x59, 0x34, 0x12}; // FLASH

void PutU32(uint8_t *p, uint32_t v)
{
    for (int i = 0; i < 4; i++)
        p[i] = (uint8_t)(v >> (8 * i));
}

struct Packet {
    uint8_t bytes[NFW_ANSWER_MAX];
    uint32_t length;
};

bool ReadPacket(int slot, Packet *p)
{
    p->length = SimPeek(slot, DPRAM_MSG_LENGTH);
    if (p->length < NFW_PACKET_OVERHEAD || p->length > NFW_ANSWER_MAX)
        return false;
    for (uint32_t i = 0; i < p->length; i++) {
        uint16_t w = SimPeek(slot, DPRAM_MSG_DATA + (i & ~1u));
        p->bytes[i] = (i & 1) ? (uint8_t)(w >> 8) : (uint8_t)w;
    }
    return true;
}

void WritePacket(int slot, const uint8_t *bytes, uint32_t length)
{
    SimPoke(slot, DPRAM_MSG_LENGTH, (uint16_t)length);
    for (uint32_t i = 0; i < length; i += 2) {
        uint16_t hi = i + 1 < length ? bytes[i + 1] : 0;
        SimPoke(slot, DPRAM_MSG_DATA + i, (uint16_t)(bytes[i] | hi << 8));
    }
}

uint8_t Xor(const uint8_t *bytes, uint32_t count)
{
    uint8_t x = 0;
    for (uint32_t i = 0; i < count; i++)
        x ^= bytes[i];
    return x;
}

void Log(NfwCard &c, uint8_t command)
{
    c.log[c.logCount++ % LOG_SIZE] = command;
}

bool IsConfigPacket(uint8_t command)
{
    return command == E_NFW_PKT_BAND_CFG1 || command == E_NFW_PKT_BAND_CFG2 ||
           command == E_NFW_PKT_CHANNEL_CFG2 || command == E_NFW_PKT_CHANNEL_CFG1 ||
           command == E_NFW_PKT_INDEXED_CFG || command == E_NFW_PKT_GLOBAL_CFG;
}

// A configuration packet: counted and summed; a channel or band it names
// starts reporting.
void TakeConfig(NfwCard &c, uint8_t command, const uint8_t *payload, uint32_t n)
{
    c.cfgPackets++;
    for (uint32_t i = 0; i < n; i++)
        c.cfgSum += payload[i];
    c.cfgState = CONFIGURED_STATE;
    if (command == E_NFW_PKT_CHANNEL_CFG1 && n >= 1 && payload[0] < NFW_CHANNELS)
        c.channelCfg[payload[0]] = true;
    if (command == E_NFW_PKT_BAND_CFG1 && n >= 2 && payload[0] < NFW_CHANNELS &&
        payload[1] < NFW_BANDS)
        c.bandCfg[payload[0]][payload[1]] = true;
}

// What every card does with a packet, handed by the CPU or passed on.
void Take(NfwCard &c, const Packet &p)
{
    uint8_t command = p.bytes[2];
    const uint8_t *payload = p.bytes + NFW_PACKET_HEAD;
    uint32_t n = p.length - NFW_PACKET_OVERHEAD;
    Log(c, command);
    if (IsConfigPacket(command))
        TakeConfig(c, command, payload, n);
    if (command == E_NFW_PKT_SET_REFTIME && n >= 4) {
        memcpy(&c.refTime, payload, 4);
        c.refTimes++;
    }
}

// The mask of a channel: a bit per configured band 0..6, bit 7 for any of 7..9.
uint8_t Mask(const NfwCard &c, int ch)
{
    if (!c.channelCfg[ch])
        return 0;
    uint8_t mask = 0;
    for (int b = 0; b < NFW_BANDS; b++) {
        if (c.bandCfg[ch][b])
            mask |= (uint8_t)(1u << (b < NFW_MASK_GROUP_BIT ? b : NFW_MASK_GROUP_BIT));
    }
    return mask;
}

uint32_t BandsPayload(const NfwCard &c, uint8_t *out)
{
    PutU32(out, c.cfgState >= NFW_CFG_STATE_CONFIGURED ? c.runWord : 0);
    uint32_t count = 0;
    for (int ch = 0; ch < NFW_CHANNELS; ch++) {
        uint8_t mask = Mask(c, ch);
        out[NFW_BANDS_MASKS_AT + ch] = mask;
        for (int b = 0; b < NFW_BANDS; b++) {
            int bit = b < NFW_MASK_GROUP_BIT ? b : NFW_MASK_GROUP_BIT;
            if (mask & (1u << bit))
                PutU32(out + NFW_BANDS_VALUES_AT + 4 * count++, c.values[ch][b]);
        }
    }
    out[NFW_BANDS_COUNT_AT] = (uint8_t)count;
    return NFW_BANDS_VALUES_AT + 4 * count;
}

uint32_t RevisionPayload(NfwCard &c, uint8_t request, uint8_t *out)
{
    if (request & NFW_REV_CLEAR_FLAG) {
        LoseConfig(c);
        c.clears++;
    }
    bool details = request & NFW_REV_DETAIL_FLAG;
    out[0] = REV_MAJOR;
    out[1] = REV_MINOR;
    out[NFW_REV_FLAGS_AT] = (uint8_t)(0x80 | (details ? 0x40 : 0)); // running from FLASH
    PutU32(out + NFW_REV_DATE_AT, REV_DATE);
    if (!details)
        return NFW_REV_PAYLOAD;
    memcpy(out + NFW_REV_DETAILS_AT, REV_DETAILS, sizeof REV_DETAILS);
    return NFW_REV_PAYLOAD_DETAILS;
}

// The payload of the answer to a request; -1 for a command the card does
// not answer with a packet.
int32_t AnswerPayload(NfwCard &c, const Packet &p, uint8_t *out)
{
    const uint8_t *payload = p.bytes + NFW_PACKET_HEAD;
    switch (p.bytes[2]) {
    case E_NFW_PKT_READ_CFG_STATE:
        out[0] = c.cfgState;
        return 1;
    case E_NFW_PKT_READ_BANDS:
        return (int32_t)BandsPayload(c, out);
    case E_NFW_PKT_READ_STATUS:
        memcpy(out, c.status, sizeof c.status);
        return NFW_STATUS_BLOCK_SIZE;
    case E_NFW_PKT_GET_REVISION:
        return (int32_t)RevisionPayload(c, p.length > NFW_PACKET_OVERHEAD ? payload[0] : 0, out);
    case E_NFW_PKT_1C:
    case E_NFW_PKT_SET_REFTIME:
        return 0;
    default:
        return IsConfigPacket(p.bytes[2]) ? 0 : -1;
    }
}

// The answer packet with this answer's faults; answer word 2, 3 when
// flagged to be broadcast, 6 when there is no packet.
void SendAnswer(int slot, NfwCard &c, const Packet &p)
{
    uint8_t answer[NFW_ANSWER_MAX] = {NFW_START_ANSWER, (uint8_t)(slot + NFW_ANSWER_ADDR_OFFSET),
                                      p.bytes[2]};
    int32_t n = AnswerPayload(c, p, answer + NFW_PACKET_HEAD);
    if (n < 0)
        return Answer(slot, E_NFW_ANS_DONE);
    Faults &f = c.fault;
    if (f.shortCount > 0 && (uint32_t)n > f.shortBytes) {
        f.shortCount--;
        n = (int32_t)f.shortBytes;
    }
    if (f.badAddress > 0) {
        f.badAddress--;
        answer[1] = (uint8_t)(slot + NFW_ADDR_OFFSET);
    }
    // An answer to be broadcast is a packet for every card: a request to
    // the broadcast address.
    bool flagged = f.flagCount > 0;
    if (flagged) {
        f.flagCount--;
        answer[0] = NFW_START_REQUEST;
        answer[1] = NFW_ADDR_BROADCAST;
    }
    uint32_t framed = NFW_PACKET_HEAD + (uint32_t)n;
    if (f.countCount > 0 && p.bytes[2] == E_NFW_PKT_READ_BANDS && n > NFW_BANDS_COUNT_AT) {
        f.countCount--;
        answer[NFW_PACKET_HEAD + NFW_BANDS_COUNT_AT] = f.countValue;
    }
    answer[framed] = Xor(answer, framed);
    if (f.badCheck > 0) {
        f.badCheck--;
        answer[framed] ^= 0xFF;
    }
    WritePacket(slot, answer, framed + 1);
    if (f.lengthCount > 0) {
        f.lengthCount--;
        SimPoke(slot, DPRAM_MSG_LENGTH, f.lengthValue);
    }
    Answer(slot, flagged ? E_NFW_ANS_ANSWER_BROADCAST : E_NFW_ANS_ANSWER);
}

// A broadcast reaches every NFW card of the rack, this one included.
void PassOn(const Packet &p)
{
    for (int s = 0; s < SIM_SLOTS; s++) {
        NfwCard &other = Cards[s];
        if (other.inserted && !other.booting) {
            Take(other, p);
            other.broadcasts++;
        }
    }
}

void Serve(int slot, NfwCard &c, uint16_t code)
{
    Packet p;
    bool broadcast = code == E_NFW_REQ_BROADCAST;
    uint8_t address = broadcast ? (uint8_t)NFW_ADDR_BROADCAST : (uint8_t)(slot + NFW_ADDR_OFFSET);
    c.seen++;
    bool read = ReadPacket(slot, &p);
    c.lastLength = read ? p.length : 0;
    memcpy(c.lastPacket, p.bytes, c.lastLength);
    if (!read || Xor(p.bytes, p.length - 1) != p.bytes[p.length - 1] ||
        p.bytes[0] != NFW_START_REQUEST || p.bytes[1] != address) {
        c.badPackets++;
        return Answer(slot, E_NFW_ANS_RETRY);
    }
    if (c.fault.retryCount > 0) {
        c.fault.retryCount--;
        return Answer(slot, E_NFW_ANS_RETRY);
    }
    if (broadcast) {
        c.handed++;
        PassOn(p);
        return Answer(slot, E_NFW_ANS_BROADCAST_ACK);
    }
    c.requests++;
    Take(c, p);
    SendAnswer(slot, c, p);
}

void OnInsert(int slot)
{
    NfwCard &c = Cards[slot];
    memset(&c, 0, sizeof c);
    c.inserted = true;
    c.runWord = DEFAULT_RUN_WORD;
}

void OnRemove(int slot)
{
    Cards[slot].inserted = false;
}

void OnRequest(int slot, uint16_t code, uint64_t nowMs)
{
    NfwCard &c = Cards[slot];
    c.nowMs = nowMs;
    if (c.booting || c.fault.silent)
        return;
    // The CPU writes 0 to the type word before it tells the card to drop its
    // configuration; the card shows its type again as it takes the packet.
    if (SimPeek(slot, DPRAM_DAU_ID) != E_CARD_TYPE_NFW) {
        c.typeCleared++;
        SimPoke(slot, DPRAM_DAU_ID, E_CARD_TYPE_NFW);
    }
    c.busyPending = false;
    if (code != E_NFW_REQ_REQUEST && code != E_NFW_REQ_BROADCAST)
        return; // not a request of this card: no answer
    if (c.fault.busyCount > 0) {
        c.fault.busyCount--;
        Answer(slot, E_NFW_ANS_BUSY);
        c.busyPending = true;
        c.busyCode = code;
        c.busyUntil = nowMs + c.fault.busyMs;
        return;
    }
    Serve(slot, c, code);
}

void OnStep(int slot, uint64_t nowMs)
{
    NfwCard &c = Cards[slot];
    c.nowMs = nowMs;
    if (c.booting && nowMs >= c.bootUntil) {
        c.booting = false;
        SimPoke(slot, DPRAM_DAU_ID, E_CARD_TYPE_NFW);
    }
    if (c.busyPending && nowMs >= c.busyUntil) {
        c.busyPending = false;
        Serve(slot, c, c.busyCode);
    }
}

} // namespace

const SimFirmware NFW_FIRMWARE = {
    /* cardType */ E_CARD_TYPE_NFW,
    /* name */ "NFW",
    /* onInsert */ OnInsert,
    /* onRemove */ OnRemove,
    /* onRequest */ OnRequest,
    /* onStep */ OnStep,
    /* onCommand */ simnfw::Command,
    /* help */ simnfw::HELP,
};
