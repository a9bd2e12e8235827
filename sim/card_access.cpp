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
int AddedCount = 0;
} // namespace

int SimRegisterFirmware(const SimFirmware *firmware)
{
    if (SimFindFirmware(firmware->cardType) || AddedCount >= 16)
        return 0;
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
        bytes[i] = (at & 1) ? (uint8_t)w : (uint8_t)(w >> 8);
    }
}

void SimPokeBytes(int slot, uint32_t offset, const uint8_t *bytes, int count)
{
    for (int i = 0; i < count; i++) {
        uint32_t at = offset + i;
        uint16_t w = SimPeek(slot, at);
        w = (at & 1) ? (uint16_t)((w & 0xFF00) | bytes[i])
                     : (uint16_t)((w & 0x00FF) | bytes[i] << 8);
        SimPoke(slot, at, w);
    }
}

uint16_t SimCardType(int slot)
{
    VmeBusImage *img = SimImage();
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
    if (errno || *end || v > 0xFFFF || text[0] == '-')
        return false;
    *value = (uint16_t)v;
    return true;
}
