// A client of the transfer framing for the tests, written apart from the
// server's code: big-endian words, command texts, files in and out, any
// bytes, and reads with a time limit.
#pragma once

#include "tests/support/loopback.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdint>
#include <string>

class TransferClient
{
  public:
    // Connects to 127.0.0.1:port; a service that is still starting (the
    // port refuses) is tried again for a few seconds.
    explicit TransferClient(uint16_t port, int readMs = 15000) : readMs_(readMs)
    {
        sockaddr_in a = LoopbackAddress(port);
        for (int attempt = 0; attempt < 100 && fd_ < 0; attempt++) {
            fd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
            if (connect(fd_, reinterpret_cast<sockaddr *>(&a), sizeof a) == 0)
                break;
            close(fd_);
            fd_ = -1;
            usleep(50000);
        }
    }
    ~TransferClient()
    {
        if (fd_ >= 0)
            close(fd_);
    }
    TransferClient(const TransferClient &) = delete;
    TransferClient &operator=(const TransferClient &) = delete;

    bool connected() const
    {
        return fd_ >= 0;
    }

    bool sendBytes(const std::string &bytes)
    {
        return send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL) ==
               static_cast<ssize_t>(bytes.size());
    }
    bool sendWord(uint32_t w)
    {
        uint8_t b[4] = {uint8_t(w >> 24), uint8_t(w >> 16), uint8_t(w >> 8), uint8_t(w)};
        return sendBytes(std::string(reinterpret_cast<char *>(b), 4));
    }
    // The length word, then the text.
    bool sendCommand(const std::string &text)
    {
        return sendWord(text.size()) && sendBytes(text);
    }
    // A file in: its size, then its bytes.
    bool sendFile(const std::string &content)
    {
        return sendWord(content.size()) && sendBytes(content);
    }
    // No more bytes from this side; the server still answers.
    void finishSending()
    {
        shutdown(fd_, SHUT_WR);
    }

    // Exactly n bytes, or fewer when the connection ends or the time passes.
    std::string receive(size_t n)
    {
        std::string got;
        while (got.size() < n) {
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, readMs_) <= 0)
                break;
            char buffer[4096];
            size_t want = n - got.size() < sizeof buffer ? n - got.size() : sizeof buffer;
            ssize_t r = recv(fd_, buffer, want, 0);
            if (r <= 0)
                break;
            got.append(buffer, static_cast<size_t>(r));
        }
        return got;
    }
    // A word; false when it did not come whole.
    bool readWord(uint32_t *w)
    {
        std::string b = receive(4);
        if (b.size() != 4)
            return false;
        const uint8_t *u = reinterpret_cast<const uint8_t *>(b.data());
        *w = uint32_t(u[0]) << 24 | uint32_t(u[1]) << 16 | uint32_t(u[2]) << 8 | u[3];
        return true;
    }
    // A file out: its size, then that many bytes; false when it came short.
    bool readFile(std::string *content)
    {
        uint32_t size = 0;
        if (!readWord(&size))
            return false;
        *content = receive(size);
        return content->size() == size;
    }
    // The greeting (1) or the result word; NO_WORD when none came.
    static constexpr uint64_t NO_WORD = ~0ull;
    uint64_t word()
    {
        uint32_t w = 0;
        return readWord(&w) ? w : NO_WORD;
    }
    // A client that trickles: one byte every `everyMs` for as long as the
    // server sends nothing, at most `forMs`. True when the server sent
    // something (an answer, or the end of the connection) within `forMs`.
    bool trickle(int everyMs, int forMs)
    {
        for (int waited = 0; waited < forMs; waited += everyMs) {
            pollfd p = {fd_, POLLIN, 0};
            int r = poll(&p, 1, everyMs);
            if (r > 0)
                return true;
            if (r < 0 || !sendBytes("t"))
                return false;
        }
        return false;
    }
    // True when the server closed the connection with nothing more to read.
    bool closedByPeer()
    {
        return receive(1).empty();
    }

  private:
    int fd_ = -1;
    int readMs_;
};
