// The data acquisition against rack servers of the test: the rack and ZQR
// fetches with their record checks, the RVT word preparation, the tacho
// fetch on a rising status bit and the copy into the slot images.
#include "fbusmgr/acquisition.h"
#include "fbusmgr/config/fbus_state.h"
#include "fbusmgr/config/register_map.h"
#include "fbusmgr/fbusmgr.h"
#include "tests/fbusmgr/fake_rack_server.h"
#include "tests/support/proc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

namespace
{

struct Record {
    uint32_t cardType = 0;
    std::vector<uint8_t> data;
    int32_t claimedLength = -1; // a length field that lies, when not -1
};

void putU32(std::vector<uint8_t> &out, uint32_t v)
{
    uint8_t b[4];
    memcpy(b, &v, 4);
    out.insert(out.end(), b, b + 4);
}

// A rack output reply of 15 records (or a ZQR reply of two, with the
// slot byte between head and values).
size_t buildReply(std::vector<uint8_t> &reply, const std::vector<Record> &records, bool zqr,
                  std::map<int, uint8_t> zqrSlots = {})
{
    std::vector<uint8_t> data;
    for (size_t k = 0; k < records.size(); k++) {
        const Record &r = records[k];
        putU32(data, r.cardType);
        putU32(data, r.claimedLength >= 0 ? uint32_t(r.claimedLength) : uint32_t(r.data.size()));
        if (zqr)
            data.push_back(zqrSlots[int(k)]);
        data.insert(data.end(), r.data.begin(), r.data.end());
    }
    RackReplyHeader h{};
    h.length = uint32_t(data.size());
    memcpy(reply.data(), &h, sizeof h);
    memcpy(reply.data() + sizeof h, data.data(), data.size());
    return sizeof h + data.size();
}

std::vector<uint8_t> words(std::initializer_list<std::pair<int, uint16_t>> set, size_t bytes)
{
    std::vector<uint8_t> d(bytes, 0);
    for (auto &w : set)
        memcpy(d.data() + 2 * w.first, &w.second, 2);
    return d;
}

uint16_t imageWord(int slot, int word)
{
    uint16_t w;
    memcpy(&w, slotImages[slot].cardData + 2 * word, 2);
    return w;
}

class Acquisition : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(createSyncObjects(), 0);
    }

    void SetUp() override
    {
        setenv("KRUV_ROOT", root.path().c_str(), 1);
        rack.resize(RACK_SLOT_COUNT);
        memset(slotImages, 0, sizeof slotImages);
        acquisitionFullyCompatible = false;
    }

    void startRack()
    {
        ASSERT_TRUE(rackServer.start("rackmgr", [this](const RackRequestHeader &r, const uint8_t *,
                                                       std::vector<uint8_t> &reply) {
            std::lock_guard<std::mutex> hold(lock);
            if (r.code == E_RACK_REQ_RVT_TACHO_PARAMS) {
                tachoRequests.push_back(r.slot);
                Record t{0, std::vector<uint8_t>(28, uint8_t(0x40 + r.slot))};
                RackReplyHeader h{};
                h.slot = r.slot;
                h.length = 28;
                memcpy(reply.data(), &h, sizeof h);
                memcpy(reply.data() + sizeof h, t.data.data(), 28);
                return sizeof h + 28;
            }
            return buildReply(reply, rack, false);
        }));
    }

    void startZqr()
    {
        ASSERT_TRUE(zqrServer.start("zqrmgr", [this](const RackRequestHeader &, const uint8_t *,
                                                     std::vector<uint8_t> &reply) {
            std::lock_guard<std::mutex> hold(lock);
            return buildReply(reply, zqr, true, zqrSlots);
        }));
    }

    // One getter cycle's fetches and one copy.
    void cycle()
    {
        pthread_mutex_lock(&dataGetterMutex);
        rackResult = getRackOutput();
        zqrResult = getZqrOutput();
        get_RVT_tacho_par();
        pthread_mutex_unlock(&dataGetterMutex);
        copySlotImages();
    }

    TempRoot root;
    std::mutex lock;
    std::vector<Record> rack, zqr;
    std::map<int, uint8_t> zqrSlots;
    std::vector<int> tachoRequests;
    FakeRackServer rackServer, zqrServer;
    int rackResult = -1, zqrResult = -1;
};

TEST_F(Acquisition, RackRecordsReachTheSlotImages)
{
    rack[3] = {CARD_TYPE_RVT4, words({{60, 0x1234}}, 468)};
    rack[5] = {CARD_TYPE_LDK8, std::vector<uint8_t>(1044, 0x55)};
    rack[14] = {CARD_TYPE_NFW16, std::vector<uint8_t>(5952, 0x66)};
    startRack();
    uint32_t generation = valueGeneration;
    cycle();
    EXPECT_EQ(rackResult, 0);
    EXPECT_EQ(zqrResult, 1); // no zqrmgr: logged, the rack data still published
    EXPECT_EQ(slotImages[3].cardType, uint32_t(CARD_TYPE_RVT4));
    EXPECT_EQ(slotImages[3].length, 468u);
    EXPECT_EQ(imageWord(3, 60), 0x1234);
    EXPECT_EQ(slotImages[5].cardData[1043], 0x55);
    EXPECT_EQ(slotImages[14].cardData[5951], 0x66);
    // The bytes behind a record are those that follow it in the reply.
    uint32_t next;
    memcpy(&next, slotImages[5].cardData + 1044, 4);
    EXPECT_EQ(next, 0u);
    EXPECT_EQ(slotStatus, (1u << 3) | (1u << 5) | (1u << 14));
    EXPECT_EQ(dataAvailable, 1u);
    EXPECT_EQ(valueGeneration, generation + 1);
}

TEST_F(Acquisition, RvtWordsArePrepared)
{
    struct Case {
        int word;
        uint16_t in, out, compatibleOut;
    } cases[] = {
        {0, 0x4000, 0xC000, 0xC000},  {1, 0x3FFF, 0x3FFF, 0x3FFF},  {2, 0x8005, 0x0005, 0x0005},
        {26, 0x7FFF, 0xFFFF, 0xFFFF}, {34, 0x4001, 0xC001, 0xC001}, {49, 0xC000, 0xC000, 0xC000},
        {3, 0x4000, 0x4000, 0x4000}, // channel status: untouched
        {48, 0x0100, 0x0100, 0x0040}, {51, 0x8003, 0x8003, 0x2000},
    };
    for (bool compatible : {false, true}) {
        std::vector<uint8_t> data(468, 0);
        for (const Case &c : cases)
            memcpy(data.data() + 2 * c.word, &c.in, 2);
        prepareRvtRecord(data.data(), compatible);
        for (const Case &c : cases) {
            uint16_t w;
            memcpy(&w, data.data() + 2 * c.word, 2);
            EXPECT_EQ(w, compatible ? c.compatibleOut : c.out) << c.word << " " << compatible;
        }
    }
    // Through a fetch: the reply's RVT record is prepared, an LDK one is not.
    rack[2] = {CARD_TYPE_RVT4, words({{0, 0x4000}}, 468)};
    rack[4] = {CARD_TYPE_LDK8, words({{0, 0x4000}}, 1044)};
    startRack();
    cycle();
    EXPECT_EQ(imageWord(2, 0), 0xC000);
    EXPECT_EQ(imageWord(4, 0), 0x4000);
}

// A reply whose records would reach beyond the reply or beyond one slot's
// data counts as a failed fetch: the images keep their contents.
TEST_F(Acquisition, BadRecordLengthsFailTheFetch)
{
    rack[1] = {CARD_TYPE_LDK8, std::vector<uint8_t>(1044, 0x11)};
    startRack();
    cycle();
    ASSERT_EQ(rackResult, 0);
    ASSERT_EQ(slotImages[1].cardData[0], 0x11);
    struct Case {
        int slot;
        int32_t claimed;
    } cases[] = {{1, 5953}, {14, 100}, {0, 0x7FFFFFFF}, {7, -2}};
    for (const Case &c : cases) {
        {
            std::lock_guard<std::mutex> hold(lock);
            rack.assign(RACK_SLOT_COUNT, Record{});
            rack[1] = {CARD_TYPE_LDK8, std::vector<uint8_t>(1044, 0x22)};
            if (c.claimed == -2)
                rack.resize(7); // fewer records than slots
            else
                rack[c.slot].claimedLength = c.claimed;
        }
        cycle();
        EXPECT_EQ(rackResult, 1) << c.slot << " " << c.claimed;
        EXPECT_EQ(dataAvailable, 0u);
        EXPECT_EQ(slotImages[1].cardData[0], 0x11) << c.slot << " " << c.claimed;
    }
    {
        std::lock_guard<std::mutex> hold(lock);
        rack.assign(RACK_SLOT_COUNT, Record{});
        rack[1] = {CARD_TYPE_LDK8, std::vector<uint8_t>(1044, 0x33)};
    }
    cycle();
    EXPECT_EQ(dataAvailable, 1u);
    EXPECT_EQ(slotImages[1].cardData[0], 0x33);
}

TEST_F(Acquisition, ZqrRecordsReplaceTheirSlots)
{
    rack[6] = {CARD_TYPE_NFW16, std::vector<uint8_t>(5952, 0x77)};
    zqr = {{CARD_TYPE_ZQR16, std::vector<uint8_t>(3360, 0xA1)},
           {CARD_TYPE_ZQR16, std::vector<uint8_t>(3360, 0xB2)}};
    zqrSlots = {{0, 6}, {1, 9}};
    startRack();
    startZqr();
    cycle();
    EXPECT_EQ(zqrResult, 0);
    EXPECT_EQ(slotImages[6].cardType, uint32_t(CARD_TYPE_ZQR16));
    EXPECT_EQ(slotImages[6].length, 3360u);
    EXPECT_EQ(slotImages[6].cardData[0], 0xA1);
    EXPECT_EQ(slotImages[6].cardData[3359], 0xA1);
    EXPECT_EQ(slotImages[6].cardData[3360], 0x77); // behind the values: the rack record's bytes
    EXPECT_EQ(slotImages[9].cardData[0], 0xB2);
    EXPECT_EQ(slotStatus, (1u << 6) | (1u << 9));

    // Both naming one slot: the second wins. Unconfigured: type 0 clears the bit.
    {
        std::lock_guard<std::mutex> hold(lock);
        zqrSlots = {{0, 9}, {1, 9}};
        zqr[1].cardType = 0;
    }
    cycle();
    EXPECT_EQ(slotImages[9].cardType, 0u);
    EXPECT_EQ(slotImages[9].cardData[0], 0xB2);
    EXPECT_EQ(slotStatus, 1u << 6);

    // A record longer than its 420 entries, or reaching beyond the reply,
    // fails the ZQR fetch; the slots then show their rack records again.
    for (int32_t claimed : {3361, 3360 + 9 + 1}) {
        {
            std::lock_guard<std::mutex> hold(lock);
            zqrSlots = {{0, 9}, {1, 10}};
            zqr[0] = {CARD_TYPE_ZQR16, std::vector<uint8_t>(3360, 0xC3)};
            zqr[1] = {CARD_TYPE_ZQR16, std::vector<uint8_t>(10, 0xC3), claimed};
        }
        cycle();
        EXPECT_EQ(zqrResult, 1) << claimed;
        EXPECT_EQ(slotImages[9].cardType, 0u) << claimed;
        EXPECT_NE(slotImages[9].cardData[0], 0xC3) << claimed;
        EXPECT_EQ(slotImages[6].cardType, uint32_t(CARD_TYPE_NFW16));
        EXPECT_EQ(dataAvailable, 1u);
    }
}

// A record zqrmgr has not written yet is all zero: it names no slot, so the
// rack card in slot 0 stays. Nor does a written record whose slot no ZQR16
// card can take (0-2); one for slot 3 replaces the rack card there.
TEST_F(Acquisition, UnwrittenZqrRecordsNameNoSlot)
{
    rack[0] = {CARD_TYPE_NFW16, std::vector<uint8_t>(5952, 0x10)};
    rack[3] = {CARD_TYPE_NFW16, std::vector<uint8_t>(5952, 0x13)};
    zqr = {{0, {}}, {0, {}}};
    startRack();
    startZqr();
    cycle();
    EXPECT_EQ(zqrResult, 0);
    EXPECT_EQ(slotStatus, 9u);
    EXPECT_EQ(slotImages[0].cardType, uint32_t(CARD_TYPE_NFW16));
    EXPECT_EQ(slotImages[0].cardData[0], 0x10);

    const struct {
        uint8_t slot;
        uint16_t status;
    } cases[] = {{0, 9}, {2, 9}, {3, 1}};
    for (const auto &c : cases) {
        {
            std::lock_guard<std::mutex> hold(lock);
            zqr[1] = {0, std::vector<uint8_t>(3360, 0xA1)}; // written, card not configured
            zqrSlots = {{1, c.slot}};
        }
        cycle();
        EXPECT_EQ(slotStatus, c.status) << int(c.slot);
        EXPECT_EQ(slotImages[c.slot].cardData[0] == 0xA1, c.slot == 3) << int(c.slot);
    }
}

// The tacho parameters are fetched once per rising edge of GST bit 1, and
// only for a slot whose previous image was an RVT card.
TEST_F(Acquisition, TachoFetchOnRisingStatusBit)
{
    startRack();
    const uint16_t sequence[] = {2, 2, 2, 0, 2, 2};
    const int fetchesAfter[] = {0, 1, 1, 1, 2, 2};
    for (int i = 0; i < 6; i++) {
        {
            std::lock_guard<std::mutex> hold(lock);
            rack[8] = {CARD_TYPE_RVT4, words({{57, sequence[i]}}, 468)};
        }
        cycle();
        std::lock_guard<std::mutex> hold(lock);
        EXPECT_EQ(int(tachoRequests.size()), fetchesAfter[i]) << "cycle " << i;
    }
    EXPECT_EQ(tachoRequests.front(), 8);
    EXPECT_EQ(tachoImageTable[8 * 28], 0x48);
    EXPECT_EQ(tachoImageTable[8 * 28 + 27], 0x48);
    EXPECT_EQ(tachoImageTable[7 * 28], 0);
}

TEST_F(Acquisition, NoRackmgrLeavesTheImagesAndDropsAvailability)
{
    slotImages[2].cardType = CARD_TYPE_LDK8;
    slotImages[2].cardData[0] = 9;
    cycle();
    EXPECT_EQ(rackResult, 1);
    EXPECT_EQ(dataAvailable, 0u);
    EXPECT_EQ(slotImages[2].cardData[0], 9);
    EXPECT_EQ(slotStatus, 1u << 2);
}

} // namespace
