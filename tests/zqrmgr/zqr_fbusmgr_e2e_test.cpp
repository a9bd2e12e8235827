// The values of a simulated ZQR16 card read end to end: zqrsim, zqrmgr,
// fbusmgr beside an empty simulated rack, and Modbus TCP masters (mbpoll
// and libmodbus) reading the SLOTn:ZQR16 registers.
#include "tests/zqrmgr/zqr_system.h"

#include <chrono>
#include <thread>

namespace
{

std::string trim(const std::string &s)
{
    size_t end = s.find_last_not_of(" \n\t\r");
    return end == std::string::npos ? "" : s.substr(0, end + 1);
}

class ZqrThroughFbusmgr : public ZqrSystemTest
{
  protected:
    void TearDown() override
    {
        for (auto *c : {&fbusmgr, &rackmgr, &racksim})
            if (*c)
                (*c)->stop();
        ZqrSystemTest::TearDown();
    }
    void startFbusmgr(const std::string &mapping, const std::string &rack = "")
    {
        root.writeFile("/rack.txt", rack);
        racksim.reset(new Child(root, BinPath("racksim"), {root.file("/rack.txt")}));
        ASSERT_TRUE(racksim->waitForOutput("racksim: ready", 10000)) << racksim->output();
        rackmgr.reset(new Child(root, BinPath("rackmgr"), {}));
        ASSERT_TRUE(rackmgr->waitForName("rackmgr", 10000)) << rackmgr->output();
        port = FreeLoopbackPort();
        root.writeFile("/kruv/modbusDefault.cfg",
                       "[RTU1]\nENABLE = NO\n[TCP]\nENABLE = YES\nPORT = " + std::to_string(port) +
                           "\n[GLOBAL]\nIS_FULLY_COMPATIBLE = NO\n[MAPPING]\n" + mapping);
        fbusmgr.reset(new Child(root, BinPath("fbusmgr"), {"-v"}));
        ASSERT_TRUE(
            fbusmgr->waitForOutput("Exiting configModbus function with return value 1", 10000))
            << fbusmgr->output();
    }
    // A libmodbus read of `count` registers of function `fc`.
    std::string read(int fc, int start, int count)
    {
        std::string out;
        RunProgram(root, BinPath("mbclient"),
                   {std::to_string(port), "read", std::to_string(fc), std::to_string(start),
                    std::to_string(count)},
                   &out);
        fbusmgr->output();
        return trim(out);
    }
    // mbpoll's one float of input register `start`, high word first.
    std::string mbpollFloat(int start)
    {
        std::string out;
        RunProgram(root, "/usr/bin/mbpoll",
                   {"-m", "tcp", "-p", std::to_string(port), "-a", "1", "-0", "-1", "-t", "3:float",
                    "-B", "-r", std::to_string(start), "-c", "1", "127.0.0.1"},
                   &out);
        size_t at = out.find("]: \t");
        return at == std::string::npos ? out : trim(out.substr(at + 4));
    }

    std::unique_ptr<Child> racksim, rackmgr, fbusmgr;
    uint16_t port = 0;
};

TEST_F(ZqrThroughFbusmgr, ModbusMastersReadTheCardValues)
{
    ZqrCardSim card(root, "a");
    startCard(card);
    card.ctl({"value", std::to_string(2 * 21 + 5), "3.5", "2"}); // TAC3 OUT6
    card.ctl({"value", std::to_string(84 + 20), "-1.25", "4"});  // DYN1 OUT21
    writeCardList(card.listEntry(12));
    startZqrmgr();
    ASSERT_NO_FATAL_FAILURE(startFbusmgr("10:4:FB = SLOT12:ZQR16:TAC3:OUT6:V\n"
                                         "12:4:U = SLOT12:ZQR16:STATUS:TAC3:OUT6\n"
                                         "13:4:FB = SLOT12:ZQR16:DYN1:OUT21:V\n"
                                         "15:4:U = SLOT_STATUS\n"
                                         "1:2:B = SLOT12:ZQR16:DYN1:OUT21:SEVERITY4\n"));
    // 3.5 is 0x40600000; slot 12 occupied is bit 12.
    ASSERT_TRUE(until(20000, [&] { return read(4, 10, 6) == "16480 0 2 49056 0 4096"; }))
        << read(4, 10, 6) << "\n"
        << fbusmgr->output();
    EXPECT_EQ(mbpollFloat(10), "3.5");
    EXPECT_EQ(mbpollFloat(13), "-1.25");
    EXPECT_EQ(read(2, 1, 1), "1");

    // A new value of the card reaches the master.
    card.ctl({"value", std::to_string(84 + 20), "8", "3"});
    EXPECT_TRUE(until(10000, [&] { return mbpollFloat(13) == "8"; }));
    EXPECT_EQ(read(2, 1, 1), "0");

    // The card gone: its slot leaves the slot status.
    card.stop();
    EXPECT_TRUE(until(30000, [&] { return read(4, 15, 1) == "0"; })) << fbusmgr->output();
}

// A beta-1 card's stream reaches the Modbus masters; its silence takes the
// slot out of the slot status until the stream comes back.
TEST_F(ZqrThroughFbusmgr, ABeta1CardStreamsToTheMasters)
{
    ZqrCardSim card(root, "b");
    card.useBeta1();
    startCard(card);
    card.ctl({"value", std::to_string(1 * 21 + 3), "3.5", "2"});    // TAC2 OUT4
    card.ctl({"value", std::to_string(84 + 3 * 21 + 19), "-1.25"}); // DYN4 OUT20
    writeCardList(card.listEntry(13));
    startZqrmgr();
    ASSERT_NO_FATAL_FAILURE(startFbusmgr("10:4:FB = SLOT13:ZQR16:TAC2:OUT4:V\n"
                                         "12:4:U = SLOT13:ZQR16:STATUS:TAC2:OUT4\n"
                                         "15:4:U = SLOT_STATUS\n"));
    // Slot 13 occupied is bit 13.
    ASSERT_TRUE(until(20000, [&] { return read(4, 10, 3) == "16480 0 2"; }))
        << read(4, 10, 3) << "\n"
        << fbusmgr->output();
    EXPECT_EQ(read(4, 15, 1), "8192");
    EXPECT_EQ(mbpollFloat(10), "3.5");

    card.ctl({"pause"});
    EXPECT_TRUE(until(20000, [&] { return read(4, 15, 1) == "0"; })) << fbusmgr->output();
    card.ctl({"resume"});
    EXPECT_TRUE(until(20000, [&] { return read(4, 15, 1) == "8192"; })) << zqrmgr->output();
    // The value is served again once its status delay has passed.
    EXPECT_TRUE(until(20000, [&] { return mbpollFloat(10) == "3.5"; })) << mbpollFloat(10);
}

// zqrmgr with no card: its two records are still unwritten and name no
// slot, so the rack's cards in slots 0 and 3 both stay in the slot status.
TEST_F(ZqrThroughFbusmgr, UnwrittenRecordsLeaveTheRackSlots)
{
    writeCardList("");
    startZqrmgr();
    ASSERT_NO_FATAL_FAILURE(startFbusmgr("15:4:U = SLOT_STATUS\n", "insert 0 100\ninsert 3 100\n"));
    ASSERT_TRUE(until(20000, [&] { return read(4, 15, 1) == "9"; })) << read(4, 15, 1) << "\n"
                                                                     << fbusmgr->output();
    std::this_thread::sleep_for(std::chrono::milliseconds(500)); // a few more cycles
    EXPECT_EQ(read(4, 15, 1), "9");
}

} // namespace
