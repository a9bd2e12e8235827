// The record rings of the RVT and LDK cards: the card fills places at
// write_index, the CPU takes them at read_index and writes that back.
//
// Indices come from the card: one that is not below the ring's length is
// never used to address a record and never written back; the ring counts
// as empty until the card shows sane indices again. A ring longer than the
// card's ring area is not cached: the slot then reads no records, as before
// its geometry was known.
#include "rackhw/dpram.h"

#include "common/trace.h"
#include "rackhw/vme.h"

RvtRingGeometryEntry RvtRingGeometry[RACK_SLOT_COUNT];
LdkRingGeometryEntry LdkRingGeometry[RACK_SLOT_COUNT];

static bool ValidSlot(int slot)
{
    return slot >= 0 && slot < RACK_SLOT_COUNT;
}

int CacheRingGeometry_RVT(int slot)
{
    if (!ValidSlot(slot))
        return 0;
    RvtRingGeometryEntry &geo = RvtRingGeometry[slot];
    Read_VME16(slot, DPRAM_RVT_RING_LENGTH, 1, &geo.ring_length);
    int ok = Read_VME16(slot, DPRAM_RVT_RECORD_SIZE, 1, &geo.record_size);
    if (geo.ring_length > RVT_RING_PLACES_MAX) {
        TraceError("RVTDRV: slot#%2d ring of %d places does not fit the card's memory (at most "
                   "%d): no records read\n",
                   slot, geo.ring_length, (int)RVT_RING_PLACES_MAX);
        geo = RvtRingGeometryEntry();
    }
    return ok;
}

int ReadRingHeader_LDK(int slot, uint32_t header[4])
{
    return Read_VME32(slot, DPRAM_LDK_RING, 4, header);
}

int CacheRingGeometry_LDK(int slot)
{
    if (!ValidSlot(slot))
        return 0;
    uint32_t header[4];
    int ok = ReadRingHeader_LDK(slot, header);
    if (!ok)
        return ok;
    if (header[0] > LDK_RING_PLACES_MAX) {
        TraceError("LDKDRV: slot#%2d ring of %u places does not fit the card's memory (at most "
                   "%u): no records read\n",
                   slot, header[0], LDK_RING_PLACES_MAX);
        header[0] = header[1] = 0;
    }
    LdkRingGeometry[slot].ring_length = header[0];
    LdkRingGeometry[slot].record_size = header[1];
    return ok;
}

// The RVT reader trusts the cached geometry for its size check and wrap.
int ReadDataRecord_RVT(int slot, uint16_t record[RVT_RECORD_WORDS], int newest)
{
    if (!ValidSlot(slot))
        return 0;
    const RvtRingGeometryEntry &geo = RvtRingGeometry[slot];
    uint16_t readIndex = 0;
    if (!Read_VME16(slot, DPRAM_RVT_READ_INDEX, 1, &readIndex) ||
        geo.record_size != RVT_RECORD_SIZE)
        return 0;
    uint16_t writeIndex = readIndex;
    Read_VME16(slot, DPRAM_RVT_WRITE_INDEX, 1, &writeIndex);
    if (writeIndex == readIndex || readIndex >= geo.ring_length || writeIndex >= geo.ring_length)
        return 0;
    if (newest)
        readIndex = writeIndex == 0 ? geo.ring_length - 1 : writeIndex - 1;
    Read_VME16(slot, DPRAM_RVT_RECORDS + (uint32_t)readIndex * RVT_RECORD_SIZE, RVT_RECORD_WORDS,
               record);
    readIndex++;
    if (readIndex >= geo.ring_length)
        readIndex = 0;
    Write_VME(slot, DPRAM_RVT_READ_INDEX, 1, &readIndex);
    return 1;
}

// Works from the live header, which ReadDataRecord_LDK has compared with
// the cached geometry.
int ReadRingRecord_LDK(int slot, uint32_t record[LDK_RECORD_LONGS], int newest)
{
    uint32_t header[4];
    if (!ReadRingHeader_LDK(slot, header) || header[1] != LDK_RECORD_SIZE)
        return -1;
    uint32_t length = header[0], readIndex = header[2], writeIndex = header[3];
    if (readIndex == writeIndex || readIndex >= length || writeIndex >= length)
        return 1;
    if (newest)
        readIndex = writeIndex == 0 ? length - 1 : writeIndex - 1;
    int ok =
        Read_VME32(slot, DPRAM_LDK_RECORDS + readIndex * LDK_RECORD_SIZE, LDK_RECORD_LONGS, record);
    readIndex++;
    if (readIndex >= length)
        readIndex = 0;
    if (!Write_VME32(slot, DPRAM_LDK_READ_INDEX, 1, &readIndex))
        ok = 0;
    return ok ? 0 : -1;
}

// Refuses a ring whose live header no longer matches the cached geometry:
// the card's ring changed since the rack manager last saw the card change.
int ReadDataRecord_LDK(int slot, uint32_t record[LDK_RECORD_LONGS], int newest)
{
    if (!ValidSlot(slot))
        return 0;
    uint32_t header[4];
    if (!ReadRingHeader_LDK(slot, header) || header[0] != LdkRingGeometry[slot].ring_length ||
        header[1] != LdkRingGeometry[slot].record_size)
        return 0;
    return ReadRingRecord_LDK(slot, record, newest) == 0 ? 1 : 0;
}
