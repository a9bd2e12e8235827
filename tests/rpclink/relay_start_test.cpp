// The server start shared by the three relays: registration with rpcbind
// on both transports, the null procedure and unknown procedures, the
// standard descriptors of the daemon, and the inetd mode with its
// closedown alarm.
#include "rpclink/racklink/racklink.h"
#include "rpclink/rvtlink/rvtlink.h"
#include "tests/support/loopback.h"
// nfwlink.x gives racklink's two rack queries numbers of its own; this file
// calls racklink's other procedures only.
#undef RACK_GET_VERSION_INFO
#undef RACK_GET_DAU_IDS
#include "rpclink/nfwlink/nfwlink.h"
#include "tests/rpclink/relay_fixture.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <functional>
#include <poll.h>
#include <regex>
#include <rpc/pmap_clnt.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace
{

struct RelayId {
    const char *name;
    rpcprog_t program;
    rpcvers_t version;
};

const RelayId Relays[] = {
    {"rvtlink", 0x31230000, 2},
    {"nfwlink", 0x31230001, 1},
    {"racklink", 0x31230002, 1},
};

std::string fdTarget(pid_t pid, int fd)
{
    char buf[512];
    std::string link = "/proc/" + std::to_string(pid) + "/fd/" + std::to_string(fd);
    ssize_t n = readlink(link.c_str(), buf, sizeof buf - 1);
    return n < 0 ? "" : std::string(buf, n);
}

// The port an inetd_launch child prints before it hands its socket over.
uint16_t launchedPort(Child &launcher)
{
    EXPECT_TRUE(launcher.waitForOutput("port ", 10000)) << launcher.output();
    std::smatch m;
    std::string out = launcher.output();
    if (!std::regex_search(out, m, std::regex("port (\\d+)\n")))
        return 0;
    return static_cast<uint16_t>(std::stoi(m[1]));
}

class RelayStart : public RelayTest
{
};

TEST_F(RelayStart, EachRelayIsRegisteredOnBothTransportsAndAnswersTheNullProcedure)
{
    RecordingRackmgr rackmgr;
    ASSERT_TRUE(rackmgr.start());
    for (const RelayId &r : Relays)
        startRelay(r.name);
    std::string out;
    ASSERT_EQ(run("rpcinfo -p 127.0.0.1", &out), 0) << out;
    for (const RelayId &r : Relays) {
        for (const char *proto : {"udp", "tcp"}) {
            std::string line = "\n *" + std::to_string(r.program) + " +" +
                               std::to_string(r.version) + " +" + proto + " +[0-9]+";
            EXPECT_TRUE(std::regex_search(out, std::regex(line))) << r.name << " " << proto << out;
        }
        for (const char *flag : {"-u", "-t"}) {
            std::string ping;
            std::string cmd = std::string("rpcinfo ") + flag + " 127.0.0.1 " +
                              std::to_string(r.program) + " " + std::to_string(r.version);
            EXPECT_EQ(run(cmd, &ping), 0) << ping;
            EXPECT_NE(ping.find("ready and waiting"), std::string::npos) << cmd << ": " << ping;
        }
    }
    EXPECT_EQ(rackmgr.count(), 0u) << "the null procedure needs no rackmgr";
}

// Numbers above each program's highest and racklink's gaps.
TEST_F(RelayStart, UnknownProceduresAreUnavailable)
{
    RecordingRackmgr rackmgr;
    ASSERT_TRUE(rackmgr.start());
    const struct {
        const RelayId &relay;
        std::vector<rpcproc_t> procs;
    } cases[] = {
        {Relays[0], {15, 16, 1000}},
        {Relays[1], {5, 6, 31}},
        {Relays[2], {8, 9, 10, 13, 20, 22, 30, 32, 1000}},
    };
    for (const auto &c : cases) {
        startRelay(c.relay.name);
        for (const char *transport : {"udp", "tcp"}) {
            CLIENT *clnt = client(c.relay.program, c.relay.version, transport);
            ASSERT_NE(clnt, nullptr);
            for (rpcproc_t p : c.procs)
                EXPECT_EQ(RpcCall(clnt, p, XdrNone, static_cast<void *>(nullptr), XdrNone,
                                  static_cast<void *>(nullptr)),
                          RPC_PROCUNAVAIL)
                    << c.relay.name << " " << transport << " procedure " << p;
        }
    }
    EXPECT_EQ(rackmgr.count(), 0u);
}

// Descriptors 0 to 2 of the daemon are the console, or /dev/null without
// one, never an RPC socket; the trace lines go there and not to a client.
TEST_F(RelayStart, DaemonKeepsTracesOnTheConsoleOffItsSockets)
{
    RecordingRackmgr rackmgr;
    ASSERT_TRUE(rackmgr.start([](const RecordedRequest &) {
        return StandInAnswer{0, std::vector<uint8_t>(120, 0)};
    }));
    for (bool withConsole : {true, false}) {
        SCOPED_TRACE(withConsole ? "console" : "no console");
        if (!withConsole)
            unlink(root.file("/dev/console").c_str());
        pid_t pid = startRelay("racklink", {"-v"});
        std::string expected = withConsole ? root.file("/dev/console") : "/dev/null";
        for (int fd = 0; fd <= 2; fd++)
            EXPECT_EQ(fdTarget(pid, fd), expected) << "descriptor " << fd;
        CLIENT *clnt = client(RACKLINK_PROG, RACKLINK_VERS, "tcp");
        ASSERT_NE(clnt, nullptr);
        for (int i = 0; i < 3; i++) {
            RackData res = {};
            ASSERT_EQ(RpcCall(clnt, RACK_GET_RACK_OUTPUT, XdrNone, static_cast<void *>(nullptr),
                              xdr_RackData, &res),
                      RPC_SUCCESS);
            EXPECT_EQ(res.data.data_len, 120u);
            RpcFree(clnt, xdr_RackData, &res);
        }
        if (withConsole) {
            EXPECT_NE(console().find("RACKLINKSRV: rack output values request to RACKMGR"),
                      std::string::npos)
                << console();
        }
        stopRelay(pid);
    }
}

// Three daemons on one console that is an ordinary file, their calls
// interleaved: every line of each is kept.
TEST_F(RelayStart, DaemonsSharingAConsoleFileKeepEveryLine)
{
    RecordingRackmgr rackmgr;
    ASSERT_TRUE(rackmgr.start([](const RecordedRequest &r) {
        return StandInAnswer{0, r.h.code == 0x00C ? r.data : std::vector<uint8_t>(37, 'v')};
    }));
    startRelay("racklink");
    startRelay("rvtlink", {"-v"});
    startRelay("nfwlink", {"-v"});
    CLIENT *rack = client(RACKLINK_PROG, RACKLINK_VERS, "udp");
    CLIENT *rvt = client(RPCCOM_PROG, RPCCOM_VERS, "udp");
    CLIENT *nfw = client(NFWLINK_PROG, NFWLINK_VERS, "udp");
    ASSERT_TRUE(rack && rvt && nfw);
    const int rounds = 10;
    for (int i = 0; i < rounds; i++) {
        RackData file = {};
        ASSERT_EQ(RpcCall(rack, RACK_GET_VERSION_FILE, XdrNone, static_cast<void *>(nullptr),
                          xdr_RackData, &file),
                  RPC_SUCCESS);
        RpcFree(rack, xdr_RackData, &file);
        auto head = Le16({0, 0, static_cast<uint16_t>(100 + i)});
        RvtDebugData block = {0, 3, {6, reinterpret_cast<char *>(head.data())}}, read = {};
        ASSERT_EQ(RpcCall(rvt, RVT_READ_DEBUG, xdr_RvtDebugData, &block, xdr_RvtDebugData, &read),
                  RPC_SUCCESS);
        RpcFree(rvt, xdr_RvtDebugData, &read);
        char packet[1] = {static_cast<char>(i)};
        NfwPacketData request = {0, 3, {1, packet}}, answer = {};
        ASSERT_EQ(
            RpcCall(nfw, NFW_REQUEST, xdr_NfwPacketData, &request, xdr_NfwPacketData, &answer),
            RPC_SUCCESS);
        RpcFree(nfw, xdr_NfwPacketData, &answer);
    }
    std::string out = console();
    auto count = [&](const std::string &text) {
        size_t n = 0;
        for (size_t at = 0; (at = out.find(text, at)) != std::string::npos; at++)
            n++;
        return n;
    };
    EXPECT_EQ(count("file data_size 37\n"), size_t(rounds)) << out;
    for (int i = 0; i < rounds; i++)
        EXPECT_EQ(count("RVTLINKSRV debug read: addr=0x00000000, length=" +
                        std::to_string(100 + i) + "\n"),
                  1u)
            << out;
    EXPECT_EQ(count("NFWLINKSRV: request to RACKMGR slot 3 "), size_t(rounds)) << out;
}

// Without a portmapper the daemon cannot register: it ends with status 1
// (its parent has already returned 0 to the shell).
TEST_F(RelayStart, DaemonWithoutPortmapperEnds)
{
    rpcbind->stop();
    pid_t parent = fork();
    if (parent == 0) {
        int null = open("/dev/null", O_RDWR);
        dup2(null, 0);
        // libtirpc keeps a little memory of the failed registration: no
        // leak check of a sanitizer build at this exit.
        std::string asan = getenv("ASAN_OPTIONS") ? getenv("ASAN_OPTIONS") : "";
        setenv("ASAN_OPTIONS", (asan + ":detect_leaks=0").c_str(), 1);
        execl(BinPath("nfwlink").c_str(), "nfwlink", nullptr);
        _exit(127);
    }
    int status;
    ASSERT_EQ(waitpid(parent, &status, 0), parent);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The daemon is this process's only other child.
    pid_t daemon = waitpid(-1, &status, 0);
    ASSERT_GT(daemon, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1) << status;
}

// inetd hands a TCP connection over: calls are served on it without a
// registration of their own and with the traces kept off the stream; the
// relay stays while the connection is open and ends at the first alarm
// after the client has gone.
TEST_F(RelayStart, InetdTcpServesItsConnectionAndEndsAfterIt)
{
    RecordingRackmgr rackmgr;
    ASSERT_TRUE(rackmgr.start([](const RecordedRequest &) {
        return StandInAnswer{0, std::vector<uint8_t>(120, 0x5A)};
    }));
    Child relay(root, TestProgram("inetd_launch"),
                {"tcp", TestProgram("racklink_shortclose"), "-v", "-b"});
    uint16_t port = launchedPort(relay);
    ASSERT_NE(port, 0);
    CLIENT *clnt = clientAt(port, RACKLINK_PROG, RACKLINK_VERS, "tcp");
    ASSERT_NE(clnt, nullptr);
    for (int i = 0; i < 5; i++) {
        RackData res = {};
        ASSERT_EQ(RpcCall(clnt, RACK_GET_RACK_OUTPUT, XdrNone, static_cast<void *>(nullptr),
                          xdr_RackData, &res),
                  RPC_SUCCESS)
            << i;
        ASSERT_EQ(res.data.data_len, 120u);
        EXPECT_EQ(static_cast<uint8_t>(res.data.data_val[119]), 0x5A);
        RpcFree(clnt, xdr_RackData, &res);
    }
    EXPECT_NE(console().find("RACKLINKSRV: DAU to RPC client "), std::string::npos) << console();
    sockaddr_in a = LoopbackAddress();
    EXPECT_EQ(pmap_getport(&a, RACKLINK_PROG, RACKLINK_VERS, IPPROTO_TCP), 0);

    // Several alarms pass while the connection is open.
    std::this_thread::sleep_for(std::chrono::milliseconds(2500));
    ASSERT_TRUE(relay.running());
    clnt_destroy(clnt);
    clients.clear();
    int status = relay.waitExit(10000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// The connection inetd hands over is bound to the largest call as well: a
// record announced at 64 MiB ends it before any of it is read, and the
// relay ends at the next alarm.
TEST_F(RelayStart, InetdTcpConnectionEndsAtARecordAboveTheLargestCall)
{
    Child relay(root, TestProgram("inetd_launch"), {"tcp", TestProgram("racklink_shortclose")});
    uint16_t port = launchedPort(relay);
    ASSERT_NE(port, 0);
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = LoopbackAddress(port);
    ASSERT_EQ(connect(fd, reinterpret_cast<sockaddr *>(&a), sizeof a), 0);
    uint32_t mark = htonl(0x80000000u | (64u << 20));
    ASSERT_EQ(send(fd, &mark, sizeof mark, MSG_NOSIGNAL), 4);
    struct pollfd p = {fd, POLLIN, 0};
    ASSERT_EQ(poll(&p, 1, 20000), 1) << "the connection stays open";
    char b;
    ssize_t n = recv(fd, &b, 1, 0);
    EXPECT_TRUE(n == 0 || (n < 0 && errno == ECONNRESET)) << n;
    close(fd);
    int status = relay.waitExit(10000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// Over UDP the relay ends at the first alarm that finds no call running; a
// call that runs over an alarm is answered and holds the end off.
TEST_F(RelayStart, InetdUdpEndsAtTheFirstAlarmWithoutACall)
{
    RecordingRackmgr rackmgr;
    ASSERT_TRUE(rackmgr.start([](const RecordedRequest &) {
        std::this_thread::sleep_for(std::chrono::milliseconds(2500));
        return StandInAnswer{0, std::vector<uint8_t>(120, 0)};
    }));
    Child relay(root, TestProgram("inetd_launch"), {"udp", TestProgram("racklink_shortclose")});
    uint16_t port = launchedPort(relay);
    ASSERT_NE(port, 0);
    CLIENT *clnt = clientAt(port, RACKLINK_PROG, RACKLINK_VERS, "udp");
    ASSERT_NE(clnt, nullptr);
    struct timeval noRetry = {20, 0};
    clnt_control(clnt, CLSET_RETRY_TIMEOUT, reinterpret_cast<char *>(&noRetry));
    RackData res = {};
    EXPECT_EQ(RpcCall(clnt, RACK_GET_RACK_OUTPUT, XdrNone, static_cast<void *>(nullptr),
                      xdr_RackData, &res),
              RPC_SUCCESS);
    EXPECT_EQ(res.data.data_len, 120u);
    RpcFree(clnt, xdr_RackData, &res);
    int status = relay.waitExit(10000);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
}

// A descriptor 0 that is a socket of another family ends the program with
// status 1 and nothing written; an AF_INET socket that is neither datagram
// nor stream gives no transport, which ends it with status 1 as well.
TEST_F(RelayStart, InetdSocketsThatGiveNoTransportEndTheProgram)
{
    for (const char *kind : {"unix", "raw"})
        for (const RelayId &r : Relays) {
            Child relay(root, TestProgram("inetd_launch"), {kind, BinPath(r.name)});
            int status = relay.waitExit(10000);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 1)
                << kind << " " << r.name << " " << status;
        }
    EXPECT_EQ(console(), "");
}

// One served and one refused call of each relay, with the statuses they
// give while rackmgr runs and while it does not.
struct Probe {
    const RelayId &relay;
    std::function<int(CLIENT *)> served;
    int servedStatus;
    int downStatus;
    std::function<int(CLIENT *)> refused;
    int refusedStatus;
};

template <typename Res, typename Arg>
int statusOf(CLIENT *clnt, rpcproc_t proc, bool_t (*argFilter)(XDR *, Arg *), Arg *arg,
             bool_t (*resFilter)(XDR *, Res *))
{
    Res res = {};
    if (RpcCall(clnt, proc, argFilter, arg, resFilter, &res) != RPC_SUCCESS)
        return -100000;
    int status = res.status;
    RpcFree(clnt, resFilter, &res);
    return status;
}

const Probe Probes[] = {
    {Relays[0],
     [](CLIENT *c) {
         SlotArg slot = {0, 3};
         return statusOf(c, RVT_GET_ALL_VALUES, xdr_SlotArg, &slot, xdr_RvtAllDataRecordsRes);
     },
     9, E_RACK_RVT_REFUSED,
     [](CLIENT *c) {
         RvtDebugData empty = {};
         return statusOf(c, RVT_READ_DEBUG, xdr_RvtDebugData, &empty, xdr_RvtDebugData);
     },
     E_RACK_RVT_REFUSED},
    {Relays[1],
     [](CLIENT *c) {
         return statusOf(c, RACK_GET_DAU_IDS, XdrNone, static_cast<void *>(nullptr), xdr_DauIdsRes);
     },
     0, E_RELAY_NO_RACKMGR,
     [](CLIENT *c) {
         NfwPacketData toSlot3 = {0, 3, {0, nullptr}};
         return statusOf(c, NFW_BROADCAST, xdr_NfwPacketData, &toSlot3, xdr_StatusRes);
     },
     E_RELAY_BAD_SLOT},
    {Relays[2],
     [](CLIENT *c) {
         return statusOf(c, RACK_GET_RACK_OUTPUT, XdrNone, static_cast<void *>(nullptr),
                         xdr_RackData);
     },
     0, E_RELAY_NO_RACKMGR,
     [](CLIENT *c) {
         char head[7] = {};
         RackData shortBlock = {0, 3, {sizeof head, head}};
         return statusOf(c, RACK_SET_DEBUG_OUTPUT, xdr_RackData, &shortBlock, xdr_StatusRes);
     },
     E_RELAY_BAD_LENGTH},
};

// Each call opens rackmgr anew: a stopped rackmgr gives the no-rackmgr
// status at once, and the next call after its restart is served again.
TEST_F(RelayStart, RackmgrStoppedAndRestartedWhileTheRelaysRun)
{
    startRack("insert 3 RVT\n");
    std::vector<CLIENT *> clnts;
    for (const Probe &p : Probes) {
        startRelay(p.relay.name);
        clnts.push_back(client(p.relay.program, p.relay.version, "tcp"));
        ASSERT_NE(clnts.back(), nullptr);
    }
    for (int round = 0; round < 2; round++) {
        for (size_t i = 0; i < clnts.size(); i++)
            EXPECT_EQ(Probes[i].served(clnts[i]), Probes[i].servedStatus)
                << Probes[i].relay.name << " round " << round;
        rackmgr->stop();
        for (size_t i = 0; i < clnts.size(); i++)
            EXPECT_EQ(Probes[i].served(clnts[i]), Probes[i].downStatus) << Probes[i].relay.name;
        startRackmgr({});
        // The stopped rackmgr's socket is there until the new one replaces it.
        ASSERT_TRUE(until(10000, [&] { return transact(E_RACK_REQ_DAU_IDS) == 0; }));
    }
}

// Refused calls open nothing and served calls close what they open: the
// descriptor counts of the relays and of rackmgr stay where they were.
TEST_F(RelayStart, ThousandRefusedCallsLeaveDescriptorCountsFlat)
{
    startRack("insert 3 RVT\n");
    std::vector<CLIENT *> clnts;
    std::vector<pid_t> pids;
    for (const Probe &p : Probes) {
        pids.push_back(startRelay(p.relay.name));
        clnts.push_back(client(p.relay.program, p.relay.version, "tcp"));
        ASSERT_NE(clnts.back(), nullptr);
    }
    auto counts = [&] {
        std::vector<int> n{CountOpenFds(rackmgr->pid())};
        for (pid_t pid : pids)
            n.push_back(CountOpenFds(pid));
        return n;
    };
    for (size_t i = 0; i < clnts.size(); i++) {
        ASSERT_EQ(Probes[i].served(clnts[i]), Probes[i].servedStatus) << Probes[i].relay.name;
        ASSERT_EQ(Probes[i].refused(clnts[i]), Probes[i].refusedStatus) << Probes[i].relay.name;
    }
    // rackmgr closes a client's connection when it takes the disconnect,
    // a moment after the call: counts are taken once they hold still.
    auto settled = [&] {
        std::vector<int> n;
        until(2000, [&] {
            n = counts();
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            return counts() == n;
        });
        return n;
    };
    std::vector<int> before = settled();
    for (size_t i = 0; i < clnts.size(); i++) {
        for (int k = 0; k < 1000; k++)
            ASSERT_EQ(Probes[i].refused(clnts[i]), Probes[i].refusedStatus)
                << Probes[i].relay.name << " call " << k;
        for (int k = 0; k < 100; k++)
            ASSERT_EQ(Probes[i].served(clnts[i]), Probes[i].servedStatus)
                << Probes[i].relay.name << " call " << k;
    }
    std::vector<int> after;
    EXPECT_TRUE(until(5000, [&] { return (after = settled()) == before; }))
        << "rackmgr, rvtlink, nfwlink, racklink: " << ::testing::PrintToString(before) << " then "
        << ::testing::PrintToString(after);
}

} // namespace
