// The packet-description decoder: reads the XML document in which a QLP V2
// card describes the layout of its datasets and produces a
// ZqrPacketLayout: which 4-byte element of a dataset holds the
// configuration id and the time stamp, and for every card output that is
// published, which elements hold its value and its severity and where the
// output goes in the ZqrSlotRecord.
#pragma once

#include "common/zqr_protocol.h"

#include <cstdint>

#define ZQR_PACKET_DESCRIPTION_PATH "/tmp/zqr_packetDesciption.xml"

// The card's data namespace, bound to the prefix "kolta" in the XPath
// expressions (set when the system is built: ZQR_DATA_NAMESPACE).
extern const char ZqrDataNamespace[];

enum {
    ZQR_TACHO_REFS = ZQR_FIRST_DYNAMIC_ENTRY,                          // 84
    ZQR_DYNAMIC_REFS = ZQR_EXTRACTED_VALUES - ZQR_FIRST_DYNAMIC_ENTRY, // 336
    ZQR_LAST_SUB_ID = ZQR_OUTPUTS_PER_BLOCK - 1,                       // 20
};

// One published output: the dataset elements of its value, flags and
// severity, and its channel and sub id (both from 0).
struct ZqrOutputRef {
    uint32_t valueOffset;
    uint32_t flagsOffset;
    uint32_t severityOffset;
    uint32_t channel;
    uint32_t subId;
};

struct ZqrPacketLayout {
    uint32_t DescConfigId;
    uint32_t DataConfigId; // element offsets in a dataset
    uint32_t TimestampS;
    uint32_t TimestampNs;
    uint32_t tachoCount;
    ZqrOutputRef tacho[ZQR_TACHO_REFS];
    uint32_t dynamicCount;
    ZqrOutputRef dynamic[ZQR_DYNAMIC_REFS];
    uint32_t largestOffset; // the largest element offset met in the document
};

// 1 when the document was parsed and every OutputBlock was accepted, else
// 0; the layout holds whatever was decoded either way.
int DecodePacketDescription(const char *path, ZqrPacketLayout *layout);

// Stores one output when its reference is one the ZqrSlotRecord has an
// entry for; else 0 with a trace line.
int AddOutputRef(ZqrPacketLayout *layout, uint32_t ref, uint32_t valueOffset, uint32_t flagsOffset,
                 uint32_t severityOffset);

// Entry of the ZqrSlotRecord that an output of the layout fills.
inline uint32_t ZqrTachoRefEntry(const ZqrOutputRef &r)
{
    return r.channel * ZQR_OUTPUTS_PER_BLOCK + r.subId;
}
inline uint32_t ZqrDynamicRefEntry(const ZqrOutputRef &r)
{
    return ZQR_FIRST_DYNAMIC_ENTRY + r.channel * ZQR_OUTPUTS_PER_BLOCK + r.subId;
}
