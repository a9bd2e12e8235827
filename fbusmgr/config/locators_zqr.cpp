// Card value locators of the ZQR16 card: the extracted value entries that
// the card's record brings into the card data of its slot image.
#include "fbusmgr/config/locators.h"

#include "common/zqr_protocol.h"
#include "fbusmgr/config/locators_internal.h"
#include "fbusmgr/config/tokens.h"

namespace
{

// Entry index of a ZQR16 output, or -1 when block or output is out of range.
int zqrEntry(uint32_t blockKind, uint32_t block, uint32_t output)
{
    if (blockKind == ZQR_BLOCK_TACHO && block >= 1 && block <= ZQR_TACHO_BLOCKS && output >= 1 &&
        output <= ZQR_TACHO_OUTPUTS) {
        return static_cast<int>(ZqrTachoEntry(block, output));
    }
    if (blockKind == ZQR_BLOCK_DYNAMIC && block >= 1 && block <= ZQR_DYNAMIC_BLOCKS &&
        output >= 1 && output <= ZQR_DYNAMIC_OUTPUTS) {
        return static_cast<int>(ZqrDynamicEntry(block, output));
    }
    return -1;
}

// A field of entry `entry`, guarded by the entry's own valid word.
int bindZqr(ValueItem *item, int entry, size_t field, uint32_t nativeType)
{
    size_t base = static_cast<size_t>(entry) * sizeof(ZqrExtractedValue);
    return bindCardField(item, {base + field, nativeType, base + offsetof(ZqrExtractedValue, valid),
                                E_VALUE_TYPE_LIVE, 0});
}

} // namespace

int ZqrOffsetProcessingBlockValue(ValueItem *item, uint32_t blockKind, uint32_t block,
                                  uint32_t output)
{
    int entry = zqrEntry(blockKind, block, output);
    return entry < 0 ? 1 : bindZqr(item, entry, offsetof(ZqrExtractedValue, value), E_DATA_TYPE_FL);
}

int ZqrOffsetProcessingBlockStatus(ValueItem *item, uint32_t blockKind, uint32_t block,
                                   uint32_t output)
{
    int entry = zqrEntry(blockKind, block, output);
    return entry < 0 ? 1 : bindZqr(item, entry, offsetof(ZqrExtractedValue, status), E_DATA_TYPE_U);
}

// The entry's status word compared with the severity 0..4.
int ZqrOffsetProcessingBlockSeverityLevel(ValueItem *item, uint32_t blockKind, uint32_t block,
                                          uint32_t output, uint32_t severity)
{
    int entry = zqrEntry(blockKind, block, output);
    if (entry < 0 || severity < SEVERITY0 || severity > SEVERITY4) {
        return 1;
    }
    if (bindZqr(item, entry, offsetof(ZqrExtractedValue, status), E_DATA_TYPE_U) != 0) {
        return 1;
    }
    return setCompareByte(item, static_cast<uint8_t>(severity - SEVERITY0));
}
