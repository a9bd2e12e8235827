// The QLP V2 client operations (see qlp_commands.h).
#include "zqrmgr/qlp_commands.h"

#include "common/trace.h"
#include "zqrmgr/card_link.h"
#include "zqrmgr/qlp_message.h"

#include <cstdlib>
#include <cstring>

namespace
{

// The configuration-log line of a status the command knows, or its error
// line (which carries the status).
struct StatusLine {
    uint16_t status;
    // Null marks an unused slot. An initializer that names fewer than three known statuses leaves
    // the remaining entries zeroed, and logFailure skips them.
    const char *line;
};

struct FailureLines {
    // A printf format that takes the status as its one argument, while the lines in `known` are
    // plain text and take none.
    const char *error;
    StatusLine known[3];
};

void logFailure(const FailureLines &lines, uint16_t status)
{
    for (const StatusLine &k : lines.known) {
        // The pointer is tested first because an unused slot also has status 0. Matching on the
        // status alone could hand a null line to the log.
        if (k.line && k.status == status) {
            ConfigLog("%s", k.line);
            return;
        }
    }
    ConfigLog(lines.error, status);
}

// A text of the reply's 1-byte array for a log line: cut at its first NUL,
// at the end of the array, or at the end of `out`.
const char *replyText(const QlpMessage &m, char *out, size_t size)
{
    const char *bytes = QlpBytes(m);
    // strnlen stops at the array's count, so a card's text without a NUL is not read past its end.
    // An absent array gives length 0.
    size_t n = bytes ? strnlen(bytes, QlpCount(m, QLP_ARRAY_8)) : 0;
    // Leaves room for the NUL. With a 256-byte buffer, a 300-byte name without a NUL gives n =
    // 300, is cut to 255, and the terminator lands in out[255].
    if (n >= size)
        n = size - 1;
    if (n)
        memcpy(out, bytes, n);
    out[n] = '\0';
    return out;
}

// A reply's 1-byte array holds a whole text when it ends with its NUL.
bool holdsText(const QlpMessage &m)
{
    uint32_t n = QlpCount(m, QLP_ARRAY_8);
    // The test for n > 0 has to come first, since n is unsigned and n - 1 would wrap on an empty
    // array. A non-zero count also means the array exists, because readMessage fails when it can't
    // allocate one.
    return n > 0 && QlpBytes(m)[n - 1] == '\0';
}

// One exchange of a request without arrays or with the given ones; the
// reply's status, or -1 when the exchange itself failed.
int exchange(int socket, QlpMessage *request, QlpMessage *reply)
{
    // SendAndReceive doesn't reach readMessage when the send fails, so the array pointers must
    // already be null for the FreeMessage below and for the callers' own.
    memset(reply, 0, sizeof *reply);
    if (!SendAndReceive(socket, request, reply)) {
        FreeMessage(reply);
        // Also the result for a reply whose CommandID or sequenceID doesn't match. Callers test
        // for a negative value before they treat the result as a card status.
        return -1;
    }
    return reply->header.status;
}

// A command whose reply carries nothing but its status.
int statusCommand(int socket, uint16_t command, const char *ok, const FailureLines &lines,
                  QlpArray which = QLP_ARRAY_8, const void *elements = nullptr, uint32_t count = 0)
{
    QlpMessage request, reply;
    InitRequest(&request, command);
    // The request only borrows `elements`, which must stay valid until the exchange returns, and
    // the request must never go to FreeMessage. With the default null pointer the count becomes 0
    // and only the header is sent.
    SetRequestArray(&request, which, elements, count);
    int status = exchange(socket, &request, &reply);
    FreeMessage(&reply);
    if (status < 0)
        return 0;
    if (status != E_QLP_STATUS_OK) {
        logFailure(lines, static_cast<uint16_t>(status));
        return 0;
    }
    ConfigLog("%s", ok);
    return 1;
}

// Hands the reply's 1-byte array to the caller, clearing it in the reply.
char *takeBytes(QlpMessage *reply)
{
    char *bytes = static_cast<char *>(reply->array[QLP_ARRAY_8]);
    // FreeMessage frees whatever the reply still points to, so clearing the pointer is what
    // transfers ownership. The bytes came from calloc in readMessage, and the caller releases them
    // with free().
    reply->array[QLP_ARRAY_8] = nullptr;
    reply->header.count[QLP_ARRAY_8] = 0;
    return bytes;
}

} // namespace

// The two outputs are written only on success; after a 0 they hold whatever the caller left in
// them.
int getDeviceInfo(int socket, uint32_t *deviceID, uint32_t *commandVersion)
{
    QlpMessage request, reply;
    InitRequest(&request, E_QLP_CMD_GET_DEVICE_INFO);
    int status = exchange(socket, &request, &reply);
    int result = 0;
    // The element count is checked before elements 0 and 1 are read, so a short reply with an OK
    // status is refused instead of being read past its end.
    if (status == E_QLP_STATUS_OK && QlpCount(reply, QLP_ARRAY_32) < 2) {
        ConfigLog("zqrControllerV2 getDeviceInfo refused a reply of %u elements\n",
                  QlpCount(reply, QLP_ARRAY_32));
    } else if (status == E_QLP_STATUS_OK) {
        *deviceID = QlpElements32(reply)[0];
        *commandVersion = QlpElements32(reply)[1];
        ConfigLog("zqrControllerV2 getDeviceInfo successfull: deviceID=%#08X commandVersion=%d\n",
                  *deviceID, *commandVersion);
        result = 1;
    } else if (status >= 0) {
        ConfigLog("zqrControllerV2 getDeviceInfo error: status=%#x\n", status);
    }
    // Reached on every path, including a failed exchange, where the array pointers are already
    // null and there is nothing to free.
    FreeMessage(&reply);
    return result;
}

int ping(int socket)
{
    return statusCommand(socket, E_QLP_CMD_PING, "zqrControllerV2 ping successfull\n",
                         {"zqrControllerV2 ping error: status=%#x\n", {}});
}

// A pairing request under the server name; the reply's status, or -1.
static int pairingExchange(int socket, uint16_t command, const char *serverName, QlpMessage *reply)
{
    QlpMessage request;
    InitRequest(&request, command);
    // The count includes the NUL, so the card receives a complete string: "zqrmgrUnknowIP" has 14
    // characters and is sent as 15 bytes.
    SetRequestArray(&request, QLP_ARRAY_8, serverName,
                    static_cast<uint32_t>(strlen(serverName) + 1));
    return exchange(socket, &request, reply);
}

// A card that is already paired yields 0 like any other refusal. That 0 is what lets pair() in the
// configuration sequence go on to forcePairing when the card's entry allows it.
int requestPairing(int socket, const char *serverName)
{
    QlpMessage reply;
    int status = pairingExchange(socket, E_QLP_CMD_REQUEST_PAIRING, serverName, &reply);
    char other[256];
    if (status == E_QLP_STATUS_OK)
        ConfigLog("zqrControllerV2 requestPairing successfull\n");
    else if (status == E_QLP_STATUS_ALREADY_PAIRED)
        ConfigLog("zqrControllerV2 requestPairing already paired with server %s\n",
                  replyText(reply, other, sizeof other));
    else if (status >= 0)
        ConfigLog("zqrControllerV2 requestPairing error: status=%#x\n", status);
    // Freed only after logging, because the reply's array is the source of the name that replyText
    // copies out.
    FreeMessage(&reply);
    return status == E_QLP_STATUS_OK;
}

int forcePairing(int socket, const char *serverName)
{
    QlpMessage reply;
    int status = pairingExchange(socket, E_QLP_CMD_FORCE_PAIRING, serverName, &reply);
    char old[256];
    if (status == E_QLP_STATUS_OK)
        ConfigLog("zqrControllerV2 forcePairing successfull old server name %s\n",
                  replyText(reply, old, sizeof old));
    else if (status >= 0)
        ConfigLog("zqrControllerV2 forcePairing error: status=%#x\n", status);
    FreeMessage(&reply);
    return status == E_QLP_STATUS_OK;
}

int locate(int socket, uint32_t value)
{
    // `value` is this function's own parameter, so its address stays valid for the whole exchange
    // inside statusCommand.
    return statusCommand(socket, E_QLP_CMD_LOCATE, "zqrControllerV2 locate successfull!!!\n",
                         {"zqrControllerV2 locate error: status=%#x\n", {}}, QLP_ARRAY_32, &value,
                         1);
}

int getConfig(int socket, char **text, size_t *size)
{
    *text = nullptr;
    *size = 0;
    QlpMessage request, reply;
    InitRequest(&request, E_QLP_CMD_GET_CONFIG);
    int status = exchange(socket, &request, &reply);
    int result = 0;
    // The final NUL is verified before anything is handed over, so *size is at least 1 on success
    // and a caller may use size - 1 as the text length. The size is read before takeBytes, which
    // resets the count to 0.
    if (status == E_QLP_STATUS_OK && !holdsText(reply)) {
        ConfigLog("zqrControllerV2 getConfig refused a configuration without its final NUL\n");
    } else if (status == E_QLP_STATUS_OK) {
        *size = QlpCount(reply, QLP_ARRAY_8);
        *text = takeBytes(&reply);
        ConfigLog("zqrControllerV2 getConfig successfull\n");
        result = 1;
    } else if (status >= 0) {
        logFailure({"zqrControllerV2 getConfig error: status=%#x\n",
                    {{E_QLP_STATUS_NOT_CONFIGURED, "zqrControllerV2 getConfig not configured\n"}}},
                   static_cast<uint16_t>(status));
    }
    // On success the configuration has already been detached from the reply, so this doesn't free
    // the caller's text.
    FreeMessage(&reply);
    return result;
}

int setConfig(int socket, const char *text, size_t size)
{
    // sendCardConfig passes on the result of its file read without checking it and relies on this
    // test. Without it, SetRequestArray would turn a null text into a request with an empty array,
    // and that would be sent.
    if (!text || size == 0) {
        ConfigLog("zqrControllerV2 setConfig without a configuration text\n");
        return 0;
    }
    const FailureLines lines = {
        "zqrControllerV2 setConfig error: status=%#x\n",
        {{E_QLP_STATUS_INVALID_CONFIG, "zqrControllerV2 setConfig invalid configuration message\n"},
         {E_QLP_STATUS_NOT_PAIRED, "zqrControllerV2 setConfig not paired\n"}}};
    return statusCommand(socket, E_QLP_CMD_SET_CONFIG, "zqrControllerV2 setConfig successfull\n",
                         lines, QLP_ARRAY_8, text, static_cast<uint32_t>(size));
}

int stopAcquisition(int socket)
{
    const FailureLines lines = {
        "zqrControllerV2 stopAcquisition error: status=%#x\n",
        {{E_QLP_STATUS_NOT_STARTED, "zqrControllerV2 stopAcquisition not started\n"},
         {E_QLP_STATUS_NOT_PAIRED, "zqrControllerV2 stopAcquisition not paired\n"}}};
    return statusCommand(socket, E_QLP_CMD_STOP_ACQUISITION,
                         "zqrControllerV2 stopAcquisition successfull\n", lines);
}

int getDebugInfo(int socket, const char *path)
{
    QlpMessage request, reply;
    InitRequest(&request, E_QLP_CMD_GET_DEBUG_INFO);
    int status = exchange(socket, &request, &reply);
    int result = 0;
    if (status == E_QLP_STATUS_OK) {
        // No final NUL is required here and every byte is saved. An empty reply has a null array,
        // so "" stands in for it with length 0. The result is that of the save, so an OK status
        // from the card can still end in 0.
        result =
            saveToFile(path, QlpBytes(reply) ? QlpBytes(reply) : "", QlpCount(reply, QLP_ARRAY_8));
        if (result)
            ConfigLog("zqrControllerV2 getDebugInfo successfull\n");
    } else if (status >= 0) {
        logFailure(
            {"zqrControllerV2 getDebugInfo error: status=%#x\n",
             {{E_QLP_STATUS_NOT_CONFIGURED, "zqrControllerV2 getDebugInfo not configured \n"}}},
            static_cast<uint16_t>(status));
    }
    FreeMessage(&reply);
    return result;
}

static int fetchPacketDescription(int socket, uint8_t kind, const char *path)
{
    QlpMessage request, reply;
    InitRequest(&request, E_QLP_CMD_GET_PACKET_DESCRIPTION);
    // The array holds a single 1-byte element, the parameter itself, which outlives the exchange.
    SetRequestArray(&request, QLP_ARRAY_8, &kind, 1);
    int status = exchange(socket, &request, &reply);
    int result = 0;
    if (status == E_QLP_STATUS_OK && !holdsText(reply)) {
        ConfigLog("zqrControllerV2 getPacketDescription refused a description without its final "
                  "NUL\n");
    } else if (status == E_QLP_STATUS_OK) {
        uint32_t n = QlpCount(reply, QLP_ARRAY_8);
        // holdsText has established n >= 1, so n - 1 can't wrap. A reply of 1001 bytes puts 1000
        // in the file, while the log line reports 1001.
        result = saveToFile(path, QlpBytes(reply), n - 1);
        if (result)
            ConfigLog("zqrControllerV2 getPacketDescription successfull: %d bytes\n", n);
    } else if (status >= 0) {
        const FailureLines lines = {
            "zqrControllerV2 getPacketDescription error: status=%#x\n",
            {{E_QLP_STATUS_NOT_CONFIGURED, "zqrControllerV2 getPacketDescription not configured\n"},
             {E_QLP_STATUS_DATA_NOT_AVAILABLE,
              "zqrControllerV2 getPacketDescription data not available \n"}}};
        logFailure(lines, static_cast<uint16_t>(status));
    }
    FreeMessage(&reply);
    return result;
}

int getPacketDescription(int socket, uint8_t kind, const char *path)
{
    ConfigLog("Trying to get Packet Description\n");
    // The work sits in a separate function so that the exit line is logged whichever way it ends.
    // The data thread calls this with packetDescriptionMutex held, because the file at `path` is
    // shared between cards.
    int result = fetchPacketDescription(socket, kind, path);
    ConfigLog("Exiting GetPacketDescription with value %d\n", result);
    return result;
}

// One availability attempt; the reply is left for the caller on success.
static int availabilityAttempt(int socket, const QlpMessage *request, QlpMessage *reply)
{
    // Cleared for each attempt, so the caller can free the reply even when the send fails before
    // anything is read.
    memset(reply, 0, sizeof *reply);
    if (!SendMessage(request, socket)) {
        ConfigLog("getDataAvaibility: SendMessage failed\n");
        return 0;
    }
    if (!readMessage(reply, socket)) {
        ConfigLog("getDataAvaibility: readMessage failed\n");
        return 0;
    }
    // The match comes before the status, since the status of a reply to some other request says
    // nothing about this one.
    if (!MessagesMatch(request, reply))
        return 0;
    uint16_t status = reply->header.status;
    if (status == E_QLP_STATUS_NOT_CONFIGURED) {
        ConfigLog("zqrControllerV2 getDataAvaibility not configured\n");
        return 0;
    }
    if (status != E_QLP_STATUS_OK) {
        TraceDebug("zqrControllerV2 getDataAvaibility error: status=%#x\n", status);
        return 0;
    }
    // [0] the number of datasets, then one (seconds, nanoseconds) pair
    // each: a card must send the pairs it counts.
    uint32_t n = QlpCount(*reply, QLP_ARRAY_32);
    // Five elements hold (5 - 1) / 2 = 2 pairs, so an announced number of 3 is refused and 2 is
    // accepted. Replies of fewer than three elements hold no full pair and pass; getDataAvaibility
    // reports them as no datasets.
    if (n >= 3 && QlpElements32(*reply)[0] > (n - 1) / 2) {
        ConfigLog("zqrControllerV2 getDataAvaibility refused: %u datasets announced, %u time "
                  "stamps sent\n",
                  QlpElements32(*reply)[0], (n - 1) / 2);
        return 0;
    }
    return 1;
}

int getDataAvaibility(int socket, uint8_t kind, QlpTimeStamp *from, QlpTimeStamp *to,
                      uint32_t *available)
{
    // A copy of the window, taken before the loop; *from and *to are overwritten only once an
    // attempt has succeeded.
    const uint32_t window[4] = {from->seconds, from->nanoseconds, to->seconds, to->nanoseconds};
    const uint16_t one = 1;
    QlpMessage request, reply;
    InitRequest(&request, E_QLP_CMD_GET_DATA_AVAILABILITY);
    SetRequestArray(&request, QLP_ARRAY_32, window, 4);
    SetRequestArray(&request, QLP_ARRAY_16, &one, 1);
    SetRequestArray(&request, QLP_ARRAY_8, &kind, 1);
    // The request is built once, so a retry carries the same sequenceID. Every kind of failure
    // uses up an attempt, including a card that answers that it is not configured.
    for (int attempt = 0; attempt < QLP_AVAILABILITY_ATTEMPTS; attempt++) {
        if (!availabilityAttempt(socket, &request, &reply)) {
            FreeMessage(&reply);
            continue;
        }
        uint32_t n = QlpCount(reply, QLP_ARRAY_32);
        const uint32_t *e = QlpElements32(reply);
        *available = 0;
        // With five elements the oldest pair is e[1], e[2] and the newest e[3], e[4]; with three,
        // both are the same pair. Below three, *from and *to keep their values, so waitForDataset
        // asks again with the same window.
        if (n >= 3) {
            *available = e[0];
            *from = {e[1], e[2]};
            *to = {e[n - 2], e[n - 1]};
        }
        FreeMessage(&reply);
        return 1;
    }
    return 0;
}

int getData(int socket, uint8_t kind, uint8_t flag, QlpTimeStamp at, uint32_t **values,
            uint32_t *count)
{
    *values = nullptr;
    *count = 0;
    const uint32_t which[3] = {1, at.seconds, at.nanoseconds};
    const uint8_t options[3] = {kind, 0, flag};
    QlpMessage request, reply;
    InitRequest(&request, E_QLP_CMD_GET_DATA);
    SetRequestArray(&request, QLP_ARRAY_32, which, 3);
    SetRequestArray(&request, QLP_ARRAY_8, options, 3);
    memset(&reply, 0, sizeof reply);
    if (!SendMessage(&request, socket)) {
        ConfigLog("getData: SendMessage failed\n");
        return 0;
    }
    // No FreeMessage is needed on this return, because readMessage releases any arrays it
    // allocated before it reports failure.
    if (!readMessage(&reply, socket)) {
        ConfigLog("getData: readMessage failed\n");
        return 0;
    }
    int result = 0;
    if (!MessagesMatch(&request, &reply)) {
        // logged by the match
    } else if (reply.header.status == E_QLP_STATUS_OK) {
        *count = QlpCount(reply, QLP_ARRAY_32);
        *values = static_cast<uint32_t *>(reply.array[QLP_ARRAY_32]);
        // Detached so that the FreeMessage below leaves the caller's values alone. An OK reply
        // without elements still succeeds, with a null *values and a *count of 0, so callers must
        // check the count before reading.
        reply.array[QLP_ARRAY_32] = nullptr;
        reply.header.count[QLP_ARRAY_32] = 0;
        result = 1;
    } else {
        const FailureLines lines = {
            "zqrControllerV2 getData error: status=%#x\n",
            {{E_QLP_STATUS_NOT_CONFIGURED, "zqrControllerV2 getData not configured\n"},
             {E_QLP_STATUS_DATA_NOT_AVAILABLE, "zqrControllerV2 getData data not available \n"}}};
        logFailure(lines, reply.header.status);
    }
    FreeMessage(&reply);
    return result;
}
