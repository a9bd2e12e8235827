// A serial line for the tests: a pty pair joined by socat, one end linked
// at a path the program under test opens as its line (/dev/ser3 ... below
// the root), the other at a path a Modbus master opens. The test keeps the
// master's end open itself, so socat never sees it close while the masters
// come and go, and may write and read raw frames on it.
#pragma once

#include "tests/support/proc.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <vector>

class SerialPair
{
  public:
    // Links the line at `linePath` and the master's end at `masterPath`
    // (file-system paths) once socat has made both.
    SerialPair(const TempRoot &root, const std::string &linePath, const std::string &masterPath)
        : master_(masterPath)
    {
        socat_.reset(
            new Child(root, "/usr/bin/socat",
                      {"pty,raw,echo=0,link=" + linePath, "pty,raw,echo=0,link=" + masterPath}));
        for (int i = 0; i < 500 && !(exists(linePath) && exists(masterPath)); i++)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        fd_ = open(masterPath.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (fd_ >= 0) {
            termios t = {};
            tcgetattr(fd_, &t);
            cfmakeraw(&t);
            tcsetattr(fd_, TCSANOW, &t);
        }
    }
    ~SerialPair()
    {
        if (fd_ >= 0)
            close(fd_);
        socat_->stop();
    }
    bool ready() const
    {
        return fd_ >= 0;
    }
    const std::string &masterPath() const
    {
        return master_;
    }

    // Writes raw bytes to the line in one write.
    bool send(const std::vector<uint8_t> &bytes)
    {
        return write(fd_, bytes.data(), bytes.size()) == static_cast<ssize_t>(bytes.size());
    }
    // Everything that arrives until the line stays silent for `quietMs`
    // (after a first byte within `firstMs`).
    std::vector<uint8_t> receive(int firstMs = 1000, int quietMs = 100)
    {
        std::vector<uint8_t> got;
        int wait = firstMs;
        for (;;) {
            pollfd p = {fd_, POLLIN, 0};
            if (poll(&p, 1, wait) <= 0)
                return got;
            uint8_t buffer[512];
            ssize_t n = read(fd_, buffer, sizeof buffer);
            if (n <= 0)
                return got;
            got.insert(got.end(), buffer, buffer + n);
            wait = quietMs;
        }
    }

  private:
    static bool exists(const std::string &path)
    {
        struct stat st;
        return stat(path.c_str(), &st) == 0;
    }
    std::string master_;
    std::unique_ptr<Child> socat_;
    int fd_ = -1;
};
