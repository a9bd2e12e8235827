// The QLP V2 replies of a ZQR16 card: any bytes as what a card sends back
// to one client operation of zqrmgr, picked by the first byte (bit 7 set:
// the reply headers are left as they are). Otherwise every reply header
// the input holds, followed as readMessage walks them ("processing" headers
// and the arrays their counts announce), gets the request's command and
// sequence number, so that the operation's own checks of counts, texts and
// time stamps are reached. Whatever a card sends, what the operation hands
// back lies inside what it was sent.
#include "common/qlp_protocol.h"
#include "platform/clock.h"
#include "tests/fuzz/support.h"
#include "zqrmgr/qlp_commands.h"
#include "zqrmgr/qlp_message.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace
{

const char *const DESCRIPTION = "/tmp/description.xml";

struct Operation {
    uint16_t command;
    int (*run)(int socket); // 0 or 1
};

size_t inputSize;

int deviceInfo(int s)
{
    uint32_t id, version;
    return getDeviceInfo(s, &id, &version);
}

int config(int s)
{
    char *text;
    size_t size;
    int r = getConfig(s, &text, &size);
    FUZZ_CHECK(r == (text != nullptr), "a text exactly on success");
    if (text) {
        FUZZ_CHECK(size >= 1 && size <= inputSize && text[size - 1] == '\0',
                   "the text ends with its NUL, inside the reply");
        free(text);
    }
    return r;
}

int description(int s)
{
    remove((FuzzRoot() + DESCRIPTION).c_str());
    int r = getPacketDescription(s, 1, DESCRIPTION);
    struct stat st;
    if (r)
        FUZZ_CHECK(stat((FuzzRoot() + DESCRIPTION).c_str(), &st) == 0 &&
                       size_t(st.st_size) < inputSize,
                   "the description saved is part of the reply");
    return r;
}

int availability(int s)
{
    QlpTimeStamp from = {0, 0}, to = {0xFFFFFFFF, 0xFFFFFFFF};
    uint32_t available = 0;
    int r = getDataAvaibility(s, 1, &from, &to, &available);
    if (r)
        FUZZ_CHECK(uint64_t(available) * 8 <= inputSize, "every dataset counted has its stamp");
    return r;
}

int data(int s)
{
    uint32_t *values, count;
    int r = getData(s, 1, 0, {1, 2}, &values, &count);
    FUZZ_CHECK(r || values == nullptr, "no dataset on failure");
    if (values)
        FUZZ_CHECK(uint64_t(count) * 4 <= inputSize, "the dataset is part of the reply");
    free(values);
    return r;
}

const Operation operations[] = {
    {E_QLP_CMD_GET_DEVICE_INFO, deviceInfo},
    {E_QLP_CMD_REQUEST_PAIRING, [](int s) { return requestPairing(s, "zqrmgr127.0.0.1"); }},
    {E_QLP_CMD_FORCE_PAIRING, [](int s) { return forcePairing(s, "zqrmgr127.0.0.1"); }},
    {E_QLP_CMD_LOCATE, [](int s) { return locate(s, 5); }},
    {E_QLP_CMD_GET_CONFIG, config},
    {E_QLP_CMD_SET_CONFIG, [](int s) { return setConfig(s, "<c/>", 5); }},
    {E_QLP_CMD_GET_PACKET_DESCRIPTION, description},
    {E_QLP_CMD_GET_DATA_AVAILABILITY, availability},
    {E_QLP_CMD_GET_DATA, data},
};

const Operation *current;

// Gives every reply header of the input the request's command and number.
void matchHeaders(std::vector<uint8_t> &bytes, uint16_t command, uint32_t sequence)
{
    size_t at = 0;
    while (bytes.size() - at >= sizeof(QlpV2Header)) {
        QlpV2Header h;
        memcpy(&h, bytes.data() + at, sizeof h);
        h.CommandID = command;
        h.sequenceID = sequence;
        memcpy(bytes.data() + at, &h, sizeof h);
        uint64_t next = at + sizeof h;
        if (h.status != E_QLP_STATUS_PROCESSING)
            for (int i = 0; i < QLP_ARRAY_COUNT; i++)
                next += uint64_t(h.count[i]) * QlpArrayWidth[i];
        if (next > bytes.size())
            return;
        at = static_cast<size_t>(next);
    }
}

void serve(int fd)
{
    int r = current->run(fd);
    FUZZ_CHECK(r == 0 || r == 1, "an operation gives 1 or 0");
    close(fd);
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    FuzzRoot();
    FakeClockInstall(1000000000ull); // the processing pauses cost no time
    if (size < 1)
        return 0;
    current = &operations[(bytes[0] & 0x7F) % (sizeof operations / sizeof operations[0])];
    std::vector<uint8_t> reply(bytes + 1, bytes + size);
    inputSize = reply.size();
    if (!(bytes[0] & 0x80)) {
        QlpMessage probe;
        InitRequest(&probe, 0); // the operation's request takes the next number
        matchHeaders(reply, current->command, probe.header.sequenceID + 1);
    }
    FuzzExchange(reply.data(), reply.size(), serve);
    return 0;
}
