// The simulated ZQR16 card's beta-1 dialect: the name/value messages of
// its configuration channel, the NTP set-up of its system configuration
// service and the stream of its data channel (see zqr_card.h).
#include "common/beta1_protocol.h"
#include "sim/zqr_card.h"

#include <cstring>

namespace
{

// Reads four bytes in the host's byte order; the caller must have checked that at + 4 bytes are
// there. The copy is needed because a size field behind a name of odd length is not aligned.
uint32_t word(const std::vector<uint8_t> &in, size_t at)
{
    uint32_t w;
    memcpy(&w, in.data() + at, 4);
    return w;
}

void append(std::vector<uint8_t> *out, const void *bytes, size_t n)
{
    const uint8_t *b = static_cast<const uint8_t *>(bytes);
    out->insert(out->end(), b, b + n);
}

void configReply(std::vector<uint8_t> *out)
{
    // The whole body of the reply is this one word: 1 accepts the configuration, 0 refuses it.
    uint32_t accepted = simCard.rejectConfig ? 0 : 1;
    uint8_t reply[64];
    size_t n =
        BuildBeta1Message(BETA1_CONFIG_ACCEPTED, &accepted, sizeof accepted, reply, sizeof reply);
    append(out, reply, n);
}

// The output reference of a record entry.
uint32_t referenceOf(unsigned entry)
{
    bool dynamic = entry >= ZQR_FIRST_DYNAMIC_ENTRY;
    // Dynamic entries count from 0 again, so entry ZQR_FIRST_DYNAMIC_ENTRY + ZQR_OUTPUTS_PER_BLOCK
    // becomes output 0 of block 1.
    unsigned e = dynamic ? entry - ZQR_FIRST_DYNAMIC_ENTRY : entry;
    return QlpMakeRef(QLP_SECTION_PROCESSING, dynamic ? QLP_CHANNEL_DYNAMIC : QLP_CHANNEL_TACHO,
                      e / ZQR_OUTPUTS_PER_BLOCK, 0, e % ZQR_OUTPUTS_PER_BLOCK);
}

} // namespace

bool SimBeta1ConfigInput(std::vector<uint8_t> &in, std::vector<uint8_t> *out)
{
    // A message is a name size, the name, a body size and the body, so a 10-byte name with a
    // 4-byte body takes 22 bytes. An incomplete message stays in the input for the next call.
    for (;;) {
        if (in.size() < 4)
            return true;
        // The sizes are held in 64 bits so that the sums below cannot wrap, and each is checked
        // before waiting for the bytes it announces.
        uint64_t headerSize = word(in, 0);
        if (headerSize > 256)
            return false;
        if (in.size() < 8 + headerSize)
            return true;
        uint64_t bodySize = word(in, 4 + headerSize);
        if (bodySize > ZQRSIM_MAX_REQUEST)
            return false;
        if (in.size() < 8 + headerSize + bodySize)
            return true;
        std::string name(in.begin() + 4, in.begin() + 4 + headerSize);
        std::string body(in.begin() + 8 + headerSize, in.begin() + 8 + headerSize + bodySize);
        in.erase(in.begin(), in.begin() + 8 + headerSize + bodySize);
        simCard.beta1Names += (simCard.beta1Names.empty() ? "" : ",") + name;
        if (name == BETA1_MSG_STOP_NAME) {
            simCard.acquiring = false;
        } else if (name == BETA1_MSG_CONFIG_NAME) {
            simCard.lastConfigReceived = body;
            simCard.setConfigs++;
            // A refused configuration also ends a running acquisition; its text and count are
            // recorded all the same.
            simCard.acquiring = !simCard.rejectConfig;
            configReply(out);
        }
    }
}

bool SimBeta1SystemInput(std::vector<uint8_t> &in, std::vector<uint8_t> *out)
{
    for (;;) {
        QlpV1Header h;
        if (in.size() < sizeof h)
            return true;
        memcpy(&h, in.data(), sizeof h);
        // Checked before the payload is complete, so a bad header is refused at once instead of
        // being waited on.
        if (h.magic != QLP_MAGIC || h.payloadSize > 4096)
            return false;
        if (in.size() < sizeof h + h.payloadSize)
            return true;
        // The text starts behind the first four payload bytes and ends at a NUL or at the end of
        // the payload.
        if (h.payloadSize > 4) {
            const char *text = reinterpret_cast<const char *>(in.data() + sizeof h + 4);
            simCard.ntpText.assign(text, strnlen(text, h.payloadSize - 4));
        }
        in.erase(in.begin(), in.begin() + sizeof h + h.payloadSize);
        if (simCard.ntpSilent)
            continue;
        // First an answer to another transaction, then the one asked for.
        QlpV1Header other = h;
        // A request with transaction 41 is answered by 42 with status 0, then by 41 with the done
        // status.
        other.transactionId = h.transactionId + 1;
        other.status = 0;
        other.payloadSize = 0;
        append(out, &other, sizeof other);
        h.status = QLP_V1_STATUS_DONE;
        h.payloadSize = 0;
        append(out, &h, sizeof h);
    }
}

std::vector<uint8_t> SimBeta1Dataset()
{
    std::vector<uint8_t> out;
    // The swap empties the stored bytes, so they go out in one dataset only.
    out.swap(simCard.streamInsert);
    uint8_t begin[1 + BETA1_BEGIN_SEND_PAYLOAD] = {E_BETA1_MSG_BEGIN_SEND};
    append(&out, begin, sizeof begin);
    for (unsigned e = 0; e < ZQR_EXTRACTED_VALUES; e++) {
        if (!simCard.outputSet[e])
            continue;
        Beta1ExtractedValue v = {referenceOf(e), simCard.outputs[e].value,
                                 simCard.outputs[e].severity};
        out.push_back(E_BETA1_MSG_EXTRACTED_VALUE);
        append(&out, &v, sizeof v);
    }
    out.push_back(E_BETA1_MSG_FINISH_SEND);
    return out;
}
