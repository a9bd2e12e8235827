// The beta-1 configuration sequence and the clean-up of a beta-1 card (see
// beta1_card.h).
#include "zqrmgr/beta1_card.h"

#include "common/beta1_protocol.h"
#include "common/trace.h"
#include "platform/clock.h"
#include "platform/kruv_root.h"
#include "platform/net_iface.h"
#include "zqrmgr/card_link.h"
#include "zqrmgr/controller.h"

#include <arpa/inet.h>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace
{

// Both sizeof terms count the final NUL of their text, so head, server name and tail fit together
// with their own terminator and a byte to spare.
enum {
    CARD_FILE_PATH_SIZE = 128,
    NTP_TEXT_SIZE = sizeof BETA1_NTP_TEXT_HEAD + ZQR_CARD_TEXT_SIZE + sizeof BETA1_NTP_TEXT_TAIL,
};

// One fixed name/value message on the configuration channel.
int sendSmall(int socket, const char *name, const void *value, long length)
{
    // BuildBeta1Message reports a size of 0 for a message it did not build, and nothing is sent
    // then; the caller sees that as the same 0 as a failed send. A value that outgrows the small
    // buffer belongs in a buffer of its own, as ConfigureCard does.
    uint8_t message[BETA1_SMALL_MESSAGE_SIZE];
    size_t size = BuildBeta1Message(name, value, length, message, sizeof message);
    return size > 0 && SendOnSocket(socket, message, static_cast<int>(size));
}

// Sends a single byte of 0 as the value. A link whose configuration socket is still -1 gives 0
// without any send.
int DisableWaveform(Beta1CardLink *link)
{
    const uint8_t off = 0;
    return link->configSocket >= 0 &&
           sendSmall(link->configSocket, BETA1_MSG_WAVEFORM_NAME, &off, 1);
}

// Works as DisableWaveform does, with the spectrum name: one zero byte, and 0 when there is no
// configuration socket.
int DisableSpectrum(Beta1CardLink *link)
{
    const uint8_t off = 0;
    return link->configSocket >= 0 &&
           sendSmall(link->configSocket, BETA1_MSG_SPECTRUM_NAME, &off, 1);
}

// The message is a bare name without a value. Unlike its neighbours it does not test the socket,
// so callers must hold an open configuration socket: the sequence calls it after connecting, the
// clean-up inside its own descriptor test.
int StopJob(Beta1CardLink *link)
{
    int ok = sendSmall(link->configSocket, BETA1_MSG_STOP_NAME, nullptr, 0);
    if (ok)
        TraceDebug("ZQRConfigurationBeta1 the job has been stoped on Zqr16 card.\n");
    return ok;
}

// The logging server of every card: this KRUV, at its address toward the
// card.
std::string loggerEndpoint(int socket)
{
    char address[INET_ADDRSTRLEN];
    if (!InterfaceAddressTowardPeer(socket, address, sizeof address))
        strcpy(address, "0.0.0.0");
    return std::string(address) + ":" + std::to_string(BETA1_LOGGER_PORT);
}

// Two messages in order, the host first and then the card name; a failed first one skips the
// second. Both lengths leave out the final NUL, so the values travel as bare characters.
int SetupCardLogging(Beta1CardLink *link)
{
    int s = link->configSocket;
    if (s < 0)
        return 0;
    std::string host = loggerEndpoint(s);
    if (!sendSmall(s, BETA1_MSG_LOGGER_HOST_NAME, host.data(), static_cast<long>(host.size())) ||
        !sendSmall(s, BETA1_MSG_LOGGER_CARD_NAME, BETA1_LOGGER_CARD_NAME,
                   sizeof BETA1_LOGGER_CARD_NAME - 1))
        return 0;
    TraceDebug("ZQRConfigurationBeta1 the logging has been setup on Zqr16 card.\n");
    return 1;
}

// The NTP set-up on its own connection. The answer is awaited at most
// BETA1_NTP_TIMEOUT_S, so that a card that never answers cannot hold the
// controller.
int SetupNtp(const ZqrCardEntry &entry)
{
    unsigned seed = static_cast<unsigned>(time(nullptr));
    uint32_t id =
        (static_cast<uint32_t>(rand_r(&seed)) << 16) | static_cast<uint32_t>(rand_r(&seed));
    int s = ConnectToCard(entry.cardIpAddress, entry.sysConfigPort);
    if (s == ZQR_SOCKET_NOT_CREATED) {
        perror("ZQRConfigurationBeta1 ERROR can't create the ntp socket \n");
        return 0;
    }
    if (s < 0) {
        perror("ZQRConfigurationBeta1 ERROR can't connect the ntp socket to the card \n");
        return 0;
    }
    char text[NTP_TEXT_SIZE];
    snprintf(text, sizeof text, "%s%s%s", BETA1_NTP_TEXT_HEAD, entry.ntpServer,
             BETA1_NTP_TEXT_TAIL);
    uint32_t textLength = static_cast<uint32_t>(strlen(text)) + 1;
    QlpV1Header header = QLP_V1_NTP_REQUEST;
    header.transactionId = id;
    header.payloadSize = BETA1_SIZE_WORD + textLength;
    std::vector<uint8_t> request(sizeof header + header.payloadSize);
    memcpy(request.data(), &header, sizeof header);
    memcpy(request.data() + sizeof header, &textLength, BETA1_SIZE_WORD);
    memcpy(request.data() + sizeof header + BETA1_SIZE_WORD, text, textLength);
    int ok = SetSocketTimeouts(s, BETA1_NTP_TIMEOUT_S) &&
             SendOnSocket(s, request.data(), static_cast<int>(request.size()));
    uint64_t deadline = GetMonotonicMillis() + BETA1_NTP_TIMEOUT_S * 1000;
    QlpV1Header response = {};
    while (ok) {
        if (!ReadOnSocketUntil(s, sizeof response, &response, deadline)) {
            TraceDebug("ZQRConfigurationBeta1 ERROR NTP unable to read correctly the response!\n");
            ok = 0;
        } else if (response.transactionId == id) {
            break;
        }
    }
    close(s);
    if (!ok)
        return 0;
    if (response.status != QLP_V1_STATUS_DONE) {
        TraceDebug("ZQRConfigurationBeta1 ERROR NTP status not ok. %d\n",
                   static_cast<int8_t>(response.status));
        return 0;
    }
    TraceDebug("ZQRConfigurationBeta1 the NTP server has been configured on Zqr16 card.\n");
    return 1;
}

// The data channel; its thread is started once the card is configured.
int ConnectData(const ZqrCardEntry &entry, Beta1CardLink *link)
{
    TraceDebug("ZQRConfigurationBeta1 handle data from ZQR.\n");
    int s = ConnectToCard(entry.cardIpAddress, entry.cardDataPort);
    if (s == ZQR_SOCKET_NOT_CREATED) {
        perror("ZQRConfigurationBeta1 ERROR can't create the data socket: \n");
        return 0;
    }
    if (s < 0) {
        perror("ZQRConfigurationBeta1 ERROR can't connect the data socket to the card \n");
        return 0;
    }
    TraceDebug("ZQRConfigurationBeta1 the data socket has been connected on Zqr16 card\n");
    link->dataSocket = s;
    return 1;
}

// One part of the reply: its size word, then up to BETA1_REPLY_PART_SIZE
// bytes kept and the rest read and dropped, so the channel stays in step.
int readReplyPart(int s, uint8_t *part, uint32_t *size, const char *sizeLine, const char *partLine)
{
    if (!ReadOnSocket(s, BETA1_SIZE_WORD, size)) {
        TraceDebug("%s", sizeLine);
        return 0;
    }
    // The card chooses the size, so the copy into part is capped here. With an announced size 10
    // above BETA1_REPLY_PART_SIZE, the part is filled and the loop below drops the last 10 bytes.
    uint32_t kept =
        *size < uint32_t(BETA1_REPLY_PART_SIZE) ? *size : uint32_t(BETA1_REPLY_PART_SIZE);
    int ok = ReadOnSocket(s, static_cast<int>(kept), part);
    uint8_t rest[BETA1_REPLY_PART_SIZE];
    for (uint32_t left = *size - kept; ok && left > 0;) {
        uint32_t n = left < sizeof rest ? left : sizeof rest;
        ok = ReadOnSocket(s, static_cast<int>(n), rest);
        left -= n;
    }
    if (!ok)
        TraceDebug("%s", partLine);
    *size = kept;
    // The caller gets the number of bytes held in part, not the announced size, and can use it as
    // the bound for its comparisons.
    return ok;
}

// The card's configuration file whole, as much of its size (from the file
// system) as a read gives: a read that stops early is traced and what it
// read is kept. Null when the file cannot be opened, is not a plain file
// or could not go in one message.
char *readCardConfig(const char *path, size_t *length)
{
    FILE *f = fopen(KruvPath(path).c_str(), "rb");
    struct stat st;
    char *text = nullptr;
    if (f && fstat(fileno(f), &st) == 0 && S_ISREG(st.st_mode) && st.st_size < INT_MAX / 2)
        text = static_cast<char *>(malloc(static_cast<size_t>(st.st_size) + 1));
    if (text) {
        *length = fread(text, 1, static_cast<size_t>(st.st_size), f);
        if (*length != static_cast<size_t>(st.st_size))
            TraceDebug("ZQRConfigurationBeta1 Error on read xml file \n");
    }
    if (f)
        fclose(f);
    return text;
}

int ConfigureCard(const ZqrCardEntry &entry, Beta1CardLink *link)
{
    int s = link->configSocket;
    if (s < 0) {
        TraceDebug("ZQRConfigurationBeta1 the socket is close the ConfigureCard can't start.\n");
        return 0;
    }
    char path[CARD_FILE_PATH_SIZE];
    snprintf(path, sizeof path, "/kruv/zqr_config_%s.xml", entry.cardIpAddress);
    size_t length;
    char *text = readCardConfig(path, &length);
    if (!text) {
        TraceDebug("ZQRConfigurationBeta1 ERROR unable to open the configuration file on KRUV.\n");
        return 0;
    }
    std::vector<uint8_t> message(2 * BETA1_SIZE_WORD + sizeof BETA1_MSG_CONFIG_NAME + length);
    size_t total = BuildBeta1Message(BETA1_MSG_CONFIG_NAME, text, static_cast<long>(length),
                                     message.data(), message.size());
    free(text);
    if (!SendOnSocket(s, message.data(), static_cast<int>(total)))
        return 0;
    uint8_t header[BETA1_REPLY_PART_SIZE] = {}, body[BETA1_REPLY_PART_SIZE] = {};
    uint32_t headerSize, bodySize;
    if (!readReplyPart(
            s, header, &headerSize,
            "ZQRConfigurationBeta1 ERROR configuration unable to read correctly headerSize!\n",
            "ZQRConfigurationBeta1 ERROR configuration unable to read correctly header!\n") ||
        !readReplyPart(
            s, body, &bodySize,
            "ZQRConfigurationBeta1 ERROR configuration unable to read correctly bodySize!\n",
            "ZQRConfigurationBeta1 ERROR configuration unable to read correctly body!\n"))
        return 0;
    uint32_t word = 0;
    if (bodySize >= sizeof word)
        memcpy(&word, body, sizeof word);
    size_t prefix = sizeof BETA1_CONFIG_ACCEPTED - 1;
    if (headerSize >= prefix && memcmp(header, BETA1_CONFIG_ACCEPTED, prefix) == 0 && word == 1) {
        TraceDebug("ZQRConfigurationBeta1 the configuration has been successfully setup on Zqr16 "
                   "card.\n");
        return 1;
    }
    TraceDebug("ZQRConfigurationBeta1 ERROR configuration setup on Zqr16 card.\n");
    return 0;
}

bool connectConfiguration(const ZqrCardEntry &entry, Beta1CardLink *link)
{
    int s = ConnectToCard(entry.cardIpAddress, entry.cardConfigurationPort);
    if (s == ZQR_SOCKET_NOT_CREATED) {
        printf("ZQRConfigurationBeta1 ERROR can't create configuration socket: ");
        fflush(stdout);
        return false;
    }
    if (s < 0) {
        TraceDebug("ZQRConfigurationBeta1 ERROR can't connect configuration socket: \n");
        return false;
    }
    link->configSocket = s;
    return SetSocketTimeouts(s, BETA1_SOCKET_TIMEOUT_S) == 1;
}

// One step of the sequence: its lines before and after, and the line of
// its failure.
bool step(bool ok, const char *done, const char *failed)
{
    if (ok && done)
        TraceDebug("%s", done);
    if (!ok)
        TraceDebug("%s", failed);
    return ok;
}

} // namespace

// Runs the steps in a fixed order and stops at the first that fails, returning 0 with whatever was
// opened still in the link. The caller must then use ZQRCleanV1, also before another attempt,
// since the link pointer is overwritten here without a look at its old value.
int ConfigureCardBeta1(ZqrController *controller)
{
    Beta1CardLink *link = new Beta1CardLink();
    // 0 is a valid descriptor, so -1 marks a socket not yet opened; the clean-up relies on it
    // after an early failure.
    link->configSocket = -1;
    link->dataSocket = -1;
    // Attached before the first step that can fail, so the clean-up finds the record however far
    // the sequence got.
    controller->link = link;
    const ZqrCardEntry &entry = controller->entry;
    TraceDebug("ZQRConfigurationBeta1 trying to connect to the ZQR16 card ...\n");
    if (!step(connectConfiguration(entry, link), nullptr,
              "ZQRConfigurationBeta1 ERROR unable to connect the card. Configuration canceled!\n"))
        return 0;
    TraceDebug(
        "ZQRConfigurationBeta1 trying to disable waveform transfert on the ZQR16 card ...\n");
    if (!step(DisableWaveform(link),
              "ZQRConfigurationBeta1 the waveform has been disabled on Zqr16 card.\n",
              "ZQRConfigurationBeta1 ERROR problem on DisableWaveform. Configuration canceled!\n"))
        return 0;
    TraceDebug(
        "ZQRConfigurationBeta1 trying to disable sepectrum transfert on the ZQR16 card ...\n");
    if (!step(DisableSpectrum(link),
              "ZQRConfigurationBeta1 the spectrum has been disabled on Zqr16 card.\n",
              "ZQRConfigurationBeta1 ERROR problem on DisableSpectrum. Configuration canceled!\n"))
        return 0;
    // The result is not checked: a stop message that could not be sent does not cancel the
    // configuration by itself.
    StopJob(link);
    TraceDebug("ZQRConfigurationBeta1 the job on the ZQR16 card is stopped...\n");
    TraceDebug("ZQRConfigurationBeta1 trying to Setup NTP on the ZQR16 card ...\n");
    if (!step(SetupNtp(entry), nullptr,
              "ZQRConfigurationBeta1 ERROR problem on Setup NTP. Configuration canceled!\n"))
        return 0;
    TraceDebug("ZQRConfigurationBeta1 trying to configure logging on the ZQR16 card ...\n");
    if (!step(SetupCardLogging(link), nullptr,
              "ZQRConfigurationBeta1 ERROR problem on SetupCardLogging. Configuration canceled!\n"))
        return 0;
    TraceDebug("ZQRConfigurationBeta1 trying to create the ZQR16 card data listener...\n");
    // The data connection is made before the configuration is sent, so a card whose data port
    // cannot be reached is never given one.
    if (!step(ConnectData(entry, link), nullptr,
              "ZQRConfigurationBeta1 ERROR problem on ConnectData. Configuration canceled!\n"))
        return 0;
    TraceDebug("ZQRConfigurationBeta1 trying to configure the ZQR16 card ...\n");
    return step(ConfigureCard(entry, link), nullptr,
                "ZQRConfigurationBeta1 ERROR the configuration has been rejected by the card.\n")
               ? 1
               : 0;
}

int StartDataHandlerV1(ZqrController *controller)
{
    Beta1CardLink *link = static_cast<Beta1CardLink *>(controller->link);
    link->dataThreadRunning = true;
    if (pthread_create(&link->dataThread, nullptr, dataHandlerThread, controller) != 0) {
        link->dataThreadRunning = false;
        perror("ZQRConfigurationBeta1 ERROR dataHandlerThread cannot be created\n");
        return 0;
    }
    link->hasDataThread = true;
    TraceDebug("ZQRConfigurationBeta1 dataHandlerThread created\n");
    return 1;
}

// A running data thread is asked to end and its connection shut down, so
// that its wait returns at once. A data thread that ended by itself has
// cleared its mark: the card's job is then stopped on the configuration
// channel. Either way the thread is joined before its controller and link
// record are freed.
void ZQRCleanV1(ZqrController *controller)
{
    Beta1CardLink *link = static_cast<Beta1CardLink *>(controller->link);
    if (!link)
        return;
    bool threadRan = link->dataThreadRunning;
    if (link->hasDataThread) {
        if (threadRan)
            TraceDebug("ZQRControllerV1 ZQRClean kill thread %lu\n",
                       static_cast<unsigned long>(link->dataThread));
        link->stopping = true;
        if (link->dataSocket >= 0)
            shutdown(link->dataSocket, SHUT_RDWR);
        pthread_join(link->dataThread, nullptr);
        link->hasDataThread = false;
    }
    TraceDebug("ZQRControllerV1 ZQRClean portDesciptor=%d cleanup!!!\n", link->dataSocket);
    if (link->dataSocket >= 0)
        close(link->dataSocket);
    if (link->configSocket >= 0) {
        if (!threadRan)
            StopJob(link);
        TraceDebug("ZQRControllerV1 ZQRClean portDesciptor=%d cleanup!!!\n", link->configSocket);
        close(link->configSocket);
    }
    delete link;
    controller->link = nullptr;
}
