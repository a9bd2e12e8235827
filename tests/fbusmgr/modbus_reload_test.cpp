// Six Modbus TCP masters poll and write while the configuration is loaded
// again and again through configModbus in this process: every answer is a
// good one of either configuration or the busy exception, connections cut
// by a load are made again, and the sanitizer builds see no use of a freed
// register map and no data race.
#include "fbusmgr/config/register_map.h"
#include "fbusmgr/fbusmgr.h"
#include "fbusmgr/modbus_tcp.h"
#include "tests/fbusmgr/modbus_client.h"
#include "tests/support/proc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstdlib>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace
{

// Registers 0..124 hold base + address; 200 is writable.
std::string configuration(uint16_t port, int base)
{
    std::string text = "[RTU1]\nENABLE = NO\n[TCP]\nENABLE = YES\nPORT = " + std::to_string(port) +
                       "\n[GLOBAL]\n[MAPPING]\n";
    for (int a = 0; a < 125; a++)
        text += std::to_string(a) + ":3:U = " + std::to_string(base + a) + "\n";
    return text + "200:6:U = 0\n";
}

struct MasterTally {
    std::atomic<int> good{0}, busy{0}, reconnects{0}, wrong{0};
};

// Polls until told to stop: a read of the 125 registers, or a write, in turn.
void master(uint16_t port, int id, const std::atomic<bool> *stop, MasterTally *tally)
{
    std::unique_ptr<RawModbusClient> c;
    for (uint16_t t = 0; !stop->load(); t++) {
        if (!c || !c->connected()) {
            c = std::make_unique<RawModbusClient>(port);
            tally->reconnects++;
            if (!c->connected()) {
                std::this_thread::sleep_for(std::chrono::milliseconds(2));
                continue;
            }
        }
        bool write = t % 4 == 3;
        std::vector<uint8_t> pdu = write ? std::vector<uint8_t>{1, 6, 0, 200, 0, uint8_t(id)}
                                         : std::vector<uint8_t>{1, 3, 0, 0, 0, 125};
        if (!c->sendBytes(RawModbusClient::frame(t, pdu))) {
            c.reset();
            continue;
        }
        std::vector<uint8_t> r = c->receiveFrame(5000);
        if (r.size() < 9) { // cut by a load
            c.reset();
            continue;
        }
        bool sameTransaction = r[0] == uint8_t(t >> 8) && r[1] == uint8_t(t);
        if (sameTransaction && r.size() == 9 && r[7] == (pdu[1] | 0x80) && r[8] == 6)
            tally->busy++;
        else if (sameTransaction && write && r.size() == 12)
            tally->good++;
        else if (sameTransaction && r.size() == 6 + 3 + 250 &&
                 ((r[9] << 8 | r[10]) == 1000 || (r[9] << 8 | r[10]) == 2000) &&
                 (r[257] << 8 | r[258]) - (r[9] << 8 | r[10]) == 124)
            tally->good++;
        else
            tally->wrong++;
    }
}

// The listener binds in its own thread, after configModbus has returned.
void waitListening(uint16_t port)
{
    for (int i = 0; i < 400 && tcpListeningPort() != port; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
}

// The synchronisation objects once per test program, the rack data available.
void setUpServer()
{
    static bool created = false;
    if (!created) {
        ASSERT_EQ(createSyncObjects(), 0);
    }
    created = true;
    pthread_mutex_lock(&dataAvailabilityMutex);
    dataAvailable = 1;
    pthread_mutex_unlock(&dataAvailabilityMutex);
}

TEST(ModbusReloadTest, SixMastersPollWhileTheConfigurationIsReloadedTenTimes)
{
    TempRoot root;
    setenv("KRUV_ROOT", root.path().c_str(), 1);
    setUpServer();
    uint16_t port = FreeLoopbackPort();
    root.writeFile("/kruv/a.cfg", configuration(port, 1000));
    root.writeFile("/kruv/b.cfg", configuration(port, 2000));
    ASSERT_EQ(configModbus(root.file("/kruv/a.cfg").c_str()), 1);

    std::atomic<bool> stop{false};
    std::vector<MasterTally> tallies(6);
    std::vector<std::thread> masters;
    for (int i = 0; i < 6; i++)
        masters.emplace_back(master, port, i, &stop, &tallies[i]);
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    for (int load = 0; load < 10; load++) {
        const char *name = load % 2 ? "/kruv/a.cfg" : "/kruv/b.cfg";
        EXPECT_EQ(configModbus(root.file(name).c_str()), 1) << load;
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
    }
    std::vector<int> before(6);
    for (int i = 0; i < 6; i++)
        before[i] = tallies[i].good.load();
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    stop = true;
    for (auto &m : masters)
        m.join();
    for (int i = 0; i < 6; i++) {
        EXPECT_EQ(tallies[i].wrong.load(), 0) << "master " << i;
        EXPECT_GT(tallies[i].good.load(), before[i]) << "master " << i << " served after the loads";
        EXPECT_GT(tallies[i].reconnects.load(), 1) << "master " << i << " was cut by the loads";
    }
    stopTcpThread();
    EXPECT_EQ(tcpConnectionCount(), 0);
    freeConfiguration();
    unsetenv("KRUV_ROOT");
}

// A load whose file cannot be opened stops nothing: the connection stays
// and is answered busy until a configuration is loaded again.
TEST(ModbusReloadTest, AMissingFileKeepsTheConnectionsAnsweringBusy)
{
    TempRoot root;
    setenv("KRUV_ROOT", root.path().c_str(), 1);
    setUpServer();
    uint16_t port = FreeLoopbackPort();
    root.writeFile("/kruv/a.cfg", configuration(port, 1000));
    ASSERT_EQ(configModbus(root.file("/kruv/a.cfg").c_str()), 1);
    waitListening(port);
    RawModbusClient c(port);
    ASSERT_TRUE(c.connected());
    const std::vector<uint8_t> read = {1, 3, 0, 5, 0, 1};
    ASSERT_TRUE(c.sendBytes(RawModbusClient::frame(1, read)));
    EXPECT_EQ(c.receiveFrame(), (std::vector<uint8_t>{0, 1, 0, 0, 0, 5, 1, 3, 2, 0x03, 0xED}));
    EXPECT_EQ(configModbus(root.file("/kruv/none.cfg").c_str()), 0);
    ASSERT_TRUE(c.sendBytes(RawModbusClient::frame(2, read)));
    EXPECT_EQ(c.receiveFrame(), (std::vector<uint8_t>{0, 2, 0, 0, 0, 3, 1, 0x83, 6}));
    EXPECT_EQ(configModbus(root.file("/kruv/a.cfg").c_str()), 1);
    EXPECT_TRUE(c.closedByPeer()); // a load stops the server with its connections
    waitListening(port);
    RawModbusClient again(port);
    ASSERT_TRUE(again.sendBytes(RawModbusClient::frame(3, read)));
    EXPECT_EQ(again.receiveFrame(), (std::vector<uint8_t>{0, 3, 0, 0, 0, 5, 1, 3, 2, 0x03, 0xED}));
    stopTcpThread();
    freeConfiguration();
    unsetenv("KRUV_ROOT");
}

} // namespace
