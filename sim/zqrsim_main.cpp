// zqrsim [-a ADDRESS] [-n NAME] [-1] PORT [STARTFILE]: a simulated ZQR16
// card.
//
// With -1 the card speaks beta 1: its configuration channel on PORT, its
// system configuration service and its data stream on two free ports,
// printed as "zqrsim: ready port=N sys=M data=K"; a dataset goes to every
// data connection every 100 ms once configured.
//
// Serves QLP V2 on ADDRESS:PORT (127.0.0.1 by default; PORT 0 takes a free
// one, printed in the line "zqrsim: ready port=N"), makes a dataset every
// 100 ms once configured, and serves zqrsim-ctl NAME (NAME defaults to
// "zqrsim") on its control socket under KRUV_ROOT. STARTFILE holds control
// commands, one a line, run before the card starts serving. It runs in one
// thread until it is killed.
#include "sim/control.h"
#include "sim/zqr_card.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <fstream>
#include <list>
#include <netinet/in.h>
#include <poll.h>
#include <string>
#include <sys/socket.h>
#include <unistd.h>
#include <vector>

namespace
{

// Written by the signal handler and read by the loop in serve(), hence the type that may be shared
// with a handler.
volatile sig_atomic_t stopRequested = 0;

// Only sets the flag. The signal also interrupts poll, so the loop sees the flag without waiting
// out its timeout.
void onSignal(int)
{
    stopRequested = 1;
}

// What a connection of the card serves.
enum Service { QLP_SERVICE, BETA1_CONFIG, BETA1_SYSTEM, BETA1_DATA, SERVICE_COUNT };

// "Processing" headers sent one every gapMs, then the reply held back
// for them; the connection's next requests wait for its end.
struct ProcessingRun {
    bool active = false;
    long left = 0; // headers still to send; -1: without end
    uint64_t gapMs = 0, nextMs = 0;
    std::vector<uint8_t> header, reply;
};

struct Connection {
    int fd;
    Service service;
    std::vector<uint8_t> in;
    bool closing = false;
    ProcessingRun run;
};

// New connections go to the end. serve() relies on this order to match poll entries with
// connections.
std::list<Connection> connections;

uint64_t clockMs(clockid_t clock)
{
    timespec ts;
    clock_gettime(clock, &ts);
    return static_cast<uint64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

uint64_t nowMs()
{
    return clockMs(CLOCK_REALTIME);
}

// Sends the first n bytes, repeating after partial sends. n is separate from the vector's size so
// that the truncate fault can send just a part. An error or a send timeout marks the connection
// for closing and gives up the rest.
void sendAll(Connection &c, const std::vector<uint8_t> &bytes, size_t n)
{
    size_t sent = 0;
    while (sent < n) {
        // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE.
        ssize_t r = send(c.fd, bytes.data() + sent, n - sent, MSG_NOSIGNAL);
        if (r <= 0) {
            c.closing = true;
            return;
        }
        sent += static_cast<size_t>(r);
    }
}

// The main array of a reply: the 4-byte one when it has one, else the
// 1-byte one.
QlpArray mainArray(const SimQlpMessage &m)
{
    return m.array[QLP_ARRAY_32].empty() ? QLP_ARRAY_8 : QLP_ARRAY_32;
}

// Data and header counts are cleared together, so the header does not announce elements that are
// gone.
void clearArrays(SimQlpMessage &m)
{
    for (int i = 0; i < QLP_ARRAY_COUNT; i++) {
        m.array[i].clear();
        m.header.count[i] = 0;
    }
}

// The first header of a run at once, the others and the reply later.
void startProcessingRun(Connection &c, const std::vector<uint8_t> &header, long count)
{
    ProcessingRun &r = c.run;
    r.active = true;
    r.left = count;
    r.gapMs = static_cast<uint64_t>(simCard.processingGapMs);
    if (count < 0 && r.gapMs < ZQRSIM_ENDLESS_PROCESSING_GAP_MS)
        r.gapMs = ZQRSIM_ENDLESS_PROCESSING_GAP_MS;
    r.header = header;
    sendAll(c, r.header, r.header.size());
    if (r.left > 0)
        r.left--;
    r.nextMs = clockMs(CLOCK_MONOTONIC) + r.gapMs;
}

// Changes the reply as the fault asks; false when nothing is to be sent.
bool applyFault(const SimFault &f, Connection &c, SimQlpMessage &reply)
{
    if (f.kind == "silent")
        return false;
    if (f.kind == "close") {
        c.closing = true;
        return false;
    }
    if (f.kind == "status") {
        clearArrays(reply);
        reply.header.status = static_cast<uint16_t>(f.arg);
    } else if (f.kind == "processing") {
        SimQlpMessage processing;
        processing.header = reply.header;
        processing.header.status = E_QLP_STATUS_PROCESSING;
        memset(processing.header.count, 0, sizeof processing.header.count);
        if (simCard.processingGapMs > 0 || f.arg < 0) {
            startProcessingRun(c, processing.wire(), f.arg);
            return true;
        }
        for (long i = 0; i < f.arg && !c.closing; i++)
            sendAll(c, processing.wire(), sizeof(QlpV2Header));
    } else if (f.kind == "sequence") {
        reply.header.sequenceID++;
    } else if (f.kind == "command") {
        reply.header.CommandID ^= 0x0100;
    } else if (f.kind == "truncate") {
        std::vector<uint8_t> bytes = reply.wire();
        sendAll(c, bytes, bytes.size() > 32 ? bytes.size() / 2 : 20);
        c.closing = true;
        return false;
    } else if (f.kind == "counts") {
        clearArrays(reply);
        reply.header.count[QLP_ARRAY_32] = 0x40000000;
    } else if (f.kind == "empty") {
        clearArrays(reply);
    } else if (f.kind == "elements") {
        QlpArray which = mainArray(reply);
        size_t n = static_cast<size_t>(f.arg);
        if (n < reply.header.count[which]) {
            reply.array[which].resize(n * QlpArrayWidth[which]);
            reply.header.count[which] = static_cast<uint32_t>(n);
        }
    } else if (f.kind == "nonul" && !reply.array[QLP_ARRAY_8].empty()) {
        reply.array[QLP_ARRAY_8].back() = 'x';
    } else if (f.kind == "datasets" && !reply.array[QLP_ARRAY_32].empty()) {
        // The count changed, with at least one time stamp after it.
        std::vector<uint32_t> e(reply.header.count[QLP_ARRAY_32]);
        memcpy(e.data(), reply.array[QLP_ARRAY_32].data(), 4 * e.size());
        e[0] = static_cast<uint32_t>(f.arg);
        if (e.size() < 3)
            e.insert(e.end(), {0, 0});
        reply.setElements32(e);
    }
    return true;
}

void answer(Connection &c, const SimQlpMessage &request)
{
    const SimFault *fault = SimCardTakeFault(request.header.CommandID);
    if (fault && (fault->kind == "silent" || fault->kind == "close")) {
        SimQlpMessage none;
        applyFault(*fault, c, none);
        return;
    }
    SimQlpMessage reply = SimCardAnswer(request);
    if (fault && !applyFault(*fault, c, reply))
        return;
    std::vector<uint8_t> bytes = reply.wire();
    if (c.run.active)
        c.run.reply = bytes;
    else
        sendAll(c, bytes, bytes.size());
}

// Takes every whole request out of the connection's input.
void serveInput(Connection &c)
{
    while (!c.closing && !c.run.active && c.in.size() >= sizeof(QlpV2Header)) {
        SimQlpMessage request;
        memcpy(&request.header, c.in.data(), sizeof request.header);
        uint64_t total = sizeof request.header;
        for (int i = 0; i < QLP_ARRAY_COUNT; i++)
            total += static_cast<uint64_t>(request.header.count[i]) * QlpArrayWidth[i];
        if (total > ZQRSIM_MAX_REQUEST || request.header.magic != QLP_MAGIC) {
            printf("zqrsim: bad request, connection closed\n");
            c.closing = true;
            return;
        }
        if (c.in.size() < total)
            return;
        size_t at = sizeof request.header;
        for (int i = 0; i < QLP_ARRAY_COUNT; i++) {
            size_t n = static_cast<size_t>(request.header.count[i]) * QlpArrayWidth[i];
            request.array[i].assign(c.in.begin() + at, c.in.begin() + at + n);
            at += n;
        }
        c.in.erase(c.in.begin(), c.in.begin() + at);
        answer(c, request);
    }
}

// The beta-1 answers of a connection's input.
void serveBeta1(Connection &c)
{
    std::vector<uint8_t> out;
    // Input on a data connection is thrown away; the comma expression clears it and yields true.
    bool ok = c.service == BETA1_CONFIG   ? SimBeta1ConfigInput(c.in, &out)
              : c.service == BETA1_SYSTEM ? SimBeta1SystemInput(c.in, &out)
                                          : (c.in.clear(), true);
    // Sent before ok is looked at, so output produced ahead of a bad request still goes out.
    sendAll(c, out, out.size());
    if (!ok) {
        printf("zqrsim: bad request, connection closed\n");
        c.closing = true;
    }
}

void readConnection(Connection &c)
{
    uint8_t buf[65536];
    // One read per round is enough: poll reports the socket again while bytes are left.
    // MSG_DONTWAIT keeps a false wake-up from blocking the only thread.
    ssize_t n = recv(c.fd, buf, sizeof buf, MSG_DONTWAIT);
    // 0 means the peer has ended its side. EAGAIN and EINTR only mean there is nothing to read
    // now.
    if (n == 0 || (n < 0 && errno != EAGAIN && errno != EINTR)) {
        c.closing = true;
        return;
    }
    if (n > 0) {
        c.in.insert(c.in.end(), buf, buf + n);
        if (c.service == QLP_SERVICE)
            serveInput(c);
        else
            serveBeta1(c);
    }
}

void acceptConnection(int listenFd, Service service)
{
    int fd = accept4(listenFd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0)
        return;
    timeval tv = {2, 0};
    setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
    connections.push_back({fd, service, {}, false, {}});
    simCard.connections++;
    printf("zqrsim: connection %u\n", simCard.connections);
}

void closeConnections(bool all)
{
    for (auto it = connections.begin(); it != connections.end();) {
        if (all || it->closing) {
            close(it->fd);
            printf("zqrsim: connection closed\n");
            // erase returns the next entry, so the iterator is advanced only in the other branch.
            it = connections.erase(it);
        } else {
            ++it;
        }
    }
}

// Port 0 lets the system choose; getsockname then reads back the real port for *bound. The address
// must be a dotted IPv4 address, as inet_pton does not look up names.
int openListener(const char *address, uint16_t port, uint16_t *bound)
{
    sockaddr_in a = {};
    a.sin_family = AF_INET;
    a.sin_port = htons(port);
    if (inet_pton(AF_INET, address, &a.sin_addr) != 1)
        return -1;
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Allows binding the same port again while old connections on it are still in TIME_WAIT.
    int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    socklen_t len = sizeof a;
    if (fd < 0 || bind(fd, (sockaddr *)&a, sizeof a) != 0 || listen(fd, 8) != 0 ||
        getsockname(fd, (sockaddr *)&a, &len) != 0) {
        if (fd >= 0)
            close(fd);
        return -1;
    }
    *bound = ntohs(a.sin_port);
    return fd;
}

// Stops at the first command that fails; the ones before it have already taken effect. Replies of
// successful commands are dropped.
bool runStartFile(const char *path)
{
    std::ifstream f(path);
    if (!f) {
        fprintf(stderr, "zqrsim: cannot read %s\n", path);
        return false;
    }
    for (std::string line; std::getline(f, line);) {
        std::string reply;
        if (ZqrSimCommandLine(line, &reply) != SIM_CMD_OK) {
            fprintf(stderr, "zqrsim: %s: %s", path, reply.c_str());
            return false;
        }
    }
    return true;
}

// Sends the headers and replies of the processing runs that are due; a
// connection whose run ended serves its next requests. The wait until
// the next one is due (-1: none).
int stepProcessingRuns()
{
    uint64_t now = clockMs(CLOCK_MONOTONIC);
    int wait = -1;
    for (Connection &c : connections) {
        ProcessingRun &r = c.run;
        if (!r.active || c.closing)
            continue;
        if (now >= r.nextMs) {
            if (r.left == 0) {
                sendAll(c, r.reply, r.reply.size());
                r = ProcessingRun();
                serveInput(c);
                if (!r.active)
                    continue;
            } else {
                sendAll(c, r.header, r.header.size());
                if (r.left > 0)
                    r.left--;
                r.nextMs = now + r.gapMs;
            }
        }
        int due = static_cast<int>(r.nextMs - now);
        if (wait < 0 || due < wait)
            wait = due;
    }
    return wait;
}

// A beta-1 dataset to every data connection.
void streamDataset()
{
    if (!simCard.acquiring || simCard.paused)
        return;
    // Built once, so every data connection gets the same bytes.
    std::vector<uint8_t> bytes = SimBeta1Dataset();
    for (Connection &c : connections)
        if (c.service == BETA1_DATA && !c.closing)
            sendAll(c, bytes, bytes.size());
}

void serve(const int *listenFds, int controlFd)
{
    uint64_t lastTick = 0;
    while (!stopRequested) {
        std::vector<pollfd> fds = {{controlFd, POLLIN, 0}};
        for (int s = 0; s < SERVICE_COUNT; s++)
            fds.push_back({listenFds[s], POLLIN, 0});
        for (const Connection &c : connections)
            fds.push_back({c.fd, POLLIN, 0});
        uint64_t now = nowMs();
        int wait = static_cast<int>(ZQRSIM_DATASET_PERIOD_MS - now % ZQRSIM_DATASET_PERIOD_MS);
        int runDue = stepProcessingRuns();
        if (runDue >= 0 && runDue < wait)
            wait = runDue;
        if (poll(fds.data(), fds.size(), wait) > 0) {
            if (fds[0].revents)
                SimControlServe(controlFd, ZqrSimCommand);
            for (int s = 0; s < SERVICE_COUNT; s++)
                if (fds[1 + s].revents)
                    acceptConnection(listenFds[s], static_cast<Service>(s));
            size_t k = 1 + SERVICE_COUNT;
            for (Connection &c : connections)
                if (k < fds.size() && fds[k++].revents)
                    readConnection(c);
        }
        closeConnections(simCard.dropConnections);
        simCard.dropConnections = false;
        uint64_t tick = nowMs() / ZQRSIM_DATASET_PERIOD_MS;
        if (tick != lastTick) {
            SimCardTick(tick);
            if (simCard.beta1)
                streamDataset();
        }
        lastTick = tick;
        fflush(stdout);
    }
}

} // namespace

int main(int argc, char **argv)
{
    const char *address = "127.0.0.1";
    std::string name = "zqrsim";
    int i = 1;
    // The i + 1 < argc bound guarantees that a value can be read and leaves the last word to be
    // the port.
    for (; i + 1 < argc && argv[i][0] == '-'; i += 2) {
        if (strcmp(argv[i], "-a") == 0)
            address = argv[i + 1];
        else if (strcmp(argv[i], "-n") == 0)
            name = argv[i + 1];
        else if (strcmp(argv[i], "-1") == 0) {
            simCard.beta1 = true;
            i--; // takes no value
        } else
            break;
    }
    if (argc - i < 1 || argc - i > 2) {
        fprintf(stderr, "usage: zqrsim [-a ADDRESS] [-n NAME] [-1] PORT [STARTFILE]\n");
        return 2;
    }
    signal(SIGTERM, onSignal);
    signal(SIGINT, onSignal);
    signal(SIGPIPE, SIG_IGN);
    // Runs after the options, so commands see the chosen dialect, and before any socket is open,
    // so the first client meets the prepared state.
    if (argc - i == 2 && !runStartFile(argv[i + 1]))
        return 1;
    // A poll entry of -1 is never ready: the services the dialect lacks.
    int listenFds[SERVICE_COUNT] = {-1, -1, -1, -1};
    uint16_t ports[SERVICE_COUNT] = {};
    Service first = simCard.beta1 ? BETA1_CONFIG : QLP_SERVICE;
    // PORT applies to the first service only; the two further beta 1 services below ask for free
    // ports.
    listenFds[first] = openListener(address, static_cast<uint16_t>(atoi(argv[i])), &ports[first]);
    for (int s = BETA1_SYSTEM; simCard.beta1 && s <= BETA1_DATA; s++)
        listenFds[s] = openListener(address, 0, &ports[s]);
    // Checks only the services this dialect opens, as the others stay at -1 on purpose. This and
    // the loop above need the beta 1 services to be consecutive in the enum.
    for (int s = first; s <= (simCard.beta1 ? BETA1_DATA : first); s++)
        if (listenFds[s] < 0) {
            fprintf(stderr, "zqrsim: cannot listen on %s:%s: %s\n", address, argv[i],
                    strerror(errno));
            return 1;
        }
    std::string control = ZqrSimControlPath(name);
    int controlFd = SimControlOpen(control.c_str());
    if (controlFd < 0) {
        fprintf(stderr, "zqrsim: cannot open the control socket %s\n", control.c_str());
        return 1;
    }
    if (simCard.beta1)
        printf("zqrsim: ready port=%u sys=%u data=%u\n", ports[BETA1_CONFIG], ports[BETA1_SYSTEM],
               ports[BETA1_DATA]);
    else
        printf("zqrsim: ready port=%u\n", ports[QLP_SERVICE]);
    // Flushed at once, because a program reading the ready line may be waiting for it. By then all
    // sockets are open, so it can connect straight away.
    fflush(stdout);
    serve(listenFds, controlFd);
    closeConnections(true);
    for (int fd : listenFds)
        if (fd >= 0)
            close(fd);
    close(controlFd);
    return 0;
}
