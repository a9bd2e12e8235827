// Little-endian fields of card data and card records read by byte offset,
// as the layouts give them: the records are byte arrays in the slot table,
// so a field is copied out rather than reached through a cast.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

template <typename T> inline T CardField(const uint8_t *bytes, size_t at)
{
    T value;
    memcpy(&value, bytes + at, sizeof value);
    return value;
}

inline uint16_t CardU16(const uint8_t *bytes, size_t at)
{
    return CardField<uint16_t>(bytes, at);
}
inline int16_t CardI16(const uint8_t *bytes, size_t at)
{
    return CardField<int16_t>(bytes, at);
}
inline uint32_t CardU32(const uint8_t *bytes, size_t at)
{
    return CardField<uint32_t>(bytes, at);
}
inline float CardF32(const uint8_t *bytes, size_t at)
{
    return CardField<float>(bytes, at);
}
