// The packet-description decoder: any bytes as the description a ZQR16
// card sends. Whatever the document says, every output stored has a
// channel and a sub id that the ZqrSlotRecord has an entry for, the
// tables hold no more than they have room for, and every offset stored is
// at most the largest offset, which is what a dataset is checked against.
#include "tests/fuzz/support.h"
#include "zqrmgr/packet_description.h"

#include <cstddef>
#include <cstdint>
#include <fstream>

namespace
{

void checkRefs(const ZqrOutputRef *refs, uint32_t n, uint32_t (*entryOf)(const ZqrOutputRef &),
               uint32_t first, uint32_t end, uint32_t largest)
{
    for (uint32_t k = 0; k < n; k++) {
        const ZqrOutputRef &r = refs[k];
        uint32_t entry = entryOf(r);
        FUZZ_CHECK(r.subId <= ZQR_LAST_SUB_ID && entry >= first && entry < end,
                   "an output goes to an entry of its own table");
        FUZZ_CHECK(r.valueOffset <= largest && r.flagsOffset <= largest &&
                       r.severityOffset <= largest,
                   "a dataset checked against the largest offset holds every output");
    }
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    const char *path = "/tmp/zqr_packetDesciption.xml";
    {
        std::ofstream f(FuzzRoot() + path, std::ios::binary | std::ios::trunc);
        f.write(reinterpret_cast<const char *>(bytes), static_cast<std::streamsize>(size));
    }
    static ZqrPacketLayout layout;
    int r = DecodePacketDescription(path, &layout);
    FUZZ_CHECK(r == 0 || r == 1, "the decoder gives 1 or 0");
    FUZZ_CHECK(layout.tachoCount <= ZQR_TACHO_REFS && layout.dynamicCount <= ZQR_DYNAMIC_REFS,
               "no more references than the tables hold");
    uint32_t largest = layout.largestOffset;
    FUZZ_CHECK(layout.DataConfigId <= largest && layout.TimestampS <= largest &&
                   layout.TimestampNs <= largest,
               "the header offsets are within the largest");
    checkRefs(layout.tacho, layout.tachoCount, ZqrTachoRefEntry, 0, ZQR_FIRST_DYNAMIC_ENTRY,
              largest);
    checkRefs(layout.dynamic, layout.dynamicCount, ZqrDynamicRefEntry, ZQR_FIRST_DYNAMIC_ENTRY,
              ZQR_EXTRACTED_VALUES, largest);
    return 0;
}
