// The card families of the rack as every program names them: the
// card-type codes (the u16 word at offset 0 of a card's DPRAM, the DAU id)
// and the size of one record of a family's ring, which the rack manager
// keeps per slot and hands on in its replies.
#pragma once

#include <cstdint>

// Card-type codes.
enum CardType {
    E_CARD_TYPE_NONE = 0,
    E_CARD_TYPE_WEK = 505,
    E_CARD_TYPE_RVT = 510,
    E_CARD_TYPE_NFW = 530,
    E_CARD_TYPE_LDK = 550,
    E_CARD_TYPE_ZQR = 570, // a configured ZQR16 card; never read from a DPRAM
};

// One record of an RVT or LDK card's ring.
enum RingRecord {
    RVT_RECORD_SIZE = 176, // RvtDataRecord
    RVT_RECORD_WORDS = 88,
    LDK_RECORD_SIZE = 212, // LdkDataRecord
    LDK_RECORD_LONGS = 53,
};

static_assert(RVT_RECORD_WORDS * 2 == RVT_RECORD_SIZE, "RVT record words");
static_assert(LDK_RECORD_LONGS * 4 == LDK_RECORD_SIZE, "LDK record longs");
