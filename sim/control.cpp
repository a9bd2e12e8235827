// The control sockets of the simulators (see control.h).
#include "sim/control.h"

#include "platform/kruv_root.h"

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

static bool socketAddress(const std::string &path, sockaddr_un *addr)
{
    *addr = {};
    addr->sun_family = AF_UNIX;
    // The array must hold the path and its closing NUL, so a path that does not fit is refused
    // rather than cut.
    if (path.size() >= sizeof addr->sun_path)
        return false;
    memcpy(addr->sun_path, path.c_str(), path.size() + 1);
    return true;
}

int SimControlSendTo(const char *logical, int argc, char **argv, std::string *reply)
{
    sockaddr_un addr;
    if (!socketAddress(KruvPath(logical), &addr))
        return -1;
    std::string message;
    // Each word keeps its NUL: "poke" and "3" become a record of 7 bytes.
    for (int i = 0; i < argc; i++) {
        message += argv[i];
        message += '\0';
    }
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    std::vector<char> buf(SIM_CONTROL_MAX);
    ssize_t n = -1;
    if (connect(fd, (sockaddr *)&addr, sizeof addr) == 0 &&
        send(fd, message.data(), message.size(), MSG_NOSIGNAL) == (ssize_t)message.size())
        n = recv(fd, buf.data(), buf.size(), 0);
    close(fd);
    // A reply has at least its result byte; a connection closed without one gives 0 and counts as
    // a failure.
    if (n < 1)
        return -1;
    reply->assign(buf.data() + 1, n - 1);
    // The cast keeps the result byte within 0..255, apart from the -1 of a failure.
    return (unsigned char)buf[0];
}

int SimControlSend(int argc, char **argv, std::string *reply)
{
    return SimControlSendTo(SIM_CONTROL_PATH, argc, argv, reply);
}

int SimControlOpen(const char *logical)
{
    std::string path = KruvPath(logical);
    sockaddr_un addr;
    if (!socketAddress(path, &addr))
        return -1;
    int fd = socket(AF_UNIX, SOCK_SEQPACKET | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd < 0)
        return -1;
    // bind fails when the name already exists, so a socket file left behind has to go first.
    unlink(path.c_str());
    if (bind(fd, (sockaddr *)&addr, sizeof addr) < 0 || listen(fd, 16) < 0) {
        close(fd);
        return -1;
    }
    return fd;
}

void SimControlServe(int listenFd, SimControlHandler *handler)
{
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    // The accepted socket blocks, so a client that connects but sends nothing would hold up the
    // caller; after one second recv gives up and the connection is closed unanswered.
    timeval tv = {1, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    // The extra byte takes a closing NUL, which stops strlen within the buffer even when the last
    // word came without one.
    std::vector<char> buf(SIM_CONTROL_MAX + 1);
    ssize_t n = recv(fd, buf.data(), SIM_CONTROL_MAX, 0);
    if (n > 0) {
        buf[n] = '\0';
        std::vector<char *> argv;
        for (ssize_t i = 0; i < n; i += strlen(&buf[i]) + 1)
            argv.push_back(&buf[i]);
        // As in main, argv ends with a null pointer that argc does not count.
        argv.push_back(nullptr);
        std::string reply;
        int result = handler((int)argv.size() - 1, argv.data(), &reply);
        std::string out(1, (char)result);
        // Result byte and text together stay within SIM_CONTROL_MAX, the size of the client's
        // buffer; longer text is cut.
        out += reply.substr(0, SIM_CONTROL_MAX - 1);
        send(fd, out.data(), out.size(), MSG_NOSIGNAL);
    }
    close(fd);
}
