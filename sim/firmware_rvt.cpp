// The firmware of a simulated RVT card: a ring of data records at 0x100
// that a test fills on command, and the card side of every mailbox request
// the KRUV's RVT driver makes (status, output configuration, the opaque
// blocks, the six configuration blocks with their sums and the commit,
// debug memory, alarm reset, latch clear, sensor bypass). Faults can be
// injected per slot: no answer, busy for a while, a wrong answer and
// corrupted block sums.
#include "sim/rvt_card.h"

#include <cstring>

SimRvtCard SimRvtCards[SIM_SLOTS];

uint32_t SimRvtSum(const uint16_t *words, int count)
{
    uint32_t sum = 0;
    for (int i = 0; i < count; i++)
        sum += words[i];
    return sum;
}

namespace
{

// Where each of the six blocks lies in the image and where its sum goes.
struct Block {
    int wordOffset;
    int words;
    uint16_t sumOffset;
};
const Block BLOCKS[6] = {
    {RVT_STD_CFG_OFFSET, RVT_STD_CFG_WORDS, DPRAM_RVT_STD_CFG_SUM},
    {RVT_FILTER_OFFSET, RVT_FILTER_WORDS, DPRAM_RVT_FILTER_SUM},
    {RVT_FILTER_OFFSET + RVT_FILTER_WORDS, RVT_FILTER_WORDS, DPRAM_RVT_FILTER_SUM},
    {RVT_FILTER_OFFSET + 2 * RVT_FILTER_WORDS, RVT_FILTER_WORDS, DPRAM_RVT_FILTER_SUM},
    {RVT_FILTER_OFFSET + 3 * RVT_FILTER_WORDS, RVT_FILTER_WORDS, DPRAM_RVT_FILTER_SUM},
    {RVT_HEADER_OFFSET, RVT_HEADER_WORDS, DPRAM_RVT_HEADER_SUM},
};

void Answer(int slot, uint16_t value)
{
    SimPoke(slot, DPRAM_ANSWER, value);
}

// True when the fault applies to this request; uses up one of its times.
bool Applies(SimRvtFault &fault, uint16_t code)
{
    if (fault.remaining == 0 || (fault.code != 0 && fault.code != code))
        return false;
    if (fault.remaining > 0)
        fault.remaining--;
    return true;
}

void SetDuration(uint16_t *words, uint64_t seconds)
{
    words[0] = static_cast<uint16_t>(seconds / 86400);
    words[1] = static_cast<uint16_t>(seconds / 3600 % 24);
    words[2] = static_cast<uint16_t>(seconds / 60 % 60);
    words[3] = static_cast<uint16_t>(seconds % 60);
}

// A plausible card: a configuration with non-trivial sums, every output
// used, ready status, running, configured one second after its start.
void Defaults(SimRvtCard &c)
{
    memset(&c, 0, sizeof c);
    for (int i = 0; i < RVT_CFG_WORDS; i++)
        c.image[i] = static_cast<uint16_t>(i * 31 + 7);
    for (int i = 0; i < RVT_TACHO_PARAM_COUNT; i++)
        c.image[RvtTachoWords[i]] = static_cast<uint16_t>(100 + i);
    c.record[SIM_RVT_STATUS_WORD] = 0x0007;
    c.record[SIM_RVT_RUN_STATE_WORD] = 1;
    SetDuration(&c.record[SIM_RVT_CFG_STARTED_WORD], 1);
    for (int k = 0; k < 10; k++) {
        uint16_t *b = &c.outputCfg[12 * k];
        b[0] = 1;
        b[1] = 1000;
        b[2] = 1;
        b[4] = 800;
        b[5] = 1;
        b[8] = 900;
        b[9] = 1;
    }
    for (int s = 0; s < 2; s++) {
        uint16_t *b = &c.outputCfg[120 + 5 * s];
        b[0] = 1;
        b[1] = 0xC000;
        b[2] = 1;
    }
    SimRvtMatchFsd(c);
    for (int i = 0; i < 9; i++)
        c.req17[i] = static_cast<uint16_t>(0x1700 + i);
    for (int i = 0; i < 15; i++)
        c.req18[i] = static_cast<uint16_t>(0x1800 + i);
    c.req28[0] = 0x2800;
    c.noAnswer.remaining = c.busy.remaining = c.wrong.remaining = c.badSum.remaining = 0;
}

// A download block: taken when the sum behind it agrees (answer 1).
void TakeBlock(int slot, SimRvtCard &c, int b)
{
    const Block &blk = BLOCKS[b];
    uint16_t *dest = c.pending + blk.wordOffset;
    SimPeekWords(slot, DPRAM_RVT_DATA, dest, blk.words);
    if (SimRvtSum(dest, blk.words) != SimPeek32(slot, blk.sumOffset)) {
        Answer(slot, SIM_RVT_ANS_SUM_ERROR);
        return;
    }
    c.received |= static_cast<uint8_t>(1 << b);
    Answer(slot, E_RVT_ANS_ACK);
}

// An upload block with its sum (corrupted while a sum fault lasts).
void GiveBlock(int slot, SimRvtCard &c, int b, uint16_t code)
{
    const Block &blk = BLOCKS[b];
    const uint16_t *src = c.image + blk.wordOffset;
    SimPokeWords(slot, DPRAM_RVT_DATA, src, blk.words);
    uint32_t sum = SimRvtSum(src, blk.words);
    if (Applies(c.badSum, code))
        sum ^= 0x00010001;
    SimPoke32(slot, blk.sumOffset, sum);
    Answer(slot, E_RVT_ANS_DATA);
}

// The end of a download: a complete set of blocks becomes the running
// configuration, with a new configuration start time.
void Commit(SimRvtCard &c)
{
    if (c.received == SIM_RVT_ALL_BLOCKS) {
        memcpy(c.image, c.pending, sizeof c.image);
        c.commits++;
        uint16_t *running = &c.record[SIM_RVT_RUNNING_WORD];
        uint64_t seconds = running[0] * 86400ull + running[1] * 3600ull + running[2] * 60ull +
                           running[3] + 1 + c.commits;
        SetDuration(&c.record[SIM_RVT_CFG_STARTED_WORD], seconds);
        SimRvtConfigTaken(c);
    }
    c.received = 0;
}

void GiveWords(int slot, const uint16_t *words, int count)
{
    SimPokeWords(slot, DPRAM_RVT_DATA, words, count);
    Answer(slot, E_RVT_ANS_DATA);
}

// Debug read: the head comes back with the length the area can carry and
// the memory bytes behind it, two a word, the first in the low byte.
void DebugRead(int slot, SimRvtCard &c)
{
    uint16_t head[3];
    SimPeekWords(slot, DPRAM_RVT_DATA, head, 3);
    uint32_t address = static_cast<uint32_t>(head[0]) << 16 | head[1];
    uint16_t len =
        head[2] > SIM_RVT_DEBUG_AREA_MAX ? static_cast<uint16_t>(SIM_RVT_DEBUG_AREA_MAX) : head[2];
    head[2] = len;
    SimPokeWords(slot, DPRAM_RVT_DATA, head, 3);
    for (int i = 0; i < (len + 1) / 2; i++) {
        uint8_t lo = c.debug[(address + 2 * i) % SIM_RVT_DEBUG_MEMORY];
        uint8_t hi = c.debug[(address + 2 * i + 1) % SIM_RVT_DEBUG_MEMORY];
        SimPoke(slot, DPRAM_RVT_DEBUG_DATA + 2 * i, static_cast<uint16_t>(lo | hi << 8));
    }
    Answer(slot, E_RVT_ANS_DATA);
}

void DebugWrite(int slot, SimRvtCard &c)
{
    uint16_t head[3];
    SimPeekWords(slot, DPRAM_RVT_DATA, head, 3);
    uint32_t address = static_cast<uint32_t>(head[0]) << 16 | head[1];
    int len = head[2] > SIM_RVT_DEBUG_AREA_MAX ? static_cast<int>(SIM_RVT_DEBUG_AREA_MAX) : head[2];
    for (int i = 0; i < len; i++) {
        uint16_t w = SimPeek(slot, DPRAM_RVT_DEBUG_DATA + (i & ~1));
        c.debug[(address + i) % SIM_RVT_DEBUG_MEMORY] = static_cast<uint8_t>((i & 1) ? w >> 8 : w);
    }
    Answer(slot, E_RVT_ANS_ACK);
}

// The card's side of one request, without faults.
void Serve(int slot, SimRvtCard &c, uint16_t code)
{
    if (code >= E_RVT_REQ_WRITE_STD_CFG && code <= E_RVT_REQ_WRITE_HEADER)
        return TakeBlock(slot, c, code - E_RVT_REQ_WRITE_STD_CFG);
    if (code >= E_RVT_REQ_READ_STD_CFG && code <= E_RVT_REQ_READ_HEADER)
        return GiveBlock(slot, c, code - E_RVT_REQ_READ_STD_CFG, code);
    switch (code) {
    case E_RVT_REQ_DOWNLOAD_END:
        return Commit(c);
    case E_RVT_REQ_17:
        return GiveWords(slot, c.req17, RVT_REQ17_WORDS);
    case E_RVT_REQ_18:
        return GiveWords(slot, c.req18, RVT_REQ18_WORDS);
    case E_RVT_REQ_READ_STATUS:
        return GiveWords(slot, &c.record[SIM_RVT_STATUS_WORD], SIM_RVT_STATUS_WORDS);
    case E_RVT_REQ_DEBUG_READ:
        return DebugRead(slot, c);
    case E_RVT_REQ_DEBUG_WRITE:
        return DebugWrite(slot, c);
    case E_RVT_REQ_READ_OUTPUT_CFG:
        return GiveWords(slot, c.outputCfg, SIM_RVT_OUTPUT_CFG_WORDS);
    case E_RVT_REQ_CLR_STATUS_LATCH:
        c.latchClears++;
        memset(&c.record[SIM_RVT_LATCHED_WORD], 0,
               (SIM_RVT_RECORD_WORDS - SIM_RVT_LATCHED_WORD) * 2);
        return Answer(slot, E_RVT_ANS_LATCH_CLEARED);
    case E_RVT_REQ_ALARM_RESET:
        c.alarmResets++;
        c.record[SIM_RVT_COMMON_HIGH_WORD] &= 0x7FFF; // AR, bit 31 of the common status
        return Answer(slot, E_RVT_ANS_ALARM_RESET_DONE);
    case E_RVT_REQ_28:
        return GiveWords(slot, c.req28, RVT_REQ28_WORDS);
    case E_RVT_REQ_SENSOR_BYPASS:
        c.bypass = SimPeek(slot, DPRAM_RVT_DATA);
        return Answer(slot, E_RVT_ANS_BYPASS_DONE);
    default:
        return; // not a request of this card: no answer
    }
}

void OnInsert(int slot)
{
    Defaults(SimRvtCards[slot]);
    SimRingSetUp(slot, SIM_RVT_RING, SIM_RVT_RING_PLACES, RVT_RECORD_SIZE);
}

void OnRemove(int slot)
{
    SimRvtCards[slot].busyPending = false;
}

// Faults first: no answer leaves the word alone, busy answers 4 and serves
// the request once its time is up, a wrong answer replaces the service.
void OnRequest(int slot, uint16_t code, uint64_t nowMs)
{
    SimRvtCard &c = SimRvtCards[slot];
    c.requests++;
    c.busyPending = false;
    if (Applies(c.noAnswer, code))
        return;
    if (Applies(c.busy, code)) {
        Answer(slot, E_RVT_ANS_BUSY);
        c.busyPending = true;
        c.busyCode = code;
        c.busyUntil = nowMs + c.busy.param;
        return;
    }
    if (Applies(c.wrong, code))
        return Answer(slot, static_cast<uint16_t>(c.wrong.param));
    Serve(slot, c, code);
}

void OnStep(int slot, uint64_t nowMs)
{
    SimRvtCard &c = SimRvtCards[slot];
    if (c.startMs == 0)
        c.startMs = nowMs;
    SetDuration(&c.record[SIM_RVT_RUNNING_WORD], (nowMs - c.startMs) / 1000);
    if (c.busyPending && nowMs >= c.busyUntil) {
        c.busyPending = false;
        Serve(slot, c, c.busyCode);
    }
    // A streaming card drops a record when the ring is full, as a card
    // whose reader falls behind does.
    if (c.streamMs && nowMs >= c.nextPushMs) {
        c.nextPushMs = nowMs + c.streamMs;
        SimRvtPushRecord(slot, c);
    }
}

} // namespace

const SimFirmware RVT_FIRMWARE = {
    /* cardType */ E_CARD_TYPE_RVT,
    /* name */ "RVT",
    /* onInsert */ OnInsert,
    /* onRemove */ OnRemove,
    /* onRequest */ OnRequest,
    /* onStep */ OnStep,
    /* onCommand */ SimRvtCommand,
    /* help */ SIM_RVT_HELP,
};
