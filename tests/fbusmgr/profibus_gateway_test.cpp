// One cycle of the Profibus gateway's data exchange against a loaded map
// and a stand-in for rackmgr that answers the image requests as a test
// sets them: which blocks go where, which bytes of a reply are used, and
// what a short or wrong reply does.
#include "fbusmgr/config/side_tables.h"
#include "fbusmgr/profibus_gateway.h"
#include "tests/fbusmgr/modbus_fixture.h"

#include <gtest/gtest.h>

#include <mutex>

namespace
{

const char *const HEAD = "[RTU1]\nENABLE = NO\n[TCP]\nENABLE = NO\n[GLOBAL]\n"
                         "IS_PROFIBUS_ACTIVATED = YES\n";

class ProfibusExchangeTest : public ModbusMapFixture
{
  protected:
    void SetUp() override
    {
        ModbusMapFixture::SetUp();
        ASSERT_TRUE(rack_.start(
            RACKMGR_NAME, [this](const RackRequestHeader &h, const uint8_t *data, Bytes &reply) {
                std::lock_guard<std::mutex> hold(mutex_);
                codes_.push_back(h.code);
                RackReplyHeader r = {E_RACK_PROFIBUS_OK, h.slot, 0, 0};
                if (h.code == E_RACK_REQ_PROFIBUS_INPUTS)
                    inputs_.assign(data, data + h.length);
                Bytes body;
                if (h.code == E_RACK_REQ_PROFIBUS_OUTPUTS) {
                    r.status = outputStatus_;
                    r.length = outputLength_;
                    body = outputData_;
                }
                reply.assign(reinterpret_cast<uint8_t *>(&r),
                             reinterpret_cast<uint8_t *>(&r) + sizeof r);
                reply.insert(reply.end(), body.begin(), body.end());
                return reply.size();
            }));
    }
    void answerOutputs(int32_t status, uint32_t length, const Bytes &data)
    {
        std::lock_guard<std::mutex> hold(mutex_);
        outputStatus_ = status;
        outputLength_ = length;
        outputData_ = data;
        outputData_.resize(PROFIBUS_IMAGE_SIZE, 0x99); // stale storage behind the data
    }
    std::vector<uint32_t> codes()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return codes_;
    }
    Bytes inputs()
    {
        std::lock_guard<std::mutex> hold(mutex_);
        return inputs_;
    }
    const ProfibusStation *station() const
    {
        return &profibusConfiguration.stations[0];
    }

    std::mutex mutex_;
    std::vector<uint32_t> codes_;
    Bytes inputs_;
    int32_t outputStatus_ = E_RACK_PROFIBUS_OUTPUTS;
    uint32_t outputLength_ = 0;
    Bytes outputData_;
    FakeRackServer rack_;
};

// Output blocks of one word at 200 and two at 210: the reply's four bytes
// go register by register, high byte first; a reply shorter than the
// output words, or with another status, writes nothing.
TEST_F(ProfibusExchangeTest, OutputRepliesAreUsedOnlyAsFarAsTheyCarry)
{
    load("200:6:U = 0\n210:6:U = 0\n211:6:U = 0\n"
         "PROFIBUS_CREATE 5 3\nPROFIBUS_ADD_CFG 5 96 200\nPROFIBUS_ADD_CFG 5 97 210\n",
         HEAD);
    answerOutputs(E_RACK_PROFIBUS_OUTPUTS, 6, {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC});
    ASSERT_TRUE(updateProfibusOutput(station()));
    EXPECT_EQ(words(3, 200, 1), std::vector<uint16_t>({0x1234}));
    EXPECT_EQ(words(3, 210, 2), std::vector<uint16_t>({0x5678, 0x9ABC}));

    struct Case {
        int32_t status;
        uint32_t length;
    } refused[] = {
        {E_RACK_PROFIBUS_OUTPUTS, 4}, {E_RACK_PROFIBUS_OUTPUTS, 0}, {E_RACK_PROFIBUS_OK, 6}};
    for (const Case &c : refused) {
        answerOutputs(c.status, c.length, {1, 1, 2, 2, 3, 3});
        EXPECT_FALSE(updateProfibusOutput(station())) << c.status << " " << c.length;
        EXPECT_EQ(words(3, 200, 1), std::vector<uint16_t>({0x1234}));
        EXPECT_EQ(words(3, 210, 2), std::vector<uint16_t>({0x5678, 0x9ABC}));
    }
    // A station without input blocks sends no input image.
    ASSERT_TRUE(updateProfibusInput(station()));
    for (uint32_t code : codes())
        EXPECT_EQ(code, (uint32_t)E_RACK_REQ_PROFIBUS_OUTPUTS);
}

// A block 0x57 at 100 fills image bytes 0 to 15; register 103 without a
// value reaches the master as 0x0000, and nothing behind the block is sent.
TEST_F(ProfibusExchangeTest, InputImageHoldsTheBlocksAndNothingElse)
{
    load("100:3:U = 4097\n101:3:U = 4098\n102:3:U = 4099\n"
         "103:3:U = SLOT3:RVT4:C1:O1:V\n104:3:U = 4101\n105:3:U = 4102\n"
         "106:3:U = 4103\n107:3:U = 4104\n"
         "PROFIBUS_CREATE 5 3\nPROFIBUS_ADD_CFG 5 87 100\n",
         HEAD);
    ASSERT_TRUE(updateProfibusInput(station()));
    Bytes expected = {0x10, 0x01, 0x10, 0x02, 0x10, 0x03, 0x00, 0x00,
                      0x10, 0x05, 0x10, 0x06, 0x10, 0x07, 0x10, 0x08};
    expected.resize(PROFIBUS_IMAGE_SIZE, 0);
    EXPECT_EQ(inputs(), expected);
    // No output blocks: no output request.
    ASSERT_TRUE(updateProfibusOutput(station()));
    EXPECT_EQ(codes(), std::vector<uint32_t>({E_RACK_REQ_PROFIBUS_INPUTS}));
}

} // namespace
