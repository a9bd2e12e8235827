// The simulated ZQR16 card's answers to the QLP V2 commands, its datasets
// and its packet description (see zqr_card.h).
#include "sim/zqr_card.h"

#include <cstdio>
#include <cstring>

ZqrSimCard simCard;

// An array without a NUL is taken whole, and an empty array gives an empty text.
std::string SimQlpMessage::text() const
{
    const std::vector<uint8_t> &a = array[QLP_ARRAY_8];
    size_t n = 0;
    while (n < a.size() && a[n] != 0)
        n++;
    return std::string(a.begin(), a.begin() + n);
}

// An element outside the array reads as 0, so a short request is handled as if filled up with
// zeros. With 8 bytes, elements 0 and 1 are read, while element 2 would need 12.
uint32_t SimQlpMessage::element32(size_t i) const
{
    uint32_t v = 0;
    if ((i + 1) * 4 <= array[QLP_ARRAY_32].size())
        memcpy(&v, array[QLP_ARRAY_32].data() + 4 * i, 4);
    return v;
}

// The count is in elements, not bytes: three elements of the 32-bit array store 12 bytes under a
// count of 3. The bytes must not come from the array being replaced.
void SimQlpMessage::setArray(QlpArray which, const void *bytes, size_t count)
{
    const uint8_t *b = static_cast<const uint8_t *>(bytes);
    array[which].assign(b, b + count * QlpArrayWidth[which]);
    header.count[which] = static_cast<uint32_t>(count);
}

// The NUL is counted, so an empty text still goes out as one byte.
void SimQlpMessage::setText(const std::string &s)
{
    setArray(QLP_ARRAY_8, s.c_str(), s.size() + 1);
}

void SimQlpMessage::setElements32(const std::vector<uint32_t> &v)
{
    setArray(QLP_ARRAY_32, v.data(), v.size());
}

// The counts are sent as the header holds them, so arrays must be filled through setArray for the
// receiver to find their ends.
std::vector<uint8_t> SimQlpMessage::wire() const
{
    std::vector<uint8_t> out(sizeof header);
    memcpy(out.data(), &header, sizeof header);
    for (const auto &a : array)
        out.insert(out.end(), a.begin(), a.end());
    return out;
}

namespace
{

struct CommandName {
    uint16_t command;
    const char *name;
};

// Both name lookups search this table and compare names exactly. A new command needs an entry here
// as well as a case in SimCardAnswer.
const CommandName commandNames[] = {
    {E_QLP_CMD_GET_DEVICE_INFO, "getDeviceInfo"},
    {E_QLP_CMD_PING, "ping"},
    {E_QLP_CMD_REQUEST_PAIRING, "requestPairing"},
    {E_QLP_CMD_FORCE_PAIRING, "forcePairing"},
    {E_QLP_CMD_LOCATE, "locate"},
    {E_QLP_CMD_GET_CONFIG, "getConfig"},
    {E_QLP_CMD_SET_CONFIG, "setConfig"},
    {E_QLP_CMD_STOP_ACQUISITION, "stopAcquisition"},
    {E_QLP_CMD_GET_DEBUG_INFO, "getDebugInfo"},
    {E_QLP_CMD_GET_PACKET_DESCRIPTION, "getPacketDescription"},
    {E_QLP_CMD_GET_DATA_AVAILABILITY, "getDataAvaibility"},
    {E_QLP_CMD_GET_DATA, "getData"},
};

// Equal stamps are not before each other, which makes both ends of the range in availability
// inclusive.
bool before(const QlpTimeStamp &a, const QlpTimeStamp &b)
{
    return a.seconds < b.seconds || (a.seconds == b.seconds && a.nanoseconds < b.nanoseconds);
}

// The command and sequence id are copied from the request so that the reply can be matched to it.
// The arrays stay empty until a setter fills them.
SimQlpMessage replyTo(const SimQlpMessage &request, uint16_t status)
{
    SimQlpMessage reply;
    reply.header.magic = QLP_MAGIC;
    reply.header.version = QLP_VERSION;
    reply.header.CommandID = request.header.CommandID;
    reply.header.sequenceID = request.header.sequenceID;
    reply.header.status = status;
    return reply;
}

void pairWith(const std::string &name)
{
    // The message appears only when the partner changes, but a repeated pairing with the same name
    // is still counted.
    if (simCard.paired != name)
        printf("zqrsim: paired with %s\n", name.c_str());
    simCard.paired = name;
    simCard.pairings++;
}

SimQlpMessage requestPairing(const SimQlpMessage &request)
{
    std::string name = request.text();
    // The server already paired may ask again and gets OK. Another one is told the name of the
    // current partner, and the pairing stays as it is.
    if (!simCard.paired.empty() && simCard.paired != name) {
        SimQlpMessage reply = replyTo(request, E_QLP_STATUS_ALREADY_PAIRED);
        reply.setText(simCard.paired);
        return reply;
    }
    pairWith(name);
    return replyTo(request, E_QLP_STATUS_OK);
}

SimQlpMessage forcePairing(const SimQlpMessage &request)
{
    SimQlpMessage reply = replyTo(request, E_QLP_STATUS_OK);
    // The reply carries the previous partner, so it must be filled before pairWith overwrites the
    // name.
    reply.setText(simCard.paired);
    pairWith(request.text());
    return reply;
}

// A configuration is a text with its NUL, from the paired server.
SimQlpMessage setConfig(const SimQlpMessage &request)
{
    const std::vector<uint8_t> &a = request.array[QLP_ARRAY_8];
    if (simCard.paired.empty())
        return replyTo(request, E_QLP_STATUS_NOT_PAIRED);
    // The last byte must be NUL. A lone NUL passes as an empty configuration.
    if (a.empty() || a.back() != 0)
        return replyTo(request, E_QLP_STATUS_INVALID_CONFIG);
    simCard.config = simCard.lastConfigReceived = request.text();
    simCard.setConfigs++;
    // Tested before the flag is set, so a new configuration during acquisition prints nothing.
    if (!simCard.acquiring)
        printf("zqrsim: configured (%zu bytes)\n", simCard.config.size());
    simCard.acquiring = true;
    return replyTo(request, E_QLP_STATUS_OK);
}

// The datasets between the two time stamps of the request, oldest first.
SimQlpMessage availability(const SimQlpMessage &request)
{
    QlpTimeStamp from = {request.element32(0), request.element32(1)};
    QlpTimeStamp to = {request.element32(2), request.element32(3)};
    // Element 0 counts the datasets, and a pair of seconds and nanoseconds follows for each: two
    // matches give five elements.
    std::vector<uint32_t> elements = {0};
    for (const SimDataset &d : simCard.datasets) {
        if (before(d.stamp, from) || before(to, d.stamp))
            continue;
        elements[0]++;
        elements.push_back(d.stamp.seconds);
        elements.push_back(d.stamp.nanoseconds);
    }
    SimQlpMessage reply = replyTo(request, E_QLP_STATUS_OK);
    reply.setElements32(elements);
    return reply;
}

SimQlpMessage getData(const SimQlpMessage &request)
{
    // The stamp is in elements 1 and 2 and must match a kept dataset exactly, as availability
    // lists it. One already dropped from the queue is answered as not available.
    QlpTimeStamp at = {request.element32(1), request.element32(2)};
    for (const SimDataset &d : simCard.datasets) {
        if (d.stamp.seconds == at.seconds && d.stamp.nanoseconds == at.nanoseconds) {
            SimQlpMessage reply = replyTo(request, E_QLP_STATUS_OK);
            reply.setElements32(d.elements);
            simCard.datasetsServed++;
            return reply;
        }
    }
    return replyTo(request, E_QLP_STATUS_DATA_NOT_AVAILABLE);
}

SimQlpMessage withText(const SimQlpMessage &request, const std::string &text)
{
    SimQlpMessage reply = replyTo(request, E_QLP_STATUS_OK);
    reply.setText(text);
    return reply;
}

} // namespace

const char *SimCommandName(uint16_t command)
{
    for (const CommandName &c : commandNames)
        if (c.command == command)
            return c.name;
    return "unknown";
}

int SimCommandByName(const std::string &name)
{
    for (const CommandName &c : commandNames)
        if (name == c.name)
            return c.command;
    return -1;
}

std::string SimCardDescription()
{
    if (!simCard.description.empty())
        return simCard.description;
    // The offsets count 32-bit elements in the order in which SimCardTick writes them, so the two
    // functions must change together.
    std::string d = "<?xml version=\"1.0\"?>\n<Zqr16ExtractedData "
                    "xmlns=\"http://www.kolta.com/fyt/qlp/data\">\n";
    d += "  <ImmediateValue Name=\"DescConfigId\" Value=\"" + std::to_string(simCard.configId) +
         "\"/>\n";
    d += "  <Value Name=\"DataConfigId\" Offset=\"0\"/>\n  <Value Name=\"TimestampS\" "
         "Offset=\"1\"/>\n  <Value Name=\"TimestampNs\" Offset=\"2\"/>\n";
    for (unsigned k = 0; k < ZQR_EXTRACTED_VALUES; k++) {
        bool dynamic = k >= ZQR_FIRST_DYNAMIC_ENTRY;
        unsigned index = dynamic ? k - ZQR_FIRST_DYNAMIC_ENTRY : k;
        uint32_t ref = QlpMakeRef(QLP_SECTION_PROCESSING, dynamic ? QLP_CHANNEL_DYNAMIC : 0,
                                  index / ZQR_OUTPUTS_PER_BLOCK, 0, index % ZQR_OUTPUTS_PER_BLOCK);
        // Output 2 starts at 3 + 3 * 2 = 9, with its flags at 10 and its severity at 11.
        unsigned at = ZQRSIM_FIRST_OUTPUT_ELEMENT + ZQRSIM_ELEMENTS_PER_OUTPUT * k;
        char block[256];
        snprintf(block, sizeof block,
                 "  <OutputBlock Ref=\"%08X\"><Value Name=\"Value\" Offset=\"%u\"/>"
                 "<Value Name=\"Flags\" Offset=\"%u\"/><Value Name=\"Severity\" "
                 "Offset=\"%u\"/></OutputBlock>\n",
                 ref, at, at + 1, at + 2);
        d += block;
    }
    return d + "</Zqr16ExtractedData>\n";
}

void SimCardTick(uint64_t n)
{
    if (!simCard.acquiring || simCard.paused)
        return;
    SimDataset d;
    // Dataset n is stamped inside its tenth of a second.
    d.stamp = {static_cast<uint32_t>(n / 10), static_cast<uint32_t>(n % 10 * 100000000 + 4321)};
    // Setting dataConfigId makes the datasets carry another id than the description's
    // DescConfigId.
    uint32_t id = simCard.dataConfigId < 0 ? simCard.configId : (uint32_t)simCard.dataConfigId;
    d.elements = {id, d.stamp.seconds, d.stamp.nanoseconds};
    for (const SimOutput &o : simCard.outputs) {
        uint32_t bits;
        // The element holds the bit pattern of the float, not a converted number: 1.0 is sent as
        // 0x3F800000. The flags element behind it is always 0.
        memcpy(&bits, &o.value, 4);
        d.elements.insert(d.elements.end(), {bits, 0, o.severity});
    }
    simCard.datasets.push_back(d);
    // The oldest go first; 20 datasets at 100 ms each cover about two seconds.
    while (simCard.datasets.size() > ZQRSIM_DATASETS_KEPT)
        simCard.datasets.pop_front();
}

SimQlpMessage SimCardAnswer(const SimQlpMessage &request)
{
    const std::vector<uint32_t> info = {ZQRSIM_DEVICE_ID, ZQRSIM_COMMAND_VERSION};
    bool needsConfig = request.header.CommandID == E_QLP_CMD_GET_PACKET_DESCRIPTION ||
                       request.header.CommandID == E_QLP_CMD_GET_DATA_AVAILABILITY ||
                       request.header.CommandID == E_QLP_CMD_GET_DATA;
    // These three commands depend on a running acquisition, even if datasets from an earlier one
    // are still in the queue.
    if (needsConfig && !simCard.acquiring)
        return replyTo(request, E_QLP_STATUS_NOT_CONFIGURED);
    switch (request.header.CommandID) {
    case E_QLP_CMD_GET_DEVICE_INFO: {
        SimQlpMessage reply = replyTo(request, E_QLP_STATUS_OK);
        reply.setElements32(info);
        return reply;
    }
    case E_QLP_CMD_PING:
    case E_QLP_CMD_LOCATE:
        return replyTo(request, E_QLP_STATUS_OK);
    case E_QLP_CMD_REQUEST_PAIRING:
        return requestPairing(request);
    case E_QLP_CMD_FORCE_PAIRING:
        return forcePairing(request);
    case E_QLP_CMD_GET_CONFIG:
        return withText(request, simCard.config);
    case E_QLP_CMD_SET_CONFIG:
        return setConfig(request);
    case E_QLP_CMD_STOP_ACQUISITION:
        // A second stop in a row is therefore answered as not started.
        if (!simCard.acquiring)
            return replyTo(request, E_QLP_STATUS_NOT_STARTED);
        simCard.acquiring = false;
        return replyTo(request, E_QLP_STATUS_OK);
    case E_QLP_CMD_GET_DEBUG_INFO:
        return withText(request, "zqrsim debug information");
    case E_QLP_CMD_GET_PACKET_DESCRIPTION:
        return withText(request, SimCardDescription());
    case E_QLP_CMD_GET_DATA_AVAILABILITY:
        return availability(request);
    case E_QLP_CMD_GET_DATA:
        return getData(request);
    default:
        return replyTo(request, ZQRSIM_UNKNOWN_COMMAND);
    }
}

const SimFault *SimCardTakeFault(uint16_t command)
{
    for (SimFault &f : simCard.faults) {
        // The first matching fault in the list wins. Used-up faults stay in the list with 0
        // remaining and are passed over; a negative command matches every request.
        if (f.remaining == 0 || (f.command >= 0 && f.command != command))
            continue;
        // A negative count is left alone and so never runs out. A count of 1 drops to 0, but the
        // fault still applies to this reply.
        if (f.remaining > 0)
            f.remaining--;
        // This points into the fault list, so it must be used before the list is changed.
        return &f;
    }
    return nullptr;
}
