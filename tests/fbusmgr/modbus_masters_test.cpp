// fbusmgr serving real Modbus TCP masters (mbpoll, pymodbus and a libmodbus
// client) on the simulated rack: constants and card values through every
// read function and word order, writes with read-back, the exception table,
// a command that reaches the card, and malformed MBAP headers.
#include "tests/fbusmgr/modbus_client.h"
#include "tests/fbusmgr/modbus_rack_fixture.h"
#include "tests/support/proc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Constants, writable registers and values of the RVT card in slot 3.
std::string configuration(uint16_t port)
{
    return "[RTU1]\nENABLE = NO\n[TCP]\nENABLE = YES\nPORT = " + std::to_string(port) +
           "\n[GLOBAL]\nIS_FULLY_COMPATIBLE = NO\n[MAPPING]\n"
           "0:1:B = 1\n1:1:B = 0\n2:1:B = 1\n"
           "0:2:B = 0\n1:2:B = 1\n"
           "10:3:U = 100\n11:3:U = 65535\n"
           "12:3:FB = 100.0\n14:3:FL = 100.0\n16:3:FM1 = 100.0\n18:3:FM2 = 100.0\n"
           "20:4:U = 7\n22:4:FB = -0.25\n"
           "30:3:U = SLOT3:RVT4:C1:O1:V\n31:4:U = SLOT3:RVT4:C1:O1:V\n"
           "32:3:LB = SLOT3:RVT4:STATUS:DAU_ID\n34:3:LL = SLOT3:RVT4:STATUS:DAU_ID\n"
           "36:4:LM1 = SLOT3:RVT4:STATUS:DAU_ID\n38:4:LM2 = SLOT3:RVT4:STATUS:DAU_ID\n"
           "10:2:B = SLOT3:RVT4:C1:O1:A+\n"
           "40:6:U = 5\n41:5:B = 0\n42:16:FB = 2.5\n44:15:B = 0\n45:15:B = 0\n46:15:B = 0\n"
           "50:6:U = SLOT3:RVT4:COMMAND:ALARM_RESET\n61:6:U = CALCULATOR(ADD, 10, 3, 11, 3)\n";
}

class ModbusMastersTest : public ModbusRackTest
{
  protected:
    void SetUp() override
    {
        start("insert 3 RVT\n", configuration);
    }
};

TEST_F(ModbusMastersTest, ConstantsThroughEveryReadFunctionAndOrder)
{
    // 100.0 is 0x42c80000 (17096, 0); -0.25 is 0xbe800000 (48768, 0).
    struct Read {
        std::vector<std::string> request;
        std::string values;
    } reads[] = {
        {{"read", "1", "0", "3"}, "1 0 1"},
        {{"read", "2", "0", "2"}, "0 1"},
        {{"read", "3", "10", "2"}, "100 65535"},
        {{"read", "3", "12", "8"}, "17096 0 0 51266 0 17096 51266 0"},
        {{"read", "4", "20", "1"}, "7"},
        {{"read", "4", "22", "2"}, "48768 0"},
    };
    for (const Read &r : reads) {
        EXPECT_EQ(libmodbus(r.request), r.values);
        EXPECT_EQ(pymodbus(r.request), r.values);
    }
    EXPECT_EQ(mbpoll({"-t", "0"}, "0", "3"), "1 0 1");
    EXPECT_EQ(mbpoll({"-t", "1"}, "0", "2"), "0 1");
    EXPECT_EQ(mbpoll({"-t", "4"}, "10", "2"), "100 65535");
    EXPECT_EQ(mbpoll({"-t", "3"}, "20", "1"), "7");
    // mbpoll's float orders: -B is order B, its default the low word first (M1).
    EXPECT_EQ(mbpoll({"-t", "4:float", "-B"}, "12", "1"), "100");
    EXPECT_EQ(mbpoll({"-t", "4:float"}, "16", "1"), "100");
    EXPECT_EQ(mbpoll({"-t", "3:float", "-B"}, "22", "1"), "-0.25");
}

TEST_F(ModbusMastersTest, CardValuesOfTheRack)
{
    // DAU_ID of an RVT4 card is 510 (0x000001fe) as a long in the four orders,
    // once rackmgr has found the card.
    ASSERT_TRUE(waitRead({"read", "3", "32", "2"}, "0 510")) << libmodbus({"read", "3", "32", "2"});
    EXPECT_EQ(libmodbus({"read", "3", "32", "4"}), "0 510 65025 0");
    EXPECT_EQ(pymodbus({"read", "4", "36", "4"}), "510 0 0 65025");
    EXPECT_EQ(mbpoll({"-t", "4:int", "-B"}, "32", "1"), "510");
    // rackmgr drops an RVT card's values a second after its last ring
    // record: the card streams records, as a measuring card does.
    ctl({"rvt-stream", "3", "100"});
    ctl({"rvt-value", "3", "1", "1234"});
    ASSERT_TRUE(waitRead({"read", "3", "30", "1"}, "1234")) << libmodbus({"read", "3", "30", "1"});
    EXPECT_EQ(libmodbus({"read", "4", "31", "1"}), "1234");
    EXPECT_EQ(pymodbus({"read", "3", "30", "1"}), "1234");
    EXPECT_EQ(mbpoll({"-t", "3"}, "31", "1"), "1234");
    ctl({"rvt-value", "3", "1", "77"});
    EXPECT_TRUE(waitRead({"read", "4", "31", "1"}, "77"));
    EXPECT_EQ(mbpoll({"-t", "4"}, "30", "1"), "77");
}

TEST_F(ModbusMastersTest, WritesAreReadBackByEveryMaster)
{
    EXPECT_EQ(libmodbus({"write6", "40", "4660"}), "ok");
    EXPECT_EQ(pymodbus({"read", "3", "40", "1"}), "4660");
    EXPECT_EQ(pymodbus({"write5", "41", "1"}), "ok");
    EXPECT_EQ(libmodbus({"read", "1", "41", "1"}), "1");
    EXPECT_EQ(libmodbus({"write15", "44", "1", "0", "1"}), "ok");
    EXPECT_EQ(mbpoll({"-t", "0"}, "44", "3"), "1 0 1");
    EXPECT_EQ(pymodbus({"write16", "42", "16256", "0"}), "ok"); // 1.0 in order B
    EXPECT_EQ(mbpoll({"-t", "4:float", "-B"}, "42", "1"), "1");
    // mbpoll writes too: one register, then coils.
    std::string out = run("/usr/bin/mbpoll", {"-m", "tcp", "-p", std::to_string(port_), "-a", "1",
                                              "-0", "-r", "40", "-t", "4", "127.0.0.1", "321"});
    EXPECT_NE(out.find("Written 1 references"), std::string::npos) << out;
    EXPECT_EQ(libmodbus({"read", "3", "40", "1"}), "321");
    // Half of a float pair.
    EXPECT_EQ(libmodbus({"write6", "43", "1"}), "ok");
    EXPECT_EQ(pymodbus({"read", "3", "42", "2"}), "16256 1");
}

TEST_F(ModbusMastersTest, ExceptionTable)
{
    struct Case {
        std::vector<std::string> request;
        std::string answer;
    } cases[] = {
        {{"raw", "1", "7", "0", "0", "0", "1"}, "exception 1"},   // unknown function
        {{"read", "3", "65535", "1"}, "exception 2"},             // start 65535
        {{"raw", "1", "3", "0", "0", "0", "126"}, "exception 3"}, // quantity over the limit
        {{"read", "3", "100", "1"}, "exception 3"},               // unmapped register
        {{"write6", "10", "1"}, "exception 3"},                   // no writable entry
        {{"write6", "61", "1"}, "exception 6"},                   // a calculation
        {{"raw", "1", "6", "0", "50", "0"}, "exception 3"},       // request too short
    };
    for (const Case &c : cases)
        EXPECT_EQ(libmodbus(c.request), c.answer) << c.request[0] << " " << c.request[1];
    EXPECT_EQ(pymodbus({"read", "3", "0", "126"}), "exception 3");
    EXPECT_EQ(pymodbus({"read", "4", "100", "2"}), "exception 3");
    EXPECT_EQ(pymodbus({"read", "1", "65535", "1"}), "exception 2");
}

TEST_F(ModbusMastersTest, ACommandRegisterResetsTheCardsAlarms)
{
    std::string info;
    // The command goes to the card once rackmgr's slot table holds it (an
    // RVT record of 468 bytes in the rack output); before, it answers -4.
    for (int i = 0; i < 100 && info.find("length=588\n") == std::string::npos; i++) {
        if (i)
            std::this_thread::sleep_for(std::chrono::milliseconds(20));
        RunProgram(root_, BinPath("rackreq"), {"0xF31", "0"}, &info);
    }
    ASSERT_NE(info.find("length=588\n"), std::string::npos) << info;
    RunProgram(root_, BinPath("racksim-ctl"), {"rvt-info", "3"}, &info);
    ASSERT_NE(info.find("alarmresets=0"), std::string::npos) << info;
    EXPECT_EQ(libmodbus({"write6", "50", "0"}), "ok"); // 0 starts nothing
    EXPECT_EQ(pymodbus({"write6", "50", "1"}), "ok");
    for (int i = 0; i < 40 && info.find("alarmresets=1") == std::string::npos; i++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        RunProgram(root_, BinPath("racksim-ctl"), {"rvt-info", "3"}, &info);
    }
    EXPECT_NE(info.find("alarmresets=1"), std::string::npos) << info;
    EXPECT_EQ(libmodbus({"read", "3", "50", "1"}), "1"); // the last value written
}

TEST_F(ModbusMastersTest, BadHeadersCloseTheirConnectionOnly)
{
    RawModbusClient good(port_);
    for (const std::vector<uint8_t> &bad :
         {std::vector<uint8_t>{0, 1, 0, 1, 0, 6, 1, 3, 0, 10, 0, 1},
          std::vector<uint8_t>{0, 1, 0, 0, 2, 6, 1, 3, 0, 10, 0, 1},
          std::vector<uint8_t>{0, 1, 0, 0, 0, 0}}) {
        RawModbusClient c(port_);
        ASSERT_TRUE(c.sendBytes(bad));
        EXPECT_TRUE(c.closedByPeer());
        ASSERT_TRUE(good.sendBytes(RawModbusClient::frame(0x1234, {9, 3, 0, 10, 0, 1})));
        EXPECT_EQ(good.receiveFrame(),
                  (std::vector<uint8_t>{0x12, 0x34, 0, 0, 0, 5, 9, 3, 2, 0, 100}));
    }
    EXPECT_TRUE(fbusmgr_->running());
}

} // namespace
