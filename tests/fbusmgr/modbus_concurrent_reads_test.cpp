// Reads of many masters at once against copies of new rack data and Modbus
// writes, as the server's threads make them: each response holds the values
// of one data generation, no response goes back to an older one, and an item
// is evaluated once per generation however many readers ask.
#include "fbusmgr/config/fbus_state.h"
#include "fbusmgr/fbusmgr.h"
#include "tests/fbusmgr/modbus_fixture.h"

#include "common/trace.h"

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace
{

class ModbusConcurrentReadsTest : public ModbusMapFixture
{
  protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(createSyncObjects(), 0);
    }
};

size_t countOf(const std::string &text, const std::string &what)
{
    size_t n = 0;
    for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
        n++;
    return n;
}

TEST_F(ModbusConcurrentReadsTest, EachResponseIsOneGenerationAndEachItemIsEvaluatedOnce)
{
    // 100 registers of the slot occupancy word, one item each; a card value
    // of an empty slot, which fails with a line per evaluation; a register
    // that masters write.
    std::string map;
    for (int a = 0; a < 100; a++)
        map += std::to_string(a) + ":3:U = SLOT_STATUS\n";
    map += "100:3:U = SLOT5:LDK8:C1:V\n200:6:U = 0\n";
    load(map);
    slotStatus = 0;
    nextValueGeneration();

    const int copies = 200, writes = 100;
    std::atomic<bool> done{false};
    std::atomic<int> faults{0};
    TraceSetVerbose(1);
    testing::internal::CaptureStdout();
    std::vector<std::thread> readers;
    for (int t = 0; t < 4; t++) {
        readers.emplace_back([&] {
            uint16_t seen = 0;
            // Many more reads of the failing register than there are
            // generations, however slow the machine.
            for (int i = 0; !done.load() || i < 800; i++) {
                pthread_rwlock_rdlock(&dataReadWriteMutex);
                std::vector<uint16_t> w = words(3, 0, 100);
                uint32_t code = 0;
                if (i % 4 == 0)
                    ask(readRequest(3, 100, 1), &code);
                pthread_rwlock_unlock(&dataReadWriteMutex);
                bool oneGeneration =
                    w.size() == 100 && std::equal(w.begin() + 1, w.end(), w.begin());
                if (!oneGeneration || w[0] < seen || (i % 4 == 0 && code != 6))
                    faults++;
                if (!w.empty())
                    seen = w[0];
                // A master's next request comes after the answer travelled:
                // the copier gets its turn between the reads.
                std::this_thread::sleep_for(std::chrono::microseconds(20));
            }
        });
    }
    std::thread writer([&] {
        for (int k = 0; k < writes; k++) {
            pthread_rwlock_rdlock(&dataReadWriteMutex);
            ask(writeOne(200, static_cast<uint16_t>(k)));
            pthread_rwlock_unlock(&dataReadWriteMutex);
            std::this_thread::sleep_for(std::chrono::microseconds(300));
        }
    });
    for (int k = 1; k <= copies; k++) {
        pthread_rwlock_wrlock(&dataReadWriteMutex);
        slotStatus = static_cast<uint16_t>(k);
        nextValueGeneration();
        pthread_rwlock_unlock(&dataReadWriteMutex);
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    writer.join();
    done = true;
    for (auto &r : readers)
        r.join();
    std::string log = testing::internal::GetCapturedStdout();
    TraceSetVerbose(0);

    EXPECT_EQ(faults.load(), 0);
    EXPECT_EQ(words(3, 0, 1), std::vector<uint16_t>{copies});
    size_t evaluations = countOf(log, "does not match the requested type");
    EXPECT_GE(evaluations, 1u);
    EXPECT_LE(evaluations, static_cast<size_t>(copies + writes + 1));
    EXPECT_GE(countOf(log, "Failed to get Value for register 100:3"), 4u * 200);
}

} // namespace
