// The relays' TCP connections against clients that misbehave: half a call
// record sent slowly, calls pipelined without the replies ever read, and
// records above the largest call. Each costs only its own connection;
// another client's calls over UDP and TCP are answered meanwhile. Calls
// split into fragments, as clients with small buffers send them, are still
// answered whole.
#include "rpclink/racklink/racklink.h"
#include "rpclink/relay_record.h"
#include "rpclink/rvtlink/rvtlink.h"
#include "tests/rpclink/relay_fixture.h"
#include "tests/support/loopback.h"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <chrono>
#include <memory>
#include <poll.h>
#include <regex>
#include <rpc/pmap_clnt.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace
{

// A call record's body: the call header without credentials, then the
// argument encoded by `filter`.
template <typename A>
std::vector<uint8_t> callBody(uint32_t xid, rpcprog_t program, rpcvers_t version, rpcproc_t proc,
                              bool_t (*filter)(XDR *, A *), A *arg, size_t room = 30000)
{
    std::vector<uint8_t> buf(room);
    XDR x;
    xdrmem_create(&x, reinterpret_cast<char *>(buf.data()), buf.size(), XDR_ENCODE);
    struct rpc_msg m = {};
    m.rm_xid = xid;
    m.rm_direction = CALL;
    m.rm_call.cb_rpcvers = RPC_MSG_VERSION;
    m.rm_call.cb_prog = program;
    m.rm_call.cb_vers = version;
    m.rm_call.cb_proc = proc;
    m.rm_call.cb_cred = _null_auth;
    m.rm_call.cb_verf = _null_auth;
    EXPECT_TRUE(xdr_callmsg(&x, &m) && filter(&x, arg));
    buf.resize(xdr_getpos(&x));
    xdr_destroy(&x);
    return buf;
}

// The body as a record: fragments of at most `fragment` bytes (0: one),
// each behind its mark.
std::vector<uint8_t> record(const std::vector<uint8_t> &body, size_t fragment = 0)
{
    if (fragment == 0)
        fragment = body.size();
    std::vector<uint8_t> out;
    for (size_t at = 0; at < body.size(); at += fragment) {
        size_t n = std::min(fragment, body.size() - at);
        uint32_t mark = htonl(static_cast<uint32_t>(n) | (at + n == body.size() ? 0x80000000u : 0));
        out.insert(out.end(), reinterpret_cast<uint8_t *>(&mark),
                   reinterpret_cast<uint8_t *>(&mark) + 4);
        out.insert(out.end(), body.begin() + at, body.begin() + at + n);
    }
    return out;
}

uint32_t be32(const uint8_t *p)
{
    return uint32_t(p[0]) << 24 | uint32_t(p[1]) << 16 | uint32_t(p[2]) << 8 | p[3];
}

// An accepted reply: its xid, accept status and result bytes.
struct RawReply {
    uint32_t xid = 0;
    uint32_t accepted = ~0u;
    std::vector<uint8_t> result;
    std::vector<size_t> fragments; // the body's fragment sizes
};

// A TCP connection to a relay spoken to byte by byte.
class RawConnection
{
  public:
    explicit RawConnection(uint16_t port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = LoopbackAddress(port);
        EXPECT_EQ(connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    }
    ~RawConnection()
    {
        close(fd_);
    }
    RawConnection(const RawConnection &) = delete;
    RawConnection &operator=(const RawConnection &) = delete;

    // All of `bytes`, or false once the relay has dropped the connection.
    bool send(const std::vector<uint8_t> &bytes, size_t from = 0, size_t count = ~size_t(0))
    {
        count = std::min(count, bytes.size() - from);
        for (size_t done = 0; done < count;) {
            ssize_t n = ::send(fd_, bytes.data() + from + done, count - done, MSG_NOSIGNAL);
            if (n <= 0)
                return false;
            done += n;
        }
        return true;
    }
    // One whole reply record within `ms`; false at the end of the stream.
    bool reply(RawReply *out, int ms = 20000)
    {
        std::vector<uint8_t> body;
        out->fragments.clear();
        for (bool last = false; !last;) {
            uint8_t mark[4];
            if (!read(mark, 4, ms))
                return false;
            last = mark[0] & 0x80;
            size_t n = be32(mark) & 0x7FFFFFFF;
            out->fragments.push_back(n);
            size_t at = body.size();
            body.resize(at + n);
            if (!read(body.data() + at, n, ms))
                return false;
        }
        if (body.size() < 24)
            return false;
        out->xid = be32(&body[0]);
        size_t verf = be32(&body[16]);
        size_t at = 20 + (verf + 3) / 4 * 4;
        if (be32(&body[8]) != MSG_ACCEPTED || body.size() < at + 4)
            return false;
        out->accepted = be32(&body[at]);
        out->result.assign(body.begin() + at + 4, body.end());
        return true;
    }
    // True when the relay ends the connection within `ms` without a byte.
    bool endedByRelay(int ms)
    {
        uint8_t b;
        struct pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, ms) != 1)
            return false;
        ssize_t n = recv(fd_, &b, 1, 0);
        return n == 0 || (n < 0 && errno == ECONNRESET);
    }

  private:
    bool read(uint8_t *to, size_t n, int ms)
    {
        while (n > 0) {
            struct pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, ms) != 1)
                return false;
            ssize_t got = recv(fd_, to, n, 0);
            if (got <= 0)
                return false;
            to += got;
            n -= got;
        }
        return true;
    }
    int fd_;
};

class RelayStream : public RelayTest
{
  protected:
    CLIENT *udp = nullptr, *tcp = nullptr;
    uint16_t port = 0;
    pid_t relay = -1;

    void startWith(const char *name, rpcprog_t program, rpcvers_t version)
    {
        relay = startRelay(name);
        udp = client(program, version, "udp");
        tcp = client(program, version, "tcp");
        ASSERT_TRUE(udp && tcp);
        sockaddr_in a = LoopbackAddress(0);
        port = pmap_getport(&a, program, version, IPPROTO_TCP);
        ASSERT_NE(port, 0);
    }
    // racklink's RACK_WEKMON_MAX_SIZE, which needs no rackmgr, from the
    // well-behaved clients on both transports.
    void othersAnsweredByRacklink(const std::string &when)
    {
        for (CLIENT *c : {udp, tcp}) {
            SlotArg arg = {5, 7};
            WekmonSizeRes res = {};
            ASSERT_EQ(RpcCall(c, RACK_WEKMON_MAX_SIZE, xdr_SlotArg, &arg, xdr_WekmonSizeRes, &res),
                      RPC_SUCCESS)
                << (c == udp ? "udp " : "tcp ") << when;
            EXPECT_EQ(Show({res.status, res.slot, res.maxSize}), "5 7 8154 ") << when;
        }
    }
};

std::vector<uint8_t> wekmonMaxSizeCall(uint32_t xid)
{
    SlotArg arg = {5, 7};
    return record(
        callBody(xid, RACKLINK_PROG, RACKLINK_VERS, RACK_WEKMON_MAX_SIZE, xdr_SlotArg, &arg));
}

// A record mark and 20 bytes of a call, then a byte every two seconds: the
// others are answered between the bytes, and the slow call itself once it
// is whole.
TEST_F(RelayStream, HalfSentRecordHoldsUpOnlyItsConnection)
{
    ASSERT_NO_FATAL_FAILURE(startWith("racklink", RACKLINK_PROG, RACKLINK_VERS));
    std::vector<uint8_t> call = wekmonMaxSizeCall(77);
    RawConnection slow(port);
    ASSERT_TRUE(slow.send(call, 0, 4 + 20));
    size_t sent = 24;
    for (int round = 0; round < 3; round++) {
        ASSERT_TRUE(slow.send(call, sent++, 1));
        othersAnsweredByRacklink("after byte " + std::to_string(sent) + " of the slow call");
        std::this_thread::sleep_for(std::chrono::seconds(2));
    }
    ASSERT_TRUE(slow.send(call, sent));
    RawReply r;
    ASSERT_TRUE(slow.reply(&r));
    EXPECT_EQ(r.xid, 77u);
    EXPECT_EQ(r.accepted, SUCCESS);
    EXPECT_EQ(r.result.size(), 12u);
}

// A client pipelines a thousand calls with 25,112-byte results and reads
// nothing: the relay stops reading that connection once its replies wait
// unsent, the others are answered, and when the client reads at last it
// gets every reply in order, its connection kept.
TEST_F(RelayStream, ClientThatNeverReadsHoldsUpOnlyItsConnection)
{
    RecordingRackmgr rackmgr;
    ASSERT_TRUE(rackmgr.start([](const RecordedRequest &r) -> StandInAnswer {
        if (r.h.code == 0x007)
            return {6, std::vector<uint8_t>(12552, 0x42)};
        return {9, {}};
    }));
    ASSERT_NO_FATAL_FAILURE(startWith("rvtlink", RPCCOM_PROG, RPCCOM_VERS));
    const uint32_t calls = 1000;
    std::vector<uint8_t> pipelined;
    for (uint32_t xid = 1; xid <= calls; xid++) {
        SlotArg arg = {0, 3};
        auto one = record(callBody(xid, RPCCOM_PROG, RPCCOM_VERS, RVT_READ_CFG, xdr_SlotArg, &arg));
        pipelined.insert(pipelined.end(), one.begin(), one.end());
    }
    RawConnection greedy(port);
    ASSERT_TRUE(greedy.send(pipelined));
    // Until the relay has stopped taking its calls (at most 30 s).
    size_t seen = 0;
    for (int still = 0, round = 0; still < 10 && round < 300; round++) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        size_t now = rackmgr.count();
        still = now == seen && now > 0 ? still + 1 : 0;
        seen = now;
    }
    EXPECT_LT(seen, calls) << "the replies never filled the connection";

    for (CLIENT *c : {udp, tcp}) {
        SlotArg arg = {0, 4};
        StatusRes res = {};
        ASSERT_EQ(RpcCall(c, RVT_ALARM_RESET, xdr_SlotArg, &arg, xdr_StatusRes, &res), RPC_SUCCESS)
            << (c == udp ? "udp" : "tcp");
        EXPECT_EQ(res.status, 9);
    }

    for (uint32_t xid = 1; xid <= calls; xid++) {
        RawReply r;
        ASSERT_TRUE(greedy.reply(&r)) << "reply " << xid;
        ASSERT_EQ(r.xid, xid);
        ASSERT_EQ(r.accepted, SUCCESS);
        ASSERT_EQ(r.result.size(), 25112u);
    }
}

// A record up to the largest call is read (and this one refused by the
// handler, its debug block being larger than a request); one unit more,
// or a 64 MiB record announced, ends that connection before it is read.
TEST_F(RelayStream, RecordsAboveTheLargestCallEndOnlyTheirConnection)
{
    ASSERT_NO_FATAL_FAILURE(startWith("racklink", RACKLINK_PROG, RACKLINK_VERS));
    auto debugCall = [](size_t bytes) {
        std::vector<char> block(bytes, 0);
        RackData arg = {0, 3, {static_cast<u_int>(bytes), block.data()}};
        return callBody(9, RACKLINK_PROG, RACKLINK_VERS, RACK_SET_DEBUG_OUTPUT, xdr_RackData, &arg,
                        bytes + 100);
    };
    // 40 bytes of call header without credentials, 12 of RackData's head.
    const size_t largest = RELAY_MAX_CALL_RECORD - 52;
    ASSERT_EQ(debugCall(largest).size(), RELAY_MAX_CALL_RECORD);
    uint32_t announced = htonl(0x80000000u | (64u << 20));
    const struct {
        const char *name;
        std::vector<uint8_t> bytes;
        bool answered;
    } cases[] = {
        {"the largest call", record(debugCall(largest)), true},
        {"one unit more", record(debugCall(largest + 4)), false},
        {"the same in fragments", record(debugCall(largest + 4), 4000), false},
        {"64 MiB announced",
         Cat({std::vector<uint8_t>(reinterpret_cast<uint8_t *>(&announced),
                                   reinterpret_cast<uint8_t *>(&announced) + 4),
              std::vector<uint8_t>(100, 0)}),
         false},
    };
    for (const auto &c : cases) {
        RawConnection big(port);
        bool sent = big.send(c.bytes);
        if (c.answered) {
            ASSERT_TRUE(sent) << c.name;
            RawReply r;
            ASSERT_TRUE(big.reply(&r)) << c.name;
            EXPECT_EQ(r.accepted, SUCCESS) << c.name;
            ASSERT_EQ(r.result.size(), 8u) << c.name;
            EXPECT_EQ(static_cast<int32_t>(be32(&r.result[0])), E_RELAY_BAD_LENGTH) << c.name;
        } else {
            EXPECT_TRUE(big.endedByRelay(20000)) << c.name;
        }
        othersAnsweredByRacklink(std::string("after ") + c.name);
    }
}

// Calls in fragments of 4,000 bytes, two of them back to back on one
// connection, arrive whole: the configuration reaches rackmgr complete.
TEST_F(RelayStream, FragmentedCallsAreAnsweredWhole)
{
    RecordingRackmgr rackmgr;
    ASSERT_TRUE(rackmgr.start([](const RecordedRequest &) { return StandInAnswer{7, {}}; }));
    ASSERT_NO_FATAL_FAILURE(startWith("rvtlink", RPCCOM_PROG, RPCCOM_VERS));
    static RvtConfigArg config = {0, 4, {}};
    for (int i = 0; i < 6276; i++)
        config.config[i] = static_cast<short>(i * 7);
    std::vector<uint8_t> both;
    for (uint32_t xid : {21u, 22u}) {
        auto one = record(
            callBody(xid, RPCCOM_PROG, RPCCOM_VERS, RVT_WRITE_CFG, xdr_RvtConfigArg, &config),
            4000);
        both.insert(both.end(), one.begin(), one.end());
    }
    RawConnection fragmented(port);
    ASSERT_TRUE(fragmented.send(both));
    for (uint32_t xid : {21u, 22u}) {
        RawReply r;
        ASSERT_TRUE(fragmented.reply(&r)) << xid;
        EXPECT_EQ(r.xid, xid);
        EXPECT_EQ(r.accepted, SUCCESS);
        ASSERT_EQ(r.result.size(), 8u);
        EXPECT_EQ(be32(&r.result[0]), 7u);
    }
    auto sent = rackmgr.requests();
    ASSERT_EQ(sent.size(), 2u);
    for (const auto &r : sent) {
        ASSERT_EQ(r.data.size(), 12552u);
        EXPECT_EQ(WordAt(r.data, 6275), config.config[6275]);
    }
}

} // namespace

namespace
{

// However a connection ends, the relay keeps no descriptor of it: after a
// reply, in the middle of a record, at a record above the largest call,
// and when the client goes before its reply is read.
TEST_F(RelayStream, EndedConnectionsLeaveNoDescriptors)
{
    ASSERT_NO_FATAL_FAILURE(startWith("racklink", RACKLINK_PROG, RACKLINK_VERS));
    othersAnsweredByRacklink("at the start");
    int before = CountOpenFds(relay);
    std::vector<uint8_t> call = wekmonMaxSizeCall(3);
    uint32_t huge = htonl(0x80000000u | (64u << 20));
    std::vector<uint8_t> oversized(reinterpret_cast<uint8_t *>(&huge),
                                   reinterpret_cast<uint8_t *>(&huge) + 4);
    for (int i = 0; i < 20; i++) {
        {
            RawConnection c(port);
            ASSERT_TRUE(c.send(call));
            RawReply r;
            ASSERT_TRUE(c.reply(&r));
        }
        {
            RawConnection c(port);
            ASSERT_TRUE(c.send(call, 0, 10));
        }
        {
            RawConnection c(port);
            c.send(oversized);
            EXPECT_TRUE(c.endedByRelay(20000));
        }
        {
            RawConnection c(port);
            ASSERT_TRUE(c.send(call));
        }
    }
    othersAnsweredByRacklink("at the end");
    EXPECT_TRUE(until(10000, [&] { return CountOpenFds(relay) == before; }))
        << CountOpenFds(relay) << " descriptors, " << before << " before";
}

// A result above the library's stream buffer comes in the fragments that
// the library cuts: of 65,532 bytes from the daemon (its TCP transport's
// 64 KiB buffer), of 3,996 bytes from a relay started by inetd (its default
// for a descriptor).
TEST_F(RelayStream, LargeRepliesComeInTheLibrarysFragments)
{
    RecordingRackmgr rackmgr;
    ASSERT_TRUE(rackmgr.start([](const RecordedRequest &) {
        return StandInAnswer{0, std::vector<uint8_t>(89400, 0x5A)};
    }));
    ASSERT_NO_FATAL_FAILURE(startWith("racklink", RACKLINK_PROG, RACKLINK_VERS));
    Child inetd(root, TestProgram("inetd_launch"), {"tcp", TestProgram("racklink_shortclose")});
    ASSERT_TRUE(inetd.waitForOutput("port ", 10000)) << inetd.output();
    std::smatch m;
    std::string launched = inetd.output();
    ASSERT_TRUE(std::regex_search(launched, m, std::regex("port (\\d+)\n"))) << launched;
    const size_t body = 24 + 12 + 89400;
    const struct {
        const char *name;
        uint16_t port;
        size_t fragment;
    } cases[] = {
        {"daemon", port, 65532},
        {"inetd", static_cast<uint16_t>(std::stoi(m[1])), 3996},
    };
    for (const auto &c : cases) {
        RawConnection raw(c.port);
        ASSERT_TRUE(raw.send(record(callBody(5, RACKLINK_PROG, RACKLINK_VERS, RACK_GET_RACK_OUTPUT,
                                             XdrNone, static_cast<void *>(nullptr)))))
            << c.name;
        RawReply r;
        ASSERT_TRUE(raw.reply(&r)) << c.name;
        EXPECT_EQ(r.accepted, SUCCESS) << c.name;
        EXPECT_EQ(r.result.size(), 12u + 89400u) << c.name;
        std::vector<size_t> expected(body / c.fragment, c.fragment);
        expected.push_back(body % c.fragment);
        EXPECT_EQ(r.fragments, expected) << c.name;
    }
}

} // namespace

namespace
{

// A relay out of descriptors leaves the next client in the backlog without
// spinning on it, and takes it once a connection ends.
TEST_F(RelayStream, OutOfDescriptorsTheNextClientWaitsForAClose)
{
    ASSERT_NO_FATAL_FAILURE(startWith("racklink", RACKLINK_PROG, RACKLINK_VERS));
    othersAnsweredByRacklink("at the start");
    // Room for two more connections (three descriptors each) and no more.
    struct rlimit limit;
    limit.rlim_cur = limit.rlim_max = CountOpenFds(relay) + 6;
    ASSERT_EQ(prlimit(relay, RLIMIT_NOFILE, &limit, nullptr), 0) << strerror(errno);
    std::vector<uint8_t> call = wekmonMaxSizeCall(11);
    std::vector<std::unique_ptr<RawConnection>> held;
    for (int i = 0; i < 2; i++) {
        held.emplace_back(new RawConnection(port));
        ASSERT_TRUE(held.back()->send(call));
        RawReply r;
        ASSERT_TRUE(held.back()->reply(&r)) << "connection " << i;
    }
    RawConnection waiting(port);
    ASSERT_TRUE(waiting.send(call));
    long before = CpuTicks(relay);
    RawReply r;
    EXPECT_FALSE(waiting.reply(&r, 1000)) << "taken beyond the descriptor limit";
    EXPECT_LT(CpuTicks(relay) - before, sysconf(_SC_CLK_TCK) / 2) << "the relay spins";
    held.pop_back();
    ASSERT_TRUE(waiting.reply(&r, 5000));
    EXPECT_EQ(r.xid, 11u);
    EXPECT_EQ(r.accepted, SUCCESS);
}

} // namespace
