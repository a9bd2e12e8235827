// A raw Modbus TCP client for the tests: whole frames or any bytes, and
// reads with a time limit, so malformed and partial traffic can be sent.
#pragma once

#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <vector>

class RawModbusClient
{
  public:
    explicit RawModbusClient(uint16_t port)
    {
        fd_ = socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in a = LoopbackAddress(port);
        if (connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0) {
            close(fd_);
            fd_ = -1;
        }
        int one = 1;
        if (fd_ >= 0)
            setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    }
    ~RawModbusClient()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    RawModbusClient(const RawModbusClient &) = delete;
    RawModbusClient &operator=(const RawModbusClient &) = delete;

    bool connected() const
    {
        return fd_ >= 0;
    }
    int fd() const
    {
        return fd_;
    }

    bool sendBytes(const std::vector<uint8_t> &bytes)
    {
        return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<long>(bytes.size());
    }

    // An MBAP frame around `pdu` (unit identifier first).
    static std::vector<uint8_t> frame(uint16_t transaction, const std::vector<uint8_t> &pdu)
    {
        std::vector<uint8_t> f = {uint8_t(transaction >> 8), uint8_t(transaction), 0, 0, 0,
                                  uint8_t(pdu.size())};
        f.insert(f.end(), pdu.begin(), pdu.end());
        return f;
    }

    // Exactly n bytes, or fewer when the connection ends or `ms` pass.
    std::vector<uint8_t> receive(size_t n, int ms = 3000)
    {
        std::vector<uint8_t> out;
        while (out.size() < n) {
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, ms) != 1)
                break;
            uint8_t buffer[512];
            size_t want = n - out.size() < sizeof buffer ? n - out.size() : sizeof buffer;
            long r = recv(fd_, buffer, want, 0);
            if (r <= 0)
                break;
            out.insert(out.end(), buffer, buffer + r);
        }
        return out;
    }

    // One whole response frame (header and body), or what came of it.
    std::vector<uint8_t> receiveFrame(int ms = 3000)
    {
        std::vector<uint8_t> head = receive(6, ms);
        if (head.size() < 6)
            return head;
        std::vector<uint8_t> body = receive(head[5], ms);
        head.insert(head.end(), body.begin(), body.end());
        return head;
    }

    // True when the server closed the connection within `ms`.
    bool closedByPeer(int ms = 3000)
    {
        pollfd p = {fd_, POLLIN, 0};
        if (poll(&p, 1, ms) != 1)
            return false;
        uint8_t b;
        return recv(fd_, &b, 1, 0) <= 0;
    }

    // True when nothing arrives within `ms` and the connection stays open.
    bool silent(int ms)
    {
        pollfd p = {fd_, POLLIN, 0};
        return poll(&p, 1, ms) == 0;
    }

  private:
    int fd_ = -1;
};
