// The name/value messages of the beta-1 configuration channel.
#include "common/beta1_protocol.h"

#include <cstring>

// Checks the total first, so a message that does not fit leaves the buffer untouched, then writes
// the parts front to back. The name "stop" without a value takes 4 + 4 + 4 + 0 = 12 bytes.
size_t BuildBeta1Message(const char *name, const void *value, long valueLength, uint8_t *buffer,
                         size_t capacity)
{
    uint32_t headerSize = static_cast<uint32_t>(strlen(name));
    uint32_t bodySize = value && valueLength > 0 ? static_cast<uint32_t>(valueLength) : 0;
    size_t total = 2 * BETA1_SIZE_WORD + size_t(headerSize) + bodySize;
    if (total > capacity)
        return 0;
    uint8_t *p = buffer;
    memcpy(p, &headerSize, BETA1_SIZE_WORD);
    p += BETA1_SIZE_WORD;
    memcpy(p, name, headerSize);
    p += headerSize;
    memcpy(p, &bodySize, BETA1_SIZE_WORD);
    p += BETA1_SIZE_WORD;
    // With no body, `value` may be null and must not reach memcpy.
    if (bodySize)
        memcpy(p, value, bodySize);
    return total;
}
