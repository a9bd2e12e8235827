// The beta-1 pieces in process: the name/value messages, and the data
// thread reading a scripted stream from a socket pair into the card's
// published record.
#include "common/beta1_protocol.h"
#include "common/trace.h"
#include "tests/support/loopback.h"
#include "tests/support/proc.h"
#include "zqrmgr/beta1_card.h"
#include "zqrmgr/controller.h"
#include "zqrmgr/zqrmgr.h"

#include <gtest/gtest.h>

#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

namespace
{

std::string hex(const uint8_t *b, size_t n)
{
    std::string s;
    char two[3];
    for (size_t i = 0; i < n; i++) {
        snprintf(two, sizeof two, "%02x", b[i]);
        s += two;
    }
    return s;
}

TEST(Beta1Message, NamesAndValues)
{
    const uint8_t zero = 0;
    const struct {
        const char *name;
        const void *value;
        long length;
        const char *bytes;
    } cases[] = {
        {"stop", nullptr, 0, "0400000073746f7000000000"},
        {"stop", "x", -1, "0400000073746f7000000000"},
        {"sendspectrum", &zero, 1, "0c00000073656e64737065637472756d0100000000"},
        {"loggercardname", "Card 01", 7,
         "0e0000006c6f67676572636172646e616d6507000000436172642030"
         "31"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        uint8_t buffer[BETA1_SMALL_MESSAGE_SIZE];
        size_t n = BuildBeta1Message(c.name, c.value, c.length, buffer, sizeof buffer);
        EXPECT_EQ(hex(buffer, n), c.bytes);
    }
    uint8_t small[10];
    EXPECT_EQ(BuildBeta1Message("sendwaveform", &zero, 1, small, sizeof small), 0u);
}

// The descriptor the next open takes after `taken` more are opened.
int freeDescriptorAfter(int taken)
{
    std::vector<int> held;
    for (int i = 0; i <= taken; i++)
        held.push_back(open("/dev/null", O_RDONLY | O_CLOEXEC));
    for (int fd : held)
        close(fd);
    return held.back();
}

// With no descriptor left for one of its sockets, the configuration says
// that the socket could not be created, in the line of that socket and not
// in the line of a connection that failed: the configuration channel's
// first (no descriptor at all), the NTP set-up's next (one, which the
// configuration channel takes).
TEST(Beta1Configuration, ASocketNotCreatedIsNotAFailedConnection)
{
    TempRoot root;
    setenv("KRUV_ROOT", root.path().c_str(), 1);
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = LoopbackAddress(0);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    ASSERT_EQ(listen(listener, 4), 0); // connections wait in its queue, their sends buffered
    ASSERT_EQ(getsockname(listener, reinterpret_cast<sockaddr *>(&a), &len), 0);
    const struct {
        const char *what;
        int spare; // descriptors left
        bool onStdout;
        const char *line, *connectLine;
    } cases[] = {
        {"configuration channel", 0, true,
         "ZQRConfigurationBeta1 ERROR can't create configuration socket: ",
         "ZQRConfigurationBeta1 ERROR can't connect configuration socket"},
        {"NTP set-up", 1, false, "ZQRConfigurationBeta1 ERROR can't create the ntp socket \n",
         "ZQRConfigurationBeta1 ERROR can't connect the ntp socket"},
    };
    TraceSetVerbose(1);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ZqrController controller{};
        strcpy(controller.entry.cardIpAddress, "127.0.0.1");
        controller.entry.cardConfigurationPort = ntohs(a.sin_port);
        controller.entry.sysConfigPort = ntohs(a.sin_port);
        rlimit old;
        ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &old), 0);
        testing::internal::CaptureStdout();
        testing::internal::CaptureStderr();
        rlimit limit = {static_cast<rlim_t>(freeDescriptorAfter(c.spare)), old.rlim_max};
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &limit), 0);
        int result = ConfigureCardBeta1(&controller);
        ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &old), 0);
        std::string out = testing::internal::GetCapturedStdout();
        std::string err = testing::internal::GetCapturedStderr();
        EXPECT_EQ(result, 0);
        EXPECT_NE((c.onStdout ? out : err).find(c.line), std::string::npos) << out << err;
        EXPECT_EQ((out + err).find(c.connectLine), std::string::npos) << out << err;
        ZQRCleanV1(&controller);
    }
    TraceSetVerbose(0);
    close(listener);
}

class Beta1Stream : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        setenv("KRUV_ROOT", root.path().c_str(), 1);
        ASSERT_EQ(InitZqrServerState(), nullptr);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
        link.configSocket = -1;
        link.dataSocket = fds[0];
        controller.link = &link;
        controller.index = 1;
        controller.entry.slotID = 14;
        strcpy(controller.entry.cardIpAddress, "10.0.0.8");
        memset(&zqrSlotRecords[1], 0, sizeof zqrSlotRecords[1]);
        link.dataThreadRunning = true;
        ASSERT_EQ(pthread_create(&thread, nullptr, dataHandlerThread, &controller), 0);
    }
    void TearDown() override
    {
        if (fds[1] >= 0)
            close(fds[1]);
        pthread_join(thread, nullptr);
        close(fds[0]);
    }
    void send(const std::string &bytes)
    {
        ASSERT_EQ(::send(fds[1], bytes.data(), bytes.size(), MSG_NOSIGNAL),
                  static_cast<ssize_t>(bytes.size()));
    }
    static std::string value(uint32_t reference, float v, uint32_t status)
    {
        Beta1ExtractedValue x = {reference, v, status};
        return std::string(1, '\x06') + std::string(reinterpret_cast<char *>(&x), sizeof x);
    }
    static std::string word(uint32_t w)
    {
        return std::string(reinterpret_cast<char *>(&w), 4);
    }
    ZqrExtractedValue published(unsigned entry)
    {
        pthread_rwlock_rdlock(&dataReadWriteMutex);
        ZqrExtractedValue v = zqrSlotRecords[1].values[entry];
        pthread_rwlock_unlock(&dataReadWriteMutex);
        return v;
    }

    TempRoot root;
    int fds[2] = {-1, -1};
    Beta1CardLink link{};
    ZqrController controller{};
    pthread_t thread;
};

// Values before the first BeginSend are stored and traced as skipped; a
// 20,000-byte block is skipped whole; dropped references (sub type 2, sub
// id 20, a tacho channel beyond the card's) leave their entries alone; an
// unknown type byte is passed over; FinishSend publishes; a closed stream
// clears the record and the thread's mark of running.
TEST_F(Beta1Stream, DatasetsArePublishedUntilTheStreamEnds)
{
    send(std::string(1, '\0') + value(0x10000001, 1.5f, 2));
    std::string block = std::string(1, '\x09') + word(5000) + std::string(20000, '\x06');
    send(std::string(1, '\x02') + std::string(8, '\0') + block + value(0x11030113, 4.0f, 0x10003) +
         value(0x11030213, 9.0f, 0) + value(0x11000014, 9.0f, 0) + value(0x10300001, 9.0f, 0) +
         std::string(1, '\xC8') + value(0x10000002, 2.5f, 1) + std::string(1, '\x03'));
    ASSERT_TRUE(WaitFor(5000, [&] { return published(166).valid == 1; }));
    EXPECT_EQ(published(166).value, 4.0f); // not the dropped sub type 2 of the same entry
    EXPECT_EQ(published(166).status, 3);
    EXPECT_EQ(published(1).value, 1.5f);
    EXPECT_EQ(published(2).value, 2.5f);
    EXPECT_EQ(published(84 + 20).valid, 0);
    pthread_rwlock_rdlock(&dataReadWriteMutex);
    uint32_t cardType = zqrSlotRecords[1].cardType, length = zqrSlotRecords[1].length;
    unsigned slot = zqrSlotRecords[1].slotID;
    pthread_rwlock_unlock(&dataReadWriteMutex);
    EXPECT_EQ(cardType, static_cast<uint32_t>(E_CARD_TYPE_ZQR));
    EXPECT_EQ(length, static_cast<uint32_t>(ZQR_SLOT_RECORD_DATA_SIZE));
    EXPECT_EQ(slot, 14u);

    // The next dataset keeps the earlier values beside its own.
    send(std::string(1, '\x02') + std::string(8, '\0') + value(0x10030005, -3.0f, 0) + "\x03");
    ASSERT_TRUE(WaitFor(5000, [&] { return published(3 * 21 + 5).valid == 1; }));
    EXPECT_EQ(published(166).value, 4.0f);

    close(fds[1]);
    fds[1] = -1;
    ASSERT_TRUE(WaitFor(5000, [] { return GetState(1) == E_ZQR_STATE_DATA_ERROR; }));
    EXPECT_EQ(published(166).valid, 0);
    EXPECT_FALSE(link.dataThreadRunning);
}

} // namespace
