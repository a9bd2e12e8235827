// The Profibus board manager against simulated Kandrel and Molex boards
// run in the test's own process, on a fake clock: every port read of the
// drivers lets the boards run one round at the clock's time, and the
// firmware waits of a configuration pass in no time. The requests go
// through rackmgr's dispatch as the gateway sends them.
#include "common/card_types.h"
#include "common/profibus_board.h"
#include "platform/clock.h"
#include "rackhw/profibus.h"
#include "rackhw/profibus_kandrel.h"
#include "rackhw/profibus_molex.h"
#include "rackhw/vme.h"
#include "rackmgr/rackmgr.h"
#include "sim/firmware.h"
#include "sim/firmware_profibus.h"
#include "sim/rack.h"
#include "tests/support/sim_rack_fixture.h"

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <string>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

const int KANDREL = 7;
const int MOLEX = 1;

class ProfibusBoardTest : public SimRackTest
{
  protected:
    void SetUp() override
    {
        openRack(5000);
        runCardsOnPortReads();
        for (unsigned slot = 0; slot < PB_SLOTS; slot++)
            RemoveBoard(slot);
    }

    // One request through rackmgr's dispatch; the reply in `reply`.
    int32_t send(uint32_t code, unsigned slot, const void *data = nullptr, size_t length = 0)
    {
        memset(&request, 0, sizeof request);
        request.h.code = code;
        request.h.slot = (uint16_t)slot;
        request.h.length = (uint32_t)length;
        if (length)
            memcpy(request.data, data, length);
        DispatchRequest(&request, reply.get());
        EXPECT_EQ(reply->h.slot, slot);
        return reply->h.status;
    }
    static ProfibusBoard record(uint8_t station, const Bytes &ids)
    {
        ProfibusBoard b = {};
        b.blockCount = (uint8_t)ids.size();
        if (!ids.empty())
            memcpy(b.block_ids, ids.data(), ids.size() < PB_MAX_BLOCK_IDS ? ids.size() : 32);
        b.StationID = station;
        return b;
    }
    int32_t configure(unsigned slot, uint8_t station, const Bytes &ids)
    {
        ProfibusBoard b = record(station, ids);
        return send(E_RACK_REQ_PROFIBUS_CONFIGURE, slot, &b, sizeof b);
    }
    int32_t poll(unsigned slot, uint8_t station, const Bytes &ids)
    {
        ProfibusBoard b = record(station, ids);
        return send(E_RACK_REQ_PROFIBUS_START_POLL, slot, &b, sizeof b);
    }
    int32_t writeInputs(unsigned slot, const Bytes &image)
    {
        uint8_t bytes[PROFIBUS_IMAGE_SIZE] = {};
        memcpy(bytes, image.data(), image.size());
        return send(E_RACK_REQ_PROFIBUS_INPUTS, slot, bytes, sizeof bytes);
    }
    Bytes outputs() const
    {
        return Bytes(reply->data, reply->data + reply->h.length);
    }
    // A Molex board brought up by start polls, the clock moving 50 ms
    // between two; the poll that answered 32, or -1.
    int startMolex(unsigned slot, uint8_t station, const Bytes &ids)
    {
        EXPECT_EQ(configure(slot, station, ids), E_RACK_PROFIBUS_OK);
        for (int i = 1; i <= 10; i++) {
            FakeClockAdvance(50000000ull);
            if (poll(slot, station, ids) == E_RACK_PROFIBUS_OK)
                return i;
        }
        return -1;
    }
    std::string pbin(int slot, int count)
    {
        return ctl("pb-in " + std::to_string(slot) + " " + std::to_string(count));
    }
    uint8_t kandrelByte(int slot, uint32_t offset)
    {
        uint8_t b;
        SimPeekBytes(slot, offset, &b, 1);
        return b;
    }

    RackRequest request;
    std::unique_ptr<RackReply> reply{new RackReply()};
};

// ---- identifier bytes -----------------------------------------------------

TEST_F(ProfibusBoardTest, IdentifierBytesGiveSizeUnitDirectionAndConsistency)
{
    insert(KANDREL, SIM_TYPE_KANDREL);
    struct Case {
        uint8_t id;
        int size;
        const char *unit, *direction;
        int consistency;
    } cases[] = {
        {0x13, 4, "BYTES", "INPUTS", 0},        {0x20, 1, "BYTES", "OUTPUTS", 0},
        {0x51, 4, "WORDS", "INPUTS", 0},        {0x6F, 32, "WORDS", "OUTPUTS", 0},
        {0x3F, 16, "BYTES", "Input-Output", 0}, {0xC7, 16, "WORDS", "Special Format", 1},
        {0x90, 1, "BYTES", "INPUTS", 1},
    };
    for (const Case &c : cases) {
        EXPECT_EQ(PbBlockSize(c.id), c.size) << (int)c.id;
        std::string out = traced([&] { PrintBlockIdentifier(&c.id, KANDREL); });
        char value[32];
        snprintf(value, sizeof value, "Config value= %02x\n", c.id);
        for (std::string line :
             {std::string(value), "Block size = " + std::to_string(c.size) + " bytes\n",
              std::string("Data size: ") + c.unit + "\n",
              std::string("Data type: ") + c.direction + "\n",
              "Consistency: " + std::to_string(c.consistency) + "\n"})
            EXPECT_NE(out.find(line), std::string::npos) << (int)c.id << ": " << line << out;
        EXPECT_EQ(count(out, "-----------------------------------\n"), 2);
    }
    // Without a board the printout stops after the value.
    uint8_t id = 0x51;
    std::string out = traced([&] { PrintBlockIdentifier(&id, 9); });
    EXPECT_NE(out.find("Board detection failed!\n"), std::string::npos);
    EXPECT_EQ(out.find("Block size"), std::string::npos);
}

// Blocks 0x13, 0x20 and 0x51: block 0 at input offsets 0-3, block 2 at
// 4-7, block 1 alone in the output image. Image byte o + k is area byte
// o + k in both directions.
TEST_F(ProfibusBoardTest, KandrelIsConfiguredAndExchangesBothImages)
{
    insert(KANDREL, SIM_TYPE_KANDREL);
    uint64_t before = GetMonotonicMillis();
    ASSERT_EQ(configure(KANDREL, 5, {0x13, 0x20, 0x51}), E_RACK_PROFIBUS_OK);
    EXPECT_GE(GetMonotonicMillis() - before, 1000u); // at least one read and one sleep
    std::string info = ctl("pb-info 7");
    EXPECT_NE(info.find("configured=1 station=5 blocks=3 config=13 20 51"), std::string::npos)
        << info;
    EXPECT_EQ(poll(KANDREL, 5, {}), E_RACK_PROFIBUS_OK);

    ctl("pb-out 7 a5 ff");
    ASSERT_EQ(send(E_RACK_REQ_PROFIBUS_OUTPUTS, KANDREL), E_RACK_PROFIBUS_OUTPUTS);
    EXPECT_EQ(outputs(), Bytes({0xA5}));
    ASSERT_EQ(writeInputs(KANDREL, {1, 2, 3, 4, 5, 6, 7, 8, 9}), E_RACK_PROFIBUS_OK);
    EXPECT_EQ(pbin(KANDREL, 9), "01 02 03 04 05 06 07 08 00\n");
    EXPECT_EQ(kandrelByte(KANDREL, KANDREL_INPUT_SEMA), 4); // two steps for each input block
}

// Odd sizes and odd offsets land byte for byte: 3 bytes at offset 8 (one
// word, one byte), 2 bytes at the odd offset 11, and nothing past them.
TEST_F(ProfibusBoardTest, OddBlocksLandByteForByte)
{
    insert(KANDREL, SIM_TYPE_KANDREL);
    ASSERT_EQ(configure(KANDREL, 5, {0x17, 0x12, 0x11}), E_RACK_PROFIBUS_OK);
    ctl("poke 7 0x770 eeee eeee");
    Bytes image;
    for (int i = 0; i < 13; i++)
        image.push_back((uint8_t)(0x10 + i));
    ASSERT_EQ(writeInputs(KANDREL, image), E_RACK_PROFIBUS_OK);
    EXPECT_EQ(pbin(KANDREL, 14), "10 11 12 13 14 15 16 17 18 19 1a 1b 1c ee\n");
}

// The input semaphore is odd while a block is written and even after it;
// an odd semaphore found on the board is stepped over with an error line.
TEST_F(ProfibusBoardTest, InputSemaphoreStepsAroundEachBlock)
{
    insert(KANDREL, SIM_TYPE_KANDREL);
    ASSERT_EQ(configure(KANDREL, 5, {0x10}), E_RACK_PROFIBUS_OK);
    struct Case {
        uint8_t before, during, after;
        bool error;
    } cases[] = {{4, 5, 6, false}, {5, 7, 8, true}, {254, 255, 0, false}, {255, 1, 2, true}};
    static std::vector<std::pair<uint8_t, uint8_t>> seen; // (semaphore, area byte 0)
    for (const Case &c : cases) {
        uint8_t sema = c.before, clear = 0;
        SimPokeBytes(KANDREL, KANDREL_INPUT_SEMA, &sema, 1);
        SimPokeBytes(KANDREL, KANDREL_INPUT_AREA, &clear, 1);
        seen.clear();
        // Before every write cycle: what the bus holds after the last one.
        VmePortTrace([](uint16_t port, uint8_t value, bool write) {
            if (write && port == VME_PORT_COMMAND && value == VME_CMD_WRITE) {
                uint8_t b[2];
                SimPeekBytes(KANDREL, KANDREL_INPUT_SEMA, b, 1);
                SimPeekBytes(KANDREL, KANDREL_INPUT_AREA, b + 1, 1);
                seen.push_back({b[0], b[1]});
            }
        });
        uint8_t image[PROFIBUS_IMAGE_SIZE] = {0x42};
        std::string out = traced([&] { EXPECT_TRUE(SetBlockData(KANDREL, 0, image, 0)); });
        VmePortTrace(&RunCard);
        int during = -1;
        for (auto &p : seen)
            if (p.second == 0x42 && during < 0)
                during = p.first;
        EXPECT_EQ(during, c.during) << (int)c.before;
        EXPECT_EQ(kandrelByte(KANDREL, KANDREL_INPUT_SEMA), c.after) << (int)c.before;
        EXPECT_EQ(out.find("Increasing the sema twice while writing the Inputs!") !=
                      std::string::npos,
                  c.error)
            << (int)c.before;
    }
}

// The Kandrel limits: 31 blocks, 244 bytes of one direction, 400 in all,
// a block of both directions counting twice towards the total.
TEST_F(ProfibusBoardTest, KandrelBlockLimits)
{
    insert(KANDREL, SIM_TYPE_KANDREL);
    ASSERT_TRUE(FindProfibusBoard(KANDREL));
    struct Case {
        const char *name;
        Bytes accepted;
        uint8_t refused;
    } cases[] = {
        {"31 blocks", Bytes(31, 0x10), 0x10},
        {"244 input bytes", {0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x59}, 0x10},
        {"200 and 200",
         {0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x53, 0x6F, 0x6F, 0x6F, 0x6F, 0x6F, 0x6F, 0x63},
         0x20},
        {"special format", {}, 0x00},
        // Output 200 and input 184 bytes: a block of 16 bytes of both
        // directions brings the total to 416, not 400.
        {"0x3F counts twice",
         {0x6F, 0x6F, 0x6F, 0x6F, 0x6F, 0x6F, 0x63, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x5B},
         0x3F},
        // Output 200 and input 168: with 0x3F the new total is 400 exactly;
        // entered, the block counts once, and 32 more input bytes make 416.
        {"0x3F fills 400",
         {0x6F, 0x6F, 0x6F, 0x6F, 0x6F, 0x6F, 0x63, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x53, 0x3F},
         0x5F},
    };
    for (const Case &c : cases) {
        ResetBoardEntry(KANDREL);
        for (uint8_t id : c.accepted)
            ASSERT_TRUE(AddDataBlock(KANDREL, &id)) << c.name;
        std::string out =
            traced([&] { EXPECT_FALSE(AddDataBlock(KANDREL, &c.refused)) << c.name; });
        EXPECT_NE(out.find("AddDataBlock(Slot=7) failed"), std::string::npos) << out;
    }
    ResetBoardEntry(KANDREL);
    uint8_t both = 0x3F;
    ASSERT_TRUE(AddDataBlock(KANDREL, &both));
    EXPECT_EQ(GetDataSize(KANDREL, 1), 16);
    EXPECT_EQ(GetDataSize(KANDREL, 2), 16);
    EXPECT_EQ(GetDataSize(KANDREL, 3), 16);
}

TEST_F(ProfibusBoardTest, BadRequestsAnswer33AndTouchNothing)
{
    insert(KANDREL, SIM_TYPE_KANDREL);
    ASSERT_EQ(configure(KANDREL, 5, {0x51}), E_RACK_PROFIBUS_OK);
    // 33 identifier bytes would run into the station address: refused
    // before the board is stopped or any list is written.
    ProfibusBoard b = record(5, Bytes(32, 0x10));
    b.blockCount = 33;
    std::string out =
        traced([&] { EXPECT_EQ(send(E_RACK_REQ_PROFIBUS_CONFIGURE, KANDREL, &b, sizeof b), 33); });
    EXPECT_NE(out.find("blockCount(33) above 32"), std::string::npos) << out;
    EXPECT_EQ(ProfibusBoardCache[KANDREL].blockCount, 1);
    EXPECT_EQ(kandrelByte(KANDREL, KANDREL_FW_CONTROL), KANDREL_FW_ON);
    EXPECT_EQ(writeInputs(KANDREL, {9, 9, 9, 9}), E_RACK_PROFIBUS_OK);

    for (uint32_t code : {E_RACK_REQ_PROFIBUS_CONFIGURE, E_RACK_REQ_PROFIBUS_START_POLL,
                          E_RACK_REQ_PROFIBUS_INPUTS, E_RACK_REQ_PROFIBUS_OUTPUTS}) {
        EXPECT_EQ(send(code, 15), E_RACK_PROFIBUS_FAILED) << code;
        EXPECT_EQ(reply->h.length, 0u);
    }
    out = traced([&] { EXPECT_EQ(configure(9, 5, {0x51}), E_RACK_PROFIBUS_FAILED); });
    EXPECT_NE(out.find("The Profibus board in slot 9 was not found!"), std::string::npos);
    EXPECT_EQ(send(E_RACK_REQ_PROFIBUS_INPUTS, 9), E_RACK_PROFIBUS_FAILED);
}

// What the board would refuse without being asked (a station address
// above 125, a block it does not take, 32 blocks) fails the configuration
// at once: no firmware restart, no second of waiting, the lines of the
// step that would have refused it.
TEST_F(ProfibusBoardTest, ConfigurationsTheBoardRefusesFailWithoutARestart)
{
    insert(KANDREL, SIM_TYPE_KANDREL);
    struct Case {
        const char *name;
        uint8_t station;
        Bytes ids;
        std::vector<std::string> lines;
    } cases[] = {
        {"station 200",
         200,
         {0x51},
         {"SetStationAddress(Slot 7) failed - address out of valid range: 200\n",
          "ConfigureBoard(slot=7) failed. Failed to set StationID 200.\n"}},
        {"32 blocks",
         5,
         Bytes(32, 0x50),
         {"AddDataBlock(Slot=7) failed - check the block count and total size!\n",
          "ConfigureBoard(slot=7) failed. AddDataBlock 31 failed.\n"}},
        {"special format",
         5,
         {0x51, 0x40},
         {"AddDataBlock(Slot=7) failed - special data format not supported.\n",
          "ConfigureBoard(slot=7) failed. AddDataBlock 1 failed.\n"}},
        {"245 input bytes",
         5,
         {0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x5F, 0x59, 0x10},
         {"ConfigureBoard(slot=7) failed. AddDataBlock 8 failed.\n"}},
    };
    for (const Case &c : cases) {
        uint64_t before = GetMonotonicMillis();
        std::string out = traced([&] { EXPECT_EQ(configure(KANDREL, c.station, c.ids), 33); });
        EXPECT_EQ(GetMonotonicMillis() - before, 0u) << c.name;
        for (const std::string &line : c.lines)
            EXPECT_NE(out.find(line), std::string::npos) << c.name << ": " << line << out;
        EXPECT_EQ(out.find("Enabling FW"), std::string::npos) << c.name;
        EXPECT_EQ(writeInputs(KANDREL, {1, 2}), 33) << c.name;
    }
    // 31 blocks and station 125 are taken, after the firmware's start.
    uint64_t before = GetMonotonicMillis();
    EXPECT_EQ(configure(KANDREL, 125, Bytes(31, 0x50)), 32);
    EXPECT_GE(GetMonotonicMillis() - before, 1000u);
    EXPECT_NE(ctl("pb-info 7").find("configured=1 station=125 blocks=31"), std::string::npos);
}

// A firmware that never clears its error register: the wait is bounded.
TEST_F(ProfibusBoardTest, AFirmwareThatNeverStartsFailsTheConfiguration)
{
    insert(KANDREL, SIM_TYPE_KANDREL);
    ctl("pb-fault 7 nostart on");
    uint64_t before = GetMonotonicMillis();
    std::string out = traced([&] { EXPECT_EQ(configure(KANDREL, 5, {0x51}), 33); });
    EXPECT_EQ(GetMonotonicMillis() - before, 1000u * KANDREL_FW_START_READS);
    EXPECT_EQ(count(out, "Expecting 0x00, read value 0x01"), KANDREL_FW_START_READS);
    EXPECT_NE(out.find("The firmware did not start within 5 s"), std::string::npos);
    EXPECT_EQ(send(E_RACK_REQ_PROFIBUS_INPUTS, KANDREL), 33);
    // A firmware that reports an error ends the wait; the exchange then fails.
    ctl("pb-fault 7 nostart off");
    ASSERT_EQ(configure(KANDREL, 5, {0x51}), 32);
    ctl("poke 7 0x400 0002");
    EXPECT_EQ(writeInputs(KANDREL, {1, 2, 3, 4}), 33);
    EXPECT_EQ(ProfibusBoardCache[KANDREL].board_type, (uint32_t)E_PB_BOARD_NONE);
}

// An output semaphore that stays odd gives up after the bound.
TEST_F(ProfibusBoardTest, AStuckOutputSemaphoreFailsTheReadWithinItsBound)
{
    insert(KANDREL, SIM_TYPE_KANDREL);
    ASSERT_EQ(configure(KANDREL, 5, {0x61}), 32);
    ctl("pb-fault 7 sema on");
    ctl("pb-out 7 01 02 03 04");
    uint64_t before = GetMonotonicMillis();
    std::string out = traced([&] { EXPECT_EQ(send(E_RACK_REQ_PROFIBUS_OUTPUTS, KANDREL), 33); });
    EXPECT_LE(GetMonotonicMillis() - before, PB_OUTPUT_SEMA_WAIT_MS + 5u);
    EXPECT_EQ(reply->h.length, 0u);
    EXPECT_NE(out.find("the output semaphore did not settle"), std::string::npos) << out;
    ctl("pb-fault 7 sema off");
    ctl("pb-out 7 05 06 07 08");
    ASSERT_EQ(send(E_RACK_REQ_PROFIBUS_OUTPUTS, KANDREL), 34);
    EXPECT_EQ(outputs(), Bytes({5, 6, 7, 8}));
}

// The board changes its output data while a block is read: the
// semaphore differs after the read, and the block is read again, so the
// reply holds the new data whole and never a mix.
TEST_F(ProfibusBoardTest, AnOutputBlockChangedDuringItsReadIsReadAgain)
{
    insert(KANDREL, SIM_TYPE_KANDREL);
    ASSERT_EQ(configure(KANDREL, 5, {0x61}), 32);
    ctl("pb-out 7 01 02 03 04");
    static uint32_t address;
    static int areaReads;
    address = 0;
    areaReads = 0;
    // At the second read cycle in the block's area the board puts in new
    // data and steps its semaphore past them, as the master's new output
    // data would.
    VmePortTrace([](uint16_t port, uint8_t value, bool write) {
        if (write && port == VME_PORT_ADDR_LOW)
            address = (address & 0xFF00) | value;
        if (write && port == VME_PORT_ADDR_HIGH)
            address = (address & 0x00FF) | value << 8;
        if (write && port == VME_PORT_COMMAND && value == VME_CMD_READ &&
            address >= KANDREL_OUTPUT_AREA && address < KANDREL_OUTPUT_AREA + 4 &&
            areaReads++ == 1) {
            uint8_t sema, data[4] = {5, 6, 7, 8};
            SimPeekBytes(KANDREL, KANDREL_OUTPUT_SEMA, &sema, 1);
            SimPokeBytes(KANDREL, KANDREL_OUTPUT_AREA, data, sizeof data);
            sema = (uint8_t)(sema + 2);
            SimPokeBytes(KANDREL, KANDREL_OUTPUT_SEMA, &sema, 1);
        }
        RunCard(port, value, write);
    });
    ASSERT_EQ(send(E_RACK_REQ_PROFIBUS_OUTPUTS, KANDREL), 34);
    VmePortTrace(&RunCard);
    EXPECT_GT(areaReads, 2); // read, changed, read again
    EXPECT_EQ(outputs(), Bytes({5, 6, 7, 8}));
}

// A board pulled while its input semaphore is taken: the exchange fails,
// and the board put back is answered 33 until it is configured again.
TEST_F(ProfibusBoardTest, ABoardPulledDuringAnExchangeIsNotTakenForConfigured)
{
    insert(KANDREL, SIM_TYPE_KANDREL);
    ASSERT_EQ(configure(KANDREL, 5, {0x51, 0x61}), 32);
    ctl("pb-fault 7 pull on");
    EXPECT_EQ(writeInputs(KANDREL, {1, 2, 3, 4}), 33);
    EXPECT_EQ(SimCardType(KANDREL), 0);
    EXPECT_EQ(writeInputs(KANDREL, {1, 2, 3, 4}), 33);
    insert(KANDREL, SIM_TYPE_KANDREL);
    EXPECT_EQ(writeInputs(KANDREL, {1, 2, 3, 4}), 33);
    EXPECT_EQ(send(E_RACK_REQ_PROFIBUS_OUTPUTS, KANDREL), 33);
    ASSERT_EQ(configure(KANDREL, 5, {0x51, 0x61}), 32);
    EXPECT_EQ(writeInputs(KANDREL, {1, 2, 3, 4}), 32);
    EXPECT_EQ(pbin(KANDREL, 4), "01 02 03 04\n");
}

// The board takes on every configuration exactly what the driver wrote,
// also when it runs only while the driver waits for its firmware (so it
// never sees the status register go to 0 and back to 1 on the way), and
// exchanges data with the master only while configured.
TEST_F(ProfibusBoardTest, KandrelTakesEachConfigurationAndCarriesDataOnlyWhenConfigured)
{
    insert(KANDREL, SIM_TYPE_KANDREL);
    ctl("pb-out 7 01 02");
    ctl("poke 7 0x764 a1a2");
    EXPECT_EQ(pbin(KANDREL, 2), "00 00\n"); // not configured: the master sees nothing
    EXPECT_EQ(kandrelByte(KANDREL, KANDREL_OUTPUT_AREA), 0);
    ASSERT_EQ(configure(KANDREL, 5, {0x51}), 32);
    ASSERT_EQ(send(E_RACK_REQ_PROFIBUS_OUTPUTS, KANDREL), 34); // the master's last data
    EXPECT_EQ(outputs(), Bytes({}));
    EXPECT_EQ(pbin(KANDREL, 2), "a1 a2\n");

    static uint32_t address;
    address = 0;
    VmePortTrace([](uint16_t port, uint8_t value, bool write) {
        if (write && port == VME_PORT_ADDR_LOW)
            address = (address & 0xFF00) | value;
        if (write && port == VME_PORT_ADDR_HIGH)
            address = (address & 0x00FF) | value << 8;
        if (!write && (address & ~1u) == (KANDREL_ERROR & ~1u))
            RunCard(port, value, write);
    });
    ASSERT_EQ(configure(KANDREL, 6, {0x50, 0x61}), 32);
    VmePortTrace(&RunCard);
    SimRound(GetMonotonicMillis());
    std::string info = ctl("pb-info 7");
    EXPECT_NE(info.find("configured=1 station=6 blocks=2 config=50 61"), std::string::npos) << info;
    ASSERT_EQ(send(E_RACK_REQ_PROFIBUS_OUTPUTS, KANDREL), 34);
    EXPECT_EQ(outputs(), Bytes({1, 2, 0, 0}));
}

// ---- Molex ----------------------------------------------------------------

// Slot 1: short address 0x200, AddrMatch 0x203 written 0xE4; the start-up
// runs StartingFW, BaudDetect (twice: the detection is started, then seen
// finished), StartingComm; then both images move without semaphores.
TEST_F(ProfibusBoardTest, MolexStartsThroughItsStatesAndExchanges)
{
    insert(MOLEX, SIM_TYPE_MOLEX);
    std::string out;
    int started = -1;
    out = traced([&] { started = startMolex(MOLEX, 9, {0x51, 0x61}); });
    EXPECT_EQ(started, 3) << out;
    EXPECT_EQ(SimPeekShort(0x203), 0xE4);
    EXPECT_EQ(SimPeekShort(0x207), MOLEX_WIN_SIZE);
    EXPECT_NE(out.find("Returning short address for slot 0 channel 1: 0200"), std::string::npos);
    EXPECT_EQ(count(out, "Trying to set baud rate (Slot=1, baud=255)"), 1); // command 7 once
    EXPECT_LT(out.find("BaudRate for slot1 not yet detected. 9."),
              out.find("SetStationAddress(Slot=1, ID=9) succeeded"));
    for (const char *state : {"StartingFW", "BaudDetect", "StartingComm"})
        EXPECT_NE(out.find(std::string("Molex board 1 state change to ") + state + "."),
                  std::string::npos);
    std::string info = ctl("pb-info 1");
    EXPECT_NE(info.find("communicating=1 station=9 inlen=4 outlen=4 baud=6 slavestatus=8000"),
              std::string::npos)
        << info;
    EXPECT_EQ(ProfibusBoardCache[MOLEX].blockCount, 2); // entered once, whatever the repeats
    EXPECT_EQ(poll(MOLEX, 9, {0x51, 0x61}), 33);        // running: no step

    ctl("pb-out 1 de ad be ef");
    ASSERT_EQ(send(E_RACK_REQ_PROFIBUS_OUTPUTS, MOLEX), 34);
    EXPECT_EQ(outputs(), Bytes({0xDE, 0xAD, 0xBE, 0xEF}));
    ASSERT_EQ(writeInputs(MOLEX, {1, 2, 3, 4}), 32);
    EXPECT_EQ(pbin(MOLEX, 4), "01 02 03 04\n");
    EXPECT_EQ(VmeAddressModifier, VME_AM_A24);
}

// The board's window answers where AddrMatch, BankAddress and WinSize put
// it; its communication starts only with bit 15 of the slave status set;
// its buffer lengths bound what reaches the master each way, and data
// move only while it communicates.
TEST_F(ProfibusBoardTest, MolexAnswersAsItsRegistersSay)
{
    insert(MOLEX, SIM_TYPE_MOLEX);
    ctl("pb-out 1 de ad be ef");
    ASSERT_EQ(startMolex(MOLEX, 9, {0x50, 0x60}), 3); // one word each way
    ASSERT_EQ(send(E_RACK_REQ_PROFIBUS_OUTPUTS, MOLEX), 34);
    EXPECT_EQ(outputs(), Bytes({0xDE, 0xAD}));
    uint8_t area[4];
    SimPeekMxBytes(MOLEX, MOLEX_OUTPUT_AREA, area, 4);
    EXPECT_EQ(Bytes(area, area + 4), Bytes({0xDE, 0xAD, 0, 0}));
    ASSERT_EQ(writeInputs(MOLEX, {1, 2, 3, 4}), 32);
    const uint8_t behind[2] = {0xEE, 0xEE};
    SimPokeMxBytes(MOLEX, MOLEX_INPUT_AREA + 2, behind, 2);
    EXPECT_EQ(pbin(MOLEX, 4), "01 02 00 00\n");

    struct Case {
        uint32_t reg;
        uint8_t value;
    } misplaced[] = {{0x203, 0xE8}, {0x205, 1}, {0x207, 7}};
    for (const Case &c : misplaced) {
        uint8_t kept = SimPeekShort(c.reg);
        SimPokeShort(c.reg, c.value);
        SimRound(GetMonotonicMillis());
        uint8_t command = 0;
        EXPECT_EQ(Read_VME8_MX(MOLEX, MOLEX_COMMAND, 1, &command), 0) // nobody at the page
            << std::hex << c.reg;
        SimPokeShort(c.reg, kept);
        SimRound(GetMonotonicMillis());
        EXPECT_EQ(Read_VME8_MX(MOLEX, MOLEX_COMMAND, 1, &command), 1);
        EXPECT_EQ(command, MOLEX_CMD_READY) << std::hex << c.reg;
    }

    // Stopped, and started again without bit 15: no communication.
    auto command = [&](uint8_t value) {
        ASSERT_EQ(Write_VME8_MX(MOLEX, MOLEX_COMMAND, &value), 1);
        FakeClockAdvance(50000000ull);
        SimRound(GetMonotonicMillis());
    };
    command(MOLEX_CMD_STOP);
    const uint8_t cleared = 0;
    SimPokeMxBytes(MOLEX, MOLEX_SLAVE_STATUS + 1, &cleared, 1);
    command(MOLEX_CMD_COMM_START);
    EXPECT_NE(ctl("pb-info 1").find("communicating=0"), std::string::npos);
    EXPECT_EQ(pbin(MOLEX, 2), "00 00\n");
    const uint8_t set = 0x80;
    SimPokeMxBytes(MOLEX, MOLEX_SLAVE_STATUS + 1, &set, 1);
    command(MOLEX_CMD_COMM_START);
    EXPECT_NE(ctl("pb-info 1").find("communicating=1"), std::string::npos);
    EXPECT_EQ(pbin(MOLEX, 2), "01 02\n");
}

// The step that fails keeps its state and answers 33: a block of both
// directions, identification bytes that differ, a board that never reads
// running.
TEST_F(ProfibusBoardTest, MolexStepsThatFailKeepTheirState)
{
    insert(MOLEX, SIM_TYPE_MOLEX);
    std::string out = traced([&] { EXPECT_EQ(startMolex(MOLEX, 9, {0x51, 0x3F}), -1); });
    EXPECT_NE(out.find("special data format & i-o blocks are not supported by Molex board"),
              std::string::npos);
    EXPECT_NE(out.find("ConfigureBoard(slot=1) failed. AddDataBlock 1 failed."), std::string::npos);
    EXPECT_EQ(ProfibusBoardCache[MOLEX].molex_state, (uint32_t)MolexState::BaudDetect);
    EXPECT_LE(ProfibusBoardCache[MOLEX].blockCount, 1); // never piles up

    ASSERT_EQ(configure(MOLEX, 9, {0x51}), 32);
    FakeClockAdvance(50000000ull);
    SimRound(GetMonotonicMillis()); // the board reads ready
    const uint8_t wrong[4] = {0xD0, 0xAA, 0x01, 0xBC};
    SimPokeMxBytes(MOLEX, MOLEX_CARD_ID, wrong, 4);
    out = traced([&] { EXPECT_EQ(poll(MOLEX, 9, {0x51}), 33); });
    EXPECT_NE(out.find("Identification failed for board in slot 1. Expected: 208 170 1 187"),
              std::string::npos);
    EXPECT_NE(out.find("Board in slot 1 - Identification received : 208 170 1 188"),
              std::string::npos);
    EXPECT_EQ(ProfibusBoardCache[MOLEX].molex_state, (uint32_t)MolexState::StartingFW);

    SimPokeMxBytes(MOLEX, MOLEX_CARD_ID, MOLEX_CARD_ID_BYTES, 4);
    for (int i = 0; i < 4 && ProfibusBoardCache[MOLEX].molex_state != MolexState::StartingComm;
         i++) {
        FakeClockAdvance(50000000ull);
        poll(MOLEX, 9, {0x51});
    }
    ASSERT_EQ(ProfibusBoardCache[MOLEX].molex_state, (uint32_t)MolexState::StartingComm);
    uint8_t zero = 0;
    FakeClockAdvance(50000000ull);
    SimRound(GetMonotonicMillis()); // the board has started; its status byte then drops
    SimPokeMxBytes(MOLEX, MOLEX_STATUS, &zero, 1);
    out = traced([&] { EXPECT_EQ(poll(MOLEX, 9, {0x51}), 33); });
    EXPECT_NE(out.find("Board in slot 1 not booted yet(value=0), ok returns 0"), std::string::npos);
    EXPECT_EQ(writeInputs(MOLEX, {1, 2}), 33); // not configured while starting
}

// Only slots 0 to 2 take a Molex board; a refused detection leaves the
// modifier at A24, so the monitoring cards still read.
TEST_F(ProfibusBoardTest, MolexOutsideSlotsZeroToTwoIsRefused)
{
    insert(8, E_CARD_TYPE_RVT);
    struct Case {
        int slot;
        const char *line;
    } cases[] = {{3, "Error: more then 1 board is not supported!"},
                 {4, "Error: more then 1 board is not supported!"},
                 {5, "Error: more then 2 boards are not supported!"},
                 {6, "Error: more then 2 boards are not supported!"}};
    for (const Case &c : cases) {
        insert(c.slot, SIM_TYPE_MOLEX);
        std::string out = traced([&] { EXPECT_EQ(configure(c.slot, 9, {0x51}), 33); });
        EXPECT_NE(out.find(c.line), std::string::npos) << c.slot << out;
        EXPECT_EQ(VmeAddressModifier, VME_AM_A24);
        uint16_t type = 0;
        EXPECT_EQ(Read_VME16(8, 0, 1, &type), 1);
        EXPECT_EQ(type, E_CARD_TYPE_RVT);
        SimRemove(c.slot);
    }
    insert(2, SIM_TYPE_MOLEX);
    EXPECT_EQ(configure(2, 9, {0x51}), 32);
    EXPECT_EQ(SimPeekShort(0x803), 0xE8);
}

// A Kandrel board answers every start poll at once, without a bus access;
// a station without output blocks reads an empty output image.
TEST_F(ProfibusBoardTest, KandrelStartPollAndEmptyOutputs)
{
    insert(KANDREL, SIM_TYPE_KANDREL);
    ASSERT_EQ(configure(KANDREL, 5, {0x51}), 32);
    int reads = 0;
    static int *counter;
    counter = &reads;
    VmePortTrace([](uint16_t, uint8_t, bool write) {
        if (!write)
            (*counter)++;
    });
    EXPECT_EQ(poll(KANDREL, 5, {}), 32);
    VmePortTrace(&RunCard);
    EXPECT_EQ(reads, 0);
    ASSERT_EQ(send(E_RACK_REQ_PROFIBUS_OUTPUTS, KANDREL), 34);
    EXPECT_EQ(reply->h.length, 0u);
}

} // namespace
