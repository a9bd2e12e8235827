// The card connection utilities and the configuration log: connecting
// with a bounded wait, exact receives, gathered sends that the peer takes
// in parts, whole-file reading and writing.
#include "tests/support/loopback.h"
#include "tests/support/proc.h"
#include "zqrmgr/card_link.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <pthread.h>
#include <string>
#include <sys/socket.h>
#include <sys/uio.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

// Each test builds its own root, and SetUp points KRUV_ROOT at it before the body runs, so the
// files and the configuration log that the tested calls write can be read back through root. The
// socket tests own both ends of their connections, and check the result (1 for success, 0 for
// failure) together with the text left in the log or on standard output.
class CardLink : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        setenv("KRUV_ROOT", root.path().c_str(), 1);
    }
    std::string configLog()
    {
        return root.readFile(ZQR_CONFIG_LOG_PATH);
    }
    TempRoot root;
};

TEST_F(CardLink, ConnectsWithinItsWaitAndIsBlockingAfter)
{
    int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in a = LoopbackAddress(0);
    socklen_t len = sizeof a;
    ASSERT_EQ(bind(listener, (sockaddr *)&a, sizeof a), 0);
    ASSERT_EQ(listen(listener, 1), 0);
    // Binding to port 0 let the kernel choose a free port; this writes the chosen number back into
    // a, which both connection attempts use.
    ASSERT_EQ(getsockname(listener, (sockaddr *)&a, &len), 0);

    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Nothing calls accept: the kernel completes the handshake into the listen backlog, so no
    // second thread is needed.
    EXPECT_EQ(ConnectWithTimeout(s, &a), 1);
    EXPECT_EQ(fcntl(s, F_GETFL) & O_NONBLOCK, 0);
    EXPECT_NE(configLog().find("configurationThread configuration socket connected on Zqr16 card"),
              std::string::npos);
    close(s);

    // The port closed: refused, at once or after the wait.
    close(listener);
    s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    testing::internal::CaptureStdout();
    EXPECT_EQ(ConnectWithTimeout(s, &a), 0);
    std::string out = testing::internal::GetCapturedStdout();
    EXPECT_NE(out.find("Connection refused"), std::string::npos) << out;
    close(s);
}

TEST_F(CardLink, ExactReceivesAndGatheredSendsInParts)
{
    int pair[2];
    ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
    int small = 4096;
    // The pieces below total 70001 + 3 + 90000 = 160004 bytes, so a small send buffer forces the
    // sender to block.
    setsockopt(pair[0], SOL_SOCKET, SO_SNDBUF, &small, sizeof small);
    char none;
    EXPECT_EQ(ReadOnSocket(pair[1], 0, &none), 1); // nothing to receive

    // Three pieces, far more than the socket holds at once. The reader
    // starts late and signals keep interrupting the sender, so that its
    // writes end part way; the reader still gets every byte once, in order.
    std::vector<std::vector<uint8_t>> pieces = {
        std::vector<uint8_t>(70001), std::vector<uint8_t>(3), std::vector<uint8_t>(90000)};
    std::vector<uint8_t> expected;
    for (size_t p = 0; p < pieces.size(); p++) {
        // Bytes step by 7 modulo 256 and start at the piece number (0, 7, 14 in the first, 1, 8,
        // 15 in the second), so a shifted or swapped stretch shows in the comparison.
        for (size_t i = 0; i < pieces[p].size(); i++)
            pieces[p][i] = static_cast<uint8_t>(i * 7 + p);
        expected.insert(expected.end(), pieces[p].begin(), pieces[p].end());
    }
    std::vector<uint8_t> received(expected.size());
    int readResult = -1;
    std::thread reader([&] {
        usleep(200000);
        readResult = ReadOnSocket(pair[1], static_cast<int>(received.size()), received.data());
    });
    struct sigaction interrupt = {}, old;
    // The handler does nothing but must exist, since the default action of SIGUSR1 ends the
    // process.
    interrupt.sa_handler = [](int) {};
    sigaction(SIGUSR1, &interrupt, &old); // no SA_RESTART: a blocked write returns
    std::atomic<bool> sending{true};
    // Taken here because pthread_self inside the lambda would name the interrupting thread.
    pthread_t sender = pthread_self();
    std::thread interrupter([&] {
        while (sending) {
            pthread_kill(sender, SIGUSR1);
            usleep(2000);
        }
    });
    iovec iov[3];
    for (int i = 0; i < 3; i++)
        iov[i] = {pieces[i].data(), pieces[i].size()};
    EXPECT_EQ(SendVOnSocket(pair[0], iov, 3), 1);
    // The interrupter must be joined before the old action is restored, or a late SIGUSR1 could
    // end the test process.
    sending = false;
    interrupter.join();
    reader.join();
    sigaction(SIGUSR1, &old, nullptr);
    EXPECT_EQ(readResult, 1);
    EXPECT_TRUE(received == expected);
    EXPECT_NE(configLog().find("SendVOnSocket: try to recover partial send"), std::string::npos);

    // A peer that closes before all bytes came.
    uint8_t two[2] = {1, 2};
    EXPECT_EQ(SendOnSocket(pair[0], two, 2), 1);
    // The two bytes already sent stay readable after the close; the four-byte read then meets the
    // end of the stream.
    close(pair[0]);
    uint8_t buf[4];
    EXPECT_EQ(ReadOnSocket(pair[1], 4, buf), 0);
    EXPECT_NE(configLog().find("ReadOnSocket returned 0 bytes...\n"), std::string::npos);
    close(pair[1]);
}

TEST_F(CardLink, WholeFilesAndTheConfigurationLog)
{
    char *text;
    size_t size;
    root.writeFile("/kruv/empty.xml", "");
    EXPECT_EQ(readFromFile("/kruv/empty.xml", &text, &size), 1);
    ASSERT_NE(text, nullptr);
    // The size counts the added zero byte: 1 for an empty file, 4 for the three bytes saved below.
    EXPECT_EQ(size, 1u);
    EXPECT_EQ(text[0], '\0');
    free(text);

    // The zero in the middle shows that the given length decides what is written, not the end of a
    // C string.
    EXPECT_EQ(saveToFile("/tmp/saved.xml", "a\0b", 3), 1);
    EXPECT_EQ(root.readFile("/tmp/saved.xml"), std::string("a\0b", 3));
    EXPECT_EQ(readFromFile("/tmp/saved.xml", &text, &size), 1);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(memcmp(text, "a\0b\0", 4), 0);
    free(text);

    // text still holds the freed pointer here, so the null check proves that a failed read resets
    // both outputs.
    EXPECT_EQ(readFromFile("/kruv/none.xml", &text, &size), 0);
    EXPECT_EQ(text, nullptr);
    EXPECT_EQ(size, 0u);
    EXPECT_EQ(saveToFile("/nodir/x.xml", "x", 1), 0);

    ConfigLog("line %d\n", 1);
    ConfigLog("line %s\n", "two");
    EXPECT_EQ(configLog(), "line 1\nline two\n");
    ClearConfigLog();
    EXPECT_EQ(configLog(), "");
}

} // namespace
