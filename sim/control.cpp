// The client side of racksim's control socket.
#include "sim/control.h"

#include "platform/kruv_root.h"

#include <cstring>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>
#include <vector>

int SimControlSend(int argc, char **argv, std::string *reply)
{
    std::string path = KruvPath(SIM_CONTROL_PATH);
    sockaddr_un addr = {};
    addr.sun_family = AF_UNIX;
    if (path.size() >= sizeof addr.sun_path)
        return -1;
    memcpy(addr.sun_path, path.c_str(), path.size() + 1);
    std::string message;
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
    if (n < 1)
        return -1;
    reply->assign(buf.data() + 1, n - 1);
    return (unsigned char)buf[0];
}
