// Helpers of the NFW tests: configuration images written by hand from the
// file layout, and NFW packets and rack requests.
#pragma once

#include "common/rack_protocol.h"
#include "tests/support/slot_files.h"

#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace nfwtest
{

typedef std::vector<uint8_t> Bytes;

enum { IMAGE_SIZE = 53504 };

// Byte offset of an entry in the image: channel c at 3,315 c (0xB2 at 0,
// 0x25 at 134), band b of it at 245 + 307 b (0x23 at 0, 0x24 at 140),
// 0xB3 index i at 53,040 + 50 i, 0xBC at 53,440.
inline uint32_t EntryOffset(uint8_t command, uint32_t target, uint32_t band = 0)
{
    uint32_t channel = target * 3315, bandAt = channel + 245 + band * 307;
    switch (command) {
    case 0xB2:
        return channel;
    case 0x25:
        return channel + 134;
    case 0x23:
        return bandAt;
    case 0x24:
        return bandAt + 140;
    case 0xB3:
        return 53040 + target * 50;
    default:
        return 53440;
    }
}

// An NFW configuration image; `put` stores a packet's payload as the file
// holds it ({u16 valid 1, u16 length, payload}), `length` overriding the
// stored length (a damaged entry).
struct Image {
    Bytes bytes = Bytes(IMAGE_SIZE);
    Image &put(uint8_t command, uint32_t target, uint32_t band, const Bytes &payload,
               int length = -1)
    {
        uint8_t *e = &bytes[EntryOffset(command, target, band)];
        uint16_t head[2] = {1, (uint16_t)(length < 0 ? payload.size() : length)};
        memcpy(e, head, 4);
        memcpy(e + 4, payload.data(), payload.size());
        return *this;
    }
};

// A 0x23 payload: channel, band, rectification, type, unit, then zeros; f32
// fields at the given offsets.
inline Bytes BandCfg(uint8_t channel, uint8_t band, uint8_t type = 0x80,
                     const std::vector<std::pair<int, float>> &floats = {})
{
    Bytes p(136);
    p[0] = channel;
    p[1] = band;
    p[2] = 1;
    p[3] = type;
    p[4] = 6;
    for (const auto &f : floats)
        memcpy(&p[f.first], &f.second, 4);
    return p;
}

// A packet to `address` with its check byte.
inline Bytes Packet(uint8_t address, uint8_t command, const Bytes &payload = {})
{
    Bytes p(3 + payload.size() + 1);
    p[0] = 1;
    p[1] = address;
    p[2] = command;
    for (size_t i = 0; i < payload.size(); i++)
        p[3 + i] = payload[i];
    for (size_t i = 0; i + 1 < p.size(); i++)
        p.back() ^= p[i];
    return p;
}

// Request data: the u32 length field (the packet's size unless given) and
// the packet.
inline Bytes MessageData(const Bytes &packet, int64_t lengthField = -1)
{
    uint32_t length = lengthField < 0 ? (uint32_t)packet.size() : (uint32_t)lengthField;
    Bytes d(4);
    memcpy(d.data(), &length, 4);
    d.insert(d.end(), packet.begin(), packet.end());
    return d;
}

inline Bytes U32(uint32_t v)
{
    Bytes b(4);
    memcpy(b.data(), &v, 4);
    return b;
}

} // namespace nfwtest
