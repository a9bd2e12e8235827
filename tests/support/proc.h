// Fixtures shared by the system tests: a private root for one system
// instance, and child programs whose output is collected.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <sys/types.h>
#include <vector>

// Path of a program built into build/bin.
std::string BinPath(const std::string &name);

// A fresh root directory (with kruv/, kruv/cfg/, tmp/, dev/name/local/)
// removed again with everything in it at the end of the test.
class TempRoot
{
  public:
    TempRoot();
    ~TempRoot();
    TempRoot(const TempRoot &) = delete;
    TempRoot &operator=(const TempRoot &) = delete;
    const std::string &path() const
    {
        return path_;
    }
    std::string file(const std::string &logical) const
    {
        return path_ + logical;
    }
    void writeFile(const std::string &logical, const std::string &content) const;
    std::string readFile(const std::string &logical) const;

  private:
    std::string path_;
};

// A program started with KRUV_ROOT set to a root; standard output and
// standard error are collected in the background.
class Child
{
  public:
    Child(const TempRoot &root, const std::string &program, const std::vector<std::string> &args);
    ~Child();
    Child(const Child &) = delete;
    Child &operator=(const Child &) = delete;

    pid_t pid() const
    {
        return pid_;
    }
    // Everything printed so far.
    std::string output();
    // Waits until the output contains `text`; false after `ms` milliseconds.
    bool waitForOutput(const std::string &text, int ms);
    // Waits until a registered name exists (the server has attached it).
    bool waitForName(const std::string &name, int ms);
    bool running();
    // Sends a signal and reaps; returns the wait status.
    int stop(int sig = 15);
    int waitExit(int ms); // -1 when still running after ms

  private:
    void pump(int ms);
    std::string root_;
    pid_t pid_ = -1;
    int outFd_ = -1;
    int status_ = -1;
    bool reaped_ = false;
    std::string out_;
};

// Runs a program to its end with KRUV_ROOT set; returns its exit code
// (-1 after a signal or the time-out) and fills `output` with standard output and error.
int RunProgram(const TempRoot &root, const std::string &program,
               const std::vector<std::string> &args, std::string *output, int timeoutMs = 10000);

// Tries `done` every `stepMs` until it holds; false after `ms`.
bool WaitFor(int ms, const std::function<bool()> &done, int stepMs = 20);

// A TCP port on the loopback address that was free a moment ago.
uint16_t FreeLoopbackPort();

// Number of open file descriptors of a process.
int CountOpenFds(pid_t pid);

// CPU time (user and system) a process has used, in clock ticks.
long CpuTicks(pid_t pid);
