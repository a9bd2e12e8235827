// The data acquisition against the simulated rack: racksim holds the
// cards, rackmgr follows them, and the slot images follow a value changed
// in a card's firmware.
#include "fbusmgr/config/fbus_state.h"
#include "tests/fbusmgr/acquisition_loop.h"
#include "tests/support/proc.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>

namespace
{

using Clock = std::chrono::steady_clock;

// Runs the getter and copier threads in the test's own process, with racksim and rackmgr as child
// programs under a temporary root, and changes cards through racksim-ctl.
class AcquisitionRack : public ::testing::Test
{
  protected:
    static void SetUpTestSuite()
    {
        ASSERT_EQ(createSyncObjects(), 0);
    }
    void SetUp() override
    {
        setenv("KRUV_ROOT", root.path().c_str(), 1);
    }
    void TearDown() override
    {
        // The loop goes first: its destructor joins both threads, so no fetch is running when
        // rackmgr and then racksim are stopped.
        loop.reset();
        for (auto *c : {&rackmgr, &racksim})
            if (*c)
                (*c)->stop();
    }
    // A failed ASSERT here ends only ctl, not the test that called it; the test runs on and the
    // failure is still recorded.
    void ctl(const std::vector<std::string> &args)
    {
        std::string out;
        ASSERT_EQ(RunProgram(root, BinPath("racksim-ctl"), args, &out), 0) << out;
    }
    // Looks at the images under the read lock until `done` holds.
    bool imagesUntil(int ms, const std::function<bool()> &done)
    {
        // The condition is looked at once even when ms is 0, because the clock is read only after
        // the first look.
        auto end = Clock::now() + std::chrono::milliseconds(ms);
        do {
            pthread_rwlock_rdlock(&dataReadWriteMutex);
            bool ok = done();
            pthread_rwlock_unlock(&dataReadWriteMutex);
            if (ok)
                return true;
            // The sleep comes after the unlock, so a waiting writer can get the lock between two
            // looks.
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        } while (Clock::now() < end);
        return false;
    }
    static uint16_t word(int slot, int index)
    {
        uint16_t w;
        memcpy(&w, slotImages[slot].cardData + 2 * index, 2);
        return w;
    }

    // Members are destroyed in reverse order, so the root directory outlives the programs and the
    // loop using it.
    TempRoot root;
    std::unique_ptr<Child> racksim, rackmgr;
    std::unique_ptr<AcquisitionLoop> loop;
};

TEST_F(AcquisitionRack, SlotImagesFollowTheCardFirmware)
{
    memset(slotImages, 0, sizeof slotImages);
    root.writeFile("/rack.txt", "insert 3 RVT\n");
    racksim.reset(new Child(root, BinPath("racksim"), {root.file("/rack.txt")}));
    ASSERT_TRUE(racksim->waitForOutput("racksim: ready", 10000)) << racksim->output();
    loop.reset(new AcquisitionLoop());
    loop->start(); // before rackmgr: nothing is available yet
    ASSERT_TRUE(imagesUntil(2000, [] { return slotStatus == 0 && dataAvailable == 0; }));
    rackmgr.reset(new Child(root, BinPath("rackmgr"), {}));
    ASSERT_TRUE(rackmgr->waitForName("rackmgr", 10000)) << rackmgr->output();
    ASSERT_TRUE(imagesUntil(5000, [] {
        return dataAvailable == 1 && slotImages[3].cardType == 510 && slotStatus == 1u << 3;
    }));
    ctl({"rvt-value", "3", "1", "1234"});
    ctl({"rvt-push", "3"});
    EXPECT_TRUE(imagesUntil(3000, [] { return word(3, 0) == 1234; })) << word(3, 0);
    ctl({"rvt-value", "3", "1", "-5"});
    ctl({"rvt-push", "3"});
    // The value is a signed 16-bit word read as unsigned: 65536 - 5 = 65531, which is 0xFFFB.
    EXPECT_TRUE(imagesUntil(3000, [] { return word(3, 0) == 0xFFFB; })) << word(3, 0);
    ctl({"remove", "3"});
    EXPECT_TRUE(imagesUntil(3000, [] { return slotImages[3].cardType == 0 && slotStatus == 0; }));
}

} // namespace
