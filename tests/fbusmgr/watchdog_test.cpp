// fbusmgr's process watchdog against sleeper processes started and killed
// by the test, read by a Modbus TCP master in KRUV_HEALTH_STATUS.
#include "tests/fbusmgr/fbusmgr_system.h"

#include <unistd.h>

#include <cstdio>

namespace
{

class WatchdogTest : public FbusmgrSystemTest
{
  protected:
    void SetUp() override
    {
        FbusmgrSystemTest::SetUp();
        if (IsSkipped())
            return;
        // Short paths: a listed name holds at most 31 characters.
        for (char c : {'a', 'b', 'c'}) {
            std::string path = "/tmp/kwd" + std::to_string(getpid()) + c;
            ASSERT_EQ(0, system(("cp /bin/sleep " + path).c_str()));
            programs.push_back(path);
        }
        port = FreeLoopbackPort();
        ASSERT_NO_FATAL_FAILURE(start(""));
    }
    void TearDown() override
    {
        for (auto &s : sleepers)
            s.reset();
        for (const std::string &p : programs)
            remove(p.c_str());
        FbusmgrSystemTest::TearDown();
    }
    // The list names the first program in upper case.
    std::string configuration()
    {
        std::string upper = programs[0];
        for (char &ch : upper)
            ch = static_cast<char>(toupper(ch));
        return "[RTU1]\nENABLE = NO\n[TCP]\nENABLE = YES\nPORT = " + std::to_string(port) +
               "\n[GLOBAL]\nKRUV_HEALTH_TIME = 2500\n[MAPPING]\n"
               "KRUV_HEALTH_PROCESSLIST\n" +
               upper + "\n" + programs[1] + "\n" + programs[2] +
               "\nHEALTH_PROCESSLIST_END\n72:3:U = KRUV_HEALTH_STATUS\n";
    }
    void startSleeper(int i)
    {
        sleepers[i].reset(new Child(root, programs[i], {"1000"}));
    }
    std::string health()
    {
        return run(BinPath("mbclient"), {std::to_string(port), "read", "3", "72", "1"});
    }
    bool healthBecomes(const std::string &value)
    {
        return until(
            15000, [&] { return health() == value; }, 200);
    }

    uint16_t port = 0;
    std::vector<std::string> programs;
    std::unique_ptr<Child> sleepers[3];
};

TEST_F(WatchdogTest, ListedProgramsAreFoundWhileTheyRun)
{
    startSleeper(1);
    ASSERT_NO_FATAL_FAILURE(startFbusmgr(configuration()));
    EXPECT_TRUE(healthBecomes("2")) << health(); // only the second runs
    EXPECT_NE(fbusmgr->output().find("Timer processWatchdogTimer was created and started. sec = "
                                     "2, nsec= 500000000"),
              std::string::npos);
    startSleeper(0); // listed in another letter case
    EXPECT_TRUE(healthBecomes("3")) << health();
    sleepers[1]->stop(9);
    EXPECT_TRUE(healthBecomes("1")) << health();
    startSleeper(1);
    EXPECT_TRUE(healthBecomes("3")) << health();
    // A program whose file was removed while it runs is still found.
    startSleeper(2);
    ASSERT_TRUE(until(2000, [&] { return sleepers[2]->running(); }));
    std::this_thread::sleep_for(std::chrono::milliseconds(200)); // past its exec
    remove(programs[2].c_str());
    EXPECT_TRUE(healthBecomes("7")) << health();
    // A list without the second program restarts the watchdog: the third
    // is bit 1 now.
    std::string errors, reordered = configuration();
    reordered.replace(reordered.find(programs[1] + "\n"), programs[1].size() + 1, "");
    ASSERT_EQ(writeConfig(reordered, &errors), 0u) << errors;
    EXPECT_TRUE(healthBecomes("3")) << health();
    sleepers[0]->stop(9);
    EXPECT_TRUE(healthBecomes("2")) << health();
}

} // namespace
