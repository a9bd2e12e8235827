// The Profibus gateway end to end: racksim with a Kandrel board in slot 5
// and a Molex board in slot 1, rackmgr, and fbusmgr with a station on
// each. The Profibus master's side is racksim's (pb-out, pb-in); the
// Modbus side is a real master (mbpoll, the libmodbus client). rackmgr
// itself is asked beside the gateway when a board fails.
#include "common/profibus_board.h"
#include "common/rack_client.h"
#include "tests/support/rack_system.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

std::string trim(const std::string &s)
{
    size_t end = s.find_last_not_of(" \n\t\r");
    return end == std::string::npos ? "" : s.substr(0, end + 1);
}

// Output blocks (the master's data) in holding registers 200.. and 300..,
// input blocks (sent to the master) from registers 100.. and 110...
std::string configuration(uint16_t port)
{
    return "[RTU1]\nENABLE = NO\n[TCP]\nENABLE = YES\nPORT = " + std::to_string(port) +
           "\n[GLOBAL]\nIS_FULLY_COMPATIBLE = NO\nIS_PROFIBUS_ACTIVATED = YES\n[MAPPING]\n"
           "100:6:U = 0\n101:6:U = 0\n110:6:U = 7\n"
           "200:6:U = 0\n201:6:U = 0\n300:6:U = 0\n"
           "PROFIBUS_CREATE 5 3\n"
           "PROFIBUS_ADD_CFG 5 81 100\n" // 0x51: input, 2 words
           "PROFIBUS_ADD_CFG 5 97 200\n" // 0x61: output, 2 words
           "PROFIBUS_CREATE 1 4\n"
           "PROFIBUS_ADD_CFG 1 96 300\n"  // 0x60: output, 1 word
           "PROFIBUS_ADD_CFG 1 80 110\n"; // 0x50: input, 1 word
}

class ProfibusGatewayE2E : public RackSystemTest
{
  protected:
    void TearDown() override
    {
        if (fbusmgr)
            fbusmgr->stop();
        RackSystemTest::TearDown();
    }
    void startFbusmgr(const std::string &config)
    {
        root.writeFile("/kruv/test.cfg", config);
        fbusmgr.reset(
            new Child(root, BinPath("fbusmgr"), {"-v", "-f", root.file("/kruv/test.cfg")}));
    }
    std::string pb(const std::vector<std::string> &args)
    {
        return trim(ctl(args));
    }
    std::string libmodbus(std::vector<std::string> args)
    {
        args.insert(args.begin(), std::to_string(port));
        std::string out;
        RunProgram(root, BinPath("mbclient"), args, &out, 10000);
        return trim(out);
    }
    // mbpoll's holding registers as "v v ...".
    std::string mbpoll(const std::string &start, const std::string &count)
    {
        std::string out, values;
        RunProgram(root, "/usr/bin/mbpoll",
                   {"-m", "tcp", "-p", std::to_string(port), "-a", "1", "-0", "-1", "-t", "4", "-r",
                    start, "-c", count, "127.0.0.1"},
                   &out, 10000);
        for (size_t at = out.find("]: \t"); at != std::string::npos;
             at = out.find("]: \t", at + 1)) {
            size_t end = out.find_first_of(" \n", at + 4);
            values += (values.empty() ? "" : " ") + out.substr(at + 4, end - at - 4);
        }
        return values.empty() ? out : values;
    }
    bool pbInBecomes(int slot, int count, const std::string &expected)
    {
        return until(
            10000,
            [&] {
                return pb({"pb-in", std::to_string(slot), std::to_string(count)}) == expected;
            },
            50);
    }

    uint16_t port = FreeLoopbackPort();
    std::unique_ptr<Child> fbusmgr;
};

// The master's output data reach the Modbus registers, and registers
// written by a Modbus master reach the master's input data, on both
// boards; a board pulled and put back is configured again by the gateway.
TEST_F(ProfibusGatewayE2E, BothBoardsCarryTheImagesBetweenTheMastersAndRecover)
{
    ASSERT_NO_FATAL_FAILURE(start("insert 5 kandrel\ninsert 1 molex\n"));
    startFbusmgr(configuration(port));
    ASSERT_TRUE(fbusmgr->waitForOutput("Exiting configModbus function with return value 1", 10000))
        << fbusmgr->output();
    ASSERT_TRUE(fbusmgr->waitForOutput("Configure Profibus on card:0 in slot:5", 15000))
        << fbusmgr->output();
    ASSERT_TRUE(fbusmgr->waitForOutput("Molex Board slot 1 started from attempt", 15000))
        << fbusmgr->output();

    ctl({"pb-out", "5", "12", "34", "56", "78"});
    ctl({"pb-out", "1", "ab", "cd"});
    EXPECT_TRUE(until(10000, [&] { return mbpoll("200", "2") == "4660 22136"; }))
        << mbpoll("200", "2");
    EXPECT_TRUE(until(10000, [&] { return libmodbus({"read", "3", "300", "1"}) == "43981"; }));

    EXPECT_EQ(libmodbus({"write16", "100", "0xbeef", "0x0102"}), "ok");
    EXPECT_TRUE(pbInBecomes(5, 6, "be ef 01 02 00 00"));
    EXPECT_TRUE(pbInBecomes(1, 2, "00 07"));
    EXPECT_EQ(libmodbus({"write6", "110", "0x0a0b"}), "ok");
    EXPECT_TRUE(pbInBecomes(1, 4, "0a 0b 00 00"));

    // Pulled: the exchange fails; put back: configured anew, data flow again.
    ctl({"remove", "5"});
    ASSERT_TRUE(
        fbusmgr->waitForOutput("Profibus Error : vmeRequestProfibusOutput reply type error", 5000))
        << fbusmgr->output();
    ctl({"insert", "5", "kandrel"});
    EXPECT_TRUE(pbInBecomes(5, 4, "be ef 01 02")) << fbusmgr->output();
    ctl({"pb-out", "5", "00", "01", "00", "02"});
    EXPECT_TRUE(until(10000, [&] { return mbpoll("200", "2") == "1 2"; }));
    EXPECT_TRUE(fbusmgr->running());
}

// A configuration with Profibus activated needs stations with blocks; the
// station check's lines count in the error file's summary.
TEST_F(ProfibusGatewayE2E, TheStationCheckRejectsAndCountsItsErrors)
{
    const std::string head =
        "[RTU1]\nENABLE = NO\n[TCP]\nENABLE = NO\n[GLOBAL]\nIS_PROFIBUS_ACTIVATED = YES\n"
        "[MAPPING]\n10:6:U = 0\n";
    struct Case {
        std::string mapping, line;
    } cases[] = {
        {"", "If profibus is activated at least one card should be created.\n"},
        {"PROFIBUS_CREATE 3 1\nPROFIBUS_CREATE 4 2\nPROFIBUS_ADD_CFG 3 80 10\n",
         "The profibus card:1 should have valid configuraiton.\n"},
    };
    for (const Case &c : cases) {
        startFbusmgr(head + c.mapping);
        ASSERT_TRUE(
            fbusmgr->waitForOutput("Exiting configModbus function with return value 0", 10000))
            << fbusmgr->output();
        std::string errors = root.readFile("/tmp/fbusmgr_configErrorsFile.txt");
        EXPECT_EQ(errors, c.line + "Max number of errors displayed is 40.\nThe total number of "
                                   "errors is 1 .\n");
        fbusmgr->stop();
    }
}

// One request as the gateway sends it.
int32_t Ask(uint32_t code, uint16_t slot, const void *data, uint32_t length, RackReply *reply)
{
    EXPECT_EQ(RackTransact("rackmgr", code, slot, data, length, reply, RACK_MAX_REPLY), 0);
    EXPECT_EQ(reply->h.slot, slot);
    return reply->h.status;
}

// A board that never starts, a semaphore that stays taken and a pulled
// board each answer 33, and rackmgr answers the next request at once.
TEST_F(ProfibusGatewayE2E, FailingBoardsAnswer33AndRackmgrGoesOn)
{
    ASSERT_NO_FATAL_FAILURE(start("insert 5 kandrel\ninsert 6 kandrel\ninsert 7 kandrel\n"
                                  "insert 3 RVT\npb-fault 5 nostart on\n"));
    std::unique_ptr<RackReply> reply(new RackReply());
    ProfibusBoard board = {};
    board.blockCount = 2;
    board.block_ids[0] = 0x51;
    board.block_ids[1] = 0x61;
    board.StationID = 3;
    const uint8_t image[PROFIBUS_IMAGE_SIZE] = {1, 2, 3, 4};
    auto rackAnswers = [&] {
        return Ask(E_RACK_REQ_RACK_OUTPUT, 0, nullptr, 0, reply.get()) == E_RACK_OK;
    };

    EXPECT_EQ(Ask(E_RACK_REQ_PROFIBUS_CONFIGURE, 5, &board, sizeof board, reply.get()), 33);
    EXPECT_TRUE(rackAnswers());

    ASSERT_EQ(Ask(E_RACK_REQ_PROFIBUS_CONFIGURE, 6, &board, sizeof board, reply.get()), 32);
    ctl({"pb-fault", "6", "sema", "on"});
    ctl({"pb-out", "6", "01", "02", "03", "04"});
    EXPECT_EQ(Ask(E_RACK_REQ_PROFIBUS_OUTPUTS, 6, nullptr, 0, reply.get()), 33);
    EXPECT_EQ(reply->h.length, 0u);
    EXPECT_TRUE(rackAnswers());

    ASSERT_EQ(Ask(E_RACK_REQ_PROFIBUS_CONFIGURE, 7, &board, sizeof board, reply.get()), 32);
    ASSERT_EQ(Ask(E_RACK_REQ_PROFIBUS_INPUTS, 7, image, sizeof image, reply.get()), 32);
    ctl({"remove", "7"});
    EXPECT_EQ(Ask(E_RACK_REQ_PROFIBUS_INPUTS, 7, image, sizeof image, reply.get()), 33);
    EXPECT_TRUE(rackAnswers());
    ctl({"insert", "7", "kandrel"});
    EXPECT_EQ(Ask(E_RACK_REQ_PROFIBUS_INPUTS, 7, image, sizeof image, reply.get()), 33);
    EXPECT_EQ(Ask(E_RACK_REQ_PROFIBUS_OUTPUTS, 7, nullptr, 0, reply.get()), 33);
    EXPECT_TRUE(rackAnswers());
    EXPECT_TRUE(rackmgr->running());
}

// What a Kandrel board would refuse (station 200, 32 blocks) is answered
// 33 without the firmware restart and its second of waiting; the gateway
// then tries that station again only after 1, 2, 4 ... s, and rackmgr
// answers its other clients meanwhile. A board configured twice takes
// the second configuration whole.
TEST_F(ProfibusGatewayE2E, AStationTheBoardRefusesDoesNotHoldUpTheRack)
{
    ASSERT_NO_FATAL_FAILURE(start("insert 5 kandrel\ninsert 6 kandrel\ninsert 3 RVT\n"));
    std::unique_ptr<RackReply> reply(new RackReply());
    struct Case {
        uint8_t station;
        int blocks;
    } refused[] = {{200, 1}, {5, 32}};
    for (const Case &c : refused) {
        ProfibusBoard board = {};
        board.blockCount = uint8_t(c.blocks);
        memset(board.block_ids, 0x50, c.blocks);
        board.StationID = c.station;
        auto before = std::chrono::steady_clock::now();
        EXPECT_EQ(Ask(E_RACK_REQ_PROFIBUS_CONFIGURE, 5, &board, sizeof board, reply.get()), 33);
        // A firmware restart sleeps a whole second at least.
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(900))
            << int(c.station) << " " << c.blocks;
    }

    ProfibusBoard board = {};
    board.blockCount = 1;
    board.block_ids[0] = 0x51;
    board.StationID = 5;
    ASSERT_EQ(Ask(E_RACK_REQ_PROFIBUS_CONFIGURE, 6, &board, sizeof board, reply.get()), 32);
    board.blockCount = 2;
    board.block_ids[0] = 0x50;
    board.block_ids[1] = 0x61;
    board.StationID = 6;
    ASSERT_EQ(Ask(E_RACK_REQ_PROFIBUS_CONFIGURE, 6, &board, sizeof board, reply.get()), 32);
    std::string info = pb({"pb-info", "6"});
    EXPECT_NE(info.find("configured=1 station=6 blocks=2 config=50 61"), std::string::npos) << info;

    startFbusmgr("[RTU1]\nENABLE = NO\n[TCP]\nENABLE = NO\n[GLOBAL]\n"
                 "IS_PROFIBUS_ACTIVATED = YES\n[MAPPING]\n100:6:U = 0\n"
                 "PROFIBUS_CREATE 5 200\nPROFIBUS_ADD_CFG 5 80 100\n");
    const std::string failed = "Failed to init configuration for Profibus board in slot 5.";
    ASSERT_TRUE(fbusmgr->waitForOutput(failed, 15000)) << fbusmgr->output();
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(3500);
    while (std::chrono::steady_clock::now() < end) {
        auto before = std::chrono::steady_clock::now();
        ASSERT_EQ(Ask(E_RACK_REQ_RACK_OUTPUT, 0, nullptr, 0, reply.get()), E_RACK_OK);
        EXPECT_LT(std::chrono::steady_clock::now() - before, std::chrono::milliseconds(900));
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    // Tried at 0, 1 and 3 s; every 200 ms it would have been some 17 times.
    std::string out = fbusmgr->output();
    int attempts = 0;
    for (size_t at = out.find(failed); at != std::string::npos; at = out.find(failed, at + 1))
        attempts++;
    EXPECT_GE(attempts, 2) << out;
    EXPECT_LE(attempts, 4) << out;
}

} // namespace
