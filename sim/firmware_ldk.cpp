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
#include "rackhw/dpram_types.h"
#include "rackhw/ldk.h"
#include "sim/firmware.h"

#include <cstdio>
#include <cstring>
#include <strings.h>

namespace
{

enum {
    RING_PLACES = 16,
    DEFAULT_FRAME = 256, // the card's own largest frame
    DEFAULT_CONFIG = 1500, // bytes of payload of the configuration it starts with
    STATUS_AT = 108,     // system status inside the record
    STATE_RUNNING = 2,   // running, output configuration readable
    STATE_STOPPED = 0,
    STATE_WAITING = 4,
    CARD_ERROR = 5,      // msg_result of an unknown message
    SIZE_ERROR = 9,      // msg_result of a configuration that does not fit
    ANS_REJECT = 4,      // not an LDK answer: the driver gives up on the frame
};

// One-shot and lasting faults of the card.
struct Faults {
    int busyCount;       // next requests answered busy for busyMs first
    uint32_t busyMs;
    bool blocked;        // answer word reads busy before every request
    int retryCount;      // next request frames answered "send again"
    int badFrame;        // next answer: 1 wrong index, 2 wrong count, 3 both
    uint32_t oversize;   // next answer sent in frames of this size
    int emptyCount;      // next answers with no frame at all
    bool badAck;         // a middle request frame gets a non-zero descriptor
    int failConfigRead;  // next read-config answers: error code 7
};

struct LdkCard {
    uint8_t config[LDK_MESSAGE_MAX]; // the running write-config message (header, payload)
    uint32_t configBytes;            // 0: the card has lost its configuration
    uint32_t state, allow;           // card state (u32 at 108), reconfiguration (u32 at 128)
    uint32_t cfgDays, cfgSeconds;    // configuration start, in running time
    uint64_t startMs, nowMs; // running time counts from startMs; nowMs: last round seen
    bool started;
    uint32_t maxFrame;
    uint8_t outputCfg[LDK_OUTPUT_CFG_SIZE];
    uint8_t record[LDK_RECORD_SIZE]; // the live record pushed into the ring
    uint8_t request[LDK_MESSAGE_SIZE];
    uint32_t requestBytes, requestPos, expectIndex;
    uint8_t answer[LDK_MESSAGE_SIZE];
    uint32_t answerBytes, answerFrames, answerNext, answerFrame;
    int answerBadFrame;
    bool busyPending;
    uint64_t busyUntil;
    uint32_t messages, writes, alarmResets, frames, pushes, bypass;
    Faults fault;
};

LdkCard Cards[SIM_SLOTS];

uint32_t RunningSeconds(const LdkCard &c, uint64_t nowMs)
{
    return (uint32_t)((nowMs - c.startMs) / 1000);
}

// The 104-byte system status as the card reports it now.
void SystemStatus(const LdkCard &c, uint64_t nowMs, uint8_t out[LDK_SYS_STATUS_SIZE])
{
    uint32_t s = RunningSeconds(c, nowMs);
    uint32_t longs[LDK_SYS_STATUS_LONGS] = {c.state, s / 86400, s % 86400, c.cfgDays,
                                            c.cfgSeconds, c.allow};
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
    uint32_t size = c.maxFrame < (uint32_t)LDK_FRAME_AREA_SIZE ? c.maxFrame : (uint32_t)LDK_FRAME_AREA_SIZE;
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
void TakeFrame(int slot, LdkCard &c, uint32_t count, uint32_t index, uint32_t size,
               uint64_t nowMs)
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
    SimPoke32(slot, DPRAM_LDK_RING_LENGTH, RING_PLACES);
    SimPoke32(slot, DPRAM_LDK_RECORD_SIZE, LDK_RECORD_SIZE);
    SimPoke32(slot, DPRAM_LDK_READ_INDEX, 0);
    SimPoke32(slot, DPRAM_LDK_WRITE_INDEX, 0);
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

// ---- racksim-ctl verbs ---------------------------------------------------

int Usage(std::string *reply, const char *text)
{
    *reply = std::string("usage: ") + text + "\n";
    return SIM_CMD_ERROR;
}

bool Number(const char *text, long low, long high, long *value)
{
    return SimParseNumber(text, value) && *value >= low && *value <= high;
}

// ldk-push SLOT [COUNT]: the live record, with the status of now, into the ring.
int CmdPush(int slot, LdkCard &c, int argc, char **argv, std::string *reply)
{
    long count = 1;
    if (argc > 3 || (argc == 3 && !Number(argv[2], 1, RING_PLACES, &count)))
        return Usage(reply, "ldk-push SLOT [COUNT]");
    SystemStatus(c, c.nowMs, c.record + STATUS_AT);
    for (long n = 0; n < count; n++) {
        uint32_t length = SimPeek32(slot, DPRAM_LDK_RING_LENGTH);
        uint32_t w = SimPeek32(slot, DPRAM_LDK_WRITE_INDEX);
        uint32_t next = length ? (w + 1) % length : 0;
        if (length == 0 || w >= length || next == SimPeek32(slot, DPRAM_LDK_READ_INDEX)) {
            *reply = "ring full\n";
            return SIM_CMD_ERROR;
        }
        for (int i = 0; i < LDK_RECORD_LONGS; i++) {
            uint32_t v;
            memcpy(&v, c.record + 4 * i, 4);
            SimPoke32(slot, DPRAM_LDK_RECORDS + w * LDK_RECORD_SIZE + 4 * i, v);
        }
        SimPoke32(slot, DPRAM_LDK_WRITE_INDEX, next);
        c.pushes++;
    }
    return SIM_CMD_OK;
}

// ldk-set SLOT OFFSET VALUE: a u32 of the live record (values 0-47, status 48-95, ...).
int CmdSet(LdkCard &c, int argc, char **argv, std::string *reply)
{
    long at, value;
    if (argc != 4 || !Number(argv[2], 0, STATUS_AT - 4, &at) || (at & 3) ||
        !Number(argv[3], 0, 0xFFFFFFFFL, &value))
        return Usage(reply, "ldk-set SLOT OFFSET VALUE (OFFSET 0..104, a multiple of 4)");
    uint32_t v = (uint32_t)value;
    memcpy(c.record + at, &v, 4);
    return SIM_CMD_OK;
}

struct StateName {
    const char *name;
    uint32_t state;
};
const StateName STATES[] = {{"running", STATE_RUNNING}, {"stopped", STATE_STOPPED},
                            {"waiting", STATE_WAITING}};

// ldk-state SLOT running|stopped|waiting|N
int CmdState(LdkCard &c, int argc, char **argv, std::string *reply)
{
    long value = -1;
    if (argc == 3) {
        for (const StateName &s : STATES)
            if (!strcasecmp(argv[2], s.name))
                value = s.state;
        if (value < 0 && !Number(argv[2], 0, 0xFFFFFFFFL, &value))
            value = -1;
    }
    if (value < 0)
        return Usage(reply, "ldk-state SLOT running|stopped|waiting|N");
    c.state = (uint32_t)value;
    return SIM_CMD_OK;
}

// ldk-newcfg SLOT [SEED [BYTES]]: the card runs another configuration now.
int CmdNewConfig(LdkCard &c, int argc, char **argv, std::string *reply)
{
    long seed = 0x42, bytes = DEFAULT_CONFIG;
    if (argc > 4 || (argc >= 3 && !Number(argv[2], 0, 255, &seed)) ||
        (argc == 4 && !Number(argv[3], 0, LDK_PAYLOAD_MAX, &bytes)))
        return Usage(reply, "ldk-newcfg SLOT [SEED [BYTES]]");
    MakeConfig(c, (uint8_t)seed, (uint32_t)bytes);
    c.writes++;
    ConfigStarted(c, c.nowMs);
    return SIM_CMD_OK;
}

int CmdNumber(int argc, char **argv, long low, long high, long *value, std::string *reply,
              const char *usage)
{
    if (argc != 3 || !Number(argv[2], low, high, value))
        return Usage(reply, usage);
    return SIM_CMD_OK;
}

int CmdInfo(const LdkCard &c, std::string *reply)
{
    char text[240];
    snprintf(text, sizeof text,
             "messages=%u writes=%u alarmresets=%u frames=%u pushes=%u bypass=%u state=%u "
             "cfgbytes=%u cfgcrc=0x%04x cfgstarted=%u maxframe=%u\n",
             c.messages, c.writes, c.alarmResets, c.frames, c.pushes, c.bypass, c.state,
             c.configBytes, ConfigCrc(c), c.cfgDays * 86400 + c.cfgSeconds, c.maxFrame);
    *reply = text;
    return SIM_CMD_OK;
}

// The fault verbs: each sets one field of the card's faults.
int CmdFault(LdkCard &c, const char *verb, int argc, char **argv, std::string *reply)
{
    long v = 0, ms = 0;
    Faults &f = c.fault;
    if (!strcmp(verb, "ldk-busy")) {
        if (argc < 3 || argc > 4 || !Number(argv[2], 0, 100000, &ms) ||
            (argc == 4 && !Number(argv[3], 1, 100000, &v)))
            return Usage(reply, "ldk-busy SLOT MS [COUNT]");
        f.busyMs = (uint32_t)ms;
        f.busyCount = argc == 4 ? (int)v : 1;
        return SIM_CMD_OK;
    }
    int result = SIM_CMD_UNKNOWN;
    if (!strcmp(verb, "ldk-retry"))
        result = CmdNumber(argc, argv, 0, 100000, &v, reply, "ldk-retry SLOT COUNT");
    else if (!strcmp(verb, "ldk-badframe"))
        result = CmdNumber(argc, argv, 1, 3, &v, reply, "ldk-badframe SLOT 1|2|3");
    else if (!strcmp(verb, "ldk-oversize"))
        result = CmdNumber(argc, argv, 1, LDK_FRAME_AREA_SIZE, &v, reply,
                           "ldk-oversize SLOT SIZE");
    else if (!strcmp(verb, "ldk-empty"))
        result = CmdNumber(argc, argv, 0, 100000, &v, reply, "ldk-empty SLOT COUNT");
    else if (!strcmp(verb, "ldk-failread"))
        result = CmdNumber(argc, argv, 0, 100000, &v, reply, "ldk-failread SLOT COUNT");
    if (result != SIM_CMD_OK)
        return result;
    if (!strcmp(verb, "ldk-retry"))
        f.retryCount = (int)v;
    else if (!strcmp(verb, "ldk-badframe"))
        f.badFrame = (int)v;
    else if (!strcmp(verb, "ldk-oversize"))
        f.oversize = (uint32_t)v;
    else if (!strcmp(verb, "ldk-empty"))
        f.emptyCount = (int)v;
    else
        f.failConfigRead = (int)v;
    return SIM_CMD_OK;
}

int OnCommand(int slot, int argc, char **argv, std::string *reply)
{
    LdkCard &c = Cards[slot];
    const char *verb = argv[0];
    long v;
    if (!strcmp(verb, "ldk-push"))
        return CmdPush(slot, c, argc, argv, reply);
    if (!strcmp(verb, "ldk-set"))
        return CmdSet(c, argc, argv, reply);
    if (!strcmp(verb, "ldk-state"))
        return CmdState(c, argc, argv, reply);
    if (!strcmp(verb, "ldk-newcfg"))
        return CmdNewConfig(c, argc, argv, reply);
    if (!strcmp(verb, "ldk-lose")) {
        c.configBytes = 0;
        c.state = STATE_WAITING;
        return SIM_CMD_OK;
    }
    if (!strcmp(verb, "ldk-restart")) {
        c.startMs = c.nowMs;
        c.state = STATE_RUNNING;
        return SIM_CMD_OK;
    }
    if (!strcmp(verb, "ldk-allow")) {
        int r = CmdNumber(argc, argv, 0, 0xFFFFFFFFL, &v, reply, "ldk-allow SLOT VALUE");
        if (r == SIM_CMD_OK)
            c.allow = (uint32_t)v;
        return r;
    }
    if (!strcmp(verb, "ldk-maxframe")) {
        int r = CmdNumber(argc, argv, 0, 0xFFFF, &v, reply, "ldk-maxframe SLOT N");
        if (r == SIM_CMD_OK)
            c.maxFrame = (uint32_t)v;
        return r;
    }
    if (!strcmp(verb, "ldk-blocked")) {
        if (argc > 3 || (argc == 3 && strcmp(argv[2], "on") && strcmp(argv[2], "off")))
            return Usage(reply, "ldk-blocked SLOT [on|off]");
        c.fault.blocked = !(argc == 3 && !strcmp(argv[2], "off"));
        Answer(slot, c.fault.blocked ? (uint16_t)E_LDK_ANS_BUSY : (uint16_t)E_MBX_ANS_NONE);
        return SIM_CMD_OK;
    }
    if (!strcmp(verb, "ldk-badack")) {
        c.fault.badAck = true;
        return SIM_CMD_OK;
    }
    if (!strcmp(verb, "ldk-nofault")) {
        if (c.fault.blocked || c.busyPending)
            Answer(slot, E_MBX_ANS_NONE);
        memset(&c.fault, 0, sizeof c.fault);
        c.busyPending = false;
        return SIM_CMD_OK;
    }
    if (!strcmp(verb, "ldk-info"))
        return CmdInfo(c, reply);
    return CmdFault(c, verb, argc, argv, reply);
}

const char *const LDK_HELP =
    "ldk-push SLOT [COUNT]          push the live record into the ring at 0x1000\n"
    "ldk-set SLOT OFFSET VALUE      u32 at byte OFFSET (0..104) of the live record\n"
    "ldk-state SLOT STATE           running, stopped, waiting or a card state number\n"
    "ldk-newcfg SLOT [SEED [BYTES]] run another configuration from now on\n"
    "ldk-lose SLOT                  lose the configuration and wait for one\n"
    "ldk-restart SLOT               restart: the running time starts again from 0\n"
    "ldk-allow SLOT VALUE           the reconfiguration word of the status (1 allows)\n"
    "ldk-maxframe SLOT N            the largest frame the card reports (0..65535)\n"
    "ldk-busy SLOT MS [COUNT]       answer the next frames busy for MS ms first\n"
    "ldk-blocked SLOT [on|off]      the answer word reads busy before every request\n"
    "ldk-retry SLOT COUNT           ask for the next COUNT request frames again\n"
    "ldk-badframe SLOT 1|2|3        next answer's second frame: wrong index, count, both\n"
    "ldk-oversize SLOT SIZE         next answer in frames of SIZE bytes\n"
    "ldk-empty SLOT COUNT           the next COUNT answers have no frame at all\n"
    "ldk-failread SLOT COUNT        the next COUNT read-config answers an error code\n"
    "ldk-badack SLOT                the next middle request frame gets a descriptor back\n"
    "ldk-nofault SLOT               clear every fault\n"
    "ldk-info SLOT                  counters, state and configuration size and sum\n";

const SimFirmware LDK_FIRMWARE = {
    E_CARD_TYPE_LDK, "LDK", OnInsert, OnRemove, OnRequest, OnStep, OnCommand, LDK_HELP,
};

} // namespace

SIM_REGISTER_FIRMWARE(LDK_FIRMWARE);
