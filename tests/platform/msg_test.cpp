// Message passing and the name service over real sockets: servers run in a
// thread of the test or in a forked child, each test in a root of its own.
#include "platform/msg.h"
#include "tests/support/proc.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <set>
#include <sstream>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

constexpr size_t kLargestReply = 89412;
constexpr int kStopCode = 99;

class MsgTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        setenv("KRUV_ROOT", root.path().c_str(), 1);
    }
    TempRoot root;
};

uint16_t msgType(const char *buf)
{
    uint16_t t;
    memcpy(&t, buf, sizeof t);
    return t;
}

// A server in a thread of the test, as rackmgr runs one: connect messages
// answered, disconnect pulses detached (and checked against the connection
// ids seen in connect messages), other messages given to onMessage.
class Server
{
  public:
    std::function<void(int rcvid, char *buf, const _msg_info &info)> onMessage;
    std::atomic<int> disconnects{0};
    std::atomic<bool> strayDisconnect{false};
    std::atomic<int> strays{0}; // disconnects of connections that never sent a connect message

    bool start(const char *name, size_t bufBytes = 12580, name_attach_t *attached = nullptr)
    {
        att_ = attached ? attached : name_attach(nullptr, name, 0);
        if (!att_)
            return false;
        stopCoid_ = ConnectAttach(0, 0, att_->chid, 0, 0);
        bytes_ = bufBytes;
        buf_.assign(bufBytes + 1, 0); // a guard byte that MsgReceive must not touch
        thread_ = std::thread([this] { loop(); });
        return stopCoid_ >= 0;
    }

    ~Server()
    {
        if (thread_.joinable()) {
            MsgSendPulse(stopCoid_, 10, kStopCode, 0);
            thread_.join();
        }
        if (stopCoid_ >= 0)
            ConnectDetach(stopCoid_);
        if (att_)
            name_detach(att_, 0);
    }

    // Connections whose connect message came and whose disconnect did not.
    size_t openCount()
    {
        std::lock_guard<std::mutex> hold(lock_);
        return open_.size();
    }

  private:
    void loop()
    {
        for (;;) {
            _msg_info info;
            int rcvid = MsgReceive(att_->chid, buf_.data(), bytes_, &info);
            if (rcvid < 0)
                continue;
            if (rcvid == 0) {
                _pulse p;
                memcpy(&p, buf_.data(), sizeof p);
                if (p.code == kStopCode)
                    return;
                if (p.code == _PULSE_CODE_DISCONNECT) {
                    {
                        std::lock_guard<std::mutex> hold(lock_);
                        if (open_.erase(p.scoid) != 1) {
                            strayDisconnect = true;
                            ++strays;
                        }
                    }
                    EXPECT_EQ(0, ConnectDetach(p.scoid));
                    ++disconnects;
                }
                continue;
            }
            if (msgType(buf_.data()) == _IO_CONNECT) {
                {
                    std::lock_guard<std::mutex> hold(lock_);
                    open_.insert(info.scoid);
                }
                MsgReply(rcvid, 0, nullptr, 0);
            } else if (onMessage) {
                onMessage(rcvid, buf_.data(), info);
            }
        }
    }

    name_attach_t *att_ = nullptr;
    int stopCoid_ = -1;
    size_t bytes_ = 0;
    std::vector<char> buf_;
    std::thread thread_;
    std::mutex lock_;
    std::set<int> open_;
};

std::vector<char> pattern(size_t n, int seed)
{
    std::vector<char> v(n);
    for (size_t i = 0; i < n; ++i)
        v[i] = char((i * 7 + seed) & 0xff);
    return v;
}

// The largest reply passes whole; a smaller reply buffer gets the reply cut
// to its size and nothing written past it; the server sees the size of the
// sender's reply buffer and the status reaches MsgSend.
TEST_F(MsgTest, ReplyIsWholeOrCutToTheReplyBuffer)
{
    const std::vector<char> reply = pattern(kLargestReply, 3);
    std::atomic<int> seenReplyBuffer{-1};
    Server server;
    server.onMessage = [&](int rcvid, char *, const _msg_info &info) {
        seenReplyBuffer = info.dstmsglen;
        MsgReply(rcvid, 7, reply.data(), reply.size());
    };
    ASSERT_TRUE(server.start("rackmgr"));

    int coid = name_open("rackmgr", 0);
    ASSERT_GE(coid, 0) << strerror(errno);
    char request[28] = {1};
    std::vector<char> got(kLargestReply + 16, 'x');
    EXPECT_EQ(7, MsgSend(coid, request, sizeof request, got.data(), kLargestReply));
    EXPECT_EQ(int(kLargestReply), seenReplyBuffer.load());
    EXPECT_TRUE(std::equal(reply.begin(), reply.end(), got.begin()));
    EXPECT_EQ('x', got[kLargestReply]);

    std::fill(got.begin(), got.end(), 'x');
    EXPECT_EQ(7, MsgSend(coid, request, sizeof request, got.data(), 100));
    EXPECT_EQ(100, seenReplyBuffer.load());
    EXPECT_TRUE(std::equal(reply.begin(), reply.begin() + 100, got.begin()));
    EXPECT_EQ('x', got[100]);
    EXPECT_EQ(0, name_close(coid));
}

// Threads sharing one connection each get the reply to their own message.
TEST_F(MsgTest, ThreadsSharingAConnectionGetTheirOwnReplies)
{
    Server server;
    server.onMessage = [](int rcvid, char *buf, const _msg_info &info) {
        MsgReply(rcvid, 0, buf, size_t(info.msglen));
    };
    ASSERT_TRUE(server.start("rackmgr"));
    int coid = name_open("rackmgr", 0);
    ASSERT_GE(coid, 0);
    std::atomic<int> wrong{0};
    auto sender = [&](uint32_t tag) {
        for (uint32_t i = 0; i < 300; ++i) {
            uint32_t out[2] = {tag, i}, in[2] = {};
            if (MsgSend(coid, out, sizeof out, in, sizeof in) != 0 || in[0] != tag || in[1] != i)
                ++wrong;
        }
    };
    std::thread a(sender, 0xa000), b(sender, 0xb000);
    a.join();
    b.join();
    EXPECT_EQ(0, wrong.load());
    name_close(coid);
}

// A message longer than the receive buffer fills the buffer, no more, and
// the receiver learns the bytes stored and the bytes sent.
TEST_F(MsgTest, LongMessageIsCutAndBothLengthsAreKnown)
{
    const size_t kBuf = 1000;
    std::atomic<int> msglen{-1}, srclen{-1};
    std::atomic<bool> guardIntact{false}, prefixIntact{false};
    const std::vector<char> msg = pattern(5000, 1);
    Server server;
    server.onMessage = [&](int rcvid, char *buf, const _msg_info &info) {
        msglen = info.msglen;
        srclen = info.srcmsglen;
        prefixIntact = memcmp(buf, msg.data(), kBuf) == 0;
        guardIntact = buf[kBuf] == 0;
        MsgReply(rcvid, 0, nullptr, 0);
    };
    ASSERT_TRUE(server.start("rackmgr", kBuf));
    int coid = name_open("rackmgr", 0);
    ASSERT_GE(coid, 0);
    EXPECT_EQ(0, MsgSend(coid, msg.data(), msg.size(), nullptr, 0));
    EXPECT_EQ(int(kBuf), msglen.load());
    EXPECT_EQ(5000, srclen.load());
    EXPECT_TRUE(prefixIntact.load());
    EXPECT_TRUE(guardIntact.load());
    name_close(coid);
}

// Every way a request can end without a reply fails MsgSend with an errno,
// and a receive id can be answered only once.
TEST_F(MsgTest, RequestWithoutReplyFailsWithErrno)
{
    struct Case {
        const char *what;
        std::function<void(int rcvid, const _msg_info &info)> serve;
        int err;
    };
    std::atomic<int> secondAnswer{0};
    const Case cases[] = {
        {"MsgError",
         [&](int rcvid, const _msg_info &) {
             MsgError(rcvid, ENOSYS);
             secondAnswer = MsgReply(rcvid, 0, "x", 1) == -1 && errno == ESRCH ? 1 : -1;
         },
         ENOSYS},
        {"connection detached", [](int, const _msg_info &info) { ConnectDetach(info.scoid); },
         ESRCH},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        Server server;
        server.onMessage = [&](int rcvid, char *, const _msg_info &info) { c.serve(rcvid, info); };
        ASSERT_TRUE(server.start("rackmgr"));
        int coid = name_open("rackmgr", 0);
        ASSERT_GE(coid, 0);
        char reply[64] = {};
        errno = 0;
        EXPECT_EQ(-1, MsgSend(coid, "\x01\x0f", 2, reply, sizeof reply));
        EXPECT_EQ(c.err, errno);
        name_close(coid);
    }
    EXPECT_EQ(1, secondAnswer.load());
    errno = 0;
    EXPECT_EQ(-1, MsgReply(12345, 0, nullptr, 0));
    EXPECT_EQ(ESRCH, errno);
    EXPECT_EQ(-1, MsgSend(9999, "x", 1, nullptr, 0));
    EXPECT_EQ(EBADF, errno);
    EXPECT_EQ(-1, name_open("nobody", 0));
    EXPECT_EQ(ENOENT, errno);
}

// A live name cannot be taken; a server killed in the middle of a request
// fails the request, leaves a stale name that nobody can open, and a new
// server takes that name over.
TEST_F(MsgTest, KilledServerFailsRequestAndItsNameIsReplaced)
{
    int ready[2], gotRequest[2];
    ASSERT_EQ(0, pipe(ready));
    ASSERT_EQ(0, pipe(gotRequest));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        name_attach_t *att = name_attach(nullptr, "rackmgr", 0);
        if (!att || write(ready[1], "r", 1) != 1)
            _exit(1);
        char buf[256];
        for (;;) {
            int rcvid = MsgReceive(att->chid, buf, sizeof buf, nullptr);
            if (rcvid > 0 && msgType(buf) == _IO_CONNECT)
                MsgReply(rcvid, 0, nullptr, 0);
            else if (rcvid > 0 && write(gotRequest[1], "m", 1) == 1)
                pause();
        }
    }
    char c;
    ASSERT_EQ(1, read(ready[0], &c, 1));
    errno = 0;
    EXPECT_EQ(nullptr, name_attach(nullptr, "rackmgr", 0));
    EXPECT_EQ(EEXIST, errno);

    int coid = name_open("rackmgr", 0);
    ASSERT_GE(coid, 0);
    std::thread killer([&] {
        char m;
        if (read(gotRequest[0], &m, 1) == 1)
            kill(child, SIGKILL);
    });
    std::vector<char> reply(kLargestReply, 'x');
    errno = 0;
    EXPECT_EQ(-1, MsgSend(coid, "\x31\x0f", 2, reply.data(), reply.size()));
    EXPECT_EQ(ESRCH, errno);
    EXPECT_EQ('x', reply[0]);
    killer.join();
    waitpid(child, nullptr, 0);
    name_close(coid);

    struct stat st;
    ASSERT_EQ(0, stat(root.file("/dev/name/local/rackmgr").c_str(), &st)); // left behind
    EXPECT_EQ(-1, name_open("rackmgr", 0));
    EXPECT_EQ(ENOENT, errno);

    Server server;
    server.onMessage = [](int rcvid, char *, const _msg_info &) { MsgReply(rcvid, 5, nullptr, 0); };
    ASSERT_TRUE(server.start("rackmgr")) << strerror(errno);
    coid = name_open("rackmgr", 0);
    ASSERT_GE(coid, 0);
    EXPECT_EQ(5, MsgSend(coid, "\x31\x0f", 2, nullptr, 0));
    name_close(coid);
    for (int fd : {ready[0], ready[1], gotRequest[0], gotRequest[1]})
        close(fd);
}

// Receives pulses without waiting until none is left; returns their codes.
std::vector<int> drainPulses(int chid)
{
    std::vector<int> codes;
    struct sigevent unblock;
    SIGEV_UNBLOCK_INIT(&unblock);
    for (;;) {
        TimerTimeout(CLOCK_REALTIME, _NTO_TIMEOUT_RECEIVE, &unblock, nullptr, nullptr);
        _pulse p;
        int rcvid = MsgReceive(chid, &p, sizeof p, nullptr);
        if (rcvid != 0)
            return codes;
        codes.push_back(p.code);
    }
}

// A pulse timer built as rackmgr builds it: while nobody receives, every
// expiry queues as a pulse of its own, with the timer's code.
TEST_F(MsgTest, QueuedTimerExpirationsArriveAsThatManyPulses)
{
    name_attach_t *att = name_attach(nullptr, "rackmgr", 0);
    ASSERT_NE(nullptr, att);
    int coid = ConnectAttach(0, 0, att->chid, 0, 0);
    ASSERT_GE(coid, 0);
    struct sigevent ev;
    SIGEV_PULSE_INIT(&ev, coid, getprio(0), 5, 0);
    timer_t timer;
    ASSERT_EQ(0, timer_create(CLOCK_REALTIME, &ev, &timer));
    const long kPeriodNs = 25000000;
    struct itimerspec its = {{0, kPeriodNs}, {0, kPeriodNs}};
    ASSERT_EQ(0, timer_settime(timer, 0, &its, nullptr));
    usleep(310000); // busy: 12 expiries
    timer_delete(timer);
    usleep(100000); // let notifications under way finish

    std::vector<int> codes = drainPulses(att->chid);
    EXPECT_GE(codes.size(), 10u);
    EXPECT_LE(codes.size(), 13u);
    for (int code : codes)
        EXPECT_EQ(5, code);

    _pulse p;
    ASSERT_EQ(0, MsgSendPulse(coid, 10, 7, 1234));
    ASSERT_EQ(0, MsgReceive(att->chid, &p, sizeof p, nullptr));
    EXPECT_EQ(7, p.code);
    EXPECT_EQ(1234, p.value.sival_int);
    ConnectDetach(coid);
    name_detach(att, 0);
}

// The zero time-out makes the next receive return at once when nothing
// waits, lets a waiting pulse through, and is used up by one receive.
TEST_F(MsgTest, ZeroTimeoutReturnsAtOnceAndOnlyOnce)
{
    name_attach_t *att = name_attach(nullptr, "rackmgr", 0);
    ASSERT_NE(nullptr, att);
    int coid = ConnectAttach(0, 0, att->chid, 0, 0);
    ASSERT_GE(coid, 0);
    // Should a receive block by mistake, this pulse ends it after 2 s.
    std::atomic<bool> done{false};
    std::thread rescue([&] {
        for (int i = 0; i < 200 && !done; ++i)
            usleep(10000);
        MsgSendPulse(coid, 10, 66, 0);
    });
    struct sigevent unblock;
    SIGEV_UNBLOCK_INIT(&unblock);
    _pulse p{};
    ASSERT_EQ(0, TimerTimeout(CLOCK_REALTIME, _NTO_TIMEOUT_RECEIVE, &unblock, nullptr, nullptr));
    errno = 0;
    EXPECT_EQ(-1, MsgReceive(att->chid, &p, sizeof p, nullptr));
    EXPECT_EQ(ETIMEDOUT, errno);

    MsgSendPulse(coid, 10, 1, 0);
    TimerTimeout(CLOCK_REALTIME, _NTO_TIMEOUT_RECEIVE, &unblock, nullptr, nullptr);
    EXPECT_EQ(0, MsgReceive(att->chid, &p, sizeof p, nullptr));
    EXPECT_EQ(1, p.code);

    uint64_t fiftyMs = 50000000;
    TimerTimeout(CLOCK_REALTIME, _NTO_TIMEOUT_RECEIVE, &unblock, &fiftyMs, nullptr);
    EXPECT_EQ(-1, MsgReceive(att->chid, &p, sizeof p, nullptr));
    EXPECT_EQ(ETIMEDOUT, errno);

    done = true; // the unarmed receive now waits for the rescue pulse
    EXPECT_EQ(0, MsgReceive(att->chid, &p, sizeof p, nullptr));
    EXPECT_EQ(66, p.code);
    rescue.join();
    ConnectDetach(coid);
    name_detach(att, 0);
}

// Each name_close gives the server one disconnect pulse with the connection
// id of that client's messages; detaching it frees the descriptor, so
// descriptors stay flat over many clients.
TEST_F(MsgTest, NameCloseGivesDisconnectPulseAndDetachFreesIt)
{
    Server server;
    server.onMessage = [](int rcvid, char *, const _msg_info &) { MsgReply(rcvid, 0, "ok", 2); };
    ASSERT_TRUE(server.start("rackmgr"));
    const int before = CountOpenFds(getpid());
    const int kCycles = 500;
    for (int i = 0; i < kCycles; ++i) {
        int coid = name_open("rackmgr", 0);
        ASSERT_GE(coid, 0) << strerror(errno);
        char reply[2];
        ASSERT_EQ(0, MsgSend(coid, "\x31\x0f", 2, reply, sizeof reply));
        ASSERT_EQ(0, name_close(coid));
    }
    for (int i = 0; i < 500 && server.disconnects < kCycles; ++i)
        usleep(10000);
    EXPECT_EQ(kCycles, server.disconnects.load());
    EXPECT_FALSE(server.strayDisconnect.load());
    EXPECT_EQ(before, CountOpenFds(getpid()));
}

// A socket connected to a registered name that never says a word, not
// even the connect message.
int connectSilently(const std::string &root, const char *name)
{
    sockaddr_un addr{};
    addr.sun_family = AF_UNIX;
    snprintf(addr.sun_path, sizeof addr.sun_path, "%s/dev/name/local/%s", root.c_str(), name);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd >= 0 && connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        close(fd);
        fd = -1;
    }
    return fd;
}

// One client's whole exchange with the "ok" server on its own thread: 0
// when answered, -1 when it could not open the name, -2 on a wrong answer.
std::future<long> askInTheBackground()
{
    return std::async(std::launch::async, [] {
        int coid = name_open("rackmgr", 0);
        if (coid < 0)
            return -1L;
        char reply[2] = {};
        long r = MsgSend(coid, "\x31\x0f", 2, reply, sizeof reply);
        name_close(coid);
        return r == 0 && memcmp(reply, "ok", 2) == 0 ? 0L : -2L;
    });
}

// Clients that open the name and then stay silent, more of them than a
// fixed table would hold, never keep the next client waiting: its request
// is answered at once. Every one of them has a connection id of its own and
// its close gives one disconnect pulse with it.
TEST_F(MsgTest, IdleClientsNeverKeepTheNextOneWaiting)
{
    Server server;
    server.onMessage = [](int rcvid, char *, const _msg_info &) { MsgReply(rcvid, 0, "ok", 2); };
    ASSERT_TRUE(server.start("rackmgr"));
    const int kOpened = 300, kSilent = 40;
    std::vector<int> idle, raw;
    for (int i = 0; i < kOpened; ++i) {
        int coid = name_open("rackmgr", 0);
        ASSERT_GE(coid, 0) << "client " << i << ": " << strerror(errno);
        idle.push_back(coid);
    }
    for (int i = 0; i < kSilent; ++i) {
        int fd = connectSilently(root.path(), "rackmgr");
        ASSERT_GE(fd, 0) << strerror(errno);
        raw.push_back(fd);
    }
    auto next = askInTheBackground();
    // A generous bound: a client kept waiting waits until the idle ones go.
    bool answered = next.wait_for(std::chrono::seconds(2)) == std::future_status::ready;
    EXPECT_TRUE(answered) << "the next client waits behind idle ones";
    for (int coid : idle)
        EXPECT_EQ(0, name_close(coid));
    for (int fd : raw)
        close(fd);
    EXPECT_EQ(0L, next.get());
    // The silent sockets never sent the connect message: their pulses are
    // the only ones without a connect message of the same connection id.
    const int expected = kOpened + 1 + kSilent;
    for (int i = 0; i < 500 && server.disconnects < expected; ++i)
        usleep(10000);
    EXPECT_EQ(expected, server.disconnects.load());
    EXPECT_EQ(kSilent, server.strays.load());
    EXPECT_EQ(0u, server.openCount());
}

// A server out of descriptors leaves the clients it cannot take waiting in
// the backlog, without spinning on them, and takes them as soon as
// connections close.
TEST_F(MsgTest, ServerOutOfDescriptorsTakesWaitingClientsOnceConnectionsClose)
{
    int ready[2];
    ASSERT_EQ(0, pipe(ready));
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        rlimit lim;
        lim.rlim_cur = lim.rlim_max = rlim_t(CountOpenFds(getpid()) + 16);
        name_attach_t *att =
            setrlimit(RLIMIT_NOFILE, &lim) == 0 ? name_attach(nullptr, "rackmgr", 0) : nullptr;
        if (!att || write(ready[1], "r", 1) != 1)
            _exit(1);
        char buf[256];
        for (;;) {
            int rcvid = MsgReceive(att->chid, buf, sizeof buf, nullptr);
            _pulse p;
            memcpy(&p, buf, sizeof p);
            if (rcvid == 0 && p.code == _PULSE_CODE_DISCONNECT)
                ConnectDetach(p.scoid);
            else if (rcvid > 0 && msgType(buf) == _IO_CONNECT)
                MsgReply(rcvid, 0, nullptr, 0);
            else if (rcvid > 0)
                MsgReply(rcvid, 0, "ok", 2);
        }
    }
    char c;
    ASSERT_EQ(1, read(ready[0], &c, 1));
    std::vector<int> raw;
    for (int i = 0; i < 40; ++i) {
        int fd = connectSilently(root.path(), "rackmgr");
        ASSERT_GE(fd, 0) << strerror(errno);
        raw.push_back(fd);
    }
    auto next = askInTheBackground();
    long before = CpuTicks(child);
    EXPECT_EQ(std::future_status::timeout, next.wait_for(std::chrono::seconds(1)));
    long used = CpuTicks(child) - before;
    EXPECT_LT(used, sysconf(_SC_CLK_TCK) / 2) << "the server spins on clients it cannot take";
    for (int fd : raw)
        close(fd);
    EXPECT_EQ(std::future_status::ready, next.wait_for(std::chrono::seconds(30)));
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_EQ(0L, next.get());
    close(ready[0]);
    close(ready[1]);
}

} // namespace
