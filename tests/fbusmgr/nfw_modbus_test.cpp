// An NFW card's band values and statuses read by Modbus TCP masters through
// fbusmgr: racksim holds the card, rackmgr follows it, a client configures
// it through rackmgr's NFW relay (as nfwlink would), and mbpoll and a
// libmodbus master read the registers bound to its bands.
#include "tests/fbusmgr/modbus_rack_fixture.h"
#include "tests/support/nfw_fixture.h"
#include "tests/support/proc.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

using namespace nfwtest;

namespace
{

const int SLOT = 5;
const uint8_t ADDRESS = SLOT + 15;

// Channel 1 band 1 as an f32 (order B), band 2 as the raw word of a format 2
// band, and the alert-high status of band 1.
std::string configuration(uint16_t port)
{
    return "[RTU1]\nENABLE = NO\n[TCP]\nENABLE = YES\nPORT = " + std::to_string(port) +
           "\n[GLOBAL]\nIS_FULLY_COMPATIBLE = NO\n[MAPPING]\n"
           "10:3:U = 100\n"
           "100:3:FB = SLOT5:NFW16:C1:B1:ANA\n"
           "102:4:U = SLOT5:NFW16:C1:B2:AMPL\n"
           "1:2:B = SLOT5:NFW16:C1:B1:ALT+\n";
}

class NfwModbusTest : public ModbusRackTest
{
  protected:
    void SetUp() override
    {
        start("insert 5 NFW\n", configuration);
    }
    std::string mbpollFloat(const std::string &reg)
    {
        return mbpoll({"-t", "4:float", "-B"}, reg, "1");
    }
    bool waitRead(const std::vector<std::string> &read, const std::string &expected)
    {
        return ModbusRackTest::waitRead(read, expected, 200);
    }
    // One packet to the card through rackreq and rackmgr's relay.
    void relay(uint8_t command, const Bytes &payload)
    {
        std::vector<std::string> args = {"0x102", std::to_string(SLOT)};
        for (uint8_t b : MessageData(Packet(ADDRESS, command, payload))) {
            char text[4];
            snprintf(text, sizeof text, "%02x", b);
            args.push_back(text);
        }
        std::string out;
        ASSERT_EQ(RunProgram(root_, BinPath("rackreq"), args, &out), 0) << out;
        ASSERT_NE(out.find("status=0 slot=5"), std::string::npos) << out;
    }
};

TEST_F(NfwModbusTest, BandValuesOfTheCardReachTheMasters)
{
    ctl({"nfw-band", "5", "1", "1", "12.5"});
    ctl({"nfw-band", "5", "1", "2", "0x00000fff"});
    ctl({"nfw-status", "5", "1", "1", "4"});
    // Once rackmgr has polled the card, its bands report nothing until it
    // is configured.
    ASSERT_TRUE(waitRead({"read", "3", "100", "2"}, "0 0")) << rackmgr_->output();
    relay(0xB2, {0});
    relay(0x23, BandCfg(0, 0, 0x80));
    relay(0x23, BandCfg(0, 1, 2));
    // 12.5 is 0x41480000 in order B: 16712, 0.
    ASSERT_TRUE(waitRead({"read", "3", "100", "2"}, "16712 0"))
        << libmodbus({"read", "3", "100", "2"}) << rackmgr_->output();
    EXPECT_EQ("12.5", mbpollFloat("100"));
    EXPECT_EQ("4095", libmodbus({"read", "4", "102", "1"}));
    ASSERT_TRUE(waitRead({"read", "2", "1", "1"}, "1"));
    // The values stay live.
    ctl({"nfw-band", "5", "1", "1", "-3.25"});
    ctl({"nfw-status", "5", "1", "1", "0"});
    ASSERT_TRUE(waitRead({"read", "3", "100", "2"}, "49232 0")); // 0xc0500000
    EXPECT_EQ("-3.25", mbpollFloat("100"));
    EXPECT_TRUE(waitRead({"read", "2", "1", "1"}, "0"));
}

} // namespace
