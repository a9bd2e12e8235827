// fbusmgr as a Modbus RTU slave on a serial line (a socat pty pair) of the
// simulated rack, against mbpoll and pymodbus in RTU mode and raw frames:
// constants and card values, writes with read-back, the longest request,
// exceptions, frames that must not be answered, the busy answer, and a
// configuration reload while a master polls.
#include "fbusmgr/config/side_tables.h"
#include "fbusmgr/modbus_rtu.h"
#include "tests/fbusmgr/fbusmgr_system.h"
#include "tests/support/serial_pair.h"

#include <atomic>
#include <chrono>
#include <thread>

namespace
{

using Bytes = std::vector<uint8_t>;

// The CRC of the Modbus serial line, written apart from the slave's.
Bytes withCrc(Bytes frame)
{
    uint16_t crc = 0xFFFF;
    for (uint8_t b : frame) {
        crc ^= b;
        for (int i = 0; i < 8; i++)
            crc = (crc & 1) ? (crc >> 1) ^ 0xA001 : crc >> 1;
    }
    frame.push_back(uint8_t(crc));
    frame.push_back(uint8_t(crc >> 8));
    return frame;
}

// The line settings of the section: parity E, which a pty refuses; the
// masters open their end without parity.
std::string configuration(uint32_t holding10, const std::string &extra = "")
{
    std::string c = "[RTU1]\nENABLE = YES\nADDRESS = 1\nDEVICE = RS\nSPEED = 19200\nPARITY = E\n"
                    "ISRTSMANAGED = YES\n" +
                    extra +
                    "[TCP]\nENABLE = NO\n[GLOBAL]\nIS_FULLY_COMPATIBLE = NO\n[MAPPING]\n"
                    "0:1:B = 1\n1:1:B = 0\n2:1:B = 1\n"
                    "10:3:U = " +
                    std::to_string(holding10) +
                    "\n11:3:U = 65535\n12:4:U = 7\n"
                    "30:3:U = SLOT3:RVT4:C1:O1:V\n32:3:LB = SLOT3:RVT4:STATUS:DAU_ID\n"
                    "40:6:U = 5\n41:5:B = 0\n";
    for (int r = 100; r < 223; r++) // 123 registers: the longest fc 16 request
        c += std::to_string(r) + ":6:U = 0\n";
    return c;
}

const Bytes READ_10 = {1, 3, 0, 10, 0, 1};

class ModbusRtuTest : public FbusmgrSystemTest
{
  protected:
    void SetUp() override
    {
        FbusmgrSystemTest::SetUp();
        if (IsSkipped())
            return;
        ASSERT_NO_FATAL_FAILURE(start("insert 3 RVT\n"));
        line.reset(new SerialPair(root, root.file("/dev/ser3"), root.file("/dev/master3")));
        ASSERT_TRUE(line->ready());
    }
    void startSlave(const std::string &config, const char *verdict = FBUSMGR_LOADED)
    {
        ASSERT_NO_FATAL_FAILURE(startFbusmgr(config, verdict));
        ASSERT_TRUE(until(
            10000, [&] { return ask(READ_10).size() > 0; }, 50))
            << fbusmgr->output();
    }
    std::string mbpoll(const std::vector<std::string> &options, const std::string &start,
                       const std::string &count)
    {
        std::vector<std::string> args = {"-m", "rtu", "-b", "19200", "-P", "none", "-a", "1",
                                         "-0", "-1",  "-o", "1",     "-r", start,  "-c", count};
        args.insert(args.end(), options.begin(), options.end());
        args.push_back(line->masterPath());
        return MbpollValues(run("/usr/bin/mbpoll", args));
    }
    std::string py(const std::vector<std::string> &args)
    {
        return pymodbus(line->masterPath(), args);
    }
    // A raw request with its CRC, and what the slave answers.
    Bytes ask(const Bytes &request)
    {
        line->receive(0, 0); // nothing left over from earlier masters
        line->send(withCrc(request));
        return line->receive(1000, 50);
    }

    std::unique_ptr<SerialPair> line;
};

TEST_F(ModbusRtuTest, ConstantsAndCardValuesThroughBothMasters)
{
    ASSERT_NO_FATAL_FAILURE(startSlave(configuration(100)));
    EXPECT_EQ(mbpoll({"-t", "0"}, "0", "3"), "1 0 1");
    EXPECT_EQ(mbpoll({"-t", "4"}, "10", "2"), "100 65535");
    EXPECT_EQ(mbpoll({"-t", "3"}, "12", "1"), "7");
    EXPECT_EQ(py({"read", "1", "0", "3"}), "1 0 1");
    EXPECT_EQ(py({"read", "3", "10", "2"}), "100 65535");
    // The card's DAU_ID, 510, once rackmgr has found the card; then a
    // streamed value.
    ASSERT_TRUE(pyReadUntil(line->masterPath(), {"read", "3", "32", "2"}, "0 510"));
    EXPECT_EQ(mbpoll({"-t", "4:int", "-B"}, "32", "1"), "510");
    ctl({"rvt-stream", "3", "100"});
    ctl({"rvt-value", "3", "1", "1234"});
    ASSERT_TRUE(pyReadUntil(line->masterPath(), {"read", "3", "30", "1"}, "1234"));
    EXPECT_EQ(mbpoll({"-t", "4"}, "30", "1"), "1234");
    std::string out = fbusmgr->output();
    EXPECT_NE(out.find("Modbus framing timeout set to 2005 us"), std::string::npos);
    EXPECT_NE(out.find("refuses its parity"), std::string::npos) << out;
    EXPECT_NE(out.find("Error setting RTS:"), std::string::npos); // a pty has no RTS
}

TEST_F(ModbusRtuTest, WritesAreReadBackAndTheLongestRequestIsAnswered)
{
    ASSERT_NO_FATAL_FAILURE(startSlave(configuration(100)));
    EXPECT_EQ(py({"write6", "40", "4660"}), "ok");
    EXPECT_EQ(mbpoll({"-t", "4"}, "40", "1"), "4660");
    std::string out =
        run("/usr/bin/mbpoll", {"-m", "rtu", "-b", "19200", "-P", "none", "-a", "1", "-0", "-o",
                                "1", "-r", "41", "-t", "0", line->masterPath(), "1"});
    EXPECT_NE(out.find("Written 1 references"), std::string::npos) << out;
    EXPECT_EQ(py({"read", "1", "41", "1"}), "1");
    // fc 16 of 123 registers: 255 bytes with the CRC, received whole.
    std::vector<std::string> write = {"write16", "100"}, values;
    for (int i = 0; i < 123; i++)
        values.push_back(std::to_string(1000 + i));
    write.insert(write.end(), values.begin(), values.end());
    EXPECT_EQ(py(write), "ok");
    std::string expected;
    for (const std::string &v : values)
        expected += (expected.empty() ? "" : " ") + v;
    EXPECT_EQ(py({"read", "3", "100", "123"}), expected);
}

// Frames that get no answer, each followed by a good frame that does.
TEST_F(ModbusRtuTest, FramesThatAreNotAnswered)
{
    ASSERT_NO_FATAL_FAILURE(startSlave(configuration(100)));
    const Bytes answer10 = withCrc({1, 3, 2, 0, 100});
    Bytes swapped = withCrc(READ_10);
    std::swap(swapped[6], swapped[7]);
    Bytes twoFrames = withCrc(READ_10), second = withCrc({1, 3, 0, 11, 0, 1});
    twoFrames.insert(twoFrames.end(), second.begin(), second.end());
    struct Case {
        const char *what;
        Bytes frame; // sent as it is
    } cases[] = {
        {"another slave's address", withCrc({7, 3, 0, 10, 0, 1})},
        {"a broadcast write", withCrc({0, 6, 0, 40, 0x03, 0xE7})},
        {"CRC bytes swapped", swapped},
        {"a frame shorter than any request", {1, 3, 0}},
        {"two frames without a gap", twoFrames},
    };
    for (const Case &c : cases) {
        line->receive(0, 0);
        line->send(c.frame);
        EXPECT_TRUE(line->receive(300, 50).empty()) << c.what;
        EXPECT_EQ(ask(READ_10), answer10) << "after " << c.what;
    }
    EXPECT_EQ(py({"read", "3", "40", "1"}), "5"); // the broadcast changed nothing
    std::string out = fbusmgr->output();
    EXPECT_NE(out.find("UnitID mismatch!"), std::string::npos);
    EXPECT_NE(out.find("CRC check FAIL rec="), std::string::npos);
    EXPECT_TRUE(fbusmgr->running());
}

// A frame ends at a silence of the frame gap, 32,083 us at 1200 baud 8E1: a
// request whose halves come 5 ms apart is one frame and answered; 300 ms
// apart they are two frames too short to answer.
TEST_F(ModbusRtuTest, AFrameEndsAtTheFrameGap)
{
    std::string config = configuration(100);
    config.replace(config.find("SPEED = 19200"), 13, "SPEED = 1200");
    ASSERT_NO_FATAL_FAILURE(startSlave(config));
    EXPECT_NE(fbusmgr->output().find("Modbus framing timeout set to 32083 us"), std::string::npos);
    const Bytes request = withCrc(READ_10), answer10 = withCrc({1, 3, 2, 0, 100});
    auto split = [&](int pauseMs) {
        line->receive(0, 0);
        line->send(Bytes(request.begin(), request.begin() + 3));
        std::this_thread::sleep_for(std::chrono::milliseconds(pauseMs));
        line->send(Bytes(request.begin() + 3, request.end()));
        return line->receive(1000, 100);
    };
    // A loaded machine may stretch a short pause past the gap now and then:
    // one answer in three tries shows that such a pause does not end a frame.
    bool joined = false;
    for (int i = 0; i < 3 && !joined; i++)
        joined = split(5) == answer10;
    EXPECT_TRUE(joined);
    EXPECT_TRUE(split(300).empty());
    EXPECT_EQ(ask(READ_10), answer10);
}

TEST_F(ModbusRtuTest, ExceptionsAndTheBusyAnswer)
{
    // [RTU2] on a device that does not exist fails the load (state 5):
    // the slave of [RTU1] runs and answers busy.
    ASSERT_NO_FATAL_FAILURE(startSlave(
        configuration(100, "[RTU2]\nENABLE = YES\nDEVICE = SERIAL_B\n"), FBUSMGR_REJECTED));
    EXPECT_EQ(ask(READ_10), withCrc({1, 0x83, 6}));
    fbusmgr->stop();
    ASSERT_NO_FATAL_FAILURE(startSlave(configuration(100)));
    EXPECT_EQ(ask({1, 3, 1, 44, 0, 1}), withCrc({1, 0x83, 3}));  // register 300 unmapped
    EXPECT_EQ(ask({1, 3, 0, 0, 0, 126}), withCrc({1, 0x83, 3})); // quantity over 125
    EXPECT_EQ(ask({1, 7, 0, 0, 0, 1}), withCrc({1, 0x87, 1}));   // unknown function
    EXPECT_EQ(py({"read", "4", "300", "1"}), "exception 3");
    std::string out = mbpoll({"-t", "4"}, "300", "1");
    EXPECT_NE(out.find("Illegal data value"), std::string::npos) << out; // exception 3
}

// A master polls without pause while writeConfig replaces the map: every
// answer is the old value, the new one or busy, and the new value comes.
TEST_F(ModbusRtuTest, AReloadWhileAMasterPolls)
{
    ASSERT_NO_FATAL_FAILURE(startSlave(configuration(100)));
    const Bytes oldValue = withCrc({1, 3, 2, 0, 100}), newValue = withCrc({1, 3, 2, 0, 200}),
                busy = withCrc({1, 0x83, 6});
    std::atomic<bool> done{false};
    std::atomic<int> bad{0}, fresh{0};
    std::thread poller([&] {
        while (!done.load()) {
            Bytes a = ask(READ_10);
            if (a == newValue)
                fresh++;
            else if (!a.empty() && a != oldValue && a != busy)
                bad++;
        }
    });
    std::string errors;
    EXPECT_EQ(writeConfig(configuration(200), &errors), 0u) << errors;
    bool seen = until(10000, [&] { return fresh.load() > 3; });
    done.store(true);
    poller.join();
    EXPECT_TRUE(seen);
    EXPECT_EQ(bad.load(), 0);
    EXPECT_EQ(mbpoll({"-t", "4"}, "10", "1"), "200");
    EXPECT_NE(fbusmgr->output().find("port closed!!!"), std::string::npos);
}

// The frame gap of the line settings, and the CRC appended low byte first.
TEST(RtuFraming, FrameGapAndCrc)
{
    struct Case {
        uint32_t speed, parity, dataBits, stopBits, gap;
    } cases[] = {
        {19200, E_PARITY_EVEN, 8, 1, 2005},
        {9600, E_PARITY_NONE, 8, 1, 3645},
        {38400, E_PARITY_EVEN, 8, 1, 1750},
        {1200, E_PARITY_ODD, 7, 2, 32083},
    };
    for (const Case &c : cases) {
        RTUOptions o = {};
        o.speed = c.speed;
        o.parity = c.parity;
        o.dataBits = c.dataBits;
        o.stopBits = c.stopBits;
        EXPECT_EQ(rtuFrameGap(&o), c.gap) << c.speed;
    }
    uint8_t frame[8] = {1, 3, 0, 10, 0, 2};
    uint32_t length = 6;
    appendCrc(frame, &length);
    EXPECT_EQ(length, 8u);
    EXPECT_EQ(frame[6], 0xE4);
    EXPECT_EQ(frame[7], 0x09);
    EXPECT_EQ(checkCrc(frame, 8), 1);
    std::swap(frame[6], frame[7]);
    EXPECT_EQ(checkCrc(frame, 8), 0);
}

} // namespace
