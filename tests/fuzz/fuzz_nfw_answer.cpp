// The NFW card driver's answer parsing: a card of the simulated rack (slot
// 6) whose every answer comes from the input, through its mailbox as a real
// card gives it: the answer word, the length word and the packet in the
// message area. The first byte picks the exchange (the driver's command
// functions, a request and a broadcast, and rackmgr's supervision step of
// the slot); then each answer is {answer word, length low, length high,
// packet bytes}, the packet cut to what the input still holds. Whatever a
// card answers, the driver reads no more than its buffers hold and hands
// back no more than the answer buffer carries.
#include "common/card_types.h"
#include "common/rack_protocol.h"
#include "common/trace.h"
#include "platform/clock.h"
#include "rackhw/dpram_types.h"
#include "rackhw/nfw.h"
#include "rackhw/vme.h"
#include "rackmgr/rackmgr.h"
#include "sim/firmware.h"
#include "sim/rack.h"
#include "tests/fuzz/sim_rack.h"
#include "tests/fuzz/support.h"

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{
const int SLOT = 6;
const uint16_t PLAIN_CARD = 1; // a card type without firmware: plain dual-port RAM

const uint8_t *input;
size_t left;

// The card: a request word written by the driver is taken at once and
// answered with the next answer of the input; with the input spent the
// card stays silent.
void card(uint16_t, uint8_t, bool write)
{
    if (write || SimPeek(SLOT, DPRAM_REQUEST) == 0)
        return;
    SimPoke(SLOT, DPRAM_REQUEST, 0);
    if (left < 3)
        return;
    uint16_t answer = input[0], length = static_cast<uint16_t>(input[1] | input[2] << 8);
    input += 3;
    left -= 3;
    size_t n = length < left ? length : left;
    if (n > NFW_ANSWER_MAX + 2)
        n = NFW_ANSWER_MAX + 2;
    SimPoke(SLOT, DPRAM_MSG_LENGTH, length);
    uint8_t bytes[NFW_ANSWER_MAX + 2] = {};
    memcpy(bytes, input, n);
    SimPokeBytes(SLOT, DPRAM_MSG_DATA, bytes, static_cast<int>(sizeof bytes));
    input += n;
    left -= n;
    SimPoke(SLOT, DPRAM_ANSWER, answer);
}

NfwMessage readStatusPacket()
{
    NfwMessage m = {};
    m.packet[0] = NFW_START_REQUEST;
    m.packet[1] = SLOT + NFW_ADDR_OFFSET;
    m.packet[2] = E_NFW_PKT_READ_STATUS;
    m.packet[3] = NfwCheckByte(m.packet, 3);
    m.length = 4;
    return m;
}

void exchange(uint8_t which)
{
    switch (which % 7) {
    case 0: {
        uint8_t masks[NFW_CHANNELS];
        uint32_t count = 0, values[NFW_BAND_VALUES];
        ReadBands_NFW(SLOT, masks, &count, values);
        break;
    }
    case 1: {
        uint8_t status[NFW_STATUS_BLOCK_SIZE];
        ReadStatus_NFW(SLOT, status);
        break;
    }
    case 2: {
        uint8_t state = 0;
        ReadCfgState_NFW(SLOT, &state);
        break;
    }
    case 3: {
        NfwRevisionRecord record;
        GetRevision_NFW(SLOT, 1, 0, 1, &record);
        break;
    }
    case 4: {
        NfwMessage request = readStatusPacket(), answer = {};
        SendRequest_NFW(SLOT, &request, &answer);
        FUZZ_CHECK(answer.length <= NFW_ANSWER_MAX, "an answer fits its buffer");
        break;
    }
    case 5: {
        NfwMessage packet = readStatusPacket();
        Broadcast_NFW(SLOT, &packet);
        break;
    }
    default:
        Supervise_NFW(SLOT);
        break;
    }
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzOpenRack();
    SimInsert(SLOT, PLAIN_CARD);
    SimPoke(SLOT, DPRAM_DAU_ID, E_CARD_TYPE_NFW);
    RefreshDauIds();
    VmePortTrace(&card);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    input = data + 1;
    left = size - 1;
    SimPoke(SLOT, DPRAM_ANSWER, 0);
    SimPoke(SLOT, DPRAM_REQUEST, 0);
    exchange(data[0]);
    FakeClockAdvance(100ull * 1000000ull);
    return 0;
}
