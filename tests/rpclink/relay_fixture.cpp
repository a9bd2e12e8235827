#include "tests/rpclink/relay_fixture.h"
#include "tests/support/loopback.h"

#include "tests/support/netns.h"

#include <arpa/inet.h>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <rpc/pmap_clnt.h>
#include <sched.h>
#include <sstream>
#include <sys/mount.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

std::string TestProgram(const std::string &name)
{
    return std::string(KRUV_TEST_DIR) + "/" + name;
}

// ---- the stand-in of rackmgr -------------------------------------------

bool RecordingRackmgr::start(Answer answer)
{
    // Stored before the server starts, because the handler reads answer_ without taking the lock.
    answer_ = std::move(answer);
    return server_.start(RACKMGR_NAME, [this](const RackRequestHeader &h, const uint8_t *data,
                                              std::vector<uint8_t> &reply) {
        RecordedRequest r{h, std::vector<uint8_t>(data, data + h.length)};
        StandInAnswer a;
        if (answer_)
            a = answer_(r);
        {
            // The answer is worked out before the lock is taken, so an answer that sleeps does not
            // hold up count() or requests(). A request therefore appears in them only after its
            // answer function has returned.
            std::lock_guard<std::mutex> lock(mutex_);
            requests_.push_back(r);
        }
        // The reply carries the request's slot and the size of the data that follows; with 120
        // data bytes the handler returns the header size plus 120.
        RackReplyHeader head = {a.status, h.slot, 0, static_cast<uint32_t>(a.data.size())};
        memcpy(reply.data(), &head, sizeof head);
        if (!a.data.empty())
            memcpy(reply.data() + sizeof head, a.data.data(), a.data.size());
        return sizeof head + a.data.size();
    });
}

std::vector<RecordedRequest> RecordingRackmgr::requests()
{
    // Returns a copy, so a test can walk the list while the handler goes on appending.
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

size_t RecordingRackmgr::count()
{
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
}

void RecordingRackmgr::clear()
{
    std::lock_guard<std::mutex> lock(mutex_);
    requests_.clear();
}

// ---- the private namespace ---------------------------------------------

namespace
{

// A network and mount namespace of the test process (and so of every
// program it starts): loopback up, a fresh /run for rpcbind's socket and
// lock. False when the process may not make one.
bool enterPrivateNetworkAndRun(std::string *why)
{
    // The namespaces are made once per process and shared by its later tests; only the mount on
    // /run is repeated.
    static bool entered = false;
    if (!entered) {
        if (geteuid() != 0) {
            *why = "rpcbind runs as root only";
            return false;
        }
        if (!EnterPrivateNetwork(why))
            return false;
        // A new mount namespace may still share mount events with the old one. Making the whole
        // tree private first keeps the tmpfs on /run from showing up in the machine's own mounts.
        if (unshare(CLONE_NEWNS) != 0 ||
            mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
            *why = std::string("private mounts: ") + strerror(errno);
            return false;
        }
        // Set only after both steps have worked, so a later test tries again after a failure.
        entered = true;
    }
    // Each test gets an empty /run over the previous one.
    if (mount("tmpfs", "/run", "tmpfs", 0, "mode=0755") != 0) {
        *why = std::string("tmpfs on /run: ") + strerror(errno);
        return false;
    }
    return true;
}

bool portOpen(uint16_t port)
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bool ok = connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0;
    close(s);
    return ok;
}

bool registered(rpcprog_t program, rpcvers_t version)
{
    sockaddr_in a = LoopbackAddress(0);
    // pmap_getport gives 0 for a program that is not registered. It also changes the port in the
    // address passed to it, so the address is built anew for the TCP query.
    bool udp = pmap_getport(&a, program, version, IPPROTO_UDP) != 0;
    a = LoopbackAddress(0);
    return udp && pmap_getport(&a, program, version, IPPROTO_TCP) != 0;
}

// The children of this process (reparented daemons among them) whose
// program name starts with `name` (all of them for "").
std::vector<pid_t> childrenNamed(const std::string &name)
{
    std::vector<pid_t> found;
    DIR *d = opendir("/proc");
    while (struct dirent *e = readdir(d)) {
        // Entries that are not processes, such as "self" or "meminfo", give 0 here and are
        // skipped.
        pid_t pid = atoi(e->d_name);
        if (pid <= 0)
            continue;
        // Plain reads: a process that ends meanwhile fails them (ESRCH).
        std::string path = "/proc/" + std::to_string(pid) + "/stat";
        int fd = open(path.c_str(), O_RDONLY);
        if (fd < 0)
            continue;
        char buf[512];
        ssize_t n = read(fd, buf, sizeof buf - 1);
        close(fd);
        if (n <= 0)
            continue;
        std::string stat(buf, n);
        // The name stands in parentheses and may itself contain some, so the last ')' ends it.
        // From "412 (rvtlink) S 57 ..." the scan after it takes state S and parent 57.
        size_t open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos)
            continue;
        // Stays 0 if the scan fails, which never equals this process's pid.
        int ppid = 0;
        char state;
        sscanf(stat.c_str() + close + 1, " %c %d", &state, &ppid);
        if (ppid == getpid() && stat.compare(open + 1, name.size(), name) == 0)
            found.push_back(pid);
    }
    closedir(d);
    return found;
}

// The daemon running `program` that became a child of this process.
pid_t findChild(const std::string &program)
{
    // The kernel keeps only 15 characters of a program name: "racklink_shortclose" is listed as
    // "racklink_shortc". The full path is then compared through the exe link, so `program` must be
    // the resolved absolute path.
    std::string name = program.substr(program.rfind('/') + 1).substr(0, 15);
    for (pid_t pid : childrenNamed(name)) {
        std::string exe = "/proc/" + std::to_string(pid) + "/exe";
        char target[4096];
        ssize_t n = readlink(exe.c_str(), target, sizeof target - 1);
        if (n > 0 && std::string(target, n) == program)
            return pid;
    }
    return -1;
}

// Any name other than the first two gets racklink's number.
rpcprog_t programOf(const std::string &name)
{
    if (name == "rvtlink")
        return 0x31230000;
    if (name == "nfwlink")
        return 0x31230001;
    return 0x31230002;
}

} // namespace

void RelayTest::SetUp()
{
    // The base class is set up first, since `root` is used below. A skip leaves `rpcbind` null,
    // which TearDown checks.
    RackSystemTest::SetUp();
    std::string why;
    if (!enterPrivateNetworkAndRun(&why))
        GTEST_SKIP() << "needs a private network and mount namespace (root): " << why;
    // Daemons that leave their parent become children of the test.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    root.writeFile("/dev/console", "");
    rpcbind.reset(new Child(root, "/usr/sbin/rpcbind", {"-f"}));
    bool up = until(10000, [] { return portOpen(111); });
    ASSERT_TRUE(up) << rpcbind->output();
}

void RelayTest::TearDown()
{
    // Clients go while their relays still run. A test that destroys one itself must also take it
    // out of `clients`, or it would be destroyed twice here.
    for (CLIENT *c : clients)
        clnt_destroy(c);
    clients.clear();
    // An entry is -1 after stopRelay or when no daemon was found; it must be skipped, as kill(-1)
    // signals every process it can reach.
    for (pid_t pid : relays)
        if (pid > 0) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
        }
    relays.clear();
    // A relay whose start failed half-way has become a child all the same.
    for (const char *name : {"rvtlink", "racklink", "nfwlink"})
        for (pid_t pid : childrenNamed(name)) {
            // The names match as prefixes, so "racklink" also catches a child named
            // "racklink_shortc".
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    if (rpcbind) {
        // rpcbind has its socket and lock in /run, so it stops before the mount is removed. The
        // lazy unmount works even if something still holds a file there.
        rpcbind->stop();
        rpcbind.reset();
        umount2("/run", MNT_DETACH);
    }
    RackSystemTest::TearDown();
}

void RelayTest::startRack(const std::string &rackText)
{
    // A fatal failure inside start() only leaves start(); this check ends startRack too, rather
    // than waiting for a rackmgr that is not there.
    ASSERT_NO_FATAL_FAILURE(start(rackText));
    ASSERT_TRUE(until(10000, [&] { return transact(E_RACK_REQ_DAU_IDS) == 0; }))
        << rackmgr->output();
}

pid_t RelayTest::startRelay(const std::string &name, const std::vector<std::string> &args)
{
    std::string path = BinPath(name);
    pid_t parent = fork();
    if (parent == 0) {
        int null = open("/dev/null", O_RDWR);
        // Opened for appending, so the output of several relays started in one test collects in
        // one file.
        int out = open(root.file("/launch.out").c_str(), O_WRONLY | O_CREAT | O_APPEND, 0644);
        dup2(null, 0);
        dup2(out, 1);
        dup2(out, 2);
        // The pointers refer to `path` and `args`, which live until execv replaces the process;
        // execv needs the closing null pointer.
        std::vector<char *> argv{const_cast<char *>(path.c_str())};
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        // Reached only if execv fails. _exit keeps the forked copy from running the test program's
        // exit handlers.
        _exit(127);
    }
    int status = -1;
    bool returned = until(10000, [&] { return waitpid(parent, &status, WNOHANG) == parent; });
    EXPECT_TRUE(returned && WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << name << " parent status " << status << ": " << root.readFile("/launch.out");
    // The launched process does not tell the daemon's pid. It has been reaped by now, so a child
    // with this executable is the daemon, provided no other relay of the same name is running.
    pid_t daemon = -1;
    until(5000, [&] { return (daemon = findChild(path)) > 0; });
    EXPECT_GT(daemon, 0) << name << " left no daemon";
    relays.push_back(daemon);
    rpcprog_t program = programOf(name);
    rpcvers_t version = name == "rvtlink" ? 2 : 1;
    EXPECT_TRUE(until(10000, [&] { return registered(program, version); }))
        << name << " not registered; console: " << console();
    return daemon;
}

void RelayTest::stopRelay(pid_t pid)
{
    // Only pids in `relays` are signalled. The entry becomes -1 once reaped, so TearDown cannot
    // hit a process that got the same pid later.
    for (pid_t &p : relays)
        if (p == pid) {
            kill(pid, SIGTERM);
            waitpid(pid, nullptr, 0);
            p = -1;
        }
}

static void setTimeouts(CLIENT *clnt)
{
    // A call may take 20 seconds in total, and over UDP it is sent again after each second without
    // a reply. A total set this way overrides the timeout passed with each call, including the one
    // in an rpcgen stub.
    struct timeval total = {20, 0}, retry = {1, 0};
    clnt_control(clnt, CLSET_TIMEOUT, reinterpret_cast<char *>(&total));
    clnt_control(clnt, CLSET_RETRY_TIMEOUT, reinterpret_cast<char *>(&retry));
}

CLIENT *RelayTest::client(rpcprog_t program, rpcvers_t version, const char *transport)
{
    // The port from the portmapper, then the client of the transport
    // (clnt_create of this libtirpc loses a little memory on every call).
    sockaddr_in a = LoopbackAddress(0);
    bool tcp = strcmp(transport, "tcp") == 0;
    u_short port = pmap_getport(&a, program, version, tcp ? IPPROTO_TCP : IPPROTO_UDP);
    EXPECT_NE(port, 0) << "program " << program << " not registered on " << transport;
    return port ? clientAt(port, program, version, transport) : nullptr;
}

CLIENT *RelayTest::clientAt(uint16_t port, rpcprog_t program, rpcvers_t version,
                            const char *transport)
{
    sockaddr_in a = LoopbackAddress(port);
    // RPC_ANYSOCK lets the library open the socket, and clnt_destroy then closes it.
    int sock = RPC_ANYSOCK;
    CLIENT *c;
    if (strcmp(transport, "tcp") == 0) {
        c = clnttcp_create(&a, program, version, &sock, 0, 0);
    } else {
        struct timeval retry = {1, 0};
        c = clntudp_create(&a, program, version, retry, &sock);
    }
    EXPECT_NE(c, nullptr) << clnt_spcreateerror("client");
    if (c) {
        setTimeouts(c);
        clients.push_back(c);
    }
    return c;
}

enum clnt_stat RelayTest::lastStatus(CLIENT *clnt)
{
    struct rpc_err err;
    clnt_geterr(clnt, &err);
    return err.re_status;
}

bool_t XdrNone(XDR *, void *)
{
    return TRUE;
}

RackreqAnswer RelayTest::rackreq(uint32_t code, uint16_t slot, const std::vector<uint8_t> &data)
{
    std::vector<std::string> args{std::to_string(code), std::to_string(slot)};
    if (!data.empty()) {
        // The data bytes become one argument of two digits each: {0x0a, 0xff} gives "0aff". Empty
        // data leaves the argument out.
        std::string hex;
        char b[3];
        for (uint8_t v : data) {
            snprintf(b, sizeof b, "%02x", v);
            hex += b;
        }
        args.push_back(hex);
    }
    std::string out;
    RackreqAnswer a;
    EXPECT_EQ(RunProgram(root, BinPath("rackreq"), args, &out), 0) << out;
    std::istringstream in(out);
    std::string first;
    // The first line holds the three numbers and the rest is hex bytes, as in "status=0 slot=3
    // length=2" followed by "5a 00". Reading stops at the first word that is not hex, which the
    // size check below then reports.
    std::getline(in, first);
    unsigned length = 0;
    EXPECT_EQ(sscanf(first.c_str(), "status=%d slot=%d length=%u", &a.status, &a.slot, &length), 3)
        << out;
    unsigned byte;
    while (in >> std::hex >> byte)
        a.data.push_back(static_cast<uint8_t>(byte));
    EXPECT_EQ(a.data.size(), length) << out;
    return a;
}

int RelayTest::run(const std::string &command, std::string *output)
{
    std::string cmd = command + " 2>&1";
    FILE *p = popen(cmd.c_str(), "r");
    if (!p)
        return -1;
    char buf[4096];
    size_t n;
    output->clear();
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        output->append(buf, n);
    int st = pclose(p);
    // A command ended by a signal gives -1, as does one that could not be started.
    return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

short WordAt(const std::vector<uint8_t> &data, size_t index)
{
    // Both bytes of the word must exist: with 5 bytes, index 1 reads bytes 2 and 3, while index 2
    // would need byte 5 and gives 0.
    if (2 * index + 1 >= data.size())
        return 0;
    // The low byte comes first and the result is signed: fe ff becomes 0xfffe, which is -2.
    return static_cast<short>(data[2 * index] | data[2 * index + 1] << 8);
}

std::vector<uint8_t> Le16(std::initializer_list<uint16_t> words)
{
    std::vector<uint8_t> out;
    for (uint16_t w : words) {
        // The cast keeps the low eight bits, so 0x1234 is stored as 34 12.
        out.push_back(static_cast<uint8_t>(w));
        out.push_back(static_cast<uint8_t>(w >> 8));
    }
    return out;
}

std::vector<uint8_t> Le32(uint32_t value)
{
    return {static_cast<uint8_t>(value), static_cast<uint8_t>(value >> 8),
            static_cast<uint8_t>(value >> 16), static_cast<uint8_t>(value >> 24)};
}

std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts)
{
    std::vector<uint8_t> out;
    for (const auto &p : parts)
        out.insert(out.end(), p.begin(), p.end());
    return out;
}

std::string Show(const Fields &fields)
{
    // Each value is followed by a space, the last one too: {1, -2} gives "1 -2 ".
    std::ostringstream o;
    for (long v : fields)
        o << v << ' ';
    return o.str();
}
