// The Modbus TCP server in the test process: MBAP framing, partial and
// batched requests, malformed headers, the not-ready answer, waiting for
// rack data, clients that misbehave, and stopping with connections open.
#include "fbusmgr/fbusmgr.h"
#include "fbusmgr/modbus_tcp.h"
#include "tests/fbusmgr/modbus_client.h"
#include "tests/fbusmgr/modbus_fixture.h"

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

namespace
{

using Clock = std::chrono::steady_clock;

void setDataAvailable(uint32_t available)
{
    pthread_mutex_lock(&dataAvailabilityMutex);
    dataAvailable = available;
    pthread_cond_broadcast(&dataAvailabilityCondition);
    pthread_mutex_unlock(&dataAvailabilityMutex);
}

class ModbusTcpTest : public ModbusMapFixture
{
  protected:
    static void SetUpTestSuite() { ASSERT_EQ(createSyncObjects(), 0); }

    void SetUp() override
    {
        ModbusMapFixture::SetUp();
        std::string map = "10:3:U = 100\n11:3:U = 101\n20:6:U = 5\n";
        for (int a = 100; a < 225; a++)
            map += std::to_string(a) + ":3:U = " + std::to_string(a) + "\n";
        load(map);
        setModbusServerState(E_SERVER_STATE_SERVING);
        setDataAvailable(1);
        ASSERT_EQ(startTcpThread(0), 0);
        for (int i = 0; i < 200 && tcpListeningPort() == 0; i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        port_ = tcpListeningPort();
        ASSERT_NE(port_, 0);
    }
    void TearDown() override
    {
        stopTcpThread();
        tcpCreateHandlerThread = pthread_create;
        ModbusMapFixture::TearDown();
    }

    std::unique_ptr<RawModbusClient> client()
    {
        auto c = std::make_unique<RawModbusClient>(port_);
        EXPECT_TRUE(c->connected());
        return c;
    }

    static Bytes readFrame(uint16_t transaction, uint16_t start, uint16_t quantity, uint8_t unit = 1)
    {
        Bytes pdu = readRequest(3, start, quantity);
        pdu[0] = unit;
        return RawModbusClient::frame(transaction, pdu);
    }

    // The response to reading register 10 with transaction `t`.
    static Bytes register10(uint16_t t) { return {uint8_t(t >> 8), uint8_t(t), 0, 0, 0, 5, 1, 3, 2, 0, 100}; }

    uint16_t port_ = 0;
};

TEST_F(ModbusTcpTest, TransactionAndUnitAreEchoed)
{
    auto c = client();
    ASSERT_TRUE(c->sendBytes(readFrame(0x1234, 10, 2, 0x11)));
    EXPECT_EQ(c->receiveFrame(), (Bytes{0x12, 0x34, 0, 0, 0, 7, 0x11, 3, 4, 0, 100, 0, 101}));
    // An exception is a 9-byte frame with length 3.
    ASSERT_TRUE(c->sendBytes(readFrame(0xBEEF, 12, 1, 0x22)));
    EXPECT_EQ(c->receiveFrame(), (Bytes{0xBE, 0xEF, 0, 0, 0, 3, 0x22, 0x83, 3}));
    // A write is echoed and read back on the same connection.
    ASSERT_TRUE(c->sendBytes(RawModbusClient::frame(7, writeOne(20, 0x0102))));
    EXPECT_EQ(c->receiveFrame(), (Bytes{0, 7, 0, 0, 0, 6, 1, 6, 0, 20, 1, 2}));
    ASSERT_TRUE(c->sendBytes(readFrame(8, 20, 1)));
    EXPECT_EQ(c->receiveFrame(), (Bytes{0, 8, 0, 0, 0, 5, 1, 3, 2, 1, 2}));
}

TEST_F(ModbusTcpTest, BatchedAndSplitRequestsAreFramed)
{
    auto c = client();
    Bytes two = readFrame(1, 10, 1);
    Bytes second = readFrame(2, 10, 1);
    two.insert(two.end(), second.begin(), second.end());
    ASSERT_TRUE(c->sendBytes(two));
    EXPECT_EQ(c->receiveFrame(), register10(1));
    EXPECT_EQ(c->receiveFrame(), register10(2));

    // One request in three pieces: inside the header, then inside the body.
    Bytes f = readFrame(3, 10, 1);
    ASSERT_TRUE(c->sendBytes(Bytes(f.begin(), f.begin() + 3)));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    ASSERT_TRUE(c->sendBytes(Bytes(f.begin() + 3, f.begin() + 8)));
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    EXPECT_TRUE(c->silent(20));
    ASSERT_TRUE(c->sendBytes(Bytes(f.begin() + 8, f.end())));
    EXPECT_EQ(c->receiveFrame(), register10(3));

    // A request and a half: the half waits for the rest.
    Bytes more = readFrame(4, 10, 1);
    Bytes next = readFrame(5, 10, 1);
    more.insert(more.end(), next.begin(), next.begin() + 4);
    ASSERT_TRUE(c->sendBytes(more));
    EXPECT_EQ(c->receiveFrame(), register10(4));
    ASSERT_TRUE(c->sendBytes(Bytes(next.begin() + 4, next.end())));
    EXPECT_EQ(c->receiveFrame(), register10(5));
}

TEST_F(ModbusTcpTest, ABadHeaderClosesOnlyItsConnection)
{
    auto good = client();
    const Bytes bad[] = {
        {0, 1, 0, 1, 0, 6, 1, 3, 0, 10, 0, 1}, // protocol identifier 1
        {0, 1, 1, 0, 0, 6, 1, 3, 0, 10, 0, 1}, // protocol identifier 0x0100
        {0, 1, 0, 0, 1, 6, 1, 3, 0, 10, 0, 1}, // length high byte
        {0, 1, 0, 0, 0, 0},                    // length 0
    };
    for (const Bytes &b : bad) {
        auto c = client();
        ASSERT_TRUE(c->sendBytes(b));
        EXPECT_TRUE(c->closedByPeer()) << int(b[2]) << int(b[3]) << int(b[4]) << int(b[5]);
        ASSERT_TRUE(good->sendBytes(readFrame(9, 10, 1)));
        EXPECT_EQ(good->receiveFrame(), register10(9));
    }
    // A header of length 1 carries only the unit identifier.
    auto c = client();
    ASSERT_TRUE(c->sendBytes({0, 2, 0, 0, 0, 1, 5}));
    EXPECT_EQ(c->receiveFrame(), (Bytes{0, 2, 0, 0, 0, 3, 5, 0x80, 3}));
}

TEST_F(ModbusTcpTest, NotServingAnswersBusy)
{
    auto c = client();
    setModbusServerState(E_SERVER_STATE_CONFIGURING);
    ASSERT_TRUE(c->sendBytes(readFrame(0x0102, 10, 1, 9)));
    EXPECT_EQ(c->receiveFrame(), (Bytes{1, 2, 0, 0, 0, 3, 9, 0x83, 6}));
    setModbusServerState(E_SERVER_STATE_CONFIG_FAILED);
    ASSERT_TRUE(c->sendBytes(RawModbusClient::frame(3, writeOne(20, 1))));
    EXPECT_EQ(c->receiveFrame(), (Bytes{0, 3, 0, 0, 0, 3, 1, 0x86, 6}));
    setModbusServerState(E_SERVER_STATE_SERVING);
    ASSERT_TRUE(c->sendBytes(readFrame(4, 10, 1)));
    EXPECT_EQ(c->receiveFrame(), register10(4));
}

TEST_F(ModbusTcpTest, RequestsWaitForTheRackData)
{
    auto c = client();
    setDataAvailable(0);
    ASSERT_TRUE(c->sendBytes(readFrame(1, 10, 1)));
    EXPECT_TRUE(c->silent(200));
    setDataAvailable(1);
    EXPECT_EQ(c->receiveFrame(), register10(1));
    // A stop does not wait for the data either.
    setDataAvailable(0);
    ASSERT_TRUE(c->sendBytes(readFrame(2, 10, 1)));
    EXPECT_TRUE(c->silent(100));
    stopTcpThread();
    EXPECT_TRUE(c->closedByPeer());
    EXPECT_EQ(tcpConnectionCount(), 0);
    setDataAvailable(1);
}

TEST_F(ModbusTcpTest, MisbehavingClientsDoNotHoldUpTheOthers)
{
    auto fast = client();
    auto trickle = client();
    auto hog = client();
    // The hog sends request after request and reads nothing, until its
    // handler is stuck writing.
    Bytes burst;
    for (int i = 0; i < 200; i++) {
        Bytes f = readFrame(uint16_t(i), 100, 125);
        burst.insert(burst.end(), f.begin(), f.end());
    }
    std::atomic<bool> hogDone{false};
    std::thread hogger([&] {
        while (hog->sendBytes(burst)) // ends when the server stops
            ;
        hogDone = true;
    });
    Bytes slow = readFrame(77, 10, 1);
    for (size_t i = 0; i < slow.size(); i++) {
        ASSERT_TRUE(trickle->sendBytes({slow[i]}));
        auto t0 = Clock::now();
        ASSERT_TRUE(fast->sendBytes(readFrame(uint16_t(i), 10, 1)));
        EXPECT_EQ(fast->receiveFrame(), register10(uint16_t(i)));
        EXPECT_LT(Clock::now() - t0, std::chrono::seconds(2));
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_EQ(trickle->receiveFrame(), register10(77));
    EXPECT_FALSE(hogDone.load()); // its handler is stuck writing, so the hog is stuck too
    // Stopping ends every handler, the one blocked in its write included.
    stopTcpThread();
    EXPECT_EQ(tcpConnectionCount(), 0);
    shutdown(hog->fd(), SHUT_RDWR);
    hogger.join();
    EXPECT_TRUE(fast->closedByPeer());
}

TEST_F(ModbusTcpTest, SixConnectionsAreAllServedAndStopped)
{
    std::vector<std::unique_ptr<RawModbusClient>> clients;
    for (int i = 0; i < 6; i++)
        clients.push_back(client());
    for (int round = 0; round < 3; round++)
        for (int i = 0; i < 6; i++) {
            ASSERT_TRUE(clients[i]->sendBytes(readFrame(uint16_t(i), 10, 1)));
            EXPECT_EQ(clients[i]->receiveFrame(), register10(uint16_t(i)));
        }
    EXPECT_EQ(tcpConnectionCount(), 6);
    stopTcpThread();
    EXPECT_EQ(tcpConnectionCount(), 0);
    for (auto &c : clients)
        EXPECT_TRUE(c->closedByPeer());
    // A new server takes new connections.
    ASSERT_EQ(startTcpThread(0), 0);
    for (int i = 0; i < 200 && tcpListeningPort() == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    RawModbusClient again(tcpListeningPort());
    ASSERT_TRUE(again.sendBytes(readFrame(1, 10, 1)));
    EXPECT_EQ(again.receiveFrame(), register10(1));
}

TEST_F(ModbusTcpTest, ABusyPortEndsOnlyTheListener)
{
    uint16_t taken = port_;
    stopTcpThread();
    // A listening socket of the test holds the port.
    int s = socket(AF_INET, SOCK_STREAM, 0), one = 1;
    setsockopt(s, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(taken);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    ASSERT_EQ(bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    listen(s, 1);
    ASSERT_EQ(startTcpThread(taken), 0);
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    EXPECT_EQ(tcpListeningPort(), 0);
    stopTcpThread(); // returns although the listener already ended
    close(s);
}

// Handler creation that fails for the second connection only.
std::atomic<int> handlersCreated{0};
int failSecondHandler(pthread_t *thread, const pthread_attr_t *attr, void *(*entry)(void *),
                      void *arg)
{
    if (++handlersCreated == 2)
        return EAGAIN;
    return pthread_create(thread, attr, entry, arg);
}

// A connection whose handler cannot be created is closed; the server goes
// on answering the connections it has and takes new ones.
TEST_F(ModbusTcpTest, AHandlerThatCannotBeCreatedClosesOnlyItsConnection)
{
    stopTcpThread();
    handlersCreated = 0;
    tcpCreateHandlerThread = failSecondHandler;
    ASSERT_EQ(startTcpThread(port_), 0);
    for (int i = 0; i < 200 && tcpListeningPort() == 0; i++)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    auto first = client();
    ASSERT_TRUE(first->sendBytes(readFrame(1, 10, 1)));
    EXPECT_EQ(first->receiveFrame(), register10(1));
    auto refused = client();
    EXPECT_TRUE(refused->closedByPeer());
    auto third = client();
    for (uint16_t t = 2; t < 5; t++) {
        ASSERT_TRUE(first->sendBytes(readFrame(t, 10, 1)));
        EXPECT_EQ(first->receiveFrame(), register10(t));
        ASSERT_TRUE(third->sendBytes(readFrame(t, 10, 1)));
        EXPECT_EQ(third->receiveFrame(), register10(t));
    }
    EXPECT_EQ(tcpConnectionCount(), 2);
    EXPECT_EQ(handlersCreated.load(), 3);
}

} // namespace
