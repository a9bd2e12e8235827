// The firmware of a simulated LDK card: the card's side of the frame
// protocol (request frames taken into a message, the answer announced in
// the descriptor with its first frame already in place, one frame per
// next-frame request, all in frames of the card's own maximum size), the
// messages the KRUV's driver sends, and a ring of 212-byte data records at
// 0x1000 that a test fills on command.
//
// A card starts as one of a real rack does: running, with a configuration
// of its own and a non-zero configuration start time. On command it loses
// its configuration (and waits for one), gets a new one, stops, restarts,
// and shows the faults the driver must survive: busy, retry, a wrong
// answer descriptor, a frame above the KRUV's size, an empty answer.
#include "sim/ldk_card.h"

#include <cstring>

namespace simldk
{

LdkCard Cards[SIM_SLOTS];

static uint32_t RunningSeconds(const LdkCard &c, uint64_t nowMs)
{
    return (uint32_t)((nowMs - c.startMs) / 1000);
}

// The 104-byte system status as the card reports it now.
void SystemStatus(const LdkCard &c, uint64_t nowMs, uint8_t out[LDK_SYS_STATUS_SIZE])
{
    uint32_t s = RunningSeconds(c, nowMs);
    uint32_t longs[LDK_SYS_STATUS_LONGS] = {c.state,   s / 86400,    s % 86400,
                                            c.cfgDays, c.cfgSeconds, c.allow};
    for (int i = 6; i < LDK_SYS_STATUS_LONGS; i++)
        longs[i] = 0x5A000000u + (uint32_t)i;
    memcpy(out, longs, sizeof longs);
}

// A configuration made of one byte pattern: the write-config message.
void MakeConfig(LdkCard &c, uint8_t seed, uint32_t payload)
{
    memset(c.config, 0, sizeof c.config);
    c.config[0] = E_LDK_MSG_WRITE_CONFIG;
    for (uint32_t i = 0; i < payload; i++)
        c.config[LDK_HEADER_SIZE + i] = (uint8_t)(seed + i * 7);
    c.configBytes = payload + LDK_HEADER_SIZE;
}

// 16-bit sum of the configuration, shown as the card's configuration CRC.
uint32_t ConfigCrc(const LdkCard &c)
{
    uint32_t sum = 0;
    for (uint32_t i = 0; i < c.configBytes; i++)
        sum = (sum + c.config[i]) & 0xFFFF;
    return sum;
}

// A new configuration starts at the current running time (one second on,
// so that two starts within a second still differ).
void ConfigStarted(LdkCard &c, uint64_t nowMs)
{
    uint32_t s = RunningSeconds(c, nowMs) + 1 + c.writes;
    c.cfgDays = s / 86400;
    c.cfgSeconds = s % 86400;
}

// A card as it comes out of its box; its running time starts with the
// first round it sees (racksim's clock or a test's).
void Defaults(LdkCard &c)
{
    memset(&c, 0, sizeof c);
    c.maxFrame = DEFAULT_FRAME;
    c.state = STATE_RUNNING;
    c.allow = 1;
    MakeConfig(c, 0x11, DEFAULT_CONFIG);
    ConfigStarted(c, 0);
    for (int k = 0; k < 12; k++) {
        uint32_t used = 1, unit = 3 + (uint32_t)k;
        float min = 0.0f, max = 100.0f + (float)k;
        memcpy(&c.outputCfg[68 * k], &used, 4);
        memcpy(&c.outputCfg[68 * k + 4], &unit, 4);
        memcpy(&c.outputCfg[68 * k + 24], &min, 4);
        memcpy(&c.outputCfg[68 * k + 28], &max, 4);
    }
    for (int k = 0; k < 12; k++) {
        float value = 1.5f * (float)(k + 1);
        memcpy(&c.record[4 * k], &value, 4);
    }
}
void Answer(int slot, uint16_t value)
{
    SimPoke(slot, DPRAM_ANSWER, value);
}

} // namespace simldk

namespace
{

using namespace simldk;

void PutDescriptor(int slot, uint32_t count, uint32_t index, uint32_t size)
{
    SimPoke32(slot, DPRAM_LDK_FRAME_INFO, count);
    SimPoke32(slot, DPRAM_LDK_FRAME_INFO + 4, index);
    SimPoke32(slot, DPRAM_LDK_FRAME_INFO + 8, size);
}

// Frame bytes as longs: byte 4i is the low byte of long i.
void PutFrameData(int slot, const uint8_t *bytes, uint32_t size)
{
    for (uint32_t i = 0; i < (size + 3) / 4; i++) {
        uint32_t v = 0;
        memcpy(&v, bytes + 4 * i, 4);
        SimPoke32(slot, DPRAM_LDK_FRAME_DATA + 4 * i, v);
    }
}

void GetFrameData(int slot, uint8_t *bytes, uint32_t size)
{
    for (uint32_t i = 0; i < (size + 3) / 4; i++) {
        uint32_t v = SimPeek32(slot, DPRAM_LDK_FRAME_DATA + 4 * i);
        memcpy(bytes + 4 * i, &v, 4);
    }
}

// The card's own frames: its largest size as a multiple of 4 within the
// frame area (the size it reports may be anything).
uint32_t FrameBytes(const LdkCard &c)
{
    uint32_t size =
        c.maxFrame < (uint32_t)LDK_FRAME_AREA_SIZE ? c.maxFrame : (uint32_t)LDK_FRAME_AREA_SIZE;
    size &= ~3u;
    return size ? size : 4;
}

// Puts answer frame `i` in place, with the faults of this answer.
void PutAnswerFrame(int slot, LdkCard &c, uint32_t i)
{
    uint32_t at = i * c.answerFrame;
    uint32_t size = c.answerBytes - at < c.answerFrame ? c.answerBytes - at : c.answerFrame;
    uint32_t index = i, count = c.answerFrames;
    if (i == 1 && (c.answerBadFrame & 1))
        index = 7;
    if (i == 1 && (c.answerBadFrame & 2))
        count = c.answerFrames + 1;
    PutDescriptor(slot, count, index, size);
    PutFrameData(slot, c.answer + at, size);
    c.frames++;
}

void SetAnswer(LdkCard &c, int type, int result, int kind, const void *payload, uint32_t size)
{
    memset(c.answer, 0, LDK_HEADER_SIZE);
    c.answer[0] = (uint8_t)type;
    c.answer[1] = (uint8_t)(result | kind << 4);
    if (size)
        memcpy(c.answer + LDK_HEADER_SIZE, payload, size);
    c.answerBytes = LDK_HEADER_SIZE + size;
}

void NoPayload(LdkCard &c, int type, int result)
{
    SetAnswer(c, type, result, E_LDK_KIND_NO_PAYLOAD, nullptr, 0);
}

// The card's side of one whole message: its answer in c.answer.
void Serve(LdkCard &c, uint64_t nowMs)
{
    int type = c.request[0] & 0x1F;
    uint8_t status[LDK_SYS_STATUS_SIZE];
    c.messages++;
    switch (type) {
    case E_LDK_MSG_READ_CONFIG:
        if (c.fault.failConfigRead > 0) {
            c.fault.failConfigRead--;
            return SetAnswer(c, type, 7, E_LDK_KIND_ANSWER, &c.configBytes, 4);
        }
        if (c.configBytes == 0) // nothing to give: a zero word with result 3
            return SetAnswer(c, type, E_LDK_RES_NOT_AVAILABLE, E_LDK_KIND_ANSWER, &c.configBytes,
                             4);
        return SetAnswer(c, type, 0, E_LDK_KIND_ANSWER, c.config + LDK_HEADER_SIZE,
                         c.configBytes - LDK_HEADER_SIZE);
    case E_LDK_MSG_READ_OP_CFG:
        return SetAnswer(c, type, 0, E_LDK_KIND_ANSWER, c.outputCfg, sizeof c.outputCfg);
    case E_LDK_MSG_READ_SYS_STATUS:
        SystemStatus(c, nowMs, status);
        return SetAnswer(c, type, 0, E_LDK_KIND_ANSWER, status, sizeof status);
    case E_LDK_MSG_READ_MAX_DATA_SIZE:
        return SetAnswer(c, type, 0, E_LDK_KIND_ANSWER, &c.maxFrame, 4);
    case E_LDK_MSG_WRITE_CONFIG:
        if (c.requestBytes > LDK_MESSAGE_MAX)
            return NoPayload(c, type, SIZE_ERROR);
        memcpy(c.config, c.request, c.requestBytes);
        c.configBytes = c.requestBytes;
        c.writes++;
        ConfigStarted(c, nowMs);
        c.state = STATE_RUNNING;
        return NoPayload(c, type, 0);
    case E_LDK_MSG_ALARM_RESET:
        c.alarmResets++;
        c.record[96] &= (uint8_t)~0x02; // AR of the common status
        return NoPayload(c, type, 0);
    case E_LDK_MSG_CLR_STATUS_LATCH:
        return NoPayload(c, type, 0);
    case E_LDK_MSG_SENSOR_BYPASS:
        memcpy(&c.bypass, c.request + LDK_HEADER_SIZE, 4);
        return NoPayload(c, type, 0);
    default:
        return NoPayload(c, type, CARD_ERROR);
    }
}

// The last request frame came: serve the message and announce the answer
// with its first frame in place (no frame at all for an empty answer).
void StartAnswer(int slot, LdkCard &c, uint64_t nowMs)
{
    Serve(c, nowMs);
    c.answerFrame = c.fault.oversize ? c.fault.oversize : FrameBytes(c);
    c.fault.oversize = 0;
    c.answerBadFrame = c.fault.badFrame;
    c.fault.badFrame = 0;
    if (c.fault.emptyCount > 0) {
        c.fault.emptyCount--;
        c.answerBytes = 0;
    }
    c.answerFrames = c.answerBytes ? (c.answerBytes - 1) / c.answerFrame + 1 : 0;
    c.answerNext = 1;
    if (c.answerFrames == 0)
        PutDescriptor(slot, 0, 0, 0);
    else
        PutAnswerFrame(slot, c, 0);
    Answer(slot, E_LDK_ANS_FRAME_DONE);
}

// A request frame: taken in order into the message; a frame that does not
// fit the card's frame size or comes out of order is rejected.
void TakeFrame(int slot, LdkCard &c, uint32_t count, uint32_t index, uint32_t size, uint64_t nowMs)
{
    if (index == 0)
        c.requestBytes = c.requestPos = c.expectIndex = 0;
    if (index != c.expectIndex || index >= count || size > LDK_FRAME_AREA_SIZE ||
        c.requestPos + size > LDK_MESSAGE_SIZE)
        return Answer(slot, ANS_REJECT);
    if (c.fault.retryCount > 0) {
        c.fault.retryCount--;
        return Answer(slot, E_LDK_ANS_RETRY);
    }
    GetFrameData(slot, c.request + c.requestPos, size);
    c.requestBytes = c.requestPos + size;
    c.requestPos += size & ~3u;
    c.expectIndex++;
    c.frames++;
    c.answerFrames = 0;
    if (index + 1 == count)
        return StartAnswer(slot, c, nowMs);
    if (c.fault.badAck) {
        c.fault.badAck = false;
        PutDescriptor(slot, 1, 0, 4);
    } else {
        PutDescriptor(slot, 0, 0, 0);
    }
    Answer(slot, E_LDK_ANS_FRAME_DONE);
}

void ServeFrameRequest(int slot, LdkCard &c, uint64_t nowMs)
{
    uint32_t count = SimPeek32(slot, DPRAM_LDK_FRAME_INFO);
    uint32_t index = SimPeek32(slot, DPRAM_LDK_FRAME_INFO + 4);
    uint32_t size = SimPeek32(slot, DPRAM_LDK_FRAME_INFO + 8);
    if (count != 0)
        return TakeFrame(slot, c, count, index, size, nowMs);
    if (index != 0 || size != 0 || c.answerNext >= c.answerFrames)
        return Answer(slot, ANS_REJECT); // no answer under way
    PutAnswerFrame(slot, c, c.answerNext++);
    Answer(slot, E_LDK_ANS_FRAME_DONE);
}

void OnInsert(int slot)
{
    Defaults(Cards[slot]);
    SimRingSetUp(slot, RING, RING_PLACES, LDK_RECORD_SIZE);
}

void OnRemove(int slot)
{
    Cards[slot].busyPending = false;
}

void SeeTime(LdkCard &c, uint64_t nowMs)
{
    if (!c.started) {
        c.started = true;
        c.startMs = nowMs;
    }
    c.nowMs = nowMs;
}

void OnRequest(int slot, uint16_t code, uint64_t nowMs)
{
    LdkCard &c = Cards[slot];
    SeeTime(c, nowMs);
    c.busyPending = false;
    if (code != E_LDK_REQ_FRAME)
        return; // not a request of this card: no answer
    if (c.fault.busyCount > 0) {
        c.fault.busyCount--;
        Answer(slot, E_LDK_ANS_BUSY);
        c.busyPending = true;
        c.busyUntil = nowMs + c.fault.busyMs;
        return;
    }
    ServeFrameRequest(slot, c, nowMs);
}

void OnStep(int slot, uint64_t nowMs)
{
    LdkCard &c = Cards[slot];
    SeeTime(c, nowMs);
    if (c.busyPending && nowMs >= c.busyUntil) {
        c.busyPending = false;
        ServeFrameRequest(slot, c, nowMs);
    }
    if (c.fault.blocked && (SimPeek(slot, DPRAM_ANSWER) & 0x0F) != E_LDK_ANS_BUSY)
        Answer(slot, E_LDK_ANS_BUSY);
}
} // namespace

const SimFirmware LDK_FIRMWARE = {
    /* cardType */ E_CARD_TYPE_LDK,
    /* name */ "LDK",
    /* onInsert */ OnInsert,
    /* onRemove */ OnRemove,
    /* onRequest */ OnRequest,
    /* onStep */ OnStep,
    /* onCommand */ simldk::Command,
    /* help */ simldk::HELP,
};
