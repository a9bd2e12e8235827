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
    int listenFd = SimControlOpen(SIM_CONTROL_PATH);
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
            SimControlServe(listenFd, SimCommand);
        SimRound(SimNowMs());
        VmeStore32(&img->control.simHeartbeat, VmeLoad32(&img->control.simHeartbeat) + 1);
    }
    VmeStore32(&img->control.simPid, 0);
    close(listenFd);
    unlink(path.c_str());
    return 0;
}
