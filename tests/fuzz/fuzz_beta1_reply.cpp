// What a beta-1 ZQR16 card sends to zqrmgr, picked by the first byte.
//
// Even: the rest is the card's data stream, read by dataHandlerThread on
// one end of a socket pair. Once the thread has read every byte and waits
// for more, the record it published (entries are kept from one dataset to
// the next, so it holds every entry stored) is read as the message loop
// reads it: its head names the card, every valid entry is one the protocol
// can reach (sub id 19 or less), its value and status are bytes of the
// stream, and an entry not valid is zero. Then the stream ends, and the
// ended thread leaves the record reset.
//
// Odd: ConfigureCardBeta1 against a loopback card with its three
// listeners. Then a u16 length n (little-endian), n bytes of answer on the
// NTP connection (every 20-byte header whose transaction id is 0 gets the
// request's), and the rest as the reply on the configuration channel once
// the data channel is connected. A configuration reported as done sent the
// card its configuration file and was accepted in the reply; the clean-up
// closes every connection the card accepted.
#include "common/beta1_protocol.h"
#include "common/card_types.h"
#include "common/zqr_protocol.h"
#include "tests/fuzz/support.h"
#include "tests/support/loopback.h"
#include "zqrmgr/beta1_card.h"
#include "zqrmgr/controller.h"
#include "zqrmgr/zqrmgr.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <poll.h>
#include <sched.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

namespace
{

const char CARD_ADDRESS[] = "127.0.0.1";
const char CONFIG_TEXT[] = "<ZqrConfiguration Name=\"beta\"/>\n";
const int INDEX = 1;
const uint8_t SLOT = 7;
const uint8_t UNTOUCHED = 0xEE; // the record's bytes before the thread publishes

// ---- the data stream ----

const uint8_t *streamBytes;
size_t streamSize;
pid_t readerThread; // the thread that runs dataHandlerThread
std::atomic<bool> readerEnded;

bool untouched(const ZqrSlotRecord &r)
{
    const uint8_t *b = reinterpret_cast<const uint8_t *>(&r);
    return std::all_of(b, b + sizeof r, [](uint8_t x) { return x == UNTOUCHED; });
}

bool inStream(const ZqrExtractedValue &e)
{
    uint8_t pattern[6]; // the value, then the low half of the status, as sent
    memcpy(pattern, &e.value, 4);
    memcpy(pattern + 4, &e.status, 2);
    return std::search(streamBytes, streamBytes + streamSize, pattern, pattern + sizeof pattern) !=
           streamBytes + streamSize;
}

void checkPublished()
{
    pthread_rwlock_rdlock(&dataReadWriteMutex);
    ZqrSlotRecord r = zqrSlotRecords[INDEX];
    pthread_rwlock_unlock(&dataReadWriteMutex);
    if (untouched(r))
        return; // no dataset ended
    FUZZ_CHECK(r.cardType == E_CARD_TYPE_ZQR && r.length == ZQR_SLOT_RECORD_DATA_SIZE &&
                   r.slotID == SLOT,
               "a published record names the card");
    for (int i = 0; i < ZQR_EXTRACTED_VALUES; i++) {
        const ZqrExtractedValue &e = r.values[i];
        uint32_t bits;
        memcpy(&bits, &e.value, 4);
        FUZZ_CHECK(e.valid == 0 || e.valid == 1, "an entry is valid or not");
        if (e.valid == 0) {
            FUZZ_CHECK(e.status == 0 && bits == 0, "an entry not valid is zero");
            continue;
        }
        FUZZ_CHECK(i % ZQR_OUTPUTS_PER_BLOCK <= BETA1_MAX_SUB_ID,
                   "a valid entry is one a reference reaches");
        FUZZ_CHECK(inStream(e), "a valid entry's value and status come from the stream");
    }
}

// True while the reader waits in poll (it only does when the bytes it
// holds end within a message) and `fd`'s bytes have all been received.
bool readerWaitsForMore(int fd)
{
    int queued = -1;
    if (ioctl(fd, SIOCOUTQ, &queued) != 0 || queued != 0)
        return false;
    char path[64], text[32] = {};
    snprintf(path, sizeof path, "/proc/self/task/%d/syscall", static_cast<int>(readerThread));
    int f = open(path, O_RDONLY | O_CLOEXEC);
    long n = f >= 0 ? read(f, text, sizeof text - 1) : -1;
    if (f >= 0)
        close(f);
    long call = n > 0 ? strtol(text, nullptr, 10) : -1;
    return call == SYS_ppoll
#ifdef SYS_poll
           || call == SYS_poll
#endif
        ;
}

// The card's end: sends the stream, checks the record once the reader has
// taken it all, then ends the stream.
void feedStream(int fd)
{
    for (size_t done = 0; done < streamSize;) {
        long r = send(fd, streamBytes + done, streamSize - done, MSG_NOSIGNAL);
        if (r <= 0)
            break; // the thread ended before reading everything
        done += static_cast<size_t>(r);
    }
    while (!readerEnded && !readerWaitsForMore(fd))
        sched_yield();
    if (!readerEnded)
        checkPublished();
    shutdown(fd, SHUT_WR);
}

void fuzzStream(const uint8_t *bytes, size_t size)
{
    streamBytes = bytes;
    streamSize = size;
    readerThread = static_cast<pid_t>(syscall(SYS_gettid));
    readerEnded = false;
    memset(&zqrSlotRecords[INDEX], UNTOUCHED, sizeof(ZqrSlotRecord));
    int pair[2];
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pair) != 0) {
        perror("fuzz: socketpair");
        abort();
    }
    std::thread card(feedStream, pair[0]);
    Beta1CardLink link;
    link.configSocket = -1;
    link.dataSocket = pair[1];
    link.hasDataThread = false;
    link.stopping = false;
    ZqrController c = {};
    c.link = &link;
    c.index = INDEX;
    c.entry.slotID = SLOT;
    dataHandlerThread(&c);
    readerEnded = true;
    card.join();
    close(pair[0]);
    close(pair[1]);
    const ZqrSlotRecord &r = zqrSlotRecords[INDEX];
    FUZZ_CHECK(r.cardType == E_CARD_TYPE_ZQR && r.length == ZQR_SLOT_RECORD_DATA_SIZE &&
                   r.slotID == SLOT,
               "the ended thread leaves the record's head set");
    const uint8_t *values = reinterpret_cast<const uint8_t *>(r.values);
    FUZZ_CHECK(std::all_of(values, values + sizeof r.values, [](uint8_t b) { return b == 0; }),
               "the ended thread leaves no value");
    FUZZ_CHECK(GetState(INDEX) == E_ZQR_STATE_DATA_ERROR, "the ended thread marks the card");
}

// ---- the configuration ----

struct Listeners {
    int config, ntp, data;
} listeners;
ZqrCardEntry entry;

int listenOnLoopback(uint32_t *port)
{
    int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    sockaddr_in a = LoopbackAddress();
    socklen_t length = sizeof a;
    if (s < 0 || bind(s, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 || listen(s, 4) != 0 ||
        getsockname(s, reinterpret_cast<sockaddr *>(&a), &length) != 0) {
        perror("fuzz: listen");
        abort();
    }
    *port = ntohs(a.sin_port);
    return s;
}

void sendAll(int fd, const std::vector<uint8_t> &bytes)
{
    for (size_t done = 0; done < bytes.size();) {
        long r = send(fd, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (r <= 0)
            return; // zqrmgr closed without reading it all
        done += static_cast<size_t>(r);
    }
}

// Appends what the socket holds; false at its end.
bool readSome(int fd, std::vector<uint8_t> *into)
{
    uint8_t piece[4096];
    long r = recv(fd, piece, sizeof piece, 0);
    if (r > 0)
        into->insert(into->end(), piece, piece + r);
    return r > 0;
}

void closeBacklog(int listener)
{
    for (int s; (s = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;)
        close(s);
}

struct CardRun {
    std::vector<uint8_t> ntpAnswer, reply;
    std::vector<uint8_t> configIn; // everything zqrmgr sent on the configuration channel
};

// The NTP answer to the request in `request`, or nothing while the request
// is incomplete.
bool answerNtp(const std::vector<uint8_t> &request, std::vector<uint8_t> answer, int fd)
{
    QlpV1Header h;
    if (request.size() < sizeof h)
        return false;
    memcpy(&h, request.data(), sizeof h);
    if (request.size() < sizeof h + h.payloadSize)
        return false;
    for (size_t at = 0; answer.size() - at >= sizeof h; at += sizeof h) {
        QlpV1Header a;
        memcpy(&a, answer.data() + at, sizeof a);
        if (a.transactionId == 0)
            a.transactionId = h.transactionId;
        memcpy(answer.data() + at, &a, sizeof a);
    }
    sendAll(fd, answer);
    return true;
}

// The card: serves one configuration sequence and ends once zqrmgr has
// closed the configuration channel.
void runCard(CardRun *run)
{
    int c = -1, n = -1, d = -1;
    bool ntpDone = false, dataDone = false;
    std::vector<uint8_t> ntpIn, dataIn;
    size_t replySent = 0;
    bool replying = false, replied = false;
    for (;;) {
        bool sending = replying && replySent < run->reply.size();
        // A connection once accepted, its listener before; -1 once ended.
        int ntpFd = ntpDone ? -1 : n >= 0 ? n : listeners.ntp;
        int dataFd = dataDone ? -1 : d >= 0 ? d : listeners.data;
        pollfd f[3] = {
            {c >= 0 ? c : listeners.config, short(POLLIN | (sending ? POLLOUT : 0)), 0},
            {ntpFd, POLLIN, 0},
            {dataFd, POLLIN, 0},
        };
        if (poll(f, 3, -1) < 0) {
            if (errno == EINTR)
                continue;
            perror("fuzz: poll");
            abort();
        }
        if (f[1].revents) {
            if (n < 0) {
                n = accept4(listeners.ntp, nullptr, nullptr, SOCK_CLOEXEC);
            } else if (!readSome(n, &ntpIn) || answerNtp(ntpIn, run->ntpAnswer, n)) {
                close(n);
                ntpDone = true;
            }
        }
        if (f[2].revents) {
            if (d < 0) {
                d = accept4(listeners.data, nullptr, nullptr, SOCK_CLOEXEC);
                replying = d >= 0;
            } else if (!readSome(d, &dataIn)) {
                close(d);
                dataDone = true;
            }
        }
        if (c < 0) {
            if (f[0].revents)
                c = accept4(listeners.config, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
            continue;
        }
        if (sending && (f[0].revents & (POLLOUT | POLLERR | POLLHUP))) {
            long r = send(c, run->reply.data() + replySent, run->reply.size() - replySent,
                          MSG_NOSIGNAL | MSG_DONTWAIT);
            if (r < 0 && errno != EAGAIN && errno != EINTR)
                replySent = run->reply.size(); // zqrmgr closed without reading it all
            else if (r > 0)
                replySent += static_cast<size_t>(r);
        }
        if (replying && replySent == run->reply.size() && !replied) {
            shutdown(c, SHUT_WR); // zqrmgr's reads end here, not at a time-out
            replied = true;
        }
        if (f[0].revents & (POLLIN | POLLERR | POLLHUP)) {
            long r;
            uint8_t piece[4096];
            while ((r = recv(c, piece, sizeof piece, MSG_DONTWAIT)) > 0)
                run->configIn.insert(run->configIn.end(), piece, piece + r);
            if (r == 0 || (errno != EAGAIN && errno != EINTR))
                break;
        }
    }
    close(c);
    if (d >= 0 && !dataDone) {
        // zqrmgr closes the data channel before the configuration channel.
        while (readSome(d, &dataIn)) {
        }
        close(d);
    }
    if (n >= 0 && !ntpDone)
        close(n);
    closeBacklog(listeners.ntp);
    closeBacklog(listeners.data);
}

std::vector<uint8_t> configMessage()
{
    std::vector<uint8_t> m;
    auto word = [&m](uint32_t w) {
        uint8_t b[4] = {uint8_t(w), uint8_t(w >> 8), uint8_t(w >> 16), uint8_t(w >> 24)};
        m.insert(m.end(), b, b + 4);
    };
    const std::string name = BETA1_MSG_CONFIG_NAME;
    word(static_cast<uint32_t>(name.size()));
    m.insert(m.end(), name.begin(), name.end());
    word(sizeof CONFIG_TEXT - 1);
    m.insert(m.end(), CONFIG_TEXT, CONFIG_TEXT + sizeof CONFIG_TEXT - 1);
    return m;
}

void fuzzConfiguration(const uint8_t *bytes, size_t size)
{
    CardRun run;
    size_t n = size >= 2 ? std::min<size_t>(bytes[0] | bytes[1] << 8, size - 2) : 0;
    size_t at = std::min<size_t>(size, 2);
    run.ntpAnswer.assign(bytes + at, bytes + at + n);
    run.reply.assign(bytes + at + n, bytes + size);
    std::thread card(runCard, &run);
    ZqrController c = {};
    c.entry = entry;
    c.index = 0;
    int r = ConfigureCardBeta1(&c);
    FUZZ_CHECK(r == 0 || r == 1, "the configuration gives 1 or 0");
    FUZZ_CHECK(c.link != nullptr, "the configuration leaves its link record");
    ZQRCleanV1(&c);
    FUZZ_CHECK(c.link == nullptr, "the clean-up frees the link record");
    card.join();
    if (r == 1) {
        std::vector<uint8_t> m = configMessage();
        FUZZ_CHECK(std::search(run.configIn.begin(), run.configIn.end(), m.begin(), m.end()) !=
                       run.configIn.end(),
                   "a configuration done sent the card its file");
        FUZZ_CHECK(run.ntpAnswer.size() >= sizeof(QlpV1Header), "a configuration done set NTP");
        const char *accepted = BETA1_CONFIG_ACCEPTED;
        FUZZ_CHECK(std::search(run.reply.begin(), run.reply.end(), accepted,
                               accepted + strlen(accepted)) != run.reply.end(),
                   "a configuration done was accepted in the reply");
    }
}

} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzPrivateNetwork();
    FuzzRoot();
    if (InitZqrServerState() != nullptr) {
        fprintf(stderr, "fuzz: cannot set up zqrmgr's state\n");
        abort();
    }
    std::ofstream(FuzzRoot() + "/kruv/zqr_config_" + CARD_ADDRESS + ".xml") << CONFIG_TEXT;
    strcpy(entry.cardIpAddress, CARD_ADDRESS);
    strcpy(entry.ntpServer, "ntp.example");
    entry.version = 1;
    entry.slotID = SLOT;
    listeners.config = listenOnLoopback(&entry.cardConfigurationPort);
    listeners.ntp = listenOnLoopback(&entry.sysConfigPort);
    listeners.data = listenOnLoopback(&entry.cardDataPort);
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    if (size < 1)
        return 0;
    if (bytes[0] & 1)
        fuzzConfiguration(bytes + 1, size - 1);
    else
        fuzzStream(bytes + 1, size - 1);
    return 0;
}
