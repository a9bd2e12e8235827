/*
 * Sets up, once per process, a loaded register map with repeatable card data behind it, and judges
 * the form of the responses given from it. The setup has to run before requests are served, since
 * it fills the slot images and status bits before it marks data available and the server serving.
 * The response check keeps no state and compares only the two messages it is given.
 */
#include "tests/fuzz/modbus_map.h"

#include "common/card_types.h"
#include "common/zqr_protocol.h"
#include "fbusmgr/config/config_errors.h"
#include "fbusmgr/config/fbus_state.h"
#include "fbusmgr/config/loader.h"
#include "fbusmgr/fbusmgr.h"
#include "fbusmgr/modbus_decode.h"
#include "fbusmgr/register_engine.h"
#include "tests/fuzz/support.h"

#include <cstdio>
#include <string>

namespace
{
struct Card {
    int slot;
    uint32_t type, length;
};
const Card cards[] = {{3, E_CARD_TYPE_RVT, RVT_RACK_OUTPUT_SIZE},
                      {4, E_CARD_TYPE_LDK, LDK_RACK_OUTPUT_SIZE},
                      {5, E_CARD_TYPE_NFW, NFW_RACK_OUTPUT_SIZE},
                      {13, E_CARD_TYPE_ZQR, ZQR_SLOT_RECORD_DATA_SIZE},
                      {14, E_CARD_TYPE_ZQR, ZQR_SLOT_RECORD_DATA_SIZE}};

void fillSlotImages()
{
    uint32_t seed = 12345;
    for (const Card &c : cards) {
        SlotImage &image = slotImages[c.slot];
        image.cardType = c.type;
        image.length = c.length;
        for (uint32_t i = 0; i < c.length; i++) {
            // Unsigned arithmetic wraps, so the sequence is the same in every run; the seed
            // carries on from card to card, so the two ZQR slots get different bytes.
            seed = seed * 1103515245u + 12345u;
            image.cardData[i] = static_cast<uint8_t>(seed >> 16);
        }
        // One bit per slot: slots 3, 4, 5, 13 and 14 together set 0x6038.
        slotStatus |= static_cast<uint16_t>(1u << c.slot);
    }
}
} // namespace

void FuzzServeModbusMap()
{
    static bool served = false;
    if (served)
        return;
    served = true;
    std::string path = FuzzRoot() + "/kruv/modbus_map.cfg";
    FILE *f = fopen(path.c_str(), "w");
    std::string text = FuzzDataFile("modbus_map.cfg");
    fwrite(text.data(), 1, text.size(), f);
    fclose(f);
    // The file is closed by now, so the loader reads the whole text and not what was still
    // buffered.
    if (createSyncObjects() != 0 ||
        configLoadFile(path.c_str(), nullptr, nullptr) != E_CONFIG_LOAD_ACCEPTED) {
        fprintf(stderr, "fuzz: the Modbus map is rejected (see %s%s)\n", FuzzRoot().c_str(),
                CONFIG_ERRORS_FILE);
        abort();
    }
    fillSlotImages();
    nextValueGeneration();
    dataAvailable = 1;
    setModbusServerState(E_SERVER_STATE_SERVING);
}

void FuzzCheckModbusResponse(const uint8_t *request, uint32_t requestLength,
                             const uint8_t *response, uint32_t length)
{
    FUZZ_CHECK(length >= MODBUS_EXCEPTION_LENGTH && length <= MODBUS_MAX_RESPONSE,
               "a response has 3 to 253 bytes");
    FUZZ_CHECK(requestLength == 0 || response[0] == request[0], "the unit identifier is echoed");
    // A request too short to hold a function code counts as code 0, so its exception carries 0x80.
    uint8_t fc = requestLength > 1 ? request[1] : 0;
    // The cast keeps the sum in one byte: 0x03 gives 0x83, and 0x90 wraps to 0x10.
    if (response[1] == static_cast<uint8_t>(fc + 0x80) && length == MODBUS_EXCEPTION_LENGTH) {
        uint8_t code = response[2];
        FUZZ_CHECK(code == E_MODBUS_ILLEGAL_FUNCTION || code == E_MODBUS_ILLEGAL_DATA_ADDRESS ||
                       code == E_MODBUS_ILLEGAL_DATA_VALUE || code == E_MODBUS_SLAVE_DEVICE_BUSY,
                   "an exception carries a code the server gives");
        return;
    }
    FUZZ_CHECK(response[1] == fc, "a normal response has the request's function code");
    // Unit, function code and byte count take 3 bytes, so two registers give a length of 7 and a
    // count of 4.
    if (fc <= 4)
        FUZZ_CHECK(response[2] == length - 3, "a read response's byte count is its data");
    else
        FUZZ_CHECK(length == 6, "a write response echoes address and quantity or value");
}
