// The Modbus RTU slave's frame check and answer: the input is what the line
// delivered, cut into frames as the receiver cuts a burst longer than its
// buffer. The first byte chooses whether each frame's last two bytes are
// replaced by its good CRC, so that the requests reach the register map
// (the slave address of the map is 1).
#include "fbusmgr/modbus_rtu.h"
#include "tests/fuzz/modbus_map.h"
#include "tests/fuzz/support.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace
{
const uint32_t SLAVE_ADDRESS = 1;
std::atomic<bool> stop{false}; // never set: no server stops here

void answerFrame(uint8_t *frame, uint32_t length, bool goodCrc)
{
    if (goodCrc && length >= RTU_CRC_SIZE) {
        uint32_t body = length - RTU_CRC_SIZE;
        appendCrc(frame, &body);
    }
    uint8_t response[RTU_RESPONSE_SIZE];
    uint32_t n = rtuRespond(SLAVE_ADDRESS, frame, length, response, stop);
    bool answered =
        length >= RTU_MIN_REQUEST && frame[0] == SLAVE_ADDRESS && checkCrc(frame, length);
    FUZZ_CHECK((n > 0) == answered,
               "exactly the frames for this slave with a good CRC are answered");
    if (n == 0)
        return;
    FUZZ_CHECK(n <= RTU_RESPONSE_SIZE && checkCrc(response, n), "a response carries its CRC");
    FuzzCheckModbusResponse(frame, length - RTU_CRC_SIZE, response, n - RTU_CRC_SIZE);
}
} // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    FuzzServeModbusMap();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size == 0)
        return 0;
    bool goodCrc = data[0] & 1;
    uint8_t frame[RTU_FRAME_SIZE];
    for (size_t at = 1; at < size; at += RTU_FRAME_SIZE) {
        size_t left = size - at, most = RTU_FRAME_SIZE;
        uint32_t length = static_cast<uint32_t>(left < most ? left : most);
        memcpy(frame, data + at, length);
        answerFrame(frame, length, goodCrc);
    }
    return 0;
}
