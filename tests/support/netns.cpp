/*
 * Moves the calling process into a network namespace of its own and brings the loopback interface
 * up there, since a new namespace starts with it down. EnterPrivateNetwork tries a plain unshare
 * first and, when that fails, goes through a new user namespace. On failure the reason is left in
 * *why.
 */
#include "tests/support/netns.h"

#include <fcntl.h>
#include <net/if.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>

static bool writeProcFile(const std::string &path, const std::string &text)
{
    std::ofstream f(path);
    f << text;
    // Flushing here makes a write the kernel refuses show in the result.
    return static_cast<bool>(f.flush());
}

// Maps the caller's ids onto root inside a new user namespace.
static bool enterUserNamespace()
{
    uid_t uid = getuid();
    gid_t gid = getgid();
    if (unshare(CLONE_NEWUSER | CLONE_NEWNET) != 0)
        return false;
    // An unprivileged process may write gid_map only after setgroups is denied, so this has to
    // come first.
    writeProcFile("/proc/self/setgroups", "deny");
    return writeProcFile("/proc/self/uid_map", "0 " + std::to_string(uid) + " 1\n") &&
           writeProcFile("/proc/self/gid_map", "0 " + std::to_string(gid) + " 1\n");
}

static bool loopbackUp(std::string *why)
{
    int s = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    if (s < 0) {
        *why = std::string("socket: ") + strerror(errno);
        return false;
    }
    ifreq request = {};
    strncpy(request.ifr_name, "lo", IFNAMSIZ - 1);
    bool ok = ioctl(s, SIOCGIFFLAGS, &request) == 0;
    request.ifr_flags |= IFF_UP | IFF_RUNNING;
    ok = ok && ioctl(s, SIOCSIFFLAGS, &request) == 0;
    if (!ok)
        *why = std::string("loopback up: ") + strerror(errno);
    close(s);
    return ok;
}

bool EnterPrivateNetwork(std::string *why)
{
    if (unshare(CLONE_NEWNET) != 0 && !enterUserNamespace()) {
        *why = std::string("no network namespace: ") + strerror(errno);
        return false;
    }
    return loopbackUp(why);
}
