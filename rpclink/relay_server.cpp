// The server start and the closedown of the inetd mode.
#include "rpclink/relay.h"

#include "common/trace.h"
#include "platform/kruv_root.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <netinet/in.h>
#include <string>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <syslog.h>
#include <unistd.h>

const RelayProgram *Relay;
unsigned RelayClosedownSeconds = 120;

// Set while the dispatch routine serves a call (relay_dispatch.cpp).
extern volatile sig_atomic_t RelayServing;

namespace
{

int TransportType; // 0 in daemon mode, else the socket type inetd handed over

[[noreturn]] void fail(const std::string &message)
{
    syslog(LOG_ERR, "%s", message.c_str());
    exit(1);
}

std::string registerMessage(const char *transport)
{
    return std::string("unable to register (") + Relay->macros + ", " + transport + ").";
}

// The console below the root, or /dev/null where there is none: standard
// output and error (and so every trace line) must never land on one of
// the RPC sockets. Opened for appending: where the console is an ordinary
// file, the relays that share it each add their lines at its end.
int openConsole()
{
    int fd = open(KruvPath("/dev/console").c_str(), O_RDWR | O_NOCTTY | O_APPEND);
    if (fd < 0)
        fd = open("/dev/null", O_RDWR);
    return fd;
}

// Points standard output and standard error at the console.
void consoleOutput(int fd)
{
    dup2(fd, 1);
    dup2(fd, 2);
    if (fd > 2)
        close(fd);
}

void closeAllDescriptors()
{
    if (close_range(0, ~0U, 0) == 0)
        return;
    for (int fd = getdtablesize() - 1; fd >= 0; fd--)
        close(fd);
}

// Daemon mode: the parent returns to the shell at once; the child takes
// descriptors 0 to 2 from the console before any socket exists, so that
// the transports get descriptors above them.
void becomeDaemon()
{
    pid_t pid = fork();
    if (pid < 0) {
        perror("cannot fork");
        exit(1);
    }
    if (pid > 0)
        exit(0);
    closeAllDescriptors();
    int fd = openConsole();
    if (fd < 0)
        exit(1);
    if (fd != 0) {
        dup2(fd, 0);
        close(fd);
    }
    consoleOutput(0);
    // The controlling terminal of the process, not a file of the system.
    int tty = open("/dev/tty", O_RDWR | O_NOCTTY);
    if (tty >= 0) {
        ioctl(tty, TIOCNOTTY, 0);
        close(tty);
    }
    openlog(Relay->name, LOG_PID, LOG_DAEMON);
    pmap_unset(Relay->program, Relay->version);
}

// Inetd mode when descriptor 0 is a socket: true with TransportType set;
// exits for a socket that is not AF_INET or whose type cannot be read.
bool startedByInetd()
{
    struct sockaddr_in addr;
    socklen_t length = sizeof addr;
    if (getsockname(0, reinterpret_cast<struct sockaddr *>(&addr), &length) != 0)
        return false;
    if (addr.sin_family != AF_INET)
        exit(1);
    int type;
    socklen_t typeLength = sizeof type;
    if (getsockopt(0, SOL_SOCKET, SO_TYPE, &type, &typeLength) == -1)
        exit(1);
    TransportType = type;
    openlog(Relay->name, LOG_PID, LOG_DAEMON);
    return true;
}

// inetd hands the socket over as descriptors 0, 1 and 2: before the first
// line is printed (the trace options print theirs), standard output and
// error are moved to the console, so that no text enters a client's stream.
void outputOffTheSocket()
{
    struct sockaddr_storage addr;
    socklen_t length = sizeof addr;
    if (getsockname(0, reinterpret_cast<struct sockaddr *>(&addr), &length) != 0)
        return;
    int fd = openConsole();
    if (fd >= 0)
        consoleOutput(fd);
}

void startClosedown()
{
    struct sigaction sa = {};
    sa.sa_handler = closedown;
    sa.sa_flags = SA_RESTART;
    sigemptyset(&sa.sa_mask);
    sigaction(SIGALRM, &sa, nullptr);
    alarm(RelayClosedownSeconds);
}

} // namespace

// At each alarm: a call in progress, or a TCP connection still open, keeps
// the relay for another period; otherwise it ends. Only async-signal-safe
// calls: the mark and the descriptor set are read, nothing is written.
void closedown(int)
{
    if (!RelayServing) {
        if (TransportType == SOCK_DGRAM)
            _exit(0);
        static int size;
        if (size == 0) {
            size = getdtablesize();
            if (size > FD_SETSIZE) // the set holds no more descriptors than that
                size = FD_SETSIZE;
        }
        int open = 0;
        for (int fd = 0; fd < size && open < 2; fd++)
            if (FD_ISSET(fd, &svc_fdset))
                open++;
        if (open == 0)
            _exit(0);
    }
    alarm(RelayClosedownSeconds);
}

void rpc_server_main(const RelayProgram *program)
{
    Relay = program;
    int sock = RPC_ANYSOCK;
    bool inetd = startedByInetd();
    if (inetd)
        sock = 0;
    else
        becomeDaemon();

    int listener = -1, connection = -1;
    bool created = false;
    if (TransportType == 0 || TransportType == SOCK_DGRAM) {
        SVCXPRT *udp = svcudp_create(sock);
        if (!udp)
            fail("cannot create udp service.");
        if (!svc_register(udp, program->program, program->version, program->dispatch,
                          inetd ? 0 : IPPROTO_UDP))
            fail(registerMessage("udp"));
        created = true;
    }
    if (TransportType == 0 || TransportType == SOCK_STREAM) {
        // The connection inetd hands over gets its transport from the
        // stream front end (relay_stream.cpp), as the daemon's do.
        if (inetd) {
            connection = sock;
        } else {
            SVCXPRT *tcp = svctcp_create(sock, 0, 0);
            if (!tcp)
                fail("cannot create tcp service.");
            if (!svc_register(tcp, program->program, program->version, program->dispatch,
                              IPPROTO_TCP))
                fail(registerMessage("tcp"));
            listener = tcp->xp_fd;
        }
        created = true;
    }
    if (!created)
        fail("could not create a handle");
    if (inetd)
        startClosedown();
    RelayServe(listener, connection);
}

void RelayMain(const RelayProgram *program, int argc, char **argv)
{
    signal(SIGPIPE, SIG_IGN);
    outputOffTheSocket();
    TraceParseOptions(argc, argv);
    rpc_server_main(program);
}
