// The lookup of a card type's firmware and a firmware's access to its
// card's DPRAM.
#include "sim/firmware.h"
#include "sim/rack.h"

#include <cerrno>
#include <cstdlib>
#include <ctime>

namespace
{
// Families added at run time; few enough for a linear search.
const SimFirmware *Added[16];
// Entries 0 to AddedCount - 1 are in use; no entry is taken out again.
int AddedCount = 0;
} // namespace

int SimRegisterFirmware(const SimFirmware *firmware)
{
    // The lookup covers the linked families as well, so a type they serve cannot be registered a
    // second time.
    if (SimFindFirmware(firmware->cardType) || AddedCount >= 16)
        return 0;
    // Only the pointer is kept, so the caller's table must live as long as lookups can return it.
    Added[AddedCount++] = firmware;
    return 1;
}

const SimFirmware *SimFindFirmware(uint16_t cardType)
{
    for (int i = 0; i < SimFamilyCount; i++) {
        if (SimFamilies[i]->cardType == cardType)
            return SimFamilies[i];
    }
    for (int i = 0; i < AddedCount; i++) {
        if (Added[i]->cardType == cardType)
            return Added[i];
    }
    return nullptr;
}

namespace
{
enum { RING_LENGTH, RING_RECORD_SIZE, RING_READ_INDEX, RING_WRITE_INDEX, RING_FIELDS };

// Fields lie one after another from the header: with the header at 0x100, the write index (field
// 3) is at 0x106 for 2-byte fields and at 0x10C for 4-byte ones.
uint32_t RingField(int slot, const SimRing &ring, int field)
{
    uint32_t at = ring.header + field * ring.fieldBytes;
    return ring.fieldBytes == 4 ? SimPeek32(slot, at) : SimPeek(slot, at);
}

void SetRingField(int slot, const SimRing &ring, int field, uint32_t value)
{
    uint32_t at = ring.header + field * ring.fieldBytes;
    if (ring.fieldBytes == 4)
        SimPoke32(slot, at, value);
    else
        SimPoke(slot, at, (uint16_t)value);
}

// The write index after the current one (0 for a ring of no places).
uint32_t NextWriteIndex(int slot, const SimRing &ring)
{
    uint32_t length = RingField(slot, ring, RING_LENGTH);
    // In a ring of 4 places, index 3 is followed by (3 + 1) % 4 = 0. The test of the length keeps
    // the modulo from dividing by zero.
    return length ? (RingField(slot, ring, RING_WRITE_INDEX) + 1) % length : 0;
}
} // namespace

void SimRingSetUp(int slot, const SimRing &ring, uint32_t places, uint32_t recordSize)
{
    SetRingField(slot, ring, RING_LENGTH, places);
    SetRingField(slot, ring, RING_RECORD_SIZE, recordSize);
    SetRingField(slot, ring, RING_READ_INDEX, 0);
    SetRingField(slot, ring, RING_WRITE_INDEX, 0);
}

bool SimRingNextRecord(int slot, const SimRing &ring, uint32_t recordSize, uint32_t *offset)
{
    uint32_t length = RingField(slot, ring, RING_LENGTH);
    uint32_t w = RingField(slot, ring, RING_WRITE_INDEX);
    // Equal indices mean an empty ring, so the ring counts as full one place early: 4 places hold
    // at most 3 records. With 2-byte fields at header 0x100, write index 2 and 20-byte records,
    // the offset is 0x100 + 8 + 40 = 0x130.
    if (length == 0 || w >= length ||
        NextWriteIndex(slot, ring) == RingField(slot, ring, RING_READ_INDEX))
        return false;
    *offset = ring.header + RING_FIELDS * ring.fieldBytes + w * recordSize;
    return true;
}

void SimRingCommit(int slot, const SimRing &ring)
{
    // Call this only after the record's data are in place, since the new index is what shows the
    // record to the reader.
    SetRingField(slot, ring, RING_WRITE_INDEX, NextWriteIndex(slot, ring));
}

// Null without a bus image or for a slot outside 0..14; reads then give 0 and writes are dropped.
static uint16_t *Word(int slot, uint32_t offset)
{
    VmeBusImage *img = SimImage();
    if (!img || slot < 0 || slot >= SIM_SLOTS)
        return nullptr;
    return VmeDpramWord(img, slot, offset);
}

uint16_t SimPeek(int slot, uint32_t offset)
{
    uint16_t *w = Word(slot, offset);
    return w ? VmeLoad16(w) : 0;
}

void SimPoke(int slot, uint32_t offset, uint16_t value)
{
    uint16_t *w = Word(slot, offset);
    if (w)
        VmeStore16(w, value);
}

void SimPeekWords(int slot, uint32_t offset, uint16_t *words, int count)
{
    for (int i = 0; i < count; i++)
        words[i] = SimPeek(slot, offset + 2 * i);
}

void SimPokeWords(int slot, uint32_t offset, const uint16_t *words, int count)
{
    for (int i = 0; i < count; i++)
        SimPoke(slot, offset + 2 * i, words[i]);
}

uint32_t SimPeek32(int slot, uint32_t offset)
{
    // Two word accesses: each half is atomic, the pair is not. Words 0x1234 and 0x5678 give
    // 0x12345678.
    return (uint32_t)SimPeek(slot, offset) << 16 | SimPeek(slot, offset + 2);
}

void SimPoke32(int slot, uint32_t offset, uint32_t value)
{
    SimPoke(slot, offset, (uint16_t)(value >> 16));
    SimPoke(slot, offset + 2, (uint16_t)value);
}

void SimPeekBytes(int slot, uint32_t offset, uint8_t *bytes, int count)
{
    for (int i = 0; i < count; i++) {
        uint32_t at = offset + i;
        uint16_t w = SimPeek(slot, at);
        // Of the word 0x1234, the even offset gives 0x12 and the odd one 0x34.
        bytes[i] = (at & 1) ? (uint8_t)w : (uint8_t)(w >> 8);
    }
}

void SimPokeBytes(int slot, uint32_t offset, const uint8_t *bytes, int count)
{
    for (int i = 0; i < count; i++) {
        uint32_t at = offset + i;
        // The word's other byte is read and written back unchanged: 0xAB poked at the odd offset
        // of 0x1234 makes 0x12AB. Load and store are separate accesses.
        uint16_t w = SimPeek(slot, at);
        w = (at & 1) ? (uint16_t)((w & 0xFF00) | bytes[i])
                     : (uint16_t)((w & 0x00FF) | bytes[i] << 8);
        SimPoke(slot, at, w);
    }
}

uint16_t SimCardType(int slot)
{
    VmeBusImage *img = SimImage();
    // The present flag decides first, so a slot still being filled shows 0 even though its type
    // word is already written.
    if (!img || slot < 0 || slot >= SIM_SLOTS || !VmeLoad8(&img->slot[slot].present))
        return 0;
    return SimPeek(slot, 0);
}

uint64_t SimNowMs(void)
{
    struct timespec ts;
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return (uint64_t)ts.tv_sec * 1000 + (uint64_t)ts.tv_nsec / 1000000;
}

int SimParseSlot(const char *text)
{
    long value;
    if (!SimParseNumber(text, &value) || value < 0 || value >= SIM_SLOTS)
        return -1;
    return (int)value;
}

bool SimParseNumber(const char *text, long *value)
{
    if (!text || !*text)
        return false;
    char *end = nullptr;
    // strtol leaves errno alone on success, so it is cleared first to make a set errno mean
    // overflow. Base 0 also takes octal: "010" is 8. Trailing characters, as in "12x", are
    // refused.
    errno = 0;
    long v = strtol(text, &end, 0);
    if (errno || *end)
        return false;
    *value = v;
    return true;
}

bool SimParseHexWord(const char *text, uint16_t *value)
{
    if (!text || !*text)
        return false;
    char *end = nullptr;
    errno = 0;
    unsigned long v = strtoul(text, &end, 16);
    // strtoul accepts a minus sign and negates the value, so "-0" would pass the range test; the
    // sign is therefore tested by itself.
    if (errno || *end || v > 0xFFFF || text[0] == '-')
        return false;
    *value = (uint16_t)v;
    return true;
}

bool SimParseNumberIn(const char *text, long low, long high, long *value)
{
    // A number outside the range is still stored in *value; only the result tells that it was
    // refused.
    return SimParseNumber(text, value) && *value >= low && *value <= high;
}

int SimUsage(std::string *reply, const char *text)
{
    *reply = std::string("usage: ") + text + "\n";
    return SIM_CMD_ERROR;
}
