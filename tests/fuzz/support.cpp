/*
 * Gives the harnesses their surroundings and their way to fail: a private root directory, data
 * files, a private network and a socket exchange. FuzzRoot keeps its path in rootPath, where an
 * empty string means that no root exists yet. Anything that cannot be set up ends the process with
 * abort, as a failed FuzzCheck does.
 */
#include "tests/fuzz/support.h"

#include "tests/support/netns.h"

#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <thread>

namespace
{
std::string rootPath;

void removeRoot()
{
    // Runs from atexit, which abort passes over, so a run that ends in a finding leaves its root
    // behind to be looked at.
    if (!rootPath.empty())
        std::system(("rm -rf '" + rootPath + "'").c_str());
}
} // namespace

const std::string &FuzzRoot()
{
    if (!rootPath.empty())
        return rootPath;
    char path[] = "/tmp/kruv-fuzz.XXXXXX";
    if (!mkdtemp(path)) {
        perror("fuzz: mkdtemp");
        abort();
    }
    rootPath = path;
    // Parents come before their children, since mkdir makes one level at a time.
    for (const char *dir : {"/kruv", "/kruv/cfg", "/tmp", "/dev", "/dev/name", "/dev/name/local"})
        mkdir((rootPath + dir).c_str(), 0755);
    setenv("KRUV_ROOT", path, 1);
    atexit(removeRoot);
    return rootPath;
}

std::string FuzzDataFile(const std::string &name)
{
    std::string path = std::string(KRUV_FUZZ_DIR) + "/" + name;
    std::ifstream in(path, std::ios::binary);
    if (!in) {
        fprintf(stderr, "fuzz: %s is missing\n", path.c_str());
        abort();
    }
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

void FuzzPrivateNetwork()
{
    std::string why;
    if (!EnterPrivateNetwork(&why)) {
        fprintf(stderr, "fuzz: %s\n", why.c_str());
        abort();
    }
}

void FuzzCheck(bool condition, const char *expression, const char *what, const char *file, int line)
{
    if (condition)
        return;
    fprintf(stderr, "%s:%d: %s (%s does not hold)\n", file, line, what, expression);
    abort();
}

std::vector<uint8_t> FuzzExchange(const uint8_t *bytes, size_t length, void (*serve)(int fd))
{
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        perror("fuzz: socketpair");
        abort();
    }
    std::vector<uint8_t> answer;
    std::thread peer([&] {
        for (size_t done = 0; done < length;) {
            // MSG_NOSIGNAL turns writing to a closed end into an error return; without it SIGPIPE
            // would end the process.
            long r = send(pair[0], bytes + done, length - done, MSG_NOSIGNAL);
            if (r <= 0)
                break; // the server closed without reading everything
            done += static_cast<size_t>(r);
        }
        // The server now meets end of file after the last byte, while its answer can still come
        // back.
        shutdown(pair[0], SHUT_WR);
        uint8_t piece[4096];
        // Ends once serve has closed its end; a serve that left it open would hang the join below.
        for (long r; (r = read(pair[0], piece, sizeof piece)) > 0;)
            answer.insert(answer.end(), piece, piece + r);
    });
    serve(pair[1]);
    peer.join();
    close(pair[0]);
    return answer;
}
