// The Modbus TCP framing and request processing: any bytes as the input of
// one connection, served by the connection handler of the server against
// the register map of a loaded configuration. Every answer must be a whole
// frame with the request's transaction identifier and a response of the
// request's form.
#include "fbusmgr/modbus_decode.h"
#include "fbusmgr/modbus_tcp.h"
#include "tests/fuzz/modbus_map.h"
#include "tests/fuzz/support.h"

#include <cstddef>
#include <cstdint>
#include <vector>

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzServeModbusMap();
    return 0;
}

// The requests of the input in the order the handler frames them: each
// header with a length the handler serves, until the first it refuses.
static std::vector<const uint8_t *> framesOf(const uint8_t *data, size_t size)
{
    std::vector<const uint8_t *> frames;
    for (size_t at = 0; size - at >= MBAP_HEADER_SIZE;) {
        const uint8_t *h = data + at;
        if (h[2] || h[3] || h[4] || h[5] == 0 || size - at < MBAP_HEADER_SIZE + size_t(h[5]))
            break;
        frames.push_back(h);
        at += MBAP_HEADER_SIZE + h[5];
    }
    return frames;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    std::vector<uint8_t> answer = FuzzExchange(data, size, tcpServeSocket);
    std::vector<const uint8_t *> frames = framesOf(data, size);
    size_t at = 0, n = 0;
    for (; answer.size() - at >= MBAP_HEADER_SIZE; n++) {
        const uint8_t *a = answer.data() + at;
        FUZZ_CHECK(n < frames.size(), "no answer without a request");
        FUZZ_CHECK(a[0] == frames[n][0] && a[1] == frames[n][1],
                   "the transaction identifier is echoed");
        FUZZ_CHECK(a[2] == 0 && a[3] == 0 && a[4] == 0, "protocol 0, length below 256");
        FUZZ_CHECK(answer.size() - at >= MBAP_HEADER_SIZE + size_t(a[5]), "whole answers");
        FuzzCheckModbusResponse(frames[n] + MBAP_HEADER_SIZE, frames[n][5], a + MBAP_HEADER_SIZE,
                                a[5]);
        at += MBAP_HEADER_SIZE + a[5];
    }
    FUZZ_CHECK(at == answer.size(), "nothing but whole answers");
    FUZZ_CHECK(n == frames.size(), "every framed request is answered");
    return 0;
}
