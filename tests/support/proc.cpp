/*
 * Runs programs under test in a throwaway root directory and collects what they print. A TempRoot
 * supplies the directory, spawn() starts a program with KRUV_ROOT pointing there and its output
 * tied to a pipe, and a Child owns the process id and the pipe's read end. The pipe is read only
 * inside calls on the Child, so the waiting methods keep emptying it while they check for exit,
 * text or a name. Once the process is reaped, its wait status is kept for later calls.
 */
#include "tests/support/proc.h"
#include "tests/support/loopback.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <netinet/in.h>
#include <poll.h>
#include <sstream>
#include <stdexcept>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

std::string BinPath(const std::string &name)
{
    return std::string(KRUV_BIN_DIR) + "/" + name;
}

// Creates each level in turn: "/a/b" splits into "", "a", "b" and makes "/a", then "/a/b". The
// result of mkdir is ignored, so levels that already exist do no harm.
static void makeDirs(const std::string &path)
{
    std::string cur;
    std::stringstream ss(path);
    std::string part;
    while (std::getline(ss, part, '/')) {
        if (part.empty()) {
            cur = "/";
            continue;
        }
        cur += (cur.size() > 1 ? "/" : "") + part;
        mkdir(cur.c_str(), 0755);
    }
}

TempRoot::TempRoot()
{
    // mkdtemp writes the chosen name over the X's, so this must be a writable array.
    char tmpl[] = "/tmp/kruvroot.XXXXXX";
    if (!mkdtemp(tmpl))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    for (const char *d : {"/kruv/cfg", "/tmp", "/dev/name/local"})
        makeDirs(path_ + d);
}

TempRoot::~TempRoot()
{
    std::string cmd = "rm -rf '" + path_ + "'";
    if (system(cmd.c_str()) != 0) {
        // nothing more to do: the directory is left for inspection
    }
}

void TempRoot::writeFile(const std::string &logical, const std::string &content) const
{
    std::string p = file(logical);
    makeDirs(p.substr(0, p.rfind('/')));
    std::ofstream f(p, std::ios::binary | std::ios::trunc);
    f << content;
}

// A file that can't be opened reads as an empty string.
std::string TempRoot::readFile(const std::string &logical) const
{
    std::ifstream f(file(logical), std::ios::binary);
    std::stringstream ss;
    ss << f.rdbuf();
    return ss.str();
}

static pid_t spawn(const std::string &root, const std::string &program,
                   const std::vector<std::string> &args, int *outFd)
{
    int fds[2];
    // Close-on-exec keeps both pipe ends out of the started program; the dup2 copies on 1 and 2
    // don't inherit the flag and stay open.
    if (pipe2(fds, O_CLOEXEC) != 0)
        return -1;
    pid_t pid = fork();
    if (pid == 0) {
        dup2(fds[1], 1);
        dup2(fds[1], 2);
        setenv("KRUV_ROOT", root.c_str(), 1);
        std::vector<char *> argv;
        std::string path = program.find('/') == std::string::npos ? BinPath(program) : program;
        argv.push_back(const_cast<char *>(path.c_str()));
        for (const auto &a : args)
            argv.push_back(const_cast<char *>(a.c_str()));
        argv.push_back(nullptr);
        execv(path.c_str(), argv.data());
        // Reached only when execv fails. _exit leaves without running the exit handlers or
        // flushing the stdio buffers copied from the test process.
        _exit(127);
    }
    // While the parent held this write end, reading would never reach end of file.
    close(fds[1]);
    *outFd = fds[0];
    return pid;
}

Child::Child(const TempRoot &root, const std::string &program, const std::vector<std::string> &args)
    : root_(root.path())
{
    pid_ = spawn(root_, program, args, &outFd_);
}

Child::~Child()
{
    if (!reaped_ && pid_ > 0)
        stop(SIGKILL);
    if (outFd_ >= 0)
        close(outFd_);
}

void Child::pump(int ms)
{
    if (outFd_ < 0) {
        // Output closed: still let the time pass, so that waits that pump
        // in steps (waitExit) give an exiting child the time to be reaped.
        std::this_thread::sleep_for(std::chrono::milliseconds(ms));
        return;
    }
    struct pollfd p = {outFd_, POLLIN, 0};
    if (poll(&p, 1, ms) > 0) {
        char buf[65536];
        ssize_t n = read(outFd_, buf, sizeof buf);
        if (n > 0)
            out_.append(buf, n);
        else if (n == 0) {
            close(outFd_);
            outFd_ = -1;
        }
    }
}

// Takes what is waiting without blocking. The limit of 64 reads of up to 65536 bytes, 4 MiB in
// all, lets the call return even if the child never stops printing.
std::string Child::output()
{
    for (int i = 0; i < 64 && outFd_ >= 0; i++) {
        struct pollfd p = {outFd_, POLLIN, 0};
        if (poll(&p, 1, 0) <= 0)
            break;
        pump(0);
    }
    return out_;
}

// Searches everything collected since the start, so text printed before the call counts too. The
// first look comes before the time check, so it happens even with `ms` 0.
bool Child::waitForOutput(const std::string &text, int ms)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    while (true) {
        if (output().find(text) != std::string::npos)
            return true;
        auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                        end - std::chrono::steady_clock::now())
                        .count();
        if (left <= 0)
            return false;
        if (outFd_ < 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        else
            pump(left > 20 ? 20 : (int)left);
    }
}

bool Child::waitForName(const std::string &name, int ms)
{
    std::string p = root_ + "/dev/name/local/" + name;
    for (int waited = 0; waited <= ms; waited += 10) {
        struct stat st;
        if (stat(p.c_str(), &st) == 0 && S_ISSOCK(st.st_mode))
            return true;
        if (!running())
            return false;
        // Empties the pipe, since a child blocked on a full one might never get as far as its
        // name.
        output();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

// waitpid hands out the status only once, so it is stored here. `reaped_` then keeps later calls
// from waiting for, or signalling, a process id the system may have reused.
bool Child::running()
{
    if (reaped_ || pid_ <= 0)
        return false;
    int st;
    pid_t r = waitpid(pid_, &st, WNOHANG);
    if (r == pid_) {
        reaped_ = true;
        status_ = st;
        return false;
    }
    return true;
}

// Returns the raw wait status, not the exit code: exit code 3 comes back as 768.
int Child::waitExit(int ms)
{
    // Measured on the clock: a child that prints a lot makes every pump
    // return at once.
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        if (!running()) {
            output();
            return status_;
        }
        pump(10);
    } while (std::chrono::steady_clock::now() <= end);
    return -1;
}

int Child::stop(int sig)
{
    if (running()) {
        kill(pid_, sig);
        // A child that outlasts the signal by five seconds is killed outright.
        if (waitExit(5000) < 0) {
            kill(pid_, SIGKILL);
            waitExit(5000);
        }
    }
    output();
    return status_;
}

int RunProgram(const TempRoot &root, const std::string &program,
               const std::vector<std::string> &args, std::string *output, int timeoutMs)
{
    Child c(root, program, args);
    int st = c.waitExit(timeoutMs);
    if (st < 0)
        c.stop(SIGKILL);
    if (output)
        *output = c.output();
    if (st < 0 || !WIFEXITED(st))
        return -1;
    return WEXITSTATUS(st);
}

int CountOpenFds(pid_t pid)
{
    std::string dir = "/proc/" + std::to_string(pid) + "/fd";
    DIR *d = opendir(dir.c_str());
    if (!d)
        return -1;
    int n = 0;
    while (struct dirent *e = readdir(d))
        if (e->d_name[0] != '.')
            n++;
    closedir(d);
    return n;
}

long CpuTicks(pid_t pid)
{
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string stat((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The program name in parentheses may itself hold spaces or ")", so counting starts after the
    // last ")".
    std::istringstream fields(stat.substr(stat.rfind(')') + 2));
    std::string skip;
    for (int i = 0; i < 11; ++i) // state .. cmajflt
        fields >> skip;
    long utime = 0, stime = 0;
    fields >> utime >> stime;
    return utime + stime;
}

uint16_t FreeLoopbackPort()
{
    int s = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a = LoopbackAddress();
    bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a);
    socklen_t n = sizeof a;
    getsockname(s, reinterpret_cast<sockaddr *>(&a), &n);
    close(s);
    return ntohs(a.sin_port);
}

// Calls `done` at least once, even with `ms` 0.
bool WaitFor(int ms, const std::function<bool()> &done, int stepMs)
{
    auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    do {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(stepMs));
    } while (std::chrono::steady_clock::now() < end);
    return false;
}
