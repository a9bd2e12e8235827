// The load of the soak run (bench/soak): Modbus TCP masters polling and
// writing, a slow and a silent master, a flood of connections opened at
// once, an RTU master on a serial line, configuration reloads through the
// transfer service, and the faults that bench/soak carries out (rackmgr
// and zqrmgr restarted, cards removed and inserted) at the times given here. At the
// end it prints what was answered, the errors by kind, the writes lost and
// the longest waits of the well-behaved masters.
//
//   soakload HOST PORT TRANSFER_PORT RTU_DEVICE SECONDS CONFIG_A CONFIG_B
//            RACKMGR_RESTART_CMD ZQRMGR_RESTART_CMD CARD_CMD
//
// Every master i owns holding register 1000 + i (the RTU master 1000 +
// MASTERS); register 999 is 1 in CONFIG_A and 2 in CONFIG_B; 102..106 hold a
// value of the RVT cards of slots 4, 6, ... 12, 107 and 109 the floats of
// the ZQR16 cards of slots 13 and 14 (1500.5 and 2500.25, low word first).
// The restart and card commands are shell commands (CARD_CMD gets "remove"
// or "insert").
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace
{
using Clock = std::chrono::steady_clock;

const int MASTERS = 64;
const int FLOOD = 2000;
const int CARD_REGISTER = 102, CARD_REGISTERS = 9, GENERATION_REGISTER = 999, OWN_REGISTER = 1000;
const int ANSWER_TIMEOUT_MS = 5000;
const double RELOAD_SECONDS = 6.0;
const double GRACE_MS = 1000;  // after a reload or restart the masters reconnect
const int POLL_PERIOD_MS = 20; // a master's cycle: values, write, read-back, generation

struct Options {
    std::string host, rtuDevice, configA, configB, rackmgrRestartCmd, zqrmgrRestartCmd, cardCmd;
    int port = 0, transferPort = 0;
    double seconds = 0;
};
Options opt;
Clock::time_point start;
std::atomic<bool> running{true};

double msSince(Clock::time_point t)
{
    return std::chrono::duration<double, std::milli>(Clock::now() - t).count();
}
double nowMs()
{
    return msSince(start);
}

// Disruptions the system is known to go through, by kind; a wait that
// overlaps one is counted under its kind.
enum Kind { QUIET, FLOODING, RELOADING, ZQRMGR_RESTARTING, RACKMGR_RESTARTING, KINDS };
const char *kindName[KINDS] = {"no disruption", "the connection flood", "a reload",
                               "a zqrmgr restart", "a rackmgr restart"};

// The ZQR16 values of the card value registers: register, value.
struct ZqrValue {
    int reg;
    float value;
};
const ZqrValue zqrValues[] = {{107, 1500.5f}, {109, 2500.25f}};
struct Window {
    Kind kind;
    double from, to;
};
std::mutex windowMutex;
// Held by the flood and by each reload: the flood is measured on its own.
std::mutex floodOrReload;
std::vector<Window> windows;

int openWindow(Kind kind)
{
    std::lock_guard<std::mutex> hold(windowMutex);
    windows.push_back({kind, nowMs(), 1e18});
    return static_cast<int>(windows.size()) - 1;
}

void closeWindow(int i)
{
    std::lock_guard<std::mutex> hold(windowMutex);
    windows[i].to = nowMs();
}

// The most disruptive kind overlapping [from, to].
Kind kindOf(double from, double to)
{
    std::lock_guard<std::mutex> hold(windowMutex);
    Kind k = QUIET;
    for (const Window &w : windows) {
        double end = w.to + (w.kind == FLOODING ? 0 : GRACE_MS);
        if (from <= end && to >= w.from && w.kind > k)
            k = w.kind;
    }
    return k;
}

// True when a window of `kind` overlaps [from, to] (its grace included).
bool overlaps(Kind kind, double from, double to)
{
    std::lock_guard<std::mutex> hold(windowMutex);
    for (const Window &w : windows)
        if (w.kind == kind && from <= w.to + GRACE_MS && to >= w.from)
            return true;
    return false;
}

// Counters, by name, printed at the end.
std::mutex countMutex;
std::map<std::string, long> counts;
double longest[KINDS];

void count(const std::string &what, long n = 1)
{
    std::lock_guard<std::mutex> hold(countMutex);
    counts[what] += n;
}

void waited(double from, double to)
{
    Kind k = kindOf(from, to);
    std::lock_guard<std::mutex> hold(countMutex);
    longest[k] = std::max(longest[k], to - from);
}

long counted(const std::string &what)
{
    std::lock_guard<std::mutex> hold(countMutex);
    auto it = counts.find(what);
    return it == counts.end() ? 0 : it->second;
}

int connectTo(int port, bool block = true)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | (block ? 0 : SOCK_NONBLOCK), 0);
    if (s < 0)
        return -1;
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    inet_pton(AF_INET, opt.host.c_str(), &a.sin_addr);
    if (connect(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 && errno != EINPROGRESS) {
        close(s);
        return -1;
    }
    int one = 1;
    setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return s;
}

bool sendAll(int s, const uint8_t *b, size_t n)
{
    for (size_t done = 0; done < n;) {
        long r = send(s, b + done, n - done, MSG_NOSIGNAL);
        if (r <= 0)
            return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

// Reads exactly n bytes within the deadline; false on close, error or time-out
// (*timedOut tells which).
bool readAll(int s, uint8_t *b, size_t n, Clock::time_point deadline, bool *timedOut)
{
    *timedOut = false;
    for (size_t done = 0; done < n;) {
        int left = static_cast<int>(
            std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count());
        pollfd p = {s, POLLIN, 0};
        if (left <= 0 || poll(&p, 1, left) == 0) {
            *timedOut = true;
            return false;
        }
        long r = recv(s, b + done, n - done, 0);
        if (r <= 0)
            return false;
        done += static_cast<size_t>(r);
    }
    return true;
}

std::vector<uint8_t> readPdu(uint8_t fc, uint16_t at, uint16_t n)
{
    return {1, fc, uint8_t(at >> 8), uint8_t(at), uint8_t(n >> 8), uint8_t(n)};
}

// A Modbus TCP connection of a master.
struct Master {
    int socket = -1;
    uint16_t tid = 0;
    enum Result { OK, EXCEPTION, TIMEOUT, CLOSED };

    // One request (unit id first) and its response; the response's PDU in
    // *response. A connection that failed is closed.
    Result ask(const std::vector<uint8_t> &pdu, std::vector<uint8_t> *response, double *from,
               double *to)
    {
        uint8_t head[6] = {uint8_t(++tid >> 8), uint8_t(tid), 0, 0, 0, uint8_t(pdu.size())};
        std::vector<uint8_t> frame(head, head + 6);
        frame.insert(frame.end(), pdu.begin(), pdu.end());
        *from = nowMs();
        auto deadline = Clock::now() + std::chrono::milliseconds(ANSWER_TIMEOUT_MS);
        bool timedOut = false;
        uint8_t h[6];
        if (!sendAll(socket, frame.data(), frame.size()) ||
            !readAll(socket, h, 6, deadline, &timedOut)) {
            drop();
            return timedOut ? TIMEOUT : CLOSED;
        }
        response->resize(h[5]);
        if (h[0] != head[0] || h[1] != head[1] ||
            !readAll(socket, response->data(), h[5], deadline, &timedOut)) {
            drop();
            return timedOut ? TIMEOUT : CLOSED;
        }
        *to = nowMs();
        return response->size() == 3 && (*response)[1] & 0x80 ? EXCEPTION : OK;
    }
    void drop()
    {
        if (socket >= 0)
            close(socket);
        socket = -1;
    }
    bool ensure()
    {
        while (socket < 0 && running) {
            socket = connectTo(opt.port);
            if (socket < 0) {
                count("connect refused (server stopped for a reload)");
                std::this_thread::sleep_for(std::chrono::milliseconds(20));
            }
        }
        return socket >= 0;
    }
};

// A lost write, with what was read instead and when, for the log.
void lost(const char *line, uint16_t written, uint16_t read, double at)
{
    fprintf(stderr, "soakload: %s write of %u read back as %u at %.0f ms\n", line, written, read,
            at);
}

// Counts the outcome of a request of group `group`; true when answered
// normally. A busy exception (6) is what the configuration calls for when a
// card is missing or the rack data are not there; any other is an error.
bool note(Master::Result r, const std::vector<uint8_t> &response, const std::string &group,
          double from, double to)
{
    switch (r) {
    case Master::OK:
        count("answered");
        waited(from, to);
        return true;
    case Master::EXCEPTION:
        count("answered");
        waited(from, to);
        if (response[2] == 6)
            count("busy exception, " + group);
        else
            count("UNEXPECTED exception " + std::to_string(response[2]) + ", " + group);
        return false;
    case Master::TIMEOUT:
        count("no answer within 5 s, " + group);
        return false;
    case Master::CLOSED:
        count("connection closed by the server");
        return false;
    }
    return false;
}

// The ZQR16 floats of an answered card value read are the cards' values;
// the image of a ZQR slot starts at zero, so zeros are counted apart while
// zqrmgr restarts.
void checkZqrValues(const std::vector<uint8_t> &response, double from, double to)
{
    if (response.size() != 3 + 2 * CARD_REGISTERS) {
        count("UNEXPECTED size of a card value answer");
        return;
    }
    for (const ZqrValue &z : zqrValues) {
        const uint8_t *at = response.data() + 3 + 2 * (z.reg - CARD_REGISTER);
        uint32_t bits = uint32_t(at[2] << 8 | at[3]) << 16 | uint32_t(at[0] << 8 | at[1]);
        float v;
        memcpy(&v, &bits, sizeof v);
        if (v == z.value)
            count("ZQR16 values read");
        else if (v == 0 && overlaps(ZQRMGR_RESTARTING, from, to))
            count("ZQR16 value still 0 (zqrmgr restarting)");
        else
            count("UNEXPECTED ZQR16 value " + std::to_string(v));
    }
}

void wellBehaved(int index)
{
    Master m;
    uint16_t value = static_cast<uint16_t>(index * 1000);
    std::vector<uint8_t> response;
    double from = 0, to = 0;
    auto next = Clock::now();
    while (running) {
        next += std::chrono::milliseconds(POLL_PERIOD_MS);
        std::this_thread::sleep_until(next);
        if (Clock::now() > next + std::chrono::seconds(1))
            next = Clock::now(); // after a long wait: no burst to catch up
        if (!m.ensure())
            break;
        if (note(m.ask(readPdu(3, CARD_REGISTER, CARD_REGISTERS), &response, &from, &to), response,
                 "card values", from, to))
            checkZqrValues(response, from, to);
        if (m.socket < 0)
            continue;
        uint16_t reg = static_cast<uint16_t>(OWN_REGISTER + index);
        value++;
        std::vector<uint8_t> write = {
            1, 6, uint8_t(reg >> 8), uint8_t(reg), uint8_t(value >> 8), uint8_t(value)};
        if (!note(m.ask(write, &response, &from, &to), response, "own register", from, to))
            continue;
        count("writes acknowledged");
        Master::Result r = m.ask(readPdu(3, reg, 1), &response, &from, &to);
        if (!note(r, response, "own register", from, to)) {
            count("writes not read back: connection closed (reload)");
            continue;
        }
        uint16_t back = static_cast<uint16_t>(response[3] << 8 | response[4]);
        if (response[1] == 3 && response[2] == 2 && back == value)
            count("writes read back");
        else {
            count("WRITES LOST (TCP)");
            lost("TCP", value, back, from);
        }
        note(m.ask(readPdu(3, GENERATION_REGISTER, 1), &response, &from, &to), response,
             "configuration", from, to);
    }
    m.drop();
}

// A request one byte at a time, 200 ms apart, then its answer.
void slowMaster()
{
    while (running) {
        int s = connectTo(opt.port);
        if (s < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        std::vector<uint8_t> pdu = readPdu(3, CARD_REGISTER, CARD_REGISTERS);
        uint8_t frame[12] = {0, 1, 0, 0, 0, 6};
        memcpy(frame + 6, pdu.data(), 6);
        bool ok = true;
        for (int i = 0; i < 12 && ok && running; i++) {
            ok = sendAll(s, frame + i, 1);
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        uint8_t answer[6 + 33];
        bool timedOut;
        if (ok && readAll(s, answer, 6, Clock::now() + std::chrono::seconds(5), &timedOut))
            count("slow master answered");
        close(s);
    }
}

// Connects and never sends; connects again once the server closes.
void silentMaster()
{
    while (running) {
        int s = connectTo(opt.port);
        if (s < 0) {
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
            continue;
        }
        count("silent master connected");
        uint8_t b;
        while (running) {
            pollfd p = {s, POLLIN, 0};
            if (poll(&p, 1, 200) > 0 && recv(s, &b, 1, 0) <= 0)
                break;
        }
        close(s);
    }
}

// FLOOD connections opened at once; each sends one request, and is closed
// once every connection was answered (or after 60 s).
void flood()
{
    std::lock_guard<std::mutex> alone(floodOrReload);
    int w = openWindow(FLOODING);
    auto begun = Clock::now();
    std::vector<int> sockets;
    for (int i = 0; i < FLOOD; i++) {
        int s = connectTo(opt.port, false);
        if (s >= 0)
            sockets.push_back(s);
    }
    std::vector<uint8_t> pdu = readPdu(3, GENERATION_REGISTER, 1);
    uint8_t frame[12] = {0, 7, 0, 0, 0, 6};
    memcpy(frame + 6, pdu.data(), 6);
    std::vector<int> state(sockets.size(), 0); // 0 connecting, 1 sent, 2 answered, 3 failed
    std::vector<size_t> got(sockets.size(), 0);
    size_t finished = 0, answered = 0;
    while (finished < sockets.size() && msSince(begun) < 60000) {
        std::vector<pollfd> p;
        std::vector<size_t> which;
        for (size_t i = 0; i < sockets.size(); i++)
            if (state[i] < 2) {
                p.push_back({sockets[i], short(state[i] == 0 ? POLLOUT : POLLIN), 0});
                which.push_back(i);
            }
        if (poll(p.data(), p.size(), 100) <= 0)
            continue;
        for (size_t k = 0; k < p.size(); k++) {
            size_t i = which[k];
            if (!p[k].revents)
                continue;
            if (state[i] == 0) {
                int err = 0;
                socklen_t len = sizeof err;
                getsockopt(sockets[i], SOL_SOCKET, SO_ERROR, &err, &len);
                state[i] = err == 0 && send(sockets[i], frame, 12, MSG_NOSIGNAL) == 12 ? 1 : 3;
            } else {
                uint8_t b[64];
                long r = recv(sockets[i], b, sizeof b, 0);
                if (r > 0 && (got[i] += size_t(r)) >= 11) {
                    state[i] = 2;
                    answered++;
                } else if (r <= 0) {
                    state[i] = 3;
                }
            }
            if (state[i] >= 2)
                finished++;
        }
    }
    double took = msSince(begun);
    for (int s : sockets)
        close(s);
    closeWindow(w);
    count("flood connections opened", static_cast<long>(sockets.size()));
    count("flood connections answered", static_cast<long>(answered));
    count("answered", static_cast<long>(answered));
    std::lock_guard<std::mutex> hold(countMutex);
    counts["flood: ms until every connection was answered"] = static_cast<long>(took);
}

// The RTU master: slave 1 on the line, its own register OWN_REGISTER + MASTERS.
int openLine()
{
    int fd = open(opt.rtuDevice.c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    if (fd < 0)
        return -1;
    termios t = {};
    tcgetattr(fd, &t);
    cfmakeraw(&t);
    tcsetattr(fd, TCSANOW, &t);
    return fd;
}

uint16_t crc16(const uint8_t *b, size_t n)
{
    uint16_t crc = 0xFFFF;
    for (size_t i = 0; i < n; i++) {
        crc ^= b[i];
        for (int k = 0; k < 8; k++)
            crc = (crc & 1) ? static_cast<uint16_t>((crc >> 1) ^ 0xA001)
                            : static_cast<uint16_t>(crc >> 1);
    }
    return crc;
}

// One RTU exchange: the response (CRC checked) or an empty one.
std::vector<uint8_t> rtuAsk(int fd, std::vector<uint8_t> pdu, double *from, double *to)
{
    uint16_t crc = crc16(pdu.data(), pdu.size());
    pdu.push_back(uint8_t(crc));
    pdu.push_back(uint8_t(crc >> 8));
    tcflush(fd, TCIFLUSH);
    *from = nowMs();
    if (write(fd, pdu.data(), pdu.size()) != static_cast<long>(pdu.size()))
        return {};
    std::vector<uint8_t> r;
    int wait = ANSWER_TIMEOUT_MS; // the slave holds a request while the rack data are missing
    for (;;) {
        pollfd p = {fd, POLLIN, 0};
        if (poll(&p, 1, wait) <= 0)
            break;
        uint8_t b[300];
        long n = read(fd, b, sizeof b);
        if (n <= 0)
            break;
        r.insert(r.end(), b, b + n);
        wait = 30; // the end of the frame: silence
    }
    *to = nowMs();
    if (r.size() < 5 || crc16(r.data(), r.size() - 2) != (r[r.size() - 2] | r[r.size() - 1] << 8))
        return {};
    return std::vector<uint8_t>(r.begin(), r.end() - 2);
}

void rtuMaster()
{
    int fd = openLine();
    if (fd < 0) {
        count("UNEXPECTED: the RTU line does not open");
        return;
    }
    uint16_t value = 50000, reg = OWN_REGISTER + MASTERS;
    double from, to;
    while (running) {
        value++;
        std::vector<uint8_t> request = {
            1, 6, uint8_t(reg >> 8), uint8_t(reg), uint8_t(value >> 8), uint8_t(value)};
        std::vector<uint8_t> w = rtuAsk(fd, request, &from, &to);
        if (w != request) { // a write's answer echoes it
            if (w.empty())
                count("RTU: no answer (line stopped for a reload)");
            else if (w.size() == 3 && w[2] == 6)
                count("RTU: busy exception (configuring)");
            else {
                std::string bytes;
                for (uint8_t b : w)
                    bytes += " " + std::to_string(b);
                count("UNEXPECTED RTU answer to a write:" + bytes);
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
            continue;
        }
        count("answered");
        count("RTU answered");
        count("writes acknowledged");
        std::vector<uint8_t> r = rtuAsk(fd, readPdu(3, reg, 1), &from, &to);
        if (r.size() != 5) {
            count("writes not read back: connection closed (reload)");
            continue;
        }
        count("answered");
        count("RTU answered");
        if ((r[3] << 8 | r[4]) == value)
            count("writes read back");
        else if (overlaps(RELOADING, from - 200, to))
            count("writes not read back: connection closed (reload)");
        else {
            count("WRITES LOST (RTU)");
            lost("RTU", value, uint16_t(r[3] << 8 | r[4]), from);
        }
    }
    close(fd);
}

std::string fileText(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

bool sendWord(int s, uint32_t w)
{
    uint32_t n = htonl(w);
    return sendAll(s, reinterpret_cast<uint8_t *>(&n), 4);
}

// writeConfig of the file's text; the service's result code, or -1.
long reload(const std::string &text)
{
    int s = connectTo(opt.transferPort);
    if (s < 0)
        return -1;
    auto deadline = Clock::now() + std::chrono::seconds(30);
    bool timedOut;
    uint8_t word[4];
    long result = -1;
    const std::string command = "writeConfig";
    if (readAll(s, word, 4, deadline, &timedOut) &&
        sendWord(s, static_cast<uint32_t>(command.size())) &&
        sendAll(s, reinterpret_cast<const uint8_t *>(command.data()), command.size()) &&
        sendWord(s, static_cast<uint32_t>(text.size())) &&
        sendAll(s, reinterpret_cast<const uint8_t *>(text.data()), text.size()) &&
        readAll(s, word, 4, deadline, &timedOut)) {
        uint32_t size = ntohl(*reinterpret_cast<uint32_t *>(word));
        std::vector<uint8_t> errors(size);
        if (readAll(s, errors.data(), size, deadline, &timedOut) &&
            readAll(s, word, 4, deadline, &timedOut))
            result = ntohl(*reinterpret_cast<uint32_t *>(word));
    }
    close(s);
    return result;
}

void reloader()
{
    std::string texts[2] = {fileText(opt.configA), fileText(opt.configB)};
    for (int n = 1; running; n++) {
        std::this_thread::sleep_for(
            std::chrono::milliseconds(static_cast<int>(RELOAD_SECONDS * 1000)));
        if (!running)
            break;
        std::lock_guard<std::mutex> alone(floodOrReload);
        int w = openWindow(RELOADING);
        long r = reload(texts[n % 2]);
        closeWindow(w);
        count("reloads");
        count(r == 0 ? "reloads accepted" : "UNEXPECTED reload result " + std::to_string(r));
    }
}

void run(const std::string &command, Kind kind)
{
    int w = kind == QUIET ? -1 : openWindow(kind);
    if (std::system(command.c_str()) != 0)
        count("UNEXPECTED: fault command failed: " + command);
    if (w >= 0)
        closeWindow(w);
}

// The faults, at fixed shares of the run: the flood at 40 % (no reload
// meanwhile), rackmgr restarted at 30 % and 70 %, zqrmgr at 50 % and 85 %,
// a card removed or inserted again every 10 s.
void faults()
{
    struct Restart {
        double share;
        const std::string *command;
        Kind kind;
        const char *counter;
        bool done;
    } restarts[] = {
        {0.3, &opt.rackmgrRestartCmd, RACKMGR_RESTARTING, "rackmgr restarts", false},
        {0.5, &opt.zqrmgrRestartCmd, ZQRMGR_RESTARTING, "zqrmgr restarts", false},
        {0.7, &opt.rackmgrRestartCmd, RACKMGR_RESTARTING, "rackmgr restarts", false},
        {0.85, &opt.zqrmgrRestartCmd, ZQRMGR_RESTARTING, "zqrmgr restarts", false},
    };
    double total = opt.seconds * 1000;
    bool flooded = false;
    double nextCard = 10000;
    bool removed = false;
    while (running) {
        double t = nowMs();
        if (!flooded && t > 0.4 * total) {
            flooded = true;
            flood();
        }
        for (Restart &r : restarts)
            if (!r.done && t > r.share * total) {
                r.done = true;
                run(*r.command, r.kind);
                count(r.counter);
            }
        if (t > nextCard) {
            run(opt.cardCmd + (removed ? " insert" : " remove"), QUIET);
            removed = !removed;
            count(removed ? "cards removed" : "cards inserted");
            nextCard += 10000;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (removed)
        run(opt.cardCmd + " insert", QUIET);
}

void raiseDescriptorLimit()
{
    rlimit r;
    getrlimit(RLIMIT_NOFILE, &r);
    r.rlim_cur = r.rlim_max;
    setrlimit(RLIMIT_NOFILE, &r);
}

void report()
{
    std::lock_guard<std::mutex> hold(countMutex);
    printf("== soak figures after %.0f s\n", opt.seconds);
    for (const auto &c : counts)
        printf("  %-60s %ld\n", c.first.c_str(), c.second);
    for (int k = 0; k < KINDS; k++)
        printf("  longest wait of a well-behaved master, %-22s %.1f ms\n", kindName[k], longest[k]);
}
} // namespace

int main(int argc, char **argv)
{
    if (argc != 11) {
        fprintf(stderr,
                "usage: soakload HOST PORT TRANSFER_PORT RTU_DEVICE SECONDS CONFIG_A CONFIG_B "
                "RACKMGR_RESTART_CMD ZQRMGR_RESTART_CMD CARD_CMD\n");
        return 2;
    }
    opt.host = argv[1];
    opt.port = atoi(argv[2]);
    opt.transferPort = atoi(argv[3]);
    opt.rtuDevice = argv[4];
    opt.seconds = atof(argv[5]);
    opt.configA = argv[6];
    opt.configB = argv[7];
    opt.rackmgrRestartCmd = argv[8];
    opt.zqrmgrRestartCmd = argv[9];
    opt.cardCmd = argv[10];
    raiseDescriptorLimit();
    start = Clock::now();
    std::vector<std::thread> threads;
    for (int i = 0; i < MASTERS; i++)
        threads.emplace_back(wellBehaved, i);
    threads.emplace_back(slowMaster);
    threads.emplace_back(silentMaster);
    threads.emplace_back(rtuMaster);
    threads.emplace_back(reloader);
    threads.emplace_back(faults);
    std::this_thread::sleep_for(std::chrono::milliseconds(static_cast<long>(opt.seconds * 1000)));
    running = false;
    for (auto &t : threads)
        t.join();
    report();
    return counted("WRITES LOST (TCP)") + counted("WRITES LOST (RTU)") == 0 ? 0 : 1;
}
