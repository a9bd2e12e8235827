// racksim RACKFILE: the simulated rack of one system instance. Maps the
// bus image under KRUV_ROOT, puts in the cards that the rack file lists
// (each line a racksim-ctl command: "insert 3 RVT", "poke 3 0x100 0010"),
// runs the cards' firmware about every millisecond and serves racksim-ctl
// on its control socket until it is killed.
#include "platform/kruv_root.h"
#include "sim/control.h"
#include "sim/firmware.h"
#include "sim/rack.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

static volatile sig_atomic_t Stop = 0;

static void OnSignal(int)
{
    Stop = 1;
}

// Binds the control socket, replacing one left by an earlier racksim.
static int OpenControl(const std::string &path)
{
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
        return -1;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    unlink(path.c_str());
    if (bind(fd, (sockaddr *)&addr, sizeof addr) < 0 || listen(fd, 16) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

// Serves one connection: one command record in, one reply record out.
static void ServeControl(int listenFd)
{
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    timeval tv = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    std::vector<char> buf(SIM_CONTROL_MAX + 1);
    ssize_t n = recv(fd, buf.data(), SIM_CONTROL_MAX, 0);
    if (n > 0) {
        buf[n] = '\0';
        std::vector<char *> argv;
        for (ssize_t i = 0; i < n; i += strlen(&buf[i]) + 1)
            argv.push_back(&buf[i]);
        argv.push_back(nullptr);
        std::string reply;
        int result = SimCommand((int)argv.size() - 1, argv.data(), &reply);
        std::string out(1, (char)result);
        out += reply.substr(0, SIM_CONTROL_MAX - 1);
        send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    }
    close(fd);
}

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: racksim RACKFILE\n");
        return 2;
    }
    signal(SIGTERM, OnSignal);
    signal(SIGINT, OnSignal);
    signal(SIGPIPE, SIG_IGN);
    if (SimRackOpen() < 0) {
        fprintf(stderr, "racksim: cannot map the bus image %s\n", KruvPath("/dev/vmebus").c_str());
        return 1;
    }
    std::string error;
    if (SimLoadRackFile(argv[1], &error) != SIM_CMD_OK) {
        fprintf(stderr, "racksim: %s", error.c_str());
        return 1;
    }
    std::string path = KruvPath(SIM_CONTROL_PATH);
    int listenFd = OpenControl(path);
    if (listenFd < 0) {
        fprintf(stderr, "racksim: cannot open the control socket %s: %s\n", path.c_str(),
                strerror(errno));
        return 1;
    }
    VmeBusImage *img = SimImage();
    VmeStore32(&img->control.simPid, (uint32_t)getpid());
    printf("racksim: ready\n");
    fflush(stdout);
    while (!Stop) {
        pollfd p = {listenFd, POLLIN, 0};
        if (poll(&p, 1, SIM_STEP_MS) > 0)
            ServeControl(listenFd);
        SimRound(SimNowMs());
        VmeStore32(&img->control.simHeartbeat, VmeLoad32(&img->control.simHeartbeat) + 1);
    }
    VmeStore32(&img->control.simPid, 0);
    close(listenFd);
    unlink(path.c_str());
    return 0;
}
