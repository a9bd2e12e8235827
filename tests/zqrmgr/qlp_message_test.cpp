// The QLP V2 message layer and commands against a scripted card on the
// other end of a socket pair: the requests as they go on the wire, the
// processing wait, availability replies, and a table of malformed replies
// that are refused without a crash.
#include "common/trace.h"
#include "platform/clock.h"
#include "tests/support/proc.h"
#include "zqrmgr/qlp_commands.h"
#include "zqrmgr/qlp_message.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <linux/sockios.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace
{

using Bytes = std::vector<uint8_t>;

// One request as the card receives it.
struct Request {
    QlpV2Header header = {};
    Bytes raw; // header and arrays
    Bytes array[QLP_ARRAY_COUNT];
};

bool readAll(int fd, void *to, size_t n)
{
    uint8_t *p = static_cast<uint8_t *>(to);
    while (n > 0) {
        ssize_t r = recv(fd, p, n, 0);
        if (r <= 0)
            return false;
        p += r;
        n -= static_cast<size_t>(r);
    }
    return true;
}

Request readRequest(int fd)
{
    Request q;
    if (!readAll(fd, &q.header, sizeof q.header))
        return q;
    q.raw.assign(reinterpret_cast<uint8_t *>(&q.header),
                 reinterpret_cast<uint8_t *>(&q.header) + sizeof q.header);
    for (int i = 0; i < QLP_ARRAY_COUNT; i++) {
        q.array[i].resize(size_t(q.header.count[i]) * QlpArrayWidth[i]);
        readAll(fd, q.array[i].data(), q.array[i].size());
        q.raw.insert(q.raw.end(), q.array[i].begin(), q.array[i].end());
    }
    return q;
}

// A reply to `q`: its status, a 4-byte array and a 1-byte array; counts
// can be given apart from what is sent.
struct Reply {
    Reply(uint16_t s = E_QLP_STATUS_OK, std::vector<uint32_t> e = {}, Bytes b = {}, int32_t c = -1,
          uint32_t offset = 0, uint16_t cmd = 0xFFFF)
        : status(s), e32(std::move(e)), e8(std::move(b)), count32(c), sequenceOffset(offset),
          command(cmd)
    {
    }
    uint16_t status;
    std::vector<uint32_t> e32;
    Bytes e8;
    int32_t count32;         // -1: the array's own count
    uint32_t sequenceOffset; // added to the request's
    uint16_t command;        // 0xFFFF: the request's
};

Bytes text(const std::string &s, bool nul = true)
{
    Bytes b(s.begin(), s.end());
    if (nul)
        b.push_back(0);
    return b;
}

void sendReply(int fd, const Request &q, const Reply &r)
{
    QlpV2Header h = {};
    h.magic = QLP_MAGIC;
    h.version = QLP_VERSION;
    h.CommandID = r.command == 0xFFFF ? q.header.CommandID : r.command;
    h.sequenceID = q.header.sequenceID + r.sequenceOffset;
    h.status = r.status;
    h.count[QLP_ARRAY_32] = r.count32 >= 0 ? uint32_t(r.count32) : uint32_t(r.e32.size());
    h.count[QLP_ARRAY_8] = uint32_t(r.e8.size());
    Bytes out(reinterpret_cast<uint8_t *>(&h), reinterpret_cast<uint8_t *>(&h) + sizeof h);
    const uint8_t *e = reinterpret_cast<const uint8_t *>(r.e32.data());
    out.insert(out.end(), e, e + 4 * r.e32.size());
    out.insert(out.end(), r.e8.begin(), r.e8.end());
    send(fd, out.data(), out.size(), MSG_NOSIGNAL);
}

// A "processing" header for `q`; false once the connection is gone.
bool sendProcessing(int fd, const Request &q)
{
    QlpV2Header h = {};
    h.CommandID = q.header.CommandID;
    h.sequenceID = q.header.sequenceID;
    h.status = E_QLP_STATUS_PROCESSING;
    return send(fd, &h, sizeof h, MSG_NOSIGNAL) == sizeof h;
}

class QlpMessageTest : public ::testing::Test
{
  protected:
    void SetUp() override
    {
        setenv("KRUV_ROOT", root.path().c_str(), 1);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
    }
    void TearDown() override
    {
        closeClient();
        if (card.joinable())
            card.join();
        close(fds[1]);
        FakeClockRemove();
    }
    void closeClient()
    {
        if (fds[0] >= 0)
            close(fds[0]);
        fds[0] = -1;
    }
    // The card's side, in a thread of its own.
    void script(std::function<void(int)> body)
    {
        card = std::thread([this, body] { body(fds[1]); });
    }
    // The card answers each request with the reply in turn.
    void answer(std::vector<Reply> replies)
    {
        script([replies](int fd) {
            for (const Reply &r : replies)
                sendReply(fd, readRequest(fd), r);
        });
    }
    int client() const
    {
        return fds[0];
    }
    std::string configLog()
    {
        return root.readFile("/tmp/zqrmgr_configErrorsFile.txt");
    }

    TempRoot root;
    int fds[2] = {-1, -1};
    std::thread card;
};

TEST_F(QlpMessageTest, RequestsOnTheWire)
{
    std::vector<Request> seen;
    script([&seen](int fd) {
        for (int i = 0; i < 4; i++) {
            seen.push_back(readRequest(fd));
            sendReply(fd, seen.back(), {});
        }
    });
    EXPECT_EQ(ping(client()), 1);
    std::string config(99, 'c');
    EXPECT_EQ(setConfig(client(), config.c_str(), config.size() + 1), 1);
    QlpTimeStamp from = {0, 0}, to = {0xFFFFFFFF, 0xFFFFFFFF};
    uint32_t available = 9;
    EXPECT_EQ(getDataAvaibility(client(), 1, &from, &to, &available), 1);
    uint32_t *values, count;
    EXPECT_EQ(getData(client(), 1, 0, {12, 34}, &values, &count), 1);
    free(values);
    card.join();

    ASSERT_EQ(seen.size(), 4u);
    const Bytes start = {0x81, 0xC3, 0x9A, 0xFF, 2, 0, 0, 0, 0x01, 0x00, 0, 0};
    EXPECT_EQ(Bytes(seen[0].raw.begin(), seen[0].raw.begin() + 12), start);
    EXPECT_EQ(seen[0].raw.size(), 32u); // no arrays: the header alone
    EXPECT_EQ(seen[1].raw.size(), 32u + 100u);
    EXPECT_EQ(seen[1].header.count[QLP_ARRAY_8], 100u);
    EXPECT_EQ(seen[1].array[QLP_ARRAY_8].back(), 0);
    EXPECT_EQ(seen[1].header.sequenceID, seen[0].header.sequenceID + 1);
    // Availability: {from, to}, {1}, {kind}; data: {1, s, ns}, {kind, 0, flag}.
    EXPECT_EQ(seen[2].raw.size(), 32u + 16u + 2u + 1u);
    EXPECT_EQ(seen[2].array[QLP_ARRAY_32],
              Bytes({0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF}));
    EXPECT_EQ(seen[3].array[QLP_ARRAY_32], Bytes({1, 0, 0, 0, 12, 0, 0, 0, 34, 0, 0, 0}));
    EXPECT_EQ(seen[3].array[QLP_ARRAY_8], Bytes({1, 0, 0}));
    EXPECT_EQ(available, 0u);
}

TEST_F(QlpMessageTest, ProcessingHeadersBeforeTheReply)
{
    script([](int fd) {
        Request q = readRequest(fd);
        sendReply(fd, q, {E_QLP_STATUS_PROCESSING});
        sendReply(fd, q, {E_QLP_STATUS_PROCESSING});
        sendReply(fd, q, {E_QLP_STATUS_OK, {0xABCD, 3}});
    });
    uint32_t id = 0, version = 0;
    EXPECT_EQ(getDeviceInfo(client(), &id, &version), 1);
    EXPECT_EQ(id, 0xABCDu);
    EXPECT_EQ(version, 3u);
}

// A card that never stops sending "processing" cannot hold the caller: the
// run of headers is bounded (here on the fake clock the pauses move).
TEST_F(QlpMessageTest, EndlessProcessingIsBounded)
{
    FakeClockInstall(1000000000ull);
    script([](int fd) {
        Request q = readRequest(fd);
        for (;;) {
            if (!sendProcessing(fd, q))
                return;
        }
    });
    EXPECT_EQ(ping(client()), 0);
    closeClient();
}

// Runs of "processing" headers on the fake clock, each header sent once
// the one before has been read and `gapMs` later: a slow run whose whole
// reply takes longer than one header's wait is waited out; the run is
// bounded by its count (100 accepted, the 101st gives up) and by its time
// (60 s) however promptly each header comes.
TEST_F(QlpMessageTest, ProcessingRunsAreBoundedByCountAndTime)
{
    const long FOR_EVER = -1;
    const struct {
        const char *what;
        long headers;
        uint64_t gapMs;
        int result;
    } cases[] = {
        {"8 headers 1 s apart", 8, 1000, 1},
        {"100 headers", 100, 0, 1},
        {"101 headers", 101, 0, 0},
        {"a header every 5 s for ever", FOR_EVER, 5000, 0},
    };
    closeClient();
    close(fds[1]);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, fds), 0);
        FakeClockInstall(1000000000ull);
        std::atomic<long> sent{0};
        script([&sent, c](int fd) {
            Request q = readRequest(fd);
            // The next header goes once the card's last one has been read.
            auto consumed = [fd] {
                return WaitFor(
                    5000,
                    [fd] {
                        int queued = 1;
                        return ioctl(fd, SIOCOUTQ, &queued) == 0 && queued == 0;
                    },
                    1);
            };
            for (long k = 0; c.headers == FOR_EVER || k < c.headers; k++) {
                if (!consumed())
                    return;
                FakeClockAdvance(c.gapMs * 1000000);
                if (!sendProcessing(fd, q))
                    return;
                sent++;
            }
            if (consumed()) {
                FakeClockAdvance(c.gapMs * 1000000);
                sendReply(fd, q, {E_QLP_STATUS_OK, {0xABCD, 3}});
            }
        });
        uint64_t start = GetMonotonicMillis();
        uint32_t id = 0, version = 0;
        EXPECT_EQ(getDeviceInfo(client(), &id, &version), c.result);
        uint64_t took = GetMonotonicMillis() - start;
        if (c.result == 1) {
            EXPECT_EQ(id, 0xABCDu);
        }
        if (c.gapMs == 1000) {
            EXPECT_GT(took, uint64_t(QLP_HEADER_TIME_LIMIT_MS));
        }
        if (c.headers == FOR_EVER) {
            EXPECT_GE(took, uint64_t(QLP_PROCESSING_TIME_LIMIT_MS));
            EXPECT_LT(sent, 20); // the time ended it, long before the count
        }
        closeClient();
        card.join();
        close(fds[1]);
        fds[1] = -1;
        FakeClockRemove();
    }
}

TEST_F(QlpMessageTest, AvailabilityReplies)
{
    answer({{E_QLP_STATUS_OK, {0, 1}}, {E_QLP_STATUS_OK, {3, 10, 100, 11, 200, 12, 300}}});
    QlpTimeStamp from = {0, 0}, to = {0xFFFFFFFF, 0xFFFFFFFF};
    uint32_t available = 7;
    ASSERT_EQ(getDataAvaibility(client(), 1, &from, &to, &available), 1);
    EXPECT_EQ(available, 0u);
    ASSERT_EQ(getDataAvaibility(client(), 1, &from, &to, &available), 1);
    EXPECT_EQ(available, 3u);
    EXPECT_EQ(from.seconds, 10u);
    EXPECT_EQ(from.nanoseconds, 100u);
    EXPECT_EQ(to.seconds, 12u);
    EXPECT_EQ(to.nanoseconds, 300u);
}

// Each reply breaks the protocol in one way; the operation fails (or, for
// a name in a log line, cuts it) with its line, and nothing is read or
// copied beyond what the card sent.
TEST_F(QlpMessageTest, MalformedRepliesAreRefused)
{
    using Operation = std::function<int(int)>;
    auto availability = [](int s) {
        QlpTimeStamp from = {0, 0}, to = {0, 0};
        uint32_t n;
        return getDataAvaibility(s, 1, &from, &to, &n);
    };
    auto description = [](int s) { return getPacketDescription(s, 1, "/tmp/description.xml"); };
    auto deviceInfo = [](int s) {
        uint32_t id, version;
        return getDeviceInfo(s, &id, &version);
    };
    auto config = [](int s) {
        char *t = reinterpret_cast<char *>(1);
        size_t n;
        int r = getConfig(s, &t, &n);
        if (t == reinterpret_cast<char *>(1) || (r == 0 && t != nullptr))
            return 99; // the text must be null on failure
        free(t);
        return r;
    };
    auto data = [](int s) {
        uint32_t *v, n;
        int r = getData(s, 1, 0, {1, 2}, &v, &n);
        free(v);
        return r;
    };
    struct Case {
        const char *what;
        Operation operation;
        std::vector<Reply> replies; // none: the card closes without a reply
        int result;
        const char *line;
    } cases[] = {
        {"sequence",
         ping,
         {{E_QLP_STATUS_OK, {}, {}, -1, 1}},
         0,
         "qlpV2 request/response mismatch error: CommandID=1/1"},
        {"command",
         ping,
         {{E_QLP_STATUS_OK, {}, {}, -1, 0, 0x0002}},
         0,
         "qlpV2 request/response mismatch error: CommandID=1/2"},
        {"device info short",
         deviceInfo,
         {{E_QLP_STATUS_OK, {7}}},
         0,
         "getDeviceInfo refused a reply of 1 elements"},
        {"config without NUL",
         config,
         {{E_QLP_STATUS_OK, {}, text("<c/>", false)}},
         0,
         "getConfig refused a configuration without its final NUL"},
        {"empty description",
         description,
         {{E_QLP_STATUS_OK}},
         0,
         "getPacketDescription refused a description without its final NUL"},
        {"description without NUL",
         description,
         {{E_QLP_STATUS_OK, {}, text("<d/>", false)}},
         0,
         "getPacketDescription refused a description without its final NUL"},
        {"more datasets than stamps",
         availability,
         {{E_QLP_STATUS_OK, {5, 1, 2}}, {E_QLP_STATUS_OK, {5, 1, 2}}},
         0,
         "getDataAvaibility refused: 5 datasets announced, 1 time stamps sent"},
        {"availability fails twice",
         availability,
         {{E_QLP_STATUS_NOT_CONFIGURED}, {E_QLP_STATUS_NOT_CONFIGURED}},
         0,
         "zqrControllerV2 getDataAvaibility not configured\nzqrControllerV2 getDataAvaibility not "
         "configured\n"},
        {"truncated arrays",
         data,
         {{E_QLP_STATUS_OK, {1, 2, 3}, {}, 10}},
         0,
         "getData: readMessage failed"},
        {"closed", data, {}, 0, "ReadOnSocket returned 0 bytes"},
        {"not available",
         data,
         {{E_QLP_STATUS_DATA_NOT_AVAILABLE}},
         0,
         "zqrControllerV2 getData data not available \n"},
        {"unknown status", ping, {{0x7777}}, 0, "zqrControllerV2 ping error: status=0x7777"},
        {"old name without NUL",
         [](int s) { return forcePairing(s, "me"); },
         {{E_QLP_STATUS_OK, {}, text("other", false)}},
         1,
         "forcePairing successfull old server name other\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int pair[2];
        ASSERT_EQ(socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair), 0);
        std::vector<Reply> replies = c.replies;
        std::thread peer([&] {
            for (const Reply &r : replies)
                sendReply(pair[1], readRequest(pair[1]), r);
            if (replies.empty())
                readRequest(pair[1]);
            shutdown(pair[1], SHUT_WR);
        });
        EXPECT_EQ(c.operation(pair[0]), c.result);
        peer.join();
        close(pair[0]);
        close(pair[1]);
        EXPECT_NE(configLog().find(c.line), std::string::npos) << configLog();
        EXPECT_EQ(root.readFile("/tmp/description.xml"), "");
        remove(root.file("/tmp/zqrmgr_configErrorsFile.txt").c_str());
    }
}

// A reply that announces more than any reply may hold is refused before
// anything is allocated, and the card is cut off.
TEST_F(QlpMessageTest, AnOversizedReplyDisconnectsTheCard)
{
    bool cutOff = false;
    script([&cutOff](int fd) {
        sendReply(fd, readRequest(fd), {E_QLP_STATUS_OK, {}, {}, 0x40000000});
        char b;
        cutOff = recv(fd, &b, 1, 0) == 0;
    });
    uint32_t *v, n;
    EXPECT_EQ(getData(client(), 1, 0, {1, 2}, &v, &n), 0);
    card.join();
    EXPECT_TRUE(cutOff);
}

} // namespace
