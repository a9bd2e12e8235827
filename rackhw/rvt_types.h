// Records of an RVT card that travel beyond its driver: the configuration
// image (rack requests, RPC procedures, the slot configuration file) and the
// debug block. The data record, output configuration and tacho parameter
// records that other programs read are the system's own
// (common/rvt_records.h). All packed and little-endian, as they go over the
// wire and into files.
#pragma once

#include "common/rack_protocol.h"
#include "common/rvt_records.h"

#include <cstddef>
#include <cstdint>

enum {
    RVT_CFG_WORDS = 6276,     // whole image
    RVT_CFG_BYTES = 12552,    // the same in bytes
    RVT_STD_CFG_WORDS = 1152, // standard block, image words 0..1,151
    RVT_FILTER_WORDS = 1025,  // each of the four filter-coefficient blocks
    RVT_FILTER_COUNT = 4,
    RVT_HEADER_WORDS = 1024,  // header block, image words 5,252..6,275
    RVT_STD_CFG_OFFSET = 0,   // word offsets of the blocks in the image
    RVT_FILTER_OFFSET = 1152, // + 1,025 x (k - 1) for filter block k
    RVT_HEADER_OFFSET = 5252,
    RVT_DEBUG_DATA_MAX = 65535, // data bytes a debug head can announce
};

// Standard-block words of the six tacho parameters, in record order.
static const int RvtTachoWords[RVT_TACHO_PARAM_COUNT] = {185, 186, 187, 201, 202, 203};

#pragma pack(push, 1)

// The card's configuration: standard block, four filter blocks, header block.
struct RvtConfigImage {
    uint16_t word[RVT_CFG_WORDS];
};

// A debug block: the head (address MSB, LSB, length in bytes), then data.
struct RvtDebugBlock {
    RvtDebugHead head;
    uint8_t data[RVT_DEBUG_DATA_MAX];
};

#pragma pack(pop)

static_assert(sizeof(RvtConfigImage) == RVT_CFG_BYTES, "RVT configuration image");
static_assert(RVT_HEADER_OFFSET + RVT_HEADER_WORDS == RVT_CFG_WORDS, "RVT image blocks");
static_assert(RVT_FILTER_OFFSET + RVT_FILTER_COUNT * RVT_FILTER_WORDS == RVT_HEADER_OFFSET,
              "RVT filter blocks");
static_assert(sizeof(RvtDebugBlock) == 6 + 65535, "debug block");
static_assert((int)RVT_CFG_BYTES == (int)RACK_MAX_REQUEST_DATA,
              "a configuration image fills one request");
