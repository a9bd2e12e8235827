// Configuration loads while the data acquisition runs: the value-freeze,
// heartbeat and status-delay steps never walk a configuration that a load
// is freeing or rebuilding, and evaluations from several threads keep the
// item caches whole. Meant to run under the thread sanitizer too.
#include "fbusmgr/config/fbus_state.h"
#include "fbusmgr/config/register_map.h"
#include "fbusmgr/config/side_tables.h"
#include "fbusmgr/config/tokens.h"
#include "fbusmgr/heartbeat.h"
#include "fbusmgr/register_engine.h"
#include "tests/fbusmgr/acquisition_loop.h"
#include "tests/fbusmgr/fake_rack_server.h"
#include "tests/support/proc.h"

#include <gtest/gtest.h>

#include <cstdlib>

namespace
{

// A macro rather than a constant, so that the compiler joins it with the string literals that
// follow. It ends inside the mapping section, where the entries of both configurations continue.
#define CONFIG_HEAD                                                                                \
    "[RTU1]\nENABLE = NO\n[TCP]\nENABLE = NO\n[GLOBAL]\nIS_FULLY_COMPATIBLE = NO\n[MAPPING]\n"

// Every time-driven kind: value freezes, heartbeats, status delays.
const char *const TIMED_CONFIG = CONFIG_HEAD "1:1:B = 1\n10:3:U = 100\n11:4:U = 5\n$one = 1\n"
                                             "$late = STATUS_DELAY($one, 1, 1)\n"
                                             "$frozen = VALUE_FREEZE(10, 3, 11, 4, 30)\n"
                                             "45:1:B = STATUS_DELAY($late, 3, 1)\n"
                                             "46:2:B = VALUE_FREEZE(10, 3, 11, 4, 60)\n"
                                             "70:3:U = HEARTBEAT(10, 1, 1000, 1, 0, 1, 1, 0)\n"
                                             "71:4:U = SLOT_STATUS\n"
                                             "72:3:U = HEARTBEAT(20, 5, 9, 2, 7, 1, 1, 0)\n";
// The error stands in the last line, after well-formed timed entries, so the load fails only once
// it has read past them and whatever it built must be dropped again.
const char *const BROKEN_CONFIG = CONFIG_HEAD "1:1:B = 1\n$one = 1\n"
                                              "$late = STATUS_DELAY($one, 1, 1)\n"
                                              "70:3:U = HEARTBEAT(10, 1, 1000, 1, 0, 1, 1, 0)\n"
                                              "71:3:U = = 2\n";

// A rack with one LDK card whose data change with every fetch.
size_t rackReply(std::vector<uint8_t> &reply, uint32_t counter)
{
    // Each slot contributes an 8-byte head with card type and data length, and the card's bytes
    // follow only where the length is not 0. Slot 2 alone has 1044 bytes, which begin with the
    // counter.
    std::vector<uint8_t> data;
    for (int slot = 0; slot < RACK_SLOT_COUNT; slot++) {
        uint32_t head[2] = {slot == 2 ? 550u : 0u, slot == 2 ? 1044u : 0u};
        data.insert(data.end(), reinterpret_cast<uint8_t *>(head),
                    reinterpret_cast<uint8_t *>(head) + 8);
        if (slot == 2) {
            std::vector<uint8_t> card(1044, 0);
            memcpy(card.data(), &counter, 4);
            data.insert(data.end(), card.begin(), card.end());
        }
    }
    RackReplyHeader h{};
    // The length counts the slot data without the header. The reply buffer must already be large
    // enough, since it is filled by plain copies, and the return value tells how much of it is
    // used.
    h.length = uint32_t(data.size());
    memcpy(reply.data(), &h, sizeof h);
    memcpy(reply.data() + sizeof h, data.data(), data.size());
    return sizeof h + data.size();
}

class ConfigReload : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(createSyncObjects(), 0);
    }
    void SetUp() override
    {
        setenv("KRUV_ROOT", root.path().c_str(), 1);
        root.writeFile("/kruv/timed.cfg", TIMED_CONFIG);
        root.writeFile("/kruv/broken.cfg", BROKEN_CONFIG);
        ASSERT_TRUE(rack.start("rackmgr", [this](const RackRequestHeader &, const uint8_t *,
                                                 std::vector<uint8_t> &reply) {
            // The count goes up before use, so the first reply carries 1 and no two replies carry
            // the same number.
            return rackReply(reply, ++fetches);
        }));
    }
    void TearDown() override
    {
        // An AcquisitionLoop is local to the test body, so it is gone before the configuration is
        // freed here.
        freeConfiguration();
    }

    TempRoot root;
    FakeRackServer rack;
    std::atomic<uint32_t> fetches{0};
};

TEST_F(ConfigReload, LoadsNeverOverlapTheTimedSteps)
{
    AcquisitionLoop loop(1);
    loop.start();
    waitModbusServerState(E_SERVER_STATE_DATA_READY);
    for (int i = 0; i < 39; i++) {
        // Every fourth load is the broken one, i = 3, 7 and so on up to 35. The count of 39 makes
        // the last load, i = 38, a good one, which the heartbeat check after the loop depends on.
        bool good = i % 4 != 3;
        int result = configModbus(root.file(good ? "/kruv/timed.cfg" : "/kruv/broken.cfg").c_str());
        ASSERT_EQ(result, good ? 1 : 0) << i;
        ASSERT_TRUE(
            isModbusServerState(good ? E_SERVER_STATE_SERVING : E_SERVER_STATE_CONFIG_FAILED));
        // A failed load must leave 0 entries, not those of the good load before it. A good load
        // has exactly the 2 of the file, so nothing piles up over repeated loads.
        ASSERT_EQ(heartbeatCount, good ? 2 : 0) << i;
        ASSERT_EQ(valueFreezeCount, good ? 2 : 0) << i;
        std::this_thread::sleep_for(std::chrono::milliseconds(3));
    }
    EXPECT_GT(fetches.load(), 20u);
    // The last load was good: its heartbeat runs between 1 and 1000 from
    // the getter's first step after the load on.
    AddressItem *heartbeat = AddressItemLookup(70, 3);
    ASSERT_NE(heartbeat, nullptr);
    uint32_t value = 0, dataType = 0, result = 0;
    // Value 0 means that the heartbeat has not stepped yet. The wait lasts about 2 s at most, and
    // the first try comes without a pause.
    for (int wait = 0; wait < 200 && value == 0; wait++) {
        if (wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        pthread_rwlock_rdlock(&dataReadWriteMutex);
        // A new generation makes getItemValue() evaluate afresh instead of repeating the 0 of an
        // earlier try.
        nextValueGeneration();
        result = getItemValue(heartbeat->rhs, &value, &dataType);
        pthread_rwlock_unlock(&dataReadWriteMutex);
    }
    EXPECT_EQ(result, E_MODBUS_OK);
    EXPECT_GE(value, 1u);
    EXPECT_LE(value, 1000u);
}

// Handlers evaluate the same items at once under the read lock while the
// copier publishes new data: every answer is whole, twice the value of
// one generation's card word.
TEST_F(ConfigReload, ConcurrentEvaluationsKeepTheCachesWhole)
{
    ASSERT_EQ(configModbus(root.file("/kruv/timed.cfg").c_str()), 1);
    ValueItem *card = static_cast<ValueItem *>(RhsItemCreate(2, LDK8, E_ITEM_TYPE_VALUE));
    ASSERT_NE(card, nullptr);
    // The item reads straight from the live slot image that the copier rewrites, which is why
    // evaluations need the read lock.
    card->offset = slotImages[2].cardData;
    card->nativeType = E_DATA_TYPE_U;
    CalculatorItem sum{};
    RhsItemInitHead(&sum, E_ITEM_TYPE_CALCULATOR);
    sum.operation = 296; // ADD
    sum.dataType = E_DATA_TYPE_U;
    // Both operands are the same item, so concurrent handlers meet in its cache as well as in the
    // cache of the sum. An operand taken from another generation would show as a result that is
    // not twice the word.
    sum.operand1 = card;
    sum.operand2 = card;
    AcquisitionLoop loop(1);
    loop.start();
    // Waits until a reply has reached the image, looking at the card type under the lock.
    for (bool ready = false; !ready; std::this_thread::sleep_for(std::chrono::milliseconds(2))) {
        pthread_rwlock_rdlock(&dataReadWriteMutex);
        ready = slotImages[2].cardType == 550;
        pthread_rwlock_unlock(&dataReadWriteMutex);
    }
    std::atomic<int> torn{0}, answered{0};
    std::vector<std::thread> handlers;
    for (int t = 0; t < 4; t++) {
        handlers.emplace_back([&] {
            for (int i = 0; i < 3000; i++) {
                // The lock is held over both the evaluation and the copy of the word. Released in
                // between, it would let the copier publish new data, and a correct answer would
                // look torn.
                pthread_rwlock_rdlock(&dataReadWriteMutex);
                uint32_t value = 0, dataType = 0, word;
                uint32_t r = getItemValue(&sum, &value, &dataType);
                memcpy(&word, slotImages[2].cardData, 4);
                if (r == E_MODBUS_OK) {
                    answered++;
                    // The item is of type U and covers 16 bits, so only the low half of the word
                    // counts: counter 7 must give 14.
                    if (value != 2 * (word & 0xFFFF))
                        torn++;
                }
                pthread_rwlock_unlock(&dataReadWriteMutex);
            }
        });
    }
    // The handlers use the sum and the counters on this stack by reference, so all must end before
    // the results are read.
    for (auto &h : handlers)
        h.join();
    EXPECT_EQ(torn.load(), 0);
    // Failed evaluations are not counted as torn, so at least one must have succeeded for the
    // check above to mean anything.
    EXPECT_GT(answered.load(), 0);
}

} // namespace
